/*
 * Implements the vector, matrix and quaternion arithmetic on plain values, with no shared state.
 * Points are row vectors, so a product a x b applies a first, and translation sits in row 3.
 * Builders such as MatrixScaling start from a default Mat4, the identity, and set just the cells
 * that differ. QuatToMatrix, on which MatrixCompose builds, has the signs of its w terms opposite
 * to MatrixRotationQuaternion, so the two cannot be swapped for each other.
 */
#include "common/math.h"

#include <cmath>

namespace qz {

float Vec3Length(Vec3 v) { return std::sqrt(Vec3Dot(v, v)); }

Vec3 Vec3Normalize(Vec3 v) {
  const float len = Vec3Length(v);
  // Avoids the division by zero; otherwise (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
  if (len == 0.0f) return {0, 0, 0};
  return v * (1.0f / len);
}

Vec4 Vec3Transform(Vec3 p, const Mat4& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2],
          p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3]};
}

Vec3 Vec3TransformCoord(Vec3 p, const Mat4& m) {
  const Vec4 r = Vec3Transform(p, m);
  // An affine matrix gives w = 1 and the divide changes nothing; a perspective matrix puts the
  // view depth in w.
  if (r.w == 0.0f) return {r.x, r.y, r.z};
  return {r.x / r.w, r.y / r.w, r.z / r.w};
}

Vec3 Vec3TransformNormal(Vec3 v, const Mat4& m) {
  // Row 3 is left out, so translation does not affect a direction. The result is not normalised: a
  // scaling matrix changes its length.
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
          v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

Mat4 MatrixIdentity() { return Mat4{}; }

Mat4 MatrixMultiply(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                  a.m[i][3] * b.m[3][j];
  return r;
}

Mat4 MatrixTranspose(const Mat4& m) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = m.m[j][i];
  return r;
}

// Reduces the left half of [in | I] to the identity, which turns the right half into the inverse.
// All of in is copied before out is written, so both may be the same matrix.
bool MatrixInverse(const Mat4& in, Mat4& out) {
  // Gauss-Jordan with partial pivoting, in double for stability.
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      a[i][j] = in.m[i][j];
      a[i][j + 4] = (i == j) ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    // Taking the largest entry of the column limits rounding error and lets a matrix with a zero
    // on its diagonal, such as an axis swap, still be inverted.
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // The limit is absolute, so a uniform scale of 1e-13 also counts as singular.
    if (std::fabs(a[pivot][col]) < 1e-12) {
      out = MatrixIdentity();
      return false;
    }
    if (pivot != col)
      for (int j = 0; j < 8; ++j) std::swap(a[col][j], a[pivot][j]);
    const double inv = 1.0 / a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] *= inv;
    for (int r = 0; r < 4; ++r) {
      // The pivot row must stay: subtracting it from itself would clear it.
      if (r == col) continue;
      const double f = a[r][col];
      if (f == 0.0) continue;
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = static_cast<float>(a[i][j + 4]);
  return true;
}

Mat4 MatrixScaling(float sx, float sy, float sz) {
  Mat4 r;
  r.m[0][0] = sx;
  r.m[1][1] = sy;
  r.m[2][2] = sz;
  return r;
}

Mat4 MatrixTranslation(float x, float y, float z) {
  Mat4 r;
  r.m[3][0] = x;
  r.m[3][1] = y;
  r.m[3][2] = z;
  return r;
}

// A quarter turn takes +Y to +Z.
Mat4 MatrixRotationX(float a) {
  const float c = std::cos(a), s = std::sin(a);
  Mat4 r;
  r.m[1][1] = c;
  r.m[1][2] = s;
  r.m[2][1] = -s;
  r.m[2][2] = c;
  return r;
}

// The sine signs are placed the other way round from X and Z: a quarter turn takes +Z to +X.
Mat4 MatrixRotationY(float a) {
  const float c = std::cos(a), s = std::sin(a);
  Mat4 r;
  r.m[0][0] = c;
  r.m[0][2] = -s;
  r.m[2][0] = s;
  r.m[2][2] = c;
  return r;
}

Mat4 MatrixRotationZ(float a) {
  const float c = std::cos(a), s = std::sin(a);
  Mat4 r;
  r.m[0][0] = c;
  r.m[0][1] = s;
  r.m[1][0] = -s;
  r.m[1][1] = c;
  return r;
}

// For q = (0, 0, sin(a/2), cos(a/2)), m[0][1] is 2wz = sin a, the same as in MatrixRotationZ(a).
Mat4 MatrixRotationQuaternion(Quat q) {
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  Mat4 r;
  r.m[0][0] = 1.0f - 2.0f * (yy + zz);
  r.m[0][1] = 2.0f * (xy + wz);
  r.m[0][2] = 2.0f * (xz - wy);
  r.m[1][0] = 2.0f * (xy - wz);
  r.m[1][1] = 1.0f - 2.0f * (xx + zz);
  r.m[1][2] = 2.0f * (yz + wx);
  r.m[2][0] = 2.0f * (xz + wy);
  r.m[2][1] = 2.0f * (yz - wx);
  r.m[2][2] = 1.0f - 2.0f * (xx + yy);
  return r;
}

Mat4 MatrixLookAtLH(Vec3 eye, Vec3 target, Vec3 up) {
  const Vec3 zaxis = Vec3Normalize(target - eye);
  // up must not be parallel to the view direction: the cross product would be zero and both xaxis
  // and yaxis would collapse to zero.
  const Vec3 xaxis = Vec3Normalize(Vec3Cross(up, zaxis));
  const Vec3 yaxis = Vec3Cross(zaxis, xaxis);
  Mat4 r;
  r.m[0][0] = xaxis.x; r.m[0][1] = yaxis.x; r.m[0][2] = zaxis.x; r.m[0][3] = 0;
  r.m[1][0] = xaxis.y; r.m[1][1] = yaxis.y; r.m[1][2] = zaxis.y; r.m[1][3] = 0;
  r.m[2][0] = xaxis.z; r.m[2][1] = yaxis.z; r.m[2][2] = zaxis.z; r.m[2][3] = 0;
  // Moves the eye to the origin, measured along the camera's own axes.
  r.m[3][0] = -Vec3Dot(xaxis, eye);
  r.m[3][1] = -Vec3Dot(yaxis, eye);
  r.m[3][2] = -Vec3Dot(zaxis, eye);
  r.m[3][3] = 1;
  return r;
}

Mat4 MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
  const float yScale = 1.0f / std::tan(fovY * 0.5f);
  const float xScale = yScale / aspect;
  Mat4 r;
  r.m[0][0] = xScale;
  r.m[1][1] = yScale;
  // With zNear 1 and zFar 101 this is 1.01 and m[3][2] is -1.01: z = 1 gives 0, and z = 101 gives
  // 101, which the divide by w = 101 turns into 1.
  r.m[2][2] = zFar / (zFar - zNear);
  r.m[2][3] = 1.0f;
  r.m[3][2] = -zNear * zFar / (zFar - zNear);
  r.m[3][3] = 0.0f;
  return r;
}

Quat QuatNormalize(Quat q) {
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (length < 1e-7f) return Quat{0, 0, 0, 1};
  return Quat{q.x / length, q.y / length, q.z / length, q.w / length};
}

Mat4 QuatToMatrix(Quat q) {
  Mat4 r;
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  r.m[0][0] = 1 - 2 * (y * y + z * z);
  r.m[0][1] = 2 * (x * y - w * z);
  r.m[0][2] = 2 * (x * z + w * y);
  r.m[1][0] = 2 * (x * y + w * z);
  r.m[1][1] = 1 - 2 * (x * x + z * z);
  r.m[1][2] = 2 * (y * z - w * x);
  r.m[2][0] = 2 * (x * z - w * y);
  r.m[2][1] = 2 * (y * z + w * x);
  r.m[2][2] = 1 - 2 * (x * x + y * y);
  return r;
}

// The Hamilton product c x p. The QuatToMatrix of the result is that of c times that of p, so with
// row vectors c acts first.
Quat QuatMultiply(Quat c, Quat p) {
  Quat r;
  r.x = c.x * p.w + c.w * p.x + c.y * p.z - c.z * p.y;
  r.y = c.y * p.w - c.x * p.z + c.w * p.y + c.z * p.x;
  r.z = c.z * p.w + c.x * p.y - c.y * p.x + c.w * p.z;
  r.w = c.w * p.w - c.x * p.x - c.y * p.y - c.z * p.z;
  return QuatNormalize(r);
}

Quat QuatSlerp(Quat a, Quat b, float t) {
  constexpr float kPi = 3.14159265f;
  float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation, so flipping a when d is -0.8 gives 0.8 and the shorter arc.
  if (d < 0) {
    a = Quat{-a.x, -a.y, -a.z, -a.w};
    d = -d;
  }
  float wa, wb;
  if (d + 1.0f > 0.05f) {
    // For small angles the sine divisor nears zero, so plain linear weights are used above d =
    // 0.95.
    if (1.0f - d < 0.05f) {
      wa = 1.0f - t;
      wb = t;
    } else {
      const float theta = std::acos(d);
      const float s = std::sin(theta);
      wa = std::sin((1.0f - t) * theta) / s;
      wb = std::sin(t * theta) / s;
    }
  } else {
    // Nearly opposite: turn through a perpendicular quaternion.
    b = Quat{-a.y, a.x, -a.w, a.z};
    wa = std::sin((0.5f - t) * kPi);
    wb = std::sin(t * kPi);
  }
  return Quat{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
}

Mat4 MatrixCompose(Vec3 position, Quat rotation, Vec3 scale) {
  Mat4 r = QuatToMatrix(rotation);
  // Scaling the rows equals multiplying by S on the left, so scale acts along the axes before
  // rotation.
  for (int c = 0; c < 3; ++c) {
    r.m[0][c] *= scale.x;
    r.m[1][c] *= scale.y;
    r.m[2][c] *= scale.z;
  }
  r.m[3][0] = position.x;
  r.m[3][1] = position.y;
  r.m[3][2] = position.z;
  return r;
}

}  // namespace qz
