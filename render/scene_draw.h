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
// the device copies of prepared models and the blob-shadow texture. The frame's update fills it
// (lists, device copies, effect files, textures); drawing uses it and its scratch space.
struct SceneDrawState {
  DrawLists lists;
  AssemblyScratch scratch;
  CurvedTables curved;
  PreparedModelCache cache;
  std::vector<LitVertex40> shadowVertices;
  std::vector<uint8_t> textureAlpha;  // per texture index of the model being listed
  DeviceTexture blobTexture = 0;      // loaded before the first frame with a blob shadow; retried while missing
  // Per draw entry (opaque list, then translucent): the update prepared a shader effect or the
  // ground in its place, so its draw call draws nothing this frame.
  std::vector<uint8_t> prepareOnly;
  ShaderDrawState shaders;  // the effect slots and what the effect-drawn kinds keep
};

// Fill and shade mode of a material's display mode (points, wireframe, flat, else smooth solid).
void MaterialDisplayModeApply(Device* device, int32_t displayMode);

// One model part (material `part`) in the current world transform, by the model's draw kind:
// fill, blend, depth write, lighting, alpha test, texture and specular from the model and the
// material, then the states reset (fill solid, blend normal, no texture). `prepared` and
// `buffers` may be null for kinds that need none. The kinds drawn by effect files (5, 6, 7) need
// the model's `runtime` (poses and textures) and draw nothing without it.
// `pose`: an own-frame object's own pose of the model (kinds 0 and 8 assemble from it).
// `prepareOnly`: the update loaded the shader effect (or the ground) in this call's place.
void ScenePartDraw(const Engine& engine, SceneDrawState& scene, const Model3& model, const PreparedModel* prepared,
                   const PreparedBuffers* buffers, std::span<const DeviceTexture> textures, int32_t part,
                   const ModelRuntime* runtime = nullptr, const OwnFramePose* pose = nullptr,
                   bool prepareOnly = false);
// Whether ScenePartDraw of `part` would draw through a shader effect (kinds 5, 6, 7): the kind then.
int32_t ScenePartShaderKind(const Model3& model, const PreparedModel* prepared, int32_t part);
// A textured (or, without the texture, plain white) square on the ground of the model, in the
// object's world transform.
void BlobShadowDraw(const Engine& engine, SceneDrawState& scene, const Mat4& world, const Model3& model,
                    int32_t objectIndex);
// Loads the blob-shadow picture when it is missing (before drawing; retried while it is).
void BlobTextureLoad(Engine& engine, SceneDrawState& scene);
// Every polygon of the model as it stands this frame (from the welded copies of the kinds that
// skin them), flattened to its shadow height, opaque black, unlit.
// `pose`: an own-frame object's own pose of the model.
void PlanarShadowDraw(const Engine& engine, SceneDrawState& scene, const Mat4& world, const Model3& model,
                      const PreparedModel* prepared, const OwnFramePose* pose = nullptr);

}  // namespace qz
