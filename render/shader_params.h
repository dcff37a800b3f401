// What the shader-effect draws put into their effects' parameters, worked out from plain values:
// the bone effect's light and skinning palette, the bump-map light and tangents, and the
// bump-ground's circling light. Matrices are the engine's (row vectors, p x M).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "common/math.h"

namespace qz {

// The bone effect's "vLightDir": the negated light position normalised (a zero position stays
// zero), w = the ambient colour's red.
Vec4 BoneLightDir(Vec3 lightPosition, float ambientRed);

// The bone effect's "matWorld": for every bone, Translation(-p) x current, where p is the bone's
// rest position (the origin moved by its rest matrix). `current` and `rest` hold one matrix per
// bone; the palette has as many entries as the shorter of the two.
void BonePalette(std::span<const Mat4> current, std::span<const Mat4> rest, std::vector<Mat4>& palette);

// A bump-mapped polygon's tangent: its face normal turned by -90 degrees about y, (-z, y, x).
inline Vec3 BumpTangent(Vec3 faceNormal) { return {-faceNormal.z, faceNormal.y, faceNormal.x}; }

// The bump-map effect's "vLightDir": the light position as a direction (w = 0) moved into the
// model's space by the inverse world matrix, normalised, with w = 0.8.
Vec4 BumpModelLightDir(Vec3 lightPosition, const Mat4& world);

// A kind-6 material's vertices are drawn from a scratch array of at most this many, so a longer
// list is drawn in pieces of whole triangles.
inline constexpr int32_t kBumpScratchVertices = 10000;
// The vertex count of each piece a list of `vertexCount` vertices (whole triangles) is drawn in.
std::vector<int32_t> BumpDrawPieces(int32_t vertexCount);

// Everything the bump-ground draw sets that depends on its clock and the camera.
struct BumpGroundParams {
  Mat4 world;      // "g_mWorld": the ground's fixed place, turned by 0 about y
  Mat4 worldInv;   // "g_mWorldInv": the same matrix (the turn back is by -0)
  Vec4 lightPoint; // the light circling over the ground
  Vec4 lightDir;   // "vLightDir": the light point in the ground's space, normalised, w = -0.3
  Vec4 lightInv;   // "vLightInv": the light point moved by the world matrix, normalised, w = -0.3
  Vec4 eyePos;     // "vEyePos": the camera in the ground's space, its z replaced by -10
};
BumpGroundParams BumpGroundParamsAt(float time, const Mat4& view);

}  // namespace qz
