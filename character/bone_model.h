// Flat bone models: 32 slots of skinned 2D meshes drawn in the overlay pass.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "common/text.h"

namespace qz {

struct Engine;

inline constexpr int32_t kBoneModelSlots = 32;
inline constexpr int32_t kFlatBoneLimit = 128;
inline constexpr int32_t kFlatMotionLimit = 100;
inline constexpr int32_t kFlatTextureLimit = 256;
inline constexpr int32_t kFlatGroupLimit = 256;

struct BmSkin {
  uint16_t bone0 = 0, bone1 = 0;
  float weight = 0.0f;  // of bone0
  int32_t reserved = 0;
};

struct BmFace {
  int32_t enabled = 1;
  uint8_t cornerCount = 3;
  uint16_t position[4] = {}, colour[4] = {}, uv[4] = {};
  int32_t group = 0;
};

struct BmTexture {
  int32_t used = 0;
  Text256 file;
  int32_t width = 0, height = 0;
};

struct BmGroup {
  Text256 name;
  int32_t texture = 0;
  Vec4 colour;
  int32_t drawMode = 0;  // 0: hidden
  uint8_t reserved0 = 0;
  int32_t reserved1 = 0, reserved2 = 0;
  float reserved3 = 0, reserved4 = 0;
  int32_t reserved5 = 0;
};

struct BmMotion {
  int32_t used = 0;
  Text256 name;
  int32_t frameCount = 60;
};

struct BmKey {
  int32_t frame = 0;
  float x = 0, y = 0, angle = 0, scaleX = 1, scaleY = 1;
};

struct BmBone {
  Text256 name;
  int32_t parent = 0;
  float x = 0, y = 0, angle = 0, scaleX = 1, scaleY = 1;
  std::vector<std::vector<BmKey>> keys;  // one list per motion
  int32_t keyIndex = 0;
  float t = 0.0f;
  BmKey value;  // interpolated x, y, angle, scale x, scale y
};

struct BoneModel {
  int32_t version = 2004020;
  Text256 file;
  std::vector<Vec2> positions;
  std::vector<BmSkin> skin;
  std::vector<Vec2> skinned;
  std::vector<Vec4> colours;
  std::vector<Vec2> uvs;
  std::vector<BmFace> faces;
  std::vector<BmTexture> textures;
  std::vector<BmGroup> groups;
  int32_t option0 = 0;
  int32_t vertexColours = 0;
  int32_t option2 = 0;
  float option3 = 0;
  Vec4 globalColour{255, 255, 255, 255};
  std::vector<BmMotion> motions;
  std::vector<BmBone> bones;
  int32_t motion = 0;
  int32_t frame = 0;
  float stepAccumulator = 0.0f;
  int32_t drawMode = 2;  // 3 highlights the bones of `highlightBone`
  int32_t highlightBone = -1;
  float positionX = 0, positionY = 0, angle = 0, scaleX = 1, scaleY = 1;
};

struct BoneModelSlot {
  std::unique_ptr<BoneModel> model;
  bool loaded = false;
  std::array<Mat4, kFlatBoneLimit> animated;
  std::array<Mat4, kFlatBoneLimit> bind;
  Mat4 placement;
  std::array<uint32_t, kFlatTextureLimit> textures{};  // device textures (0: none)
};

struct BoneModelTable {
  std::array<BoneModelSlot, kBoneModelSlots> slots;
};

enum class QzbStatus : int32_t { Read = 0, NotQzb, TooOld, TooNew, Skipped, Damaged };
// Reads a whole QZB file into `out` (a fresh record). Never reads past the end; counts over
// the record's limits (128 bones, 100 motions, 256 textures and groups, 4 corners) are damage.
QzbStatus QzbParse(std::span<const uint8_t> bytes, BoneModel& out);
std::vector<uint8_t> QzbWrite(const BoneModel& model);

void BoneModelsStep(Engine& engine);     // per step
void BoneModelsUpdate(Engine& engine);   // per frame: evaluate and skin
void BoneModelsDestroyAll(Engine& engine);
// Loads a bone-model file into slot 0..31; false when it cannot be read.
bool BoneModelLoad(Engine& engine, int32_t slot, std::string_view path);
void BoneModelRelease(Engine& engine, int32_t slot);
// The slot's record when loaded, else null.
BoneModel* BoneModelGet(Engine& engine, int32_t slot);
const BoneModelSlot* BoneModelSlotGet(const Engine& engine, int32_t slot);
// Placement on screen; false when the record is absent.
bool BoneModelPositionSet(BoneModel* model, float x, float y);
bool BoneModelAngleSet(BoneModel* model, float degrees);
bool BoneModelScaleSet(BoneModel* model, float sx, float sy);
// Current frame (movie playback writes it every step); false when the record is absent.
bool BoneModelFrameSet(BoneModel* model, int32_t frame);
// Matrices and skinned positions of one slot.
void BoneModelEvaluate(BoneModelSlot& slot);
// One fixed step of one record.
void BoneModelStep(BoneModel& model);

}  // namespace qz
