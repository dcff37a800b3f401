#include "render/scene.h"

#include <algorithm>

#include "core/engine.h"
#include "render/scene_draw.h"

namespace qz {
namespace {

ScreenProjection ProjectionOf(const Engine& engine) {
  ScreenProjection p;
  const Device* device = engine.window.device;
  p.view = DeviceTransformGet(device, DeviceTransform::View);
  p.projection = DeviceTransformGet(device, DeviceTransform::Projection);
  int32_t x = 0, y = 0;
  DeviceViewportGet(device, x, y, p.viewportWidth, p.viewportHeight);
  DeviceBackBufferSize(device, p.backBufferWidth, p.backBufferHeight);
  return p;
}

const ModelRuntime* RuntimeOf(const Engine& engine, int32_t slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= engine.models.runtimes.size()) return nullptr;
  return engine.models.runtimes[static_cast<size_t>(slot)].get();
}

// The slot's preparation when it was made for the model now in the slot (a repaint may come after
// the slot changed), else null.
const PreparedModel* PreparedOf(const Engine& engine, int32_t slot, const Model3& model) {
  const ModelPreparation& prep = engine.preparation;
  if (slot < 0 || static_cast<size_t>(slot) >= prep.prepared.size()) return nullptr;
  if (prep.preparedFor[static_cast<size_t>(slot)] != &model) return nullptr;
  return &prep.prepared[static_cast<size_t>(slot)];
}

// The device copy of a preparation when it is the copy of that very build, else null.
const PreparedBuffers* BuffersOf(const SceneDrawState& scene, int32_t slot, const PreparedModel* prepared) {
  if (!prepared || slot < 0 || static_cast<size_t>(slot) >= scene.cache.slots.size()) return nullptr;
  const PreparedBuffers& buffers = scene.cache.slots[static_cast<size_t>(slot)];
  return buffers.made && buffers.generation == prepared->generation ? &buffers : nullptr;
}

// An own-frame object's pose of this frame, when it was taken for the model the entry shows.
const OwnFramePose* PoseOf(const Engine& engine, int32_t objectIndex, int32_t slot) {
  const std::vector<OwnFramePose>& poses = engine.preparation.ownFrame;
  if (objectIndex < 0 || static_cast<size_t>(objectIndex) >= poses.size()) return nullptr;
  const OwnFramePose& pose = poses[static_cast<size_t>(objectIndex)];
  return pose.slot >= 0 && pose.slot == slot ? &pose : nullptr;
}

// The model whose shadow an object casts this frame, or null. A hidden object (not visible, or kept
// out of a playing movie) casts none, or a shadow would lie on the ground with nothing above it. An
// object dropped by the screen test still casts its shadow: the test looks at one point of the object
// only, and the shadow around it can reach the screen; dropping it would make shadows pop at the edges.
const Model3* ShadowCasterModel(const Engine& engine, int32_t id) {
  const CharaObject* o = ObjectGet(engine, id);
  if (!o || !o->inUse || !o->visible || o->modelId < 0 || !Model3IsActive(engine, o->modelId)) return nullptr;
  if (engine.play.movieState == kMoviePlaying && o->movieTrack == 0) return nullptr;
  const Model3* m = Model3Get(engine, o->modelId);
  return m && m->shown ? m : nullptr;
}

void EntryDraw(const Engine& engine, SceneDrawState& scene, const DrawEntry& entry, bool prepareOnly) {
  const CharaObject* object = ObjectGet(engine, entry.objectIndex);
  const Model3* model = Model3Get(engine, entry.modelId);
  const ModelRuntime* runtime = RuntimeOf(engine, entry.modelId);
  if (!object || !model || !runtime) return;
  // A repaint between updates draws only what is still shown (an object may have gone meanwhile).
  if (object->modelId != entry.modelId || ObjectShownModel(engine, entry.objectIndex) != model) return;
  Device* device = engine.window.device;
  const Mat4& world = ObjectWorld(engine, entry.objectIndex);
  DeviceTransformSet(device, DeviceTransform::World,
                     model->billboard ? BillboardWorld(engine.scene.cameraEye, engine.scene.cameraTarget,
                                                       engine.scene.cameraUp, world)
                                      : world);
  const PreparedModel* prepared = PreparedOf(engine, entry.modelId, *model);
  const OwnFramePose* pose = object->ownFrame ? PoseOf(engine, entry.objectIndex, entry.modelId) : nullptr;
  ScenePartDraw(engine, scene, *model, prepared, BuffersOf(scene, entry.modelId, prepared), runtime->textures,
                entry.partIndex, runtime, pose, prepareOnly);
}

Json ListJson(const DrawList& list) {
  Json out = Json::array();
  for (int32_t i = 0; i < list.count; ++i) {
    const DrawEntry& e = list.entries[static_cast<size_t>(i)];
    out.push_back({{"objectIndex", e.objectIndex}, {"modelId", e.modelId}, {"partIndex", e.partIndex},
                   {"distance", JsonFloat(e.distance)}});
  }
  return out;
}

// The device copies of slots whose preparation is gone (or is for another model) are let go; those
// of the slots prepared this frame follow their preparation.
void DeviceCopiesSync(Engine& engine, SceneDrawState& scene) {
  Device* device = engine.window.device;
  const ModelPreparation& prep = engine.preparation;
  for (size_t slot = 0; slot < scene.cache.slots.size(); ++slot) {
    const Model3* model = Model3Get(engine, static_cast<int32_t>(slot));
    if (slot < prep.preparedFor.size() && prep.preparedFor[slot] && prep.preparedFor[slot] == model) continue;
    PreparedCacheRelease(device, scene.cache, static_cast<int32_t>(slot));
  }
  for (size_t slot = 0; slot < prep.prepared.size() && slot < prep.preparedThisFrame.size(); ++slot) {
    if (!prep.preparedThisFrame[slot] || !prep.preparedFor[slot]) continue;
    PreparedBuffersSync(device, prep.prepared[slot], PreparedCacheEntry(scene.cache, static_cast<int32_t>(slot)));
  }
}

// The effect files (and the ground) the listed parts draw with, loaded in list order as the draw
// calls would meet them; a call whose load stands in for its drawing is marked.
void ShaderKindsPrepare(Engine& engine, SceneDrawState& scene) {
  const int32_t total = scene.lists.opaque.count + scene.lists.translucent.count;
  scene.prepareOnly.assign(static_cast<size_t>(total), 0);
  size_t index = 0;
  for (const DrawList* list : {&scene.lists.opaque, &scene.lists.translucent})
    for (int32_t i = 0; i < list->count; ++i, ++index) {
      const DrawEntry& entry = list->entries[static_cast<size_t>(i)];
      const Model3* model = Model3Get(engine, entry.modelId);
      if (!model || !ObjectGet(engine, entry.objectIndex) || !RuntimeOf(engine, entry.modelId)) continue;
      const int32_t kind = ScenePartShaderKind(*model, PreparedOf(engine, entry.modelId, *model), entry.partIndex);
      if (kind == kDrawBoneShader) BoneEffectPrepare(engine, scene.shaders);
      else if (kind == kDrawBumpModel) scene.prepareOnly[index] = BumpModelPrepare(engine, scene.shaders) ? 1 : 0;
      else if (kind == kDrawBumpGround) scene.prepareOnly[index] = BumpGroundPrepare(engine, scene.shaders) ? 1 : 0;
    }
}

}  // namespace

SceneDrawState* SceneDrawCreate() {
  auto* scene = new SceneDrawState;
  CurvedTablesBuild(scene->curved);
  ShaderDrawReset(scene->shaders);
  return scene;
}

void SceneDrawDestroy(Engine& engine, SceneDrawState* scene) {
  if (!scene) return;
  PreparedCacheReleaseAll(engine.window.device, scene->cache);
  ShaderDrawRelease(engine, scene->shaders);
  if (scene->blobTexture) DeviceTextureRelease(engine.window.device, scene->blobTexture);
  CurvedTablesFree(scene->curved);
  delete scene;
}

void SceneVisibilityUpdate(Engine& engine) {
  if (!engine.render.sceneDraw || !engine.window.device) return;
  const ScreenProjection projection = ProjectionOf(engine);
  const bool moviePlaying = engine.play.movieState == kMoviePlaying;
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    CharaObject* o = ObjectGet(engine, id);
    if (o) o->culled = o->inUse && ObjectCulled(*o, moviePlaying, projection) ? 1 : 0;
  }
}

void ScenePrepare(Engine& engine, SceneDrawState& scene) {
  if (!engine.window.device) return;
  const ScreenProjection projection = ProjectionOf(engine);
  DeviceCopiesSync(engine, scene);
  DrawListsReset(scene.lists);
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    const Model3* model = ObjectShownModel(engine, id);
    if (!model) continue;
    const CharaObject* o = ObjectGet(engine, id);
    const ModelRuntime* runtime = RuntimeOf(engine, o->modelId);
    scene.textureAlpha.assign(model->textures.size(), 0);
    if (runtime)
      for (size_t t = 0; t < scene.textureAlpha.size() && t < runtime->textureAlpha.size(); ++t)
        scene.textureAlpha[t] = runtime->textureAlpha[t];
    DrawListsAddModel(scene.lists, id, o->modelId, o->position, *model, scene.textureAlpha, projection.view);
  }
  DrawListSortFarFirst(scene.lists.translucent);
  ShaderKindsPrepare(engine, scene);
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    const Model3* m = ShadowCasterModel(engine, id);
    if (m && ShadowIsBlob(m->shadowKind)) BlobTextureLoad(engine, scene);
  }
}

void ScenePassesDraw(const Engine& engine, SceneDrawState& scene) {
  Device* device = engine.window.device;
  if (!device) return;
  DeviceStateSet(device, DeviceState::AlphaBlendEnable, 1);
  size_t index = 0;
  for (const DrawList* list : {&scene.lists.opaque, &scene.lists.translucent})
    for (int32_t i = 0; i < list->count; ++i, ++index)
      EntryDraw(engine, scene, list->entries[static_cast<size_t>(i)],
                index < scene.prepareOnly.size() && scene.prepareOnly[index]);
  DeviceStateSet(device, DeviceState::ZWriteEnable, 1);
  // Blob shadows are unlit: left as the last model part set it, the lighting would tint a shadow by
  // that part's material and the scene lights, so an unrelated model would change every shadow.
  DeviceStateSet(device, DeviceState::Lighting, 0);
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    const Model3* m = ShadowCasterModel(engine, id);
    if (m && ShadowIsBlob(m->shadowKind)) BlobShadowDraw(engine, scene, ObjectWorld(engine, id), *m, id);
  }
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    const Model3* m = ShadowCasterModel(engine, id);
    if (!m || !ShadowIsPlanar(m->shadowKind)) continue;
    const CharaObject* o = ObjectGet(engine, id);
    const OwnFramePose* pose = o->ownFrame ? PoseOf(engine, id, o->modelId) : nullptr;
    PlanarShadowDraw(engine, scene, ObjectWorld(engine, id), *m, PreparedOf(engine, o->modelId, *m), pose);
  }
  DeviceTransformSet(device, DeviceTransform::World, MatrixIdentity());
}

void SceneDeviceReset(Engine& engine) {
  if (engine.render.sceneDraw) ShaderDrawReset(engine.render.sceneDraw->shaders);
}

void SceneDumpState(const Engine& engine, Json& doc) {
  const SceneDrawState* scene = engine.render.sceneDraw;
  if (!scene) {
    doc["render"] = {{"opaque", Json::array()}, {"translucent", Json::array()}};
    ShaderDrawDumpState(ShaderDrawState{}, doc);
    return;
  }
  doc["render"] = {{"opaque", ListJson(scene->lists.opaque)}, {"translucent", ListJson(scene->lists.translucent)}};
  ShaderDrawDumpState(scene->shaders, doc);
}

}  // namespace qz
