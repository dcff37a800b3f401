#include "character/bone_model.h"

#include "app/engine.h"

namespace qz {

void BoneModelsStep(Engine&) {}
void BoneModelsUpdate(Engine&) {}
void BoneModelsDestroyAll(Engine&) {}
void BoneModelsDumpState(const Engine&, Json&) {}

}  // namespace qz
