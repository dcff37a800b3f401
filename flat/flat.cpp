#include "flat/flat.h"

#include "app/engine.h"

namespace qz {

int32_t Obj2_Load(Engine&, std::string_view, std::string_view) { return -1; }
FlatObject* FlatObjectGet(Engine&, int32_t) { return nullptr; }
bool FlatObjectPositionSet(Engine&, int32_t, float, float) { return false; }
void FlatObjectsAdvance(Engine&) {}
void FlatObjectsUpdate(Engine&) {}
void FlatObjectsRemoveMarked(Engine&) {}
void FlatObjectsDestroyAll(Engine&) {}
void FlatObjectsDraw(Engine&) {}
void FlatDumpState(const Engine&, Json&) {}

}  // namespace qz
