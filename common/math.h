// Shared math: 4x4 single-precision matrices, row-major, row vectors (p x M), translation in
// the fourth row; the left-handed conventions of the original graphics library.
#pragma once
#include <cstdint>

namespace qz {

constexpr float kDegToRad = 6.2831855f / 360.0f;

struct Vec2 { float x = 0, y = 0; };
struct Vec3 { float x = 0, y = 0, z = 0; };
struct Vec4 { float x = 0, y = 0, z = 0, w = 0; };
struct Quat { float x = 0, y = 0, z = 0, w = 1; };

struct Mat4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  float& operator()(int row, int col) { return m[row][col]; }
  float operator()(int row, int col) const { return m[row][col]; }
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Vec3Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Vec3Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Vec3Length(Vec3 v);
// A zero vector stays zero.
Vec3 Vec3Normalize(Vec3 v);
// p x M with the w divide (a w of 0 leaves the point undivided).
Vec3 Vec3TransformCoord(Vec3 p, const Mat4& m);
// Direction x the upper 3x3 of M.
Vec3 Vec3TransformNormal(Vec3 v, const Mat4& m);
// p x M without the divide (w = 1 in).
Vec4 Vec3Transform(Vec3 p, const Mat4& m);

Mat4 MatrixIdentity();
// a x b: apply a, then b.
Mat4 MatrixMultiply(const Mat4& a, const Mat4& b);
// False (and the identity) when the matrix is singular.
bool MatrixInverse(const Mat4& m, Mat4& out);
Mat4 MatrixTranspose(const Mat4& m);
Mat4 MatrixScaling(float sx, float sy, float sz);
Mat4 MatrixTranslation(float x, float y, float z);
Mat4 MatrixRotationX(float radians);
Mat4 MatrixRotationY(float radians);
Mat4 MatrixRotationZ(float radians);
// Rotation matrix of a unit quaternion.
Mat4 MatrixRotationQuaternion(Quat q);
Mat4 MatrixLookAtLH(Vec3 eye, Vec3 target, Vec3 up);
// Vertical field of view in radians; depth maps to 0..1.
Mat4 MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);

// Catmull-Rom through four neighbouring keys, evaluated between p1 (t = 0) and p2 (t = 1),
// in single precision with the Hermite weights the content tools use.
inline float CatmullRom(float p0, float p1, float p2, float p3, float t) {
  const float m1 = ((p1 - p0) + (p2 - p1)) * 0.5f;
  const float m2 = ((p2 - p1) + (p3 - p2)) * 0.5f;
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
  const float h10 = t3 - 2.0f * t2 + t;
  const float h01 = -2.0f * t3 + 3.0f * t2;
  const float h11 = t3 - t2;
  return h00 * p1 + h10 * m1 + h01 * p2 + h11 * m2;
}
inline Vec3 CatmullRom(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float t) {
  return {CatmullRom(p0.x, p1.x, p2.x, p3.x, t), CatmullRom(p0.y, p1.y, p2.y, p3.y, t),
          CatmullRom(p0.z, p1.z, p2.z, p3.z, t)};
}

// Quaternion and pose helpers of the skeleton code (rotations as x, y, z, w).
// Divides by the length; a length below 1e-7 gives (0, 0, 0, 1).
Quat QuatNormalize(Quat q);
// Rotation matrix R(q) of a unit quaternion in the row-vector convention of the skeleton code:
// the transpose of MatrixRotationQuaternion; no translation.
Mat4 QuatToMatrix(Quat q);
// Child rotation c followed by parent rotation p, normalised.
Quat QuatMultiply(Quat c, Quat p);
// Spherical interpolation along the shorter arc; not normalised.
Quat QuatSlerp(Quat a, Quat b, float t);
// S x R(q) x T.
Mat4 MatrixCompose(Vec3 position, Quat rotation, Vec3 scale);
// (x, y, z) x the upper 3 rows of M plus its translation row; no divide by w.
inline Vec3 TransformPoint(Vec3 p, const Mat4& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

}  // namespace qz
