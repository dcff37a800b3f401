// Effect playback: instances advancing frame by frame, key location and interpolation, and the
// particles emitters leave behind.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "effect/effect.h"

namespace qz {
namespace {

// Frame and counter sums are done in 64 bits and brought back through here, so a result past
// either end of int32_t stops at that end instead of overflowing.
int32_t SaturateToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The key a part state points at; the key array always has room for 16.
const EffectKey& CurrentKey(const EffectPart& part, const PartState& state) {
  return part.keys[static_cast<size_t>(std::clamp(state.keyA, 0, kEffectMaxKeys - 1))];
}

// Loops over the keys use this count, so a keyCount below 0 or above kEffectMaxKeys cannot lead
// them outside the array.
int32_t KeyCountOf(const EffectPart& part) { return std::clamp(part.keyCount, 0, kEffectMaxKeys); }

// Part states cover every part of the effect (and one more, as instances are made with).
void CoverParts(EffectInstance& instance, size_t partCount) {
  // The list only grows: states already present keep their counter and key position.
  if (instance.partStates.size() < partCount + 1) instance.partStates.resize(partCount + 1);
}

// An index other than 0, 1 or 2 gives w. This overload returns a reference so that the colour
// loops can write through it.
float& Component(Vec4& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : i == 2 ? v.z : v.w; }
float Component(const Vec4& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : i == 2 ? v.z : v.w; }

// Moves v by up to r either way: (v - r) + RandomFloat(2r); nothing for r <= 0.
void Jitter(float& v, float r) {
  // With v = 5 and r = 2 the result is 3 + RandomFloat(4), so 3, 4, 5, 6 or 7, because a whole
  // argument gives whole steps. For r <= 0 nothing is drawn from the generator either, so the
  // number of draws per particle depends on the key's settings.
  if (r > 0) v = (v - r) + RandomFloat(2.0f * r);
}

// Builds one particle from the emitter's interpolated pose and the block of its current key, then
// appends it. Keys are not located here: keyA and t are used as the last EffectLocateKeys left
// them. The caller passes valid indices and has already made the part states cover this part.
void EmitParticle(EffectTable& table, int32_t instanceIndex, const EffectData& data, int32_t partIndex) {
  const EffectInstance& instance = table.instances[static_cast<size_t>(instanceIndex)];
  const EffectPart& part = data.parts[static_cast<size_t>(partIndex)];
  const PartState& state = instance.partStates[static_cast<size_t>(partIndex)];
  const PartPose pose = EffectInterpolate(data, partIndex, state.keyA, state.t);
  const auto& block = CurrentKey(part, state).block;

  Particle p;
  p.instance = instanceIndex;
  p.effect = instance.effect;
  p.part = partIndex;

  // Every draw from the generator happens in this order: position x, y velocity, again x, y,
  // then the position; rotation; scale x, y likewise; colour component by component.
  ParticleChannel& position = p.channels[kChannelPosition];
  const auto& b0 = block[kChannelPosition];
  // The instance's position is added once, at birth, so position.value does not follow the
  // instance if it moves later.
  position.value = {pose.position.x + instance.position.x, pose.position.y + instance.position.y,
                    pose.position.z + instance.position.z, 0.0f};
  position.velocity = {b0[kBlockVelocity].x, b0[kBlockVelocity].y, b0[kBlockVelocity].z, 0.0f};
  Jitter(position.velocity.x, b0[kBlockVelocityJitter].x);
  Jitter(position.velocity.y, b0[kBlockVelocityJitter].y);
  // The two velocity ranges add up: with 1 and 2 the velocity can end up to 3 away from the key's
  // value.
  Jitter(position.velocity.x, b0[kBlockVelocityJitter2].x);
  Jitter(position.velocity.y, b0[kBlockVelocityJitter2].y);
  position.value.x += b0[kBlockOffset].x;
  position.value.y += b0[kBlockOffset].y;
  Jitter(position.value.x, b0[kBlockValueJitter].x);
  Jitter(position.value.y, b0[kBlockValueJitter].y);

  ParticleChannel& rotation = p.channels[kChannelRotation];
  const auto& b1 = block[kChannelRotation];
  // Rotation is about z alone; x and y keep the channel's defaults.
  rotation.value.z = pose.rotation.z + instance.rotation.z;
  rotation.velocity.z = b1[kBlockVelocity].z;
  Jitter(rotation.velocity.z, b1[kBlockVelocityJitter].z);
  Jitter(rotation.velocity.z, b1[kBlockVelocityJitter2].z);
  rotation.value.z += b1[kBlockOffset].z;
  Jitter(rotation.value.z, b1[kBlockValueJitter].z);

  ParticleChannel& scale = p.channels[kChannelScale];
  const auto& b2 = block[kChannelScale];
  // Scale comes from the pose without any contribution from the instance, and z is not varied at
  // birth.
  scale.value = {pose.scale.x, pose.scale.y, pose.scale.z, 1.0f};
  scale.velocity.x = b2[kBlockVelocity].x;
  scale.velocity.y = b2[kBlockVelocity].y;
  Jitter(scale.velocity.x, b2[kBlockVelocityJitter].x);
  Jitter(scale.velocity.y, b2[kBlockVelocityJitter].y);
  Jitter(scale.velocity.x, b2[kBlockVelocityJitter2].x);
  Jitter(scale.velocity.y, b2[kBlockVelocityJitter2].y);
  scale.value.x += b2[kBlockOffset].x;
  scale.value.y += b2[kBlockOffset].y;
  Jitter(scale.value.x, b2[kBlockValueJitter].x);
  Jitter(scale.value.y, b2[kBlockValueJitter].y);

  ParticleChannel& colour = p.channels[kChannelColour];
  const auto& b3 = block[kChannelColour];
  // Colour varies in all four components. The results may lie outside 0 to 255 here;
  // ParticleSpritesCollect limits them before drawing.
  colour.value = pose.colour;
  colour.velocity = b3[kBlockVelocity];
  for (int i = 0; i < 4; ++i) Jitter(Component(colour.velocity, i), Component(b3[kBlockVelocityJitter], i));
  for (int i = 0; i < 4; ++i) Jitter(Component(colour.velocity, i), Component(b3[kBlockVelocityJitter2], i));
  for (int i = 0; i < 4; ++i) Component(colour.value, i) += Component(b3[kBlockOffset], i);
  for (int i = 0; i < 4; ++i) Jitter(Component(colour.value, i), Component(b3[kBlockValueJitter], i));

  p.life = kParticleLife;
  table.particles.push_back(p);
}

}  // namespace

// --- instances ---------------------------------------------------------------------------------

int32_t EffectInstanceCreate(EffectTable& table, int32_t anchor3D) {
  EffectInstance& instance = table.instances.emplace_back();
  instance.anchor3D = anchor3D;
  // The index serves as the instance's handle, but it is not permanent: EffectInstanceDelete moves
  // later instances down by one.
  return static_cast<int32_t>(table.instances.size() - 1);
}

// Returns -1 and adds no instance when the effect number has no data.
int32_t EffectInstanceStart(EffectTable& table, int32_t effect, int32_t anchor3D, Vec3 position) {
  const EffectData* data = EffectDataGet(table, effect);
  if (!data) return -1;
  const int32_t index = EffectInstanceCreate(table, anchor3D);
  EffectInstance& instance = table.instances[static_cast<size_t>(index)];
  instance.effect = effect;
  instance.position = position;
  CoverParts(instance, data->parts.size());
  return index;
}

// Use the pointer briefly and look it up again after a deletion, which shifts the instances that
// follow.
EffectInstance* EffectInstanceGet(EffectTable& table, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= table.instances.size()) return nullptr;
  return &table.instances[static_cast<size_t>(index)];
}

void EffectInstanceDelete(EffectTable& table, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= table.instances.size()) return;
  // Particles keep their place in the table: those of later instances move down with them,
  // those of the deleted one now name the instance that moves into its index.
  for (Particle& p : table.particles)
    if (p.instance > index) --p.instance;
  // Deleting instance 2 turns instance 3 into 2, which matches the loop above: a particle that
  // named 3 now names 2, and one that named 2 still does.
  table.instances.erase(table.instances.begin() + index);
}

void EffectStep(EffectTable& table, float amount) {
  // An infinite or NaN amount would stay in frameFraction for good, so the whole step is refused.
  if (!std::isfinite(amount)) return;
  size_t i = 0;
  while (i < table.instances.size()) {
    EffectInstance& instance = table.instances[i];
    const EffectData* data = EffectDataGet(table, instance.effect);
    if (!data) {
      ++i;
      continue;
    }
    instance.frameFraction += amount;
    if (instance.frameFraction >= 1.0f) {
      // Whole frames move into frame and the rest is kept: a fraction of 0.75 plus 1.5 gives 2.25,
      // so frame gains 2 and 0.25 remains. The cap on whole keeps its conversion to int64_t in
      // range.
      const float whole = std::floor(instance.frameFraction);
      instance.frameFraction -= whole;
      instance.frame = SaturateToInt(static_cast<int64_t>(instance.frame) +
                                     static_cast<int64_t>(std::min(whole, 4294967296.0f)));
    }
    if (instance.frame < data->frameCount) {
      ++i;
      continue;
    }
    if (data->loop) {
      // The overshoot is carried into the next round: frame 62 of a 60-frame loop becomes 2. One
      // length is taken off per step, so a very large step can leave the frame beyond the end
      // until later steps.
      instance.frame = SaturateToInt(static_cast<int64_t>(instance.frame) - data->frameCount);
      ++i;
      continue;
    }
    // A finished instance waits for the particles it still has on screen.
    const int32_t drawn = std::min<int32_t>(table.particlesDrawn, static_cast<int32_t>(table.particles.size()));
    // Just the particles counted by the last ParticleStep can hold an instance back; those emitted
    // after that count do not.
    const bool waiting = std::any_of(table.particles.begin(), table.particles.begin() + drawn,
                                     [&](const Particle& p) { return p.instance == static_cast<int32_t>(i); });
    if (waiting) {
      ++i;
      continue;
    }
    EffectInstanceDelete(table, static_cast<int32_t>(i));  // the next instance moves into i
  }
}

// --- keys --------------------------------------------------------------------------------------

void EffectLocateKeys(EffectTable& table, int32_t index) {
  EffectInstance* instance = EffectInstanceGet(table, index);
  if (!instance) return;
  const EffectData* data = EffectDataGet(table, instance->effect);
  if (!data) return;
  // Callers index partStates by part number after this call, so the states must cover the parts
  // even where a part has no keys.
  CoverParts(*instance, data->parts.size());
  for (size_t j = 0; j < data->parts.size(); ++j) {
    const EffectPart& part = data->parts[j];
    const int32_t count = KeyCountOf(part);
    if (count < 1) continue;
    // The last key is the fallback for a frame at or after it, and also for a frame before the
    // first key.
    int32_t a = count - 1, b = count - 1;
    for (int32_t s = 0; s + 1 < count; ++s) {
      // The start of a span belongs to it and the end does not. With keys at 0, 10 and 20, frame
      // 10 gives keys 1 and 2, and frame 25 stays on key 2 for both.
      if (part.keys[s].frame <= instance->frame && instance->frame < part.keys[s + 1].frame) {
        a = s;
        b = s + 1;
        break;
      }
    }
    PartState& state = instance->partStates[j];
    state.keyA = a;
    state.keyB = b;
    const int64_t span = static_cast<int64_t>(part.keys[b].frame) - part.keys[a].frame;
    const int64_t into = static_cast<int64_t>(instance->frame) - part.keys[a].frame;
    // With both ends on the same key the span is 0 and t is 0, which holds that key. Between keys
    // at 10 and 20, frame 15 gives 0.5.
    state.t = span == 0 ? 0.0f : static_cast<float>(into) / static_cast<float>(span);
  }
}

// Runs a Catmull-Rom curve from key keyA to the next one, with the keys on either side shaping it.
// A part number out of range gives the default pose.
PartPose EffectInterpolate(const EffectData& data, int32_t partIndex, int32_t keyA, float t) {
  PartPose pose;
  if (partIndex < 0 || static_cast<size_t>(partIndex) >= data.parts.size()) return pose;
  const EffectPart& part = data.parts[static_cast<size_t>(partIndex)];
  // A part without keys is treated as having one, so the indices below remain valid.
  const int32_t last = std::max(KeyCountOf(part), 1) - 1;
  const int32_t a = std::clamp(keyA, 0, last);
  // At the ends the nearest key is repeated instead of wrapping round: with three keys and keyA 0
  // the four are 0, 0, 1 and 2, and with keyA 2 they are 1, 2, 2 and 2.
  const EffectKey& k0 = part.keys[std::max(a - 1, 0)];
  const EffectKey& k1 = part.keys[a];
  const EffectKey& k2 = part.keys[std::min(a + 1, last)];
  const EffectKey& k3 = part.keys[std::min(a + 2, last)];
  const Vec3 o = part.origin;
  pose.position = CatmullRom(k0.position + o, k1.position + o, k2.position + o, k3.position + o, t);
  pose.rotation = CatmullRom(k0.rotation, k1.rotation, k2.rotation, k3.rotation, t);
  pose.scale = CatmullRom(k0.scale, k1.scale, k2.scale, k3.scale, t);
  pose.colour = {CatmullRom(k0.colour.x, k1.colour.x, k2.colour.x, k3.colour.x, t),
                 CatmullRom(k0.colour.y, k1.colour.y, k2.colour.y, k3.colour.y, t),
                 CatmullRom(k0.colour.z, k1.colour.z, k2.colour.z, k3.colour.z, t),
                 CatmullRom(k0.colour.w, k1.colour.w, k2.colour.w, k3.colour.w, t)};
  return pose;
}

// --- particles ---------------------------------------------------------------------------------

void ParticleStep(EffectTable& table) {
  // Counted before anything is emitted, so particles born in this call are neither aged nor drawn
  // until the next one.
  table.particlesDrawn = static_cast<int32_t>(table.particles.size());

  for (Particle& p : table.particles) {
    // Ageing comes before the checks below, so a particle whose instance or effect is gone still
    // dies in time.
    if (p.life > INT32_MIN) --p.life;
    EffectInstance* instance = EffectInstanceGet(table, p.instance);
    const EffectData* data = EffectDataGet(table, p.effect);
    if (!instance || !data || p.part < 0 || static_cast<size_t>(p.part) >= data->parts.size()) continue;
    CoverParts(*instance, static_cast<size_t>(p.part));
    const EffectPart& part = data->parts[static_cast<size_t>(p.part)];
    // The acceleration comes from the key the instance is on now, not the key that was current
    // when the particle was born.
    const EffectKey& key = CurrentKey(part, instance->partStates[static_cast<size_t>(p.part)]);
    for (int c = 0; c < kParticleChannels; ++c) {
      ParticleChannel& ch = p.channels[c];
      const Vec4& a = key.block[c][kBlockAcceleration];
      // Velocity changes before the value does: with velocity 2 and acceleration 1 the first step
      // moves the value by 3.
      ch.velocity = {ch.velocity.x + a.x, ch.velocity.y + a.y, ch.velocity.z + a.z, ch.velocity.w + a.w};
      ch.value = {ch.value.x + ch.velocity.x, ch.value.y + ch.velocity.y, ch.value.z + ch.velocity.z,
                  ch.value.w + ch.velocity.w};
    }
  }

  for (size_t i = 0; i < table.instances.size(); ++i) {
    const EffectData* data = EffectDataGet(table, table.instances[i].effect);
    // An instance past its last frame emits nothing more, which lets EffectStep remove it once its
    // particles have died.
    if (!data || table.instances[i].frame >= data->frameCount) continue;
    CoverParts(table.instances[i], data->parts.size());
    for (size_t j = 0; j < data->parts.size(); ++j) {
      const EffectPart& part = data->parts[j];
      if (part.kind != kEffectPartEmitter || KeyCountOf(part) < 1) continue;
      PartState& state = table.instances[i].partStates[j];
      const EffectKey& key = CurrentKey(part, state);
      if (!key.visible) continue;
      state.counter = SaturateToInt(static_cast<int64_t>(state.counter) + 1);
      // With an interval of 3 the counter reaches 1, 2, then 3, and emission happens on the third
      // step. An interval of 1 or less emits on every step.
      if (state.counter < key.emissionInterval) continue;
      state.counter = 0;
      for (int32_t n = 0; n < key.emissionCount; ++n) {
        // The table is full: the rest of this burst is dropped, and the counter has already
        // started over.
        if (table.particles.size() >= static_cast<size_t>(kParticleLimit)) break;
        EmitParticle(table, static_cast<int32_t>(i), *data, static_cast<int32_t>(j));
      }
    }
  }

  // The dead among the particles counted above go; the order of the rest stays.
  const auto counted = table.particles.begin() + table.particlesDrawn;
  const auto kept = std::remove_if(table.particles.begin(), counted, [](const Particle& p) { return p.life < 1; });
  const auto removed = counted - kept;
  // Particles emitted above lie behind the counted range and move down intact, so the count
  // shrinks by the number removed.
  table.particles.erase(kept, counted);
  table.particlesDrawn -= static_cast<int32_t>(removed);
}

void ParticleClear(EffectTable& table) {
  table.particles.clear();
  table.particlesDrawn = 0;
}

// Instances and particles refer to effects by number, so they are dropped together with the data.
void EffectTableReset(EffectTable& table) {
  table.instances.clear();
  ParticleClear(table);
  EffectDataReleaseAll(table);
}

// --- randomness --------------------------------------------------------------------------------

float RandomFloat(float x) {
  // Written as a negated comparison so that NaN also gives 0.
  if (!(x > 0.0f)) return 0.0f;
  // Beyond the int range the whole part saturates and no fraction is left to add.
  const bool saturated = x >= 2147483647.0f;
  const int32_t whole = saturated ? INT32_MAX : static_cast<int32_t>(x);
  const float fraction = saturated ? 0.0f : x - static_cast<float>(whole);
  double result = 0.0;
  // The whole part is inclusive: x = 2 gives 0, 1 or 2. The sum is made in 64 bits because
  // INT32_MAX + 1 would overflow.
  if (whole > 0) result += static_cast<double>(std::rand() % (static_cast<int64_t>(whole) + 1));
  if (fraction > 0.0f) {
    // The fraction is drawn in thousandths and excludes its upper end: 0.5 adds 0.000 to 0.499.
    // Below one thousandth nothing is drawn, which also avoids a remainder by zero.
    const int32_t thousandths = static_cast<int32_t>(fraction * 1000.0f);
    if (thousandths > 0) result += static_cast<double>(std::rand() % thousandths) * 0.001;
  }
  return static_cast<float>(result);
}

// Seeds the std::rand sequence RandomFloat draws from; other users of std::rand share it and shift
// the results.
void EffectRandomSeed(uint32_t seed) { std::srand(seed); }

}  // namespace qz
