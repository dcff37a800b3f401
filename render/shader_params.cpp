/*
 * Turns light positions, bone matrices and a clock into the vectors and matrices that effects are
 * given. Results depend on the arguments alone; no state is kept between calls. Light vectors
 * share one helper that normalises xyz and then attaches w, so w carries its own number unscaled.
 */
#include "render/shader_params.h"

#include <algorithm>
#include <cmath>

namespace qz {

namespace {

// A direction (w = 0) times a matrix: rotation and scale only.
Vec3 Direction(Vec3 v, const Mat4& m) { return Vec3TransformNormal(v, m); }

Vec4 NormalisedWith(Vec3 v, float w) {
  // The length test keeps a zero vector from being divided by its own zero length.
  const Vec3 n = Vec3Length(v) > 0.0f ? Vec3Normalize(v) : Vec3{};
  return {n.x, n.y, n.z, w};
}

}  // namespace

Vec4 BoneLightDir(Vec3 lightPosition, float ambientRed) {
  return NormalisedWith({-lightPosition.x, -lightPosition.y, -lightPosition.z}, ambientRed);
}

void BonePalette(std::span<const Mat4> current, std::span<const Mat4> rest, std::vector<Mat4>& palette) {
  const size_t count = std::min(current.size(), rest.size());
  palette.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const Vec3 p = Vec3TransformCoord({0, 0, 0}, rest[i]);
    // Moving the rest position to the origin first makes the current matrix turn and scale the
    // bone about that point.
    palette[i] = MatrixMultiply(MatrixTranslation(-p.x, -p.y, -p.z), current[i]);
  }
}

Vec4 BumpModelLightDir(Vec3 lightPosition, const Mat4& world) {
  Mat4 inverse;
  if (!MatrixInverse(world, inverse)) inverse = MatrixIdentity();
  return NormalisedWith(Direction(lightPosition, inverse), 0.8f);
}

std::vector<int32_t> BumpDrawPieces(int32_t vertexCount) {
  constexpr int32_t kPiece = kBumpScratchVertices / 3 * 3;  // whole triangles
  std::vector<int32_t> pieces;
  // 25001 vertices become 24999, then 9999, 9999 and 5001. A count below 3, or a negative one,
  // gives no piece.
  for (int32_t left = vertexCount / 3 * 3; left > 0; left -= std::min(left, kPiece)) pieces.push_back(std::min(left, kPiece));
  return pieces;
}

BumpGroundParams BumpGroundParamsAt(float time, const Mat4& view) {
  BumpGroundParams p;
  p.world = MatrixMultiply(MatrixRotationY(0.0f), MatrixTranslation(0.0f, 19.0f, -55.0f));
  p.worldInv = p.world;
  p.lightPoint = {std::sin(5.0f * time) * 50.0f, std::cos(5.0f * time) * -50.0f, -10.0f, 0.0f};
  const Vec3 light{p.lightPoint.x, p.lightPoint.y, p.lightPoint.z};
  Mat4 inverse;
  if (!MatrixInverse(p.world, inverse)) inverse = MatrixIdentity();
  p.lightDir = NormalisedWith(Direction(light, inverse), -0.3f);
  p.lightInv = NormalisedWith(Direction(light, p.world), -0.3f);
  Mat4 eyeSpace;
  // Inverting world x view leads from view space back to the ground's, and the camera is view
  // space's origin.
  if (!MatrixInverse(MatrixMultiply(p.world, view), eyeSpace)) eyeSpace = MatrixIdentity();
  const Vec4 eye = Vec3Transform({0, 0, 0}, eyeSpace);
  p.eyePos = {eye.x, eye.y, -10.0f, eye.w};
  return p;
}

}  // namespace qz
