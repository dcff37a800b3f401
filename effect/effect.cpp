#include "effect/effect.h"

namespace qz {

void EffectsStep(Engine&) {}
void EffectsDestroyAll(Engine&) {}

}  // namespace qz
