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

void SlotsFit(SceneDrawState& scene, size_t count) {
  if (scene.prepared.size() < count) {
    scene.prepared.resize(count);
    scene.preparedFor.resize(count, nullptr);
    scene.preparedThisFrame.resize(count, 0);
  }
}

// The CPU preparation and device copies of slots whose model is gone (or was replaced) are let go.
void CacheSweep(Engine& engine, SceneDrawState& scene) {
  Device* device = engine.window.device;
  for (size_t slot = 0; slot < scene.prepared.size(); ++slot) {
    const Model3* model = Model3Get(engine, static_cast<int32_t>(slot));
    if (scene.preparedFor[slot] && scene.preparedFor[slot] == model) continue;
    if (scene.preparedFor[slot]) ModelPrepareRelease(scene.prepared[slot]);
    scene.preparedFor[slot] = nullptr;
    PreparedCacheRelease(device, scene.cache, static_cast<int32_t>(slot));
  }
}

// Brings a slot's preparation up to date once per frame: built again when the draw kind changed
// or the slot holds another model, then refreshed from this frame's pose; the device copy follows.
void SlotPrepare(Engine& engine, SceneDrawState& scene, int32_t slot) {
  SlotsFit(scene, static_cast<size_t>(slot) + 1);
  const size_t s = static_cast<size_t>(slot);
  if (scene.preparedThisFrame[s]) return;
  scene.preparedThisFrame[s] = 1;
  Model3* model = Model3Get(engine, slot);
  ModelRuntime* runtime = ModelRuntimeGet(engine, slot);
  if (!model || !runtime) return;
  PreparedModel& prepared = scene.prepared[s];
  if (model->drawKindChanged || scene.preparedFor[s] != model || prepared.generation == 0 ||
      prepared.kind != model->drawKind) {
    const TexturePixels& d = runtime->displacement;
    const bool hasDisplacement = d.width > 0 && d.height > 0 && d.bgra.size() >= static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 4;
    const TexelView displacement{d.width, d.height, hasDisplacement ? d.bgra.data() : nullptr};
    if (ModelPrepare(*model, prepared, PrepareLimits{}, &displacement) == PrepareResult::DisplacementTextureMissing)
      LogPrint(engine, "Displacement用Tex == NULL");
    scene.preparedFor[s] = model;
  }
  ModelRefresh(*model, *runtime, prepared);
  PreparedBuffersSync(engine.window.device, prepared, PreparedCacheEntry(scene.cache, slot));
}

// An own-frame object plays its model's motion on its own counter: once per drawn frame, the model
// is posed at the object's frame and the counter moves on.
// True when the model was posed now.
bool OwnFramePose(Engine& engine, SceneDrawState& scene, CharaObject& object, int32_t objectIndex) {
  if (static_cast<size_t>(objectIndex) >= scene.ownFramePosed.size()) scene.ownFramePosed.resize(objectIndex + 1u, 0);
  if (scene.ownFramePosed[static_cast<size_t>(objectIndex)]) return false;
  scene.ownFramePosed[static_cast<size_t>(objectIndex)] = 1;
  const int32_t slot = object.modelId;
  const int32_t frame = object.frame;
  ++object.frame;
  const int32_t frames = Model3MotionFrameCount(engine, slot, Model3Motion(engine, slot));
  if (object.frame >= frames) object.frame = 0;
  ModelPoseForObject(engine, slot, frame);
  return true;
}

void EntryDraw(Engine& engine, SceneDrawState& scene, const DrawEntry& entry) {
  CharaObject* object = ObjectGet(engine, entry.objectIndex);
  Model3* model = Model3Get(engine, entry.modelId);
  ModelRuntime* runtime = ModelRuntimeGet(engine, entry.modelId);
  if (!object || !model || !runtime) return;
  Device* device = engine.window.device;
  const Mat4& world = ObjectWorld(engine, entry.objectIndex);
  DeviceTransformSet(device, DeviceTransform::World,
                     model->billboard ? BillboardWorld(engine.scene.cameraEye, engine.scene.cameraTarget,
                                                       engine.scene.cameraUp, world)
                                      : world);
  // Posed again for this object: the preparation follows.
  if (object->ownFrame && OwnFramePose(engine, scene, *object, entry.objectIndex))
    scene.preparedThisFrame[static_cast<size_t>(entry.modelId)] = 0;
  SlotPrepare(engine, scene, entry.modelId);
  const size_t s = static_cast<size_t>(entry.modelId);
  ScenePartDraw(engine, scene, *model, &scene.prepared[s], &PreparedCacheEntry(scene.cache, entry.modelId),
                runtime->textures, entry.partIndex, runtime);
}

// The model an object shows on screen this frame, or null.
const Model3* ShownModel(const Engine& engine, int32_t id) {
  const CharaObject* o = ObjectGet(engine, id);
  if (!o || !o->inUse || !o->visible || o->culled || o->modelId < 0 || !Model3IsActive(engine, o->modelId)) return nullptr;
  const Model3* m = Model3Get(engine, o->modelId);
  return m && m->shown ? m : nullptr;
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

void SceneListsBuild(Engine& engine) {
  SceneDrawState* scene = engine.render.sceneDraw;
  if (!scene || !engine.window.device) return;
  const ScreenProjection projection = ProjectionOf(engine);
  const bool moviePlaying = engine.play.movieState == kMoviePlaying;
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    CharaObject* o = ObjectGet(engine, id);
    if (o) o->culled = o->inUse && ObjectCulled(*o, moviePlaying, projection) ? 1 : 0;
  }
  std::fill(scene->ownFramePosed.begin(), scene->ownFramePosed.end(), 0);
  SlotsFit(*scene, static_cast<size_t>(Model3Count(engine)));
  std::fill(scene->preparedThisFrame.begin(), scene->preparedThisFrame.end(), 0);
  CacheSweep(engine, *scene);
  DrawListsReset(scene->lists);
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    const Model3* model = ShownModel(engine, id);
    if (!model) continue;
    const CharaObject* o = ObjectGet(engine, id);
    ModelRuntime* runtime = ModelRuntimeGet(engine, o->modelId);
    scene->textureAlpha.assign(model->textures.size(), 0);
    if (runtime)
      for (size_t t = 0; t < scene->textureAlpha.size() && t < runtime->textureAlpha.size(); ++t)
        scene->textureAlpha[t] = runtime->textureAlpha[t];
    DrawListsAddModel(scene->lists, id, o->modelId, o->position, *model, scene->textureAlpha, projection.view);
  }
  DrawListSortFarFirst(scene->lists.translucent);
}

void ScenePassesDraw(Engine& engine) {
  SceneDrawState* scene = engine.render.sceneDraw;
  Device* device = engine.window.device;
  if (!scene || !device) return;
  DeviceStateSet(device, DeviceState::AlphaBlendEnable, 1);
  for (const DrawList* list : {&scene->lists.opaque, &scene->lists.translucent})
    for (int32_t i = 0; i < list->count; ++i) EntryDraw(engine, *scene, list->entries[static_cast<size_t>(i)]);
  DeviceStateSet(device, DeviceState::ZWriteEnable, 1);
  DeviceStateSet(device, DeviceState::Lighting, 0);
  // Hidden or culled objects cast no shadow.
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    const Model3* m = ShownModel(engine, id);
    if (m && ShadowIsBlob(m->shadowKind)) BlobShadowDraw(engine, *scene, ObjectWorld(engine, id), *m, id);
  }
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    const Model3* m = ShownModel(engine, id);
    if (!m || !ShadowIsPlanar(m->shadowKind)) continue;
    const int32_t slot = ObjectGet(engine, id)->modelId;
    SlotPrepare(engine, *scene, slot);
    PlanarShadowDraw(engine, *scene, ObjectWorld(engine, id), *m, &scene->prepared[static_cast<size_t>(slot)]);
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
