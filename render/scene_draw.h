// Drawing of the 3D scene's pieces on the device: one model part by its draw kind, blob shadows and
// planar shadows, and what the scene passes keep from frame to frame.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "character/model.h"
#include "character/model_prepare.h"
#include "platform/device.h"
#include "render/scene_assembly.h"
#include "render/scene_cache.h"
#include "render/scene_lists.h"
#include "render/shader_draw.h"

namespace qz {

struct Engine;

// What the scene passes keep: the draw lists, the scratch vertices, the curved-triangle tables,
// the device copies of prepared models and the blob-shadow texture.
struct SceneDrawState {
  DrawLists lists;
  AssemblyScratch scratch;
  CurvedTables curved;
  PreparedModelCache cache;
  std::vector<LitVertex40> shadowVertices;
  std::vector<uint8_t> textureAlpha;  // per texture index of the model being listed
  std::vector<uint8_t> ownFramePosed; // per object: its own-frame pose was taken this frame
  DeviceTexture blobTexture = 0;      // loaded on first use; retried while missing
  // Per model slot: the CPU preparation of its draw kind, the model it was made for, and whether
  // it was brought up to date this frame.
  std::vector<PreparedModel> prepared;
  std::vector<const Model3*> preparedFor;
  std::vector<uint8_t> preparedThisFrame;
  ShaderDrawState shaders;  // the effect slots and what the effect-drawn kinds keep
};

// Fill and shade mode of a material's display mode (points, wireframe, flat, else smooth solid).
void MaterialDisplayModeApply(Device* device, int32_t displayMode);

// One model part (material `part`) in the current world transform, by the model's draw kind:
// fill, blend, depth write, lighting, alpha test, texture and specular from the model and the
// material, then the states reset (fill solid, blend normal, no texture). `prepared` and
// `buffers` may be null for kinds that need none. The kinds drawn by effect files (5, 6, 7) need
// the model's `runtime` (poses and textures) and draw nothing without it.
void ScenePartDraw(Engine& engine, SceneDrawState& scene, const Model3& model, const PreparedModel* prepared,
                   const PreparedBuffers* buffers, std::span<const DeviceTexture> textures, int32_t part,
                   const ModelRuntime* runtime = nullptr);
// A textured (or, without the texture, plain white) square on the ground of the model, in the
// object's world transform.
void BlobShadowDraw(Engine& engine, SceneDrawState& scene, const Mat4& world, const Model3& model, int32_t objectIndex);
// Every polygon of the model as it stands this frame (from the welded copies of the kinds that
// skin them), flattened to its shadow height, opaque black, unlit.
void PlanarShadowDraw(Engine& engine, SceneDrawState& scene, const Mat4& world, const Model3& model,
                      const PreparedModel* prepared);

}  // namespace qz
