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
int32_t Model3Load(Engine&, int32_t, std::string_view) { return -1; }
int32_t Model3LoadWait(Engine&, std::string_view) { return -1; }
bool MotionSet(Engine&, int32_t, int32_t, float) { return false; }
bool Model3DrawKindSet(Engine&, int32_t, int32_t) { return false; }
bool Model3LightFlagSet(Engine&, int32_t, bool) { return false; }

}  // namespace qz
