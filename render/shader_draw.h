// The model parts drawn through effect files: GPU-skinned parts (the bone effect), bump-mapped
// models and the bump-mapped ground. What they keep — the effect slots, the bone effect's time
// counter, the ground's textures and mesh — lives here, from device set-up to shutdown.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "character/model.h"
#include "common/json_util.h"
#include "platform/device.h"
#include "render/effect_slots.h"
#include "render/scene_cache.h"

namespace qz {

struct Engine;

// The bump-map effect's 44-byte vertex: position, normal, tangent, one texture pair.
struct BumpVertex {
  float x, y, z;
  float nx, ny, nz;
  float tx, ty, tz;
  float u, v;
};
static_assert(sizeof(BumpVertex) == 44);

// The ground mesh: one vertex buffer of triangles in material order, drawn subset by subset.
struct GroundSubset {
  int32_t firstVertex = 0;
  int32_t triangleCount = 0;
  DeviceTexture texture = 0;  // the material's own picture; loaded, never sampled
};
struct GroundMesh {
  DeviceBuffer vertices = 0;
  std::vector<GroundSubset> subsets;
};

struct ShaderDrawState {
  EffectSlots slots;
  float boneTime = 0.0f;  // "fTime": +0.01 per bone-drawn part, never reset
  std::vector<Mat4> palette, boneCurrent, boneRest;
  std::vector<BumpVertex> bumpScratch;
  // The ground is prepared once per run: textures and mesh survive device resets.
  bool groundPrepared = false;
  float groundTime = 0.0f;
  DeviceTexture groundDecal = 0;
  DeviceTexture groundNormal = 0;
  GroundMesh ground;
};

// Releases every slot's effect and flags every slot to load again: at device set-up and before
// every device reset.
void ShaderDrawReset(ShaderDrawState& state);
// Releases every device object held (at shutdown).
void ShaderDrawRelease(Engine& engine, ShaderDrawState& state);

// Before drawing, in the frame's update (these load files and may show the "ERROR" box):
// Loads the bone effect when its slot is flagged.
void BoneEffectPrepare(Engine& engine, ShaderDrawState& state);
// Loads the bump-map effect when its slot is flagged; true when it did, and the draw call it stands
// for then draws nothing (drawing starts with the next).
bool BumpModelPrepare(Engine& engine, ShaderDrawState& state);
// Until the ground is prepared, prepares it (the bump-ground effect, its textures and its mesh) and
// returns true: the draw call it stands for draws nothing. Once prepared, loads the effect when its
// slot is flagged and returns false.
bool BumpGroundPrepare(Engine& engine, ShaderDrawState& state);

// Draw kind 5: one material part skinned by the bone effect, from its 44-byte bone vertices.
// Nothing is drawn while the bone effect is not loaded.
void BoneDrawPart(const Engine& engine, ShaderDrawState& state, const Model3& model, const ModelRuntime& runtime,
                  const PartBuffers* buffers, int32_t part);
// Draw kind 6: every shown material of the model with the bump-map effect, when it is loaded.
void BumpModelDraw(const Engine& engine, ShaderDrawState& state, const Model3& model, const ModelRuntime& runtime);
// Draw kind 7: the ground mesh of the data folder with the bump-ground effect under a circling
// light, once the ground is prepared.
void BumpGroundDraw(const Engine& engine, ShaderDrawState& state);

// `effectSlots` ([{slot, file, loaded, needsLoad, error}]) and `fTime`.
void ShaderDrawDumpState(const ShaderDrawState& state, Json& doc);

}  // namespace qz
