// Effect sprites and particles, drawn over the scene in design coordinates: every picture
// centred, turned, scaled and tinted, with its key's blend mode for that one picture.
#include <vector>

#include "core/engine.h"
#include "effect/effect.h"
#include "render/draw2d.h"
#include "render/draw3d.h"
#include "render/image_list.h"
#include "render/overlay.h"

namespace qz {
namespace {

int32_t ColourByte(float v) { return v > 0.0f ? (v < 255.0f ? static_cast<int32_t>(v) : 255) : 0; }

void SpritesDraw(const Engine& engine, RenderState& render, const std::vector<EffectSprite>& sprites) {
  for (const EffectSprite& s : sprites) {
    BlendModeSet(render, s.blendMode);
    ImageDraw(engine, render, s.image, s.x, s.y, s.angle, s.scaleX, s.scaleY, ColourByte(s.colour.x),
              ColourByte(s.colour.y), ColourByte(s.colour.z), ColourByte(s.colour.w));
    // A picture that was not drawn must not leave its blend mode to the next one.
    BlendModeSet(render, 0);
    BlendModeApply(engine, 0);
  }
}

}  // namespace

void EffectDraw2D(const Engine& engine, RenderState& render) { SpritesDraw(engine, render, engine.effects.sprites); }

void ParticleDraw(const Engine& engine, RenderState& render) {
  SpritesDraw(engine, render, engine.effects.particleSprites);
}

}  // namespace qz
