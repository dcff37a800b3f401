// Flat bone models: 32 slots of skinned 2D meshes drawn in the overlay pass.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "common/text.h"
#include "formats/qzb.h"

namespace qz {

struct Engine;

inline constexpr int32_t kBoneModelSlots = 32;
// A bone model while it plays: the file's record, the file name and the playback values.
struct BoneModel : QzbFile {
  Text256 file;
  Vec4 globalColour{255, 255, 255, 255};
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
