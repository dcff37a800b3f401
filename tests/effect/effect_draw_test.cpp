// Effect sprites drawn headless: centred on the instance, turned, scaled and tinted, with
// additive and subtractive blending.
#include <gtest/gtest.h>

#include "app/frame_loop.h"
#include "core/engine.h"
#include "core/images.h"
#include "effect/effect.h"
#include "render/draw2d.h"
#include "render/render.h"
#include "tests/render/render_fixture.h"

namespace qz {
namespace {

using test::HeadlessEngine;
using test::Near;
using test::Rgb;

// One sprite part showing image id `image` four times its size, turned 45 degrees and tinted.
void AddSpriteEffect(Engine& engine, int32_t image, int32_t blendMode) {
  const int32_t id = EffectDataCreate(engine.effects);
  EffectData& data = engine.effects.data[static_cast<size_t>(id)];
  data.frameCount = 60;
  EffectResource picture;
  picture.handle = image;
  data.images.push_back(picture);
  EffectPart& part = data.parts[static_cast<size_t>(EffectPartCreate(data))];
  part.kind = kEffectPartSprite;
  part.keyCount = 1;
  EffectKey& key = part.keys[0];
  key.visible = 1;
  key.image = 0;
  key.scale = {4, 4, 1};
  key.rotation = {0, 0, 45};
  key.colour = {60, 20, 0, 255};
  key.blendMode = blendMode;
  ASSERT_GE(EffectInstanceStart(engine.effects, id, 0, {640, 360, 0}), 0);
}

struct BlendCase {
  const char* name;
  int32_t blendMode;
  Rgb centre;
};

TEST(EffectDraw, SpriteCentredTurnedAndTinted) {
  const BlendCase cases[] = {
      {"additive", kBlendAdditive, {160, 120, 100}},
      {"subtractive", kBlendSubtractive, {40, 80, 100}},
  };
  for (const BlendCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessEngine e;
    ASSERT_TRUE(e.created);
    e.Write("white.qzi", test::QziBytes(16, 16, 255, 255, 255, 255));
    const int32_t image = ImageLoad(*e, "white.qzi");
    ASSERT_GE(image, 0);
    AddSpriteEffect(*e, image, c.blendMode);
    e->scene.clearColour = {100, 100, 100};
    e->scene.fadeLevel = 1.0f;  // no fade over the picture
    FrameDraw(*e);
    e.Grab();
    const Rgb background{100, 100, 100};
    // 64 x 64 turned by 45 degrees: a diamond reaching 45 units from the centre.
    EXPECT_TRUE(Near(e.Pixel(640, 360), c.centre, 4));
    EXPECT_TRUE(Near(e.Pixel(640 + 40, 360), c.centre, 4));
    EXPECT_TRUE(Near(e.Pixel(640, 360 - 40), c.centre, 4));
    EXPECT_TRUE(Near(e.Pixel(640 + 28, 360 + 28), background, 4));  // a corner of the unturned square
    EXPECT_TRUE(Near(e.Pixel(640 - 60, 360), background, 4));
  }
}

}  // namespace
}  // namespace qz
