#include "character/model.h"

#include "app/engine.h"

namespace qz {

void ModelsInit(Engine&) {}
void Model3Release(Engine&, int32_t) {}
void Model3Collect(Engine&) {}
void ModelsMarkReady(Engine&) {}
void ModelsStep(Engine&) {}
void ModelsPoseAll(Engine&) {}
void Model3DestroyAll(Engine&) {}
void ModelsDumpState(const Engine&, Json&) {}

}  // namespace qz
