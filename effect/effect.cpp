#include "effect/effect.h"

#include "core/engine.h"

namespace qz {

// Effects advance once per fixed step: instances first, then their particles.
void EffectsStep(Engine& engine) {
  EffectStep(engine.effects, 1.0f);
  ParticleStep(engine.effects);
}

void EffectsDestroyAll(Engine& engine) { EffectTableReset(engine.effects); }

}  // namespace qz
