/*
 * Keeps the table of scene objects and, once per frame, turns it into what drawing reads. An
 * object's id is its index in the table; deletion clears `inUse` and leaves the entry in place, so
 * the ids of other objects do not shift and ObjectCreate can hand the entry out again.
 * ObjectsPrepareForDraw works in two passes: own-frame objects pose their model and copy the pose
 * out, then the slots of shown objects are built or refreshed, once per slot. ObjectShownModel
 * decides in both passes whether an object takes part.
 */
#include "character/object.h"

#include "character/model.h"
#include "character/model_prepare.h"
#include "core/engine.h"
#include "core/messages.h"

namespace qz {

ObjectId ObjectCreate(Engine& engine) {
  ObjectTable& table = engine.objects;
  const int32_t count = static_cast<int32_t>(table.objects.size());
  int32_t index = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (!table.objects[i] || table.objects[i]->inUse == 0) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    // The world-matrix table bounds the object count.
    if (count >= ObjectTable::kMaxObjects) {
      LogPrint(engine, "ObjectCreate() 最大数を超えました ID:%d", count);
      return -1;
    }
    table.objects.push_back(std::make_unique<CharaObject>());
    index = count;
    table.world[static_cast<size_t>(index)] = std::make_unique<Mat4>();
    // All zero, unlike the default Mat4 that ObjectWorld hands out as identity: a new object has
    // no extent until ObjectWorldUpdate has run for it.
    std::fill(&table.world[static_cast<size_t>(index)]->m[0][0], &table.world[static_cast<size_t>(index)]->m[0][0] + 16, 0.0f);
  }
  if (!table.objects[static_cast<size_t>(index)]) table.objects[static_cast<size_t>(index)] = std::make_unique<CharaObject>();
  CharaObject& object = *table.objects[static_cast<size_t>(index)];
  // Assigned in place, so pointers from ObjectGet stay valid while nothing of the entry's previous
  // object survives.
  object = CharaObject{};
  object.inUse = 1;
  object.visible = 1;
  object.id = index;
  // Object i starts on model slot i. ObjectDelete releases whatever slot `modelId` holds by then.
  object.modelId = index;
  LogPrint(engine, "ObjectCreate() ID:%d", index);
  return index;
}

void ObjectDelete(Engine& engine, ObjectId id) {
  CharaObject* object = ObjectGet(engine, id);
  if (!object) return;
  object->inUse = 0;
  Model3Release(engine, object->modelId);
}

// Freed entries are returned too, with `inUse` 0; an id outside the table gives null. The pointer
// survives growth of the table, which holds its objects by unique_ptr, and ends with
// ObjectsDestroyAll.
CharaObject* ObjectGet(Engine& engine, ObjectId id) {
  if (id < 0 || id >= ObjectCount(engine)) return nullptr;
  return engine.objects.objects[static_cast<size_t>(id)].get();
}

const CharaObject* ObjectGet(const Engine& engine, ObjectId id) {
  if (id < 0 || id >= ObjectCount(engine)) return nullptr;
  return engine.objects.objects[static_cast<size_t>(id)].get();
}

int32_t ObjectCount(const Engine& engine) { return static_cast<int32_t>(engine.objects.objects.size()); }

bool ObjectPositionSet(CharaObject* object, float x, float y, float z) {
  if (!object) return false;
  object->position = {x, y, z};
  return true;
}

bool ObjectRotationSet(CharaObject* object, float heading, float pitch, float bank) {
  if (!object) return false;
  object->heading = heading;
  object->pitch = pitch;
  object->bank = bank;
  return true;
}

bool ObjectScaleSet(CharaObject* object, float sx, float sy, float sz) {
  if (!object) return false;
  object->scale = {sx, sy, sz};
  return true;
}

// The left factor acts first, so the scale precedes the rotations and the translation comes last,
// neither scaled nor rotated. Angles go from degrees to radians: heading 90 gives 90 / 360 x
// 6.2831855 = 1.5708.
Mat4 ObjectWorldCompute(const CharaObject& o) {
  Mat4 m = MatrixScaling(o.scale.x, o.scale.y, o.scale.z);
  m = MatrixMultiply(m, MatrixRotationX(o.pitch / 360.0f * 6.2831855f));
  m = MatrixMultiply(m, MatrixRotationY(o.heading / 360.0f * 6.2831855f));
  m = MatrixMultiply(m, MatrixRotationZ(-o.bank / 360.0f * 6.2831855f));
  return MatrixMultiply(m, MatrixTranslation(o.position.x, o.position.y, o.position.z));
}

void ObjectWorldUpdate(Engine& engine, ObjectId id) {
  const CharaObject* object = ObjectGet(engine, id);
  if (!object || id >= ObjectTable::kMaxObjects) return;
  auto& world = engine.objects.world[static_cast<size_t>(id)];
  if (!world) world = std::make_unique<Mat4>();
  *world = ObjectWorldCompute(*object);
}

void ObjectsWorldUpdateAll(Engine& engine) {
  const int32_t count = ObjectCount(engine);
  for (int32_t id = 0; id < count; ++id) ObjectWorldUpdate(engine, id);
}

const Mat4& ObjectWorld(const Engine& engine, ObjectId id) {
  static const Mat4 kIdentity;
  if (id < 0 || id >= ObjectTable::kMaxObjects || !engine.objects.world[static_cast<size_t>(id)]) return kIdentity;
  return *engine.objects.world[static_cast<size_t>(id)];
}

void ObjectsDestroyAll(Engine& engine) {
  engine.objects.objects.clear();
  // With the matrices gone, ObjectWorld returns identity for the old ids. Model slots are not
  // released here.
  for (auto& w : engine.objects.world) w.reset();
}

const Model3* ObjectShownModel(const Engine& engine, ObjectId id) {
  const CharaObject* o = ObjectGet(engine, id);
  if (!o || !o->inUse || !o->visible || o->culled || o->modelId < 0 || !Model3IsActive(engine, o->modelId)) return nullptr;
  const Model3* m = Model3Get(engine, o->modelId);
  return m && m->shown ? m : nullptr;
}

namespace {

// An own-frame object plays its model's motion on its own counter: the model is posed at the
// object's frame and the counter moves on, once per drawn frame, so that every part of the object
// shows one pose and the motion plays at the same speed whatever the number of parts. The pose is
// copied out, since the next object showing the model poses it again.
void OwnFramePoseTake(Engine& engine, CharaObject& object, OwnFramePose& pose) {
  const int32_t slot = object.modelId;
  // Taken before the counter moves: with 30 frames, a counter of 29 poses frame 29 and then wraps
  // to 0. A frame count of 0 holds the counter at 0.
  const int32_t frame = object.frame;
  ++object.frame;
  const int32_t frames = Model3MotionFrameCount(engine, slot, Model3Motion(engine, slot));
  if (object.frame >= frames) object.frame = 0;
  ModelPoseForObject(engine, slot, frame);
  const Model3& model = *Model3Get(engine, slot);
  pose.slot = slot;
  pose.deformed = model.needsUpdate != 0;
  if (pose.deformed) {
    pose.positions.assign(model.mesh.skinnedPositions.begin(), model.mesh.skinnedPositions.end());
    pose.normals.assign(model.mesh.skinnedNormals.begin(), model.mesh.skinnedNormals.end());
  } else {
    pose.positions.clear();
    pose.normals.clear();
  }
  // -1 stays for a material without a track or without keys, and for all of them when no motion is
  // set. The key indices are read after the posing above, so they belong to the object's frame.
  pose.materialKeys.assign(model.materials.size(), -1);
  if (model.motion < 0 || static_cast<size_t>(model.motion) >= model.motions.size()) return;
  const ModelMotion& motion = model.motions[static_cast<size_t>(model.motion)];
  for (size_t j = 0; j < pose.materialKeys.size() && j < motion.tracks.size(); ++j)
    if (motion.tracks[j].keyCount > 0) pose.materialKeys[j] = motion.tracks[j].keyIndex;
}

// Brings a slot's preparation up to date once per update: built again when the draw kind changed or
// the slot holds another model, then refreshed from this frame's pose.
void SlotPrepare(Engine& engine, ModelPreparation& prep, int32_t slot) {
  const size_t s = static_cast<size_t>(slot);
  // A negative slot becomes a huge size_t and fails the size test as well.
  if (s >= prep.prepared.size() || prep.preparedThisFrame[s]) return;
  prep.preparedThisFrame[s] = 1;
  Model3* model = Model3Get(engine, slot);
  ModelRuntime* runtime = ModelRuntimeGet(engine, slot);
  if (!model || !runtime) return;
  PreparedModel& prepared = prep.prepared[s];
  if (model->drawKindChanged || prep.preparedFor[s] != model || prepared.generation == 0 ||
      prepared.kind != model->drawKind) {
    const TexturePixels& d = runtime->displacement;
    // Four bytes per pixel: 64 x 32 needs 8192. With less, null is passed, and a kind 8 build then
    // falls back to kind 0. ModelPrepare leaves that kind in `model->drawKind`, so the kinds agree
    // and the build is not repeated next frame.
    const bool hasDisplacement = d.width > 0 && d.height > 0 && d.bgra.size() >= static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * 4;
    const TexelView displacement{d.width, d.height, hasDisplacement ? d.bgra.data() : nullptr};
    if (ModelPrepare(*model, prepared, PrepareLimits{}, &displacement) == PrepareResult::DisplacementTextureMissing)
      LogPrint(engine, "Displacement用Tex == NULL");
    prep.preparedFor[s] = model;
  }
  ModelRefresh(*model, *runtime, prepared);
}

}  // namespace

void ObjectsPrepareForDraw(Engine& engine) {
  ModelPreparation& prep = engine.preparation;
  const size_t slots = static_cast<size_t>(Model3Count(engine));
  if (prep.prepared.size() < slots) {
    prep.prepared.resize(slots);
    prep.preparedFor.resize(slots, nullptr);
  }
  prep.preparedThisFrame.assign(prep.prepared.size(), 0);
  // The preparations of slots whose model is gone (or was replaced) are let go.
  for (size_t s = 0; s < prep.prepared.size(); ++s) {
    const Model3* model = Model3Get(engine, static_cast<int32_t>(s));
    // The stored pointer is compared and not followed, since the model it names may be gone.
    if (!prep.preparedFor[s] || prep.preparedFor[s] == model) continue;
    ModelPrepareRelease(prep.prepared[s]);
    prep.preparedFor[s] = nullptr;
  }
  const int32_t count = ObjectCount(engine);
  prep.ownFrame.resize(static_cast<size_t>(count));
  for (int32_t id = 0; id < count; ++id) {
    OwnFramePose& pose = prep.ownFrame[static_cast<size_t>(id)];
    pose.slot = -1;
    const Model3* shown = ObjectShownModel(engine, id);
    CharaObject* object = ObjectGet(engine, id);
    // An object whose model has no part is never drawn, and its counter stands.
    if (shown && object->ownFrame && !shown->materials.empty()) OwnFramePoseTake(engine, *object, pose);
  }
  // A separate loop, because posing an own-frame object rewrites the pose its model shares with
  // other objects; the refresh waits until the last of them has its copy. Objects sharing a slot
  // all call SlotPrepare, whose flag lets the first call through.
  for (int32_t id = 0; id < count; ++id)
    if (ObjectShownModel(engine, id)) SlotPrepare(engine, prep, ObjectGet(engine, id)->modelId);
}

}  // namespace qz
