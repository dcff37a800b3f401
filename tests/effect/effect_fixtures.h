// Effects built in memory for the playback tests.
#pragma once
#include <initializer_list>

#include "effect/effect.h"

namespace qz::test {

inline EffectKey Key(int32_t frame, Vec3 position = {}) {
  EffectKey k;
  k.frame = frame;
  k.position = position;
  return k;
}

inline EffectKey EmitterKey(int32_t frame, int16_t interval, int16_t count) {
  EffectKey k = Key(frame);
  k.emissionInterval = interval;
  k.emissionCount = count;
  return k;
}

inline EffectPart Part(int32_t kind, std::initializer_list<EffectKey> keys, Vec3 origin = {}) {
  EffectPart p;
  p.kind = kind;
  p.keyCount = static_cast<int32_t>(keys.size());
  int32_t i = 0;
  for (const EffectKey& k : keys) p.keys[static_cast<size_t>(i++)] = k;
  p.origin = origin;
  return p;
}

// An effect with the given parts and `images` loaded pictures of image ids 100, 101, ...
inline int32_t AddEffect(EffectTable& table, int32_t frameCount, std::initializer_list<EffectPart> parts,
                         int images = 1, bool loop = false) {
  const int32_t id = EffectDataCreate(table);
  EffectData& data = table.data[static_cast<size_t>(id)];
  data.frameCount = frameCount;
  data.loop = loop ? 1 : 0;
  for (const EffectPart& p : parts) data.parts[static_cast<size_t>(EffectPartCreate(data))] = p;
  for (int i = 0; i < images; ++i) {
    EffectResource r;
    r.handle = 100 + i;
    data.images.push_back(r);
  }
  return id;
}

// One fixed step of the effects, as the engine runs it.
inline void Step(EffectTable& table) {
  EffectStep(table, 1.0f);
  ParticleStep(table);
}

}  // namespace qz::test
