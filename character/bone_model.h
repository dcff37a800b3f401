// Flat bone models: 32 slots of skinned 2D meshes drawn in the overlay pass.
#pragma once
#include <cstdint>
#include <string_view>

#include "common/json_util.h"

namespace qz {

struct Engine;

struct BoneModelTable {};

void BoneModelsStep(Engine& engine);     // per step
void BoneModelsUpdate(Engine& engine);   // per frame: evaluate and skin
void BoneModelsDestroyAll(Engine& engine);
// The overlay pass's bone models.
void BoneModelsDraw(Engine& engine);
void BoneModelsDumpState(const Engine& engine, Json& doc);
// Loads a bone-model file into slot 0..31; false when it cannot be read.
bool BoneModelLoad(Engine& engine, int32_t slot, std::string_view path);

}  // namespace qz
