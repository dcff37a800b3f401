#include "common/math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qz {
namespace {

constexpr float kTol = 1e-5f;

void ExpectVec(Vec3 got, Vec3 want, float tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST(Math, RotationsFollowTheRowVectorConvention) {
  const float quarter = 90.0f * kDegToRad;
  // Row vector times matrix: RX(90) takes +Y to +Z, RY(90) takes +X to -Z, RZ(90) takes +X to +Y.
  ExpectVec(Vec3TransformCoord({0, 1, 0}, MatrixRotationX(quarter)), {0, 0, 1});
  ExpectVec(Vec3TransformCoord({1, 0, 0}, MatrixRotationY(quarter)), {0, 0, -1});
  ExpectVec(Vec3TransformCoord({1, 0, 0}, MatrixRotationZ(quarter)), {0, 1, 0});
  const Mat4 rx = MatrixRotationX(0.3f);
  EXPECT_NEAR(rx.m[1][1], std::cos(0.3f), kTol);
  EXPECT_NEAR(rx.m[1][2], std::sin(0.3f), kTol);
  EXPECT_NEAR(rx.m[2][1], -std::sin(0.3f), kTol);
}

TEST(Math, MultiplyAppliesLeftThenRight) {
  const Mat4 m = MatrixMultiply(MatrixScaling(2, 2, 2), MatrixTranslation(1, 2, 3));
  ExpectVec(Vec3TransformCoord({1, 1, 1}, m), {3, 4, 5});
  const Mat4 n = MatrixMultiply(MatrixTranslation(1, 2, 3), MatrixScaling(2, 2, 2));
  ExpectVec(Vec3TransformCoord({1, 1, 1}, n), {4, 6, 8});
}

TEST(Math, InverseUndoesAndSingularFails) {
  Mat4 m = MatrixMultiply(MatrixRotationY(0.7f), MatrixTranslation(3, -2, 5));
  m = MatrixMultiply(MatrixScaling(2, 3, 4), m);
  Mat4 inv;
  ASSERT_TRUE(MatrixInverse(m, inv));
  ExpectVec(Vec3TransformCoord(Vec3TransformCoord({1, 2, 3}, m), inv), {1, 2, 3}, 1e-4f);
  EXPECT_FALSE(MatrixInverse(MatrixScaling(1, 0, 1), inv));
}

TEST(Math, LookAtLeftHanded) {
  // Eye on -Z looking at the origin: the origin lies 37.5 ahead, +X stays +X.
  const Mat4 view = MatrixLookAtLH({0, 0, -37.5f}, {0, 0, 0}, {0, 1, 0});
  ExpectVec(Vec3TransformCoord({0, 0, 0}, view), {0, 0, 37.5f});
  ExpectVec(Vec3TransformCoord({1, 0, 0}, view), {1, 0, 37.5f});
  // Looking down +X: world +Z is to the left (-X in view space).
  const Mat4 side = MatrixLookAtLH({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  ExpectVec(Vec3TransformCoord({0, 0, 1}, side), {-1, 0, 0});
}

TEST(Math, PerspectiveMapsNearAndFarToZeroAndOne) {
  const float fov = 3.14159265f / 4.0f;
  const Mat4 p = MatrixPerspectiveFovLH(fov, 16.0f / 9.0f, 0.1f, 65000.0f);
  EXPECT_NEAR(Vec3TransformCoord({0, 0, 0.1f}, p).z, 0.0f, 1e-5f);
  EXPECT_NEAR(Vec3TransformCoord({0, 0, 65000.0f}, p).z, 1.0f, 1e-5f);
  EXPECT_NEAR(p.m[1][1], 1.0f / std::tan(fov / 2), 1e-5f);
  EXPECT_NEAR(p.m[0][0], p.m[1][1] * 9.0f / 16.0f, 1e-5f);
  EXPECT_EQ(p.m[2][3], 1.0f);
  EXPECT_EQ(p.m[3][3], 0.0f);
}

TEST(Math, QuaternionRotationMatchesAxisRotation) {
  const float a = 0.8f;
  const Quat q{0, std::sin(a / 2), 0, std::cos(a / 2)};  // about Y
  const Mat4 fromQ = MatrixRotationQuaternion(q);
  const Mat4 fromY = MatrixRotationY(a);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(fromQ.m[r][c], fromY.m[r][c], kTol);
}

TEST(Math, NormaliseKeepsZero) {
  ExpectVec(Vec3Normalize({3, 0, 4}), {0.6f, 0, 0.8f});
  ExpectVec(Vec3Normalize({0, 0, 0}), {0, 0, 0});
}

struct CatmullCase { float p0, p1, p2, p3, t, want; };

TEST(Math, CatmullRomPassesThroughKeysAndUsesNeighbourTangents) {
  const CatmullCase cases[] = {
      {0, 10, 20, 30, 0.0f, 10},   // at the first key
      {0, 10, 20, 30, 1.0f, 20},   // at the second key
      {0, 10, 20, 30, 0.5f, 15},   // even spacing: linear
      {10, 10, 20, 20, 0.5f, 15},  // clamped ends, symmetric
      // Tangents 5 and 5: h00=.5 h10=.125 h01=.5 h11=-.125 -> 5 + .625 + 10 - .625
      {10, 10, 20, 20, 0.25f, 10 * 0.84375f + 5 * 0.140625f + 20 * 0.15625f + 5 * -0.046875f},
  };
  for (const CatmullCase& c : cases)
    EXPECT_NEAR(CatmullRom(c.p0, c.p1, c.p2, c.p3, c.t), c.want, 1e-4f) << c.t;
}

}  // namespace
}  // namespace qz
