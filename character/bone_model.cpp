#include "character/bone_model.h"

#include "app/engine.h"

namespace qz {

void BoneModelsStep(Engine&) {}
void BoneModelsUpdate(Engine&) {}
void BoneModelsDestroyAll(Engine&) {}
void BoneModelsDraw(Engine&) {}
void BoneModelsDumpState(const Engine&, Json&) {}
bool BoneModelLoad(Engine&, int32_t, std::string_view) { return false; }

}  // namespace qz
