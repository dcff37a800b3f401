// Effects: key-framed sprite and particle effects.
#pragma once

namespace qz {

struct Engine;

struct EffectTable {};

void EffectsStep(Engine& engine);
void EffectsDestroyAll(Engine& engine);

}  // namespace qz
