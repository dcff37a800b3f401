// Scene objects: placed instances of model slots, addressed by ObjectId (index in the table).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/math.h"

namespace qz {

struct Engine;
struct Model3;
using ObjectId = int32_t;

struct CharaObject {
  int32_t movieTrack = 0;  // 1 when a movie track made it; while a movie plays only these draw
  int32_t ownFrame = 0;    // 1: plays its model's motion on its own `frame` counter
  uint8_t inUse = 0;
  int32_t id = -1;
  int32_t modelId = -1;    // model slot shown; -1 draws nothing
  uint8_t visible = 1;
  uint8_t screenTest = 0;
  uint8_t culled = 0;
  Vec3 position{0, 0, 0};
  float heading = 0, pitch = 0, bank = 0;  // degrees about Y, X, Z
  Vec3 scale{1, 1, 1};
  int32_t frame = 0;
};

struct ObjectTable {
  static constexpr int32_t kMaxObjects = 256;
  std::vector<std::unique_ptr<CharaObject>> objects;  // only grows; freed entries are reused
  std::array<std::unique_ptr<Mat4>, kMaxObjects> world{};  // world matrix of object i
};

// The first free id, or a new one; -1 (and a log line) when 256 objects already exist.
ObjectId ObjectCreate(Engine& engine);
void ObjectDelete(Engine& engine, ObjectId id);
CharaObject* ObjectGet(Engine& engine, ObjectId id);
const CharaObject* ObjectGet(const Engine& engine, ObjectId id);
int32_t ObjectCount(const Engine& engine);
bool ObjectPositionSet(CharaObject* object, float x, float y, float z);
bool ObjectRotationSet(CharaObject* object, float heading, float pitch, float bank);
bool ObjectScaleSet(CharaObject* object, float sx, float sy, float sz);
// world = S x RX(pitch) x RY(heading) x RZ(-bank) x T
void ObjectWorldUpdate(Engine& engine, ObjectId id);
void ObjectsWorldUpdateAll(Engine& engine);
// The object's world matrix; identity for an id without one.
const Mat4& ObjectWorld(const Engine& engine, ObjectId id);
Mat4 ObjectWorldCompute(const CharaObject& object);
void ObjectsDestroyAll(Engine& engine);
// The model an object shows this frame (in use, visible, not culled, its slot loaded and ready and
// the model shown), or null.
const Model3* ObjectShownModel(const Engine& engine, ObjectId id);
// The frame's update of what the shown objects draw, after the visibility test and before any
// drawing: every own-frame object is posed at its own counter, which moves on once, and keeps that
// pose; then every model slot a shown object uses is prepared for its draw kind and refreshed from
// this frame's pose (`engine.preparation`). Drawing changes none of it.
void ObjectsPrepareForDraw(Engine& engine);

}  // namespace qz
