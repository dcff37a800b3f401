// What the renderer draws of the effects: the sprites of sprite parts and the particles, as
// plain lists of centred pictures.
#include <algorithm>
#include <cmath>

#include "effect/effect.h"

namespace qz {
namespace {

// Truncation toward zero that saturates (NaN is 0), as pixel positions need.
int32_t TruncateToPixel(float v) {
  // NaN is the one value that differs from itself. It and the out-of-range values are handled
  // first because converting them to int32_t is undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The image id behind a picture index of an effect; -1 when out of range or not loaded.
int32_t ImageOf(const EffectData& data, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= data.images.size()) return -1;
  return data.images[static_cast<size_t>(index)].handle;
}

float ClampColour(float v) { return v > 0.0f ? std::min(v, 255.0f) : 0.0f; }  // NaN is 0
// NaN gives 0 here too, and there is no upper limit.
float ClampScale(float v) { return v > 0.0f ? v : 0.0f; }

}  // namespace

// Appends to out in instance order, then part order, without clearing it first.
void EffectSpritesCollect(EffectTable& table, std::vector<EffectSprite>& out) {
  for (size_t i = 0; i < table.instances.size(); ++i) {
    // This must precede the loop over parts: it sets keyA and t for the current frame and makes
    // partStates long enough to be indexed by j.
    EffectLocateKeys(table, static_cast<int32_t>(i));
    const EffectInstance& instance = table.instances[i];
    const EffectData* data = EffectDataGet(table, instance.effect);
    if (!data) continue;
    for (size_t j = 0; j < data->parts.size(); ++j) {
      const EffectPart& part = data->parts[j];
      if (part.kind != kEffectPartSprite || part.keyCount < 1) continue;
      const PartState& state = instance.partStates[j];
      const EffectKey& key = part.keys[static_cast<size_t>(std::clamp(state.keyA, 0, kEffectMaxKeys - 1))];
      if (!key.visible || EffectFrameTableEntry(part, data->frameCount, instance.frame) < 0) continue;
      const PartPose pose = EffectInterpolate(*data, static_cast<int32_t>(j), state.keyA, state.t);
      EffectSprite sprite;
      sprite.image = ImageOf(*data, key.image);
      if (sprite.image < 0) continue;
      // The sum is truncated once: 10.6 + 0.6 gives pixel 11.
      sprite.x = TruncateToPixel(pose.position.x + instance.position.x);
      sprite.y = TruncateToPixel(pose.position.y + instance.position.y);
      sprite.angle = pose.rotation.z + instance.rotation.z;
      sprite.scaleX = pose.scale.x;
      sprite.scaleY = pose.scale.y;
      sprite.colour = pose.colour;
      sprite.blendMode = key.blendMode;
      out.push_back(sprite);
    }
  }
}

// Appends a sprite for each counted particle that can be shown. It also changes the particles,
// since the limited scale and colour are stored back.
void ParticleSpritesCollect(EffectTable& table, const ScreenProjector& project, std::vector<EffectSprite>& out) {
  // Particles emitted by the latest ParticleStep lie beyond this count and wait for the next one.
  const size_t drawn = std::min(static_cast<size_t>(std::max(table.particlesDrawn, 0)), table.particles.size());
  for (size_t n = 0; n < drawn; ++n) {
    Particle& p = table.particles[n];
    EffectInstance* instance = EffectInstanceGet(table, p.instance);
    const EffectData* data = EffectDataGet(table, p.effect);
    if (!instance || !data || p.part < 0 || static_cast<size_t>(p.part) >= data->parts.size()) continue;
    const EffectPart& part = data->parts[static_cast<size_t>(p.part)];
    // The states may be shorter than the particle's part number, because a deletion can leave the
    // particle naming another instance. A default state then stands in.
    const PartState state = static_cast<size_t>(p.part) < instance->partStates.size()
                                ? instance->partStates[static_cast<size_t>(p.part)]
                                : PartState{};
    const EffectKey& key = part.keys[static_cast<size_t>(std::clamp(state.keyA, 0, kEffectMaxKeys - 1))];
    EffectSprite sprite;
    sprite.image = ImageOf(*data, key.image);
    if (sprite.image < 0) continue;
    Vec4& scale = p.channels[kChannelScale].value;
    // The limited value is where the next ParticleStep continues: a scale of -5 is stored as 0,
    // and a velocity of 3 then brings it to 3 rather than -2.
    scale.x = ClampScale(scale.x);
    scale.y = ClampScale(scale.y);
    scale.z = ClampScale(scale.z);
    Vec4& colour = p.channels[kChannelColour].value;
    colour = {ClampColour(colour.x), ClampColour(colour.y), ClampColour(colour.z), ClampColour(colour.w)};
    const Vec4& position = p.channels[kChannelPosition].value;
    // Unlike a part's sprite, the particle is truncated before the screen offset is added: 10.6
    // with an offset of 0.6 gives 10.
    float x = static_cast<float>(TruncateToPixel(position.x));
    float y = static_cast<float>(TruncateToPixel(position.y));
    if (instance->anchor3D) {
      float sx = 0, sy = 0, depth = 0;
      // Without a projector, or when the anchor cannot be projected or has negative depth, the
      // particle is left out of this list but stays alive in the table.
      if (!project || !project(instance->position, sx, sy, depth) || depth < 0.0f) continue;
      x += sx;
      y += sy;
    }
    sprite.x = TruncateToPixel(x);
    sprite.y = TruncateToPixel(y);
    sprite.angle = p.channels[kChannelRotation].value.z;
    sprite.scaleX = scale.x;
    sprite.scaleY = scale.y;
    sprite.colour = colour;
    sprite.blendMode = key.blendMode;
    out.push_back(sprite);
  }
}

void EffectsCollectForDraw(EffectTable& table, const ScreenProjector& project) {
  table.sprites.clear();
  table.particleSprites.clear();
  // Parts go first because this call locates the keys of the current frame, and the particles take
  // their picture and blend mode from those keys.
  EffectSpritesCollect(table, table.sprites);
  ParticleSpritesCollect(table, project, table.particleSprites);
}

}  // namespace qz
