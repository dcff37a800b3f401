#include "character/object.h"

#include "character/model.h"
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
    std::fill(&table.world[static_cast<size_t>(index)]->m[0][0], &table.world[static_cast<size_t>(index)]->m[0][0] + 16, 0.0f);
  }
  if (!table.objects[static_cast<size_t>(index)]) table.objects[static_cast<size_t>(index)] = std::make_unique<CharaObject>();
  CharaObject& object = *table.objects[static_cast<size_t>(index)];
  object = CharaObject{};
  object.inUse = 1;
  object.visible = 1;
  object.id = index;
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
  for (auto& w : engine.objects.world) w.reset();
}

}  // namespace qz
