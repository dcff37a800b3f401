// The values the shader-effect draws hand their effects.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/shader_params.h"

namespace qz {
namespace {

void ExpectNear(Vec4 got, Vec4 want, float tolerance = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
  EXPECT_NEAR(got.w, want.w, tolerance);
}

TEST(ShaderParams, BoneLightIsTheNegatedLightPositionWithTheAmbientRed) {
  ExpectNear(BoneLightDir({0, 10, 0}, 0.3f), {0, -1, 0, 0.3f});
  ExpectNear(BoneLightDir({3, 0, -4}, 1.0f), {-0.6f, 0, 0.8f, 1.0f});
  // A light at the origin gives no direction rather than a division by zero.
  ExpectNear(BoneLightDir({0, 0, 0}, 0.5f), {0, 0, 0, 0.5f});
}

TEST(ShaderParams, PaletteTakesEachBoneFromItsRestPositionToItsPose) {
  const Mat4 rest[2] = {MatrixTranslation(1, 2, 3), MatrixTranslation(0, 5, 0)};
  const Mat4 current[3] = {MatrixMultiply(MatrixRotationZ(1.5707963f), MatrixTranslation(5, 0, 0)),
                           MatrixTranslation(0, 5, 0), MatrixIdentity()};
  std::vector<Mat4> palette;
  BonePalette(current, rest, palette);
  ASSERT_EQ(palette.size(), 2u);  // the shorter list
  // A vertex at bone 0's rest position lands where the pose puts the bone's origin.
  const Vec3 moved = Vec3TransformCoord({1, 2, 3}, palette[0]);
  EXPECT_NEAR(moved.x, 5, 1e-4f);
  EXPECT_NEAR(moved.y, 0, 1e-4f);
  EXPECT_NEAR(moved.z, 0, 1e-4f);
  // A bone posed as it rests moves nothing.
  const Vec3 still = Vec3TransformCoord({7, 8, 9}, palette[1]);
  EXPECT_NEAR(still.x, 7, 1e-4f);
  EXPECT_NEAR(still.y, 8, 1e-4f);
  EXPECT_NEAR(still.z, 9, 1e-4f);
  BonePalette({}, rest, palette);
  EXPECT_TRUE(palette.empty());  // no bones: an empty palette, and still a draw
}

TEST(ShaderParams, BumpModelTangentAndLight) {
  const Vec3 t = BumpTangent({1, 2, 3});
  EXPECT_EQ(t.x, -3);
  EXPECT_EQ(t.y, 2);
  EXPECT_EQ(t.z, 1);
  // A direction: the world's translation does not move it; its turn is undone.
  ExpectNear(BumpModelLightDir({0, 0, -10}, MatrixTranslation(100, 0, 0)), {0, 0, -1, 0.8f});
  ExpectNear(BumpModelLightDir({1, 0, 0}, MatrixRotationY(1.5707963f)), {0, 0, 1, 0.8f});
}

TEST(ShaderParams, LongBumpListsAreDrawnInPiecesOfWholeTriangles) {
  struct Case { int32_t vertices; std::vector<int32_t> pieces; };
  const Case cases[] = {{0, {}}, {5, {3}}, {9999, {9999}}, {10000, {9999}}, {10002, {9999, 3}},
                        {30000, {9999, 9999, 9999, 3}}};
  for (const Case& c : cases) EXPECT_EQ(BumpDrawPieces(c.vertices), c.pieces) << c.vertices;
}

TEST(ShaderParams, GroundLightCirclesFromBelowAtTimeZero) {
  const BumpGroundParams p = BumpGroundParamsAt(0.0f, MatrixIdentity());
  ExpectNear(p.lightPoint, {0, -50, -10, 0});
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p.world.m[r][c], p.worldInv.m[r][c]);
  EXPECT_EQ(p.world.m[3][1], 19.0f);
  EXPECT_EQ(p.world.m[3][2], -55.0f);
  const float length = std::sqrt(50.0f * 50.0f + 10.0f * 10.0f);
  ExpectNear(p.lightDir, {0, -50 / length, -10 / length, -0.3f});
  ExpectNear(p.lightInv, {0, -50 / length, -10 / length, -0.3f});
  // The camera at the origin seen from the ground's place, its z set to -10.
  ExpectNear(p.eyePos, {0, -19, -10, 1});
  // A quarter turn of the light's circle later (5t = pi/2) it stands at +x.
  ExpectNear(BumpGroundParamsAt(0.31415927f, MatrixIdentity()).lightPoint, {50, 0, -10, 0}, 1e-3f);
}

}  // namespace
}  // namespace qz
