// Vertex assembly of the model parts drawn from memory (draw kinds 0 and 8): each polygon of the
// part fanned into triangles of 40-byte vertices, with the double-sided and mirrored copies, and
// display mode 5 replaced by curved patches. No device: the scene pass draws the result.
#pragma once
#include <cstdint>
#include <vector>

#include "character/model.h"
#include "character/model_prepare.h"
#include "platform/device.h"

namespace qz {

// Reused by every part of every frame; it grows to the largest part once and is kept.
struct AssemblyScratch {
  std::vector<LitVertex40> vertices;
  CurvedPatch patch;
};

// Assembles part `part` of `model` from `mesh` (the model's own mesh, or the displaced copy of
// kind 8) into `scratch.vertices` as a triangle list. `deformed`: take the skinned positions and
// normals. `curved` (built tables) is needed for display mode 5; without it mode 5 parts are
// assembled flat. Returns the triangle count.
// `pose`: an own-frame object's own copy of the skinned lists, taken instead of the mesh's.
int32_t AssembleModelPart(const Model3& model, const ModelVertexList& mesh, int32_t part, bool deformed,
                          const CurvedTables* curved, AssemblyScratch& scratch, const OwnFramePose* pose = nullptr);

// Where a corner of a face sits and which way it faces: the skinned copies when `skinnedPositions`
// / `skinnedNormals` (the model is deformed and the copies cover every position), else the mesh's
// own position and, when `smooth`, the corner's vertex normal, the face normal otherwise. False
// when the corner names no position.
struct CornerSources {
  const ModelVertexList& mesh;
  const Vec3* skinnedPositions;  // null: the mesh's own positions
  const Vec3* skinnedNormals;    // null: vertex or face normals
  bool smooth;
};
CornerSources CornerSourcesOf(const ModelVertexList& mesh, bool deformed, bool smooth);
// The same from skinned lists kept apart from the mesh (an own-frame object's pose).
CornerSources CornerSourcesOf(const ModelVertexList& mesh, const std::vector<Vec3>& skinnedPositions,
                              const std::vector<Vec3>& skinnedNormals, bool deformed, bool smooth);
bool CornerResolve(const CornerSources& from, const ModelFace& face, const ModelCorner& corner, Vec3& position,
                   Vec3& normal);

// Texture index drawn with a part (0: none): none when the material's texture flag is off; the
// texture of the current key when the current motion animates the material's texture; else the
// material's own texture when it names an entry of the texture list.
// `materialKeys` (an own-frame object's, by material) give the texture key of that object's frame.
int32_t PartTextureIndex(const Model3& model, int32_t part, bool flagTest = true,
                         const std::vector<int32_t>* materialKeys = nullptr);

}  // namespace qz
