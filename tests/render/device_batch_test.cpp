// The device's frame cost: screen-space triangles gathered into one draw while nothing that
// matters changes, in the same order and with the same pixels as separate draws; the batch sent
// before anything that could see it; GL calls and draws counted per frame; the font atlas
// updated glyph by glyph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/font.h"
#include "render/render.h"
#include "render_fixture.h"

namespace qz {
namespace {

using test::HeadlessEngine;
using test::Near;
using test::Rgb;

// A texture of one colour (B, G, R, A).
DeviceTexture Solid(Device* d, int side, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  std::vector<uint8_t> bgra(static_cast<size_t>(side) * side * 4);
  for (size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = b;
    bgra[i + 1] = g;
    bgra[i + 2] = r;
    bgra[i + 3] = a;
  }
  return DeviceTextureCreate(d, side, side, 1, bgra.data());
}

// A fan of four corners in surface pixels, one colour per corner.
void Fan(Device* d, float x0, float y0, float x1, float y1, const uint32_t colours[4]) {
  const ScreenVertex v[4] = {{x0, y0, 0, 1, colours[0], 0, 0}, {x1, y0, 0, 1, colours[1], 1, 0},
                             {x1, y1, 0, 1, colours[2], 1, 1}, {x0, y1, 0, 1, colours[3], 0, 1}};
  DeviceDrawUp(d, DevicePrimitive::TriangleFan, DeviceVertexFormat::Screen28, 2, v);
}

void Fan(Device* d, float x0, float y0, float x1, float y1, uint32_t colour) {
  const uint32_t colours[4] = {colour, colour, colour, colour};
  Fan(d, x0, y0, x1, y1, colours);
}

// The states the overlay pass draws with.
void States2D(Device* d) {
  DeviceStateSet(d, DeviceState::AlphaBlendEnable, 1);
  DeviceStateSet(d, DeviceState::SrcBlend, kBlendSrcAlpha);
  DeviceStateSet(d, DeviceState::DestBlend, kBlendInvSrcAlpha);
  DeviceStateSet(d, DeviceState::ZEnable, 0);
  DeviceStateSet(d, DeviceState::ZWriteEnable, 0);
  DeviceStateSet(d, DeviceState::CullMode, kCullNone);
}

TEST(DeviceBatch, QuadsWithOneTextureAreOneDrawAndAChangeOfTextureStartsAnother) {
  HeadlessEngine e(320, 240);
  ASSERT_TRUE(e.created);
  Device* d = e->window.device;
  const DeviceTexture red = Solid(d, 8, 255, 0, 0), green = Solid(d, 8, 0, 255, 0);
  ASSERT_TRUE(red && green);
  struct Case { bool alternate; int quads; int64_t wantDraws; };
  const Case cases[] = {{false, 1, 1}, {false, 50, 1}, {true, 50, 50}};
  for (const Case& c : cases) {
    DeviceClear(d, 0xFF000000u, 1.0f);
    ASSERT_TRUE(DeviceBeginScene(d));
    States2D(d);
    for (int i = 0; i < c.quads; ++i) {
      DeviceTextureBind(d, c.alternate && i % 2 ? green : red);
      // Setting a state to the value it has is no change.
      DeviceStateSet(d, DeviceState::AlphaBlendEnable, 1);
      Fan(d, static_cast<float>(i * 6), 0, static_cast<float>(i * 6 + 6), 10, 0xFFFFFFFFu);
    }
    DeviceEndScene(d);
    const DeviceCounters counted = DeviceCountersCurrent(d);
    EXPECT_EQ(counted.draws, c.wantDraws) << c.quads << " quads, alternating " << c.alternate;
    if (!c.alternate) {
      EXPECT_LT(counted.glCalls, 60) << "the GL calls of one batch do not grow with its quads";
    }
    e.Grab();
    EXPECT_TRUE(Near(e.Pixel(3, 5), {255, 0, 0}));
    if (c.quads > 1) {
      EXPECT_TRUE(Near(e.Pixel(9, 5), c.alternate ? Rgb{0, 255, 0} : Rgb{255, 0, 0}));
    }
  }
}

// Overlapping quads with alternating textures, blend modes and flat shading, drawn once in a
// scene (gathered) and once outside (each on its own): every pixel the same.
TEST(DeviceBatch, GatheredDrawsMakeTheSamePixelsAsSeparateOnes) {
  HeadlessEngine e(160, 120);
  ASSERT_TRUE(e.created);
  Device* d = e->window.device;
  const DeviceTexture textures[2] = {Solid(d, 4, 255, 255, 255), Solid(d, 4, 40, 200, 255, 160)};
  ASSERT_TRUE(textures[0] && textures[1]);
  auto draw = [&] {
    States2D(d);
    DeviceStateSet(d, DeviceState::ShadeMode, kShadeGouraud);
    for (int i = 0; i < 24; ++i) {
      DeviceTextureBind(d, textures[(i / 3) % 2]);
      DeviceStateSet(d, DeviceState::DestBlend, i % 7 == 3 ? kBlendOne : kBlendInvSrcAlpha);
      if (i == 12) DeviceStateSet(d, DeviceState::ShadeMode, kShadeFlat);
      const uint32_t colours[4] = {DeviceColour(200, 255, 40 * (i % 6), 0), DeviceColour(120, 0, 255, 30 * (i % 8)),
                                   DeviceColour(255, 90, 90, 255), DeviceColour(60, 255, 255, 255)};
      const float x = static_cast<float>(i * 5), y = static_cast<float>((i * 13) % 70);
      Fan(d, x, y, x + 40, y + 45, colours);
    }
  };
  DeviceClear(d, 0xFF303030u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  draw();
  DeviceEndScene(d);
  const int64_t gatheredDraws = DeviceCountersCurrent(d).draws;
  e.Grab();
  const std::vector<uint8_t> gathered = e.pixels;

  DeviceClear(d, 0xFF303030u, 1.0f);
  draw();  // outside a scene every draw goes on its own
  e.Grab();
  EXPECT_LT(gatheredDraws, 24);
  ASSERT_EQ(gathered.size(), e.pixels.size());
  size_t differing = 0;
  for (size_t i = 0; i < gathered.size(); ++i) differing += gathered[i] != e.pixels[i];
  EXPECT_EQ(differing, 0u);
}

// Whatever could see the gathered triangles sends them first.
TEST(DeviceBatch, PendingTrianglesAreSentBeforeTheyCouldBeSeen) {
  HeadlessEngine e(64, 64);
  ASSERT_TRUE(e.created);
  Device* d = e->window.device;

  // A read in the middle of a scene.
  DeviceClear(d, 0xFF000000u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  States2D(d);
  Fan(d, 0, 0, 32, 32, 0xFFFF0000u);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(10, 10), {255, 0, 0}));
  DeviceEndScene(d);

  // A texture written while triangles drawn with it wait: they keep the texels they had.
  const DeviceTexture texture = Solid(d, 4, 255, 0, 0);
  ASSERT_TRUE(texture);
  DeviceClear(d, 0xFF000000u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  States2D(d);
  DeviceTextureBind(d, texture);
  Fan(d, 0, 0, 32, 32, 0xFFFFFFFFu);
  std::vector<uint8_t> blue(4 * 4 * 4);
  for (size_t i = 0; i < blue.size(); i += 4) {
    blue[i] = 255;
    blue[i + 3] = 255;
  }
  ASSERT_TRUE(DeviceTextureWrite(d, texture, blue.data()));
  Fan(d, 32, 32, 64, 64, 0xFFFFFFFFu);
  DeviceEndScene(d);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(10, 10), {255, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(50, 50), {0, 0, 255}));

  // A texture released while triangles drawn with it wait.
  const DeviceTexture green = Solid(d, 4, 0, 255, 0);
  ASSERT_TRUE(green);
  DeviceClear(d, 0xFF000000u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  States2D(d);
  DeviceTextureBind(d, green);
  Fan(d, 0, 0, 32, 32, 0xFFFFFFFFu);
  DeviceTextureRelease(d, green);
  DeviceEndScene(d);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(10, 10), {0, 255, 0}));

  // A clear in the middle of a scene comes after the triangles before it.
  ASSERT_TRUE(DeviceBeginScene(d));
  States2D(d);
  DeviceTextureBind(d, 0);
  Fan(d, 0, 0, 64, 64, 0xFFFF0000u);
  DeviceClear(d, 0xFF0000FFu, 1.0f);
  DeviceEndScene(d);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(10, 10), {0, 0, 255}));
}

// A 3D draw between screen quads: the quads before it are under it, the ones after over it,
// and its transforms reach it although screen draws came between.
TEST(DeviceBatch, OtherDrawsKeepTheirPlaceBetweenGatheredOnes) {
  HeadlessEngine e(64, 64);
  ASSERT_TRUE(e.created);
  Device* d = e->window.device;
  DeviceClear(d, 0xFF000000u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  States2D(d);
  DeviceStateSet(d, DeviceState::Lighting, 0);
  DeviceTextureBind(d, 0);
  Fan(d, 0, 0, 64, 64, 0xFFFF0000u);
  DeviceTransformSet(d, DeviceTransform::World, MatrixIdentity());
  DeviceTransformSet(d, DeviceTransform::View, MatrixIdentity());
  DeviceTransformSet(d, DeviceTransform::Projection, MatrixIdentity());
  // The left half of the view in green, as a lit-format triangle pair (clip space).
  LitVertex36 half[6];
  const float corners[6][2] = {{-1, 1}, {0, 1}, {0, -1}, {-1, 1}, {0, -1}, {-1, -1}};
  for (int i = 0; i < 6; ++i) {
    half[i].x = corners[i][0];
    half[i].y = corners[i][1];
    half[i].z = 0.5f;
    half[i].diffuse = 0xFF00FF00u;
  }
  ASSERT_TRUE(DeviceDrawUp(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit36, 2, half));
  Fan(d, 0, 48, 64, 64, 0xFF0000FFu);  // the bottom strip over both
  DeviceEndScene(d);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(10, 20), {0, 255, 0}));
  EXPECT_TRUE(Near(e.Pixel(50, 20), {255, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(10, 56), {0, 0, 255}));
}

TEST(DeviceCounters, AFrameIsCountedFromOneSceneToTheNextAndTheDumpShowsIt) {
  HeadlessEngine e(64, 64);
  ASSERT_TRUE(e.created);
  Device* d = e->window.device;
  ASSERT_TRUE(DeviceBeginScene(d));
  States2D(d);
  Fan(d, 0, 0, 8, 8, 0xFFFFFFFFu);
  Fan(d, 8, 0, 16, 8, 0xFFFFFFFFu);
  DeviceEndScene(d);
  const DeviceCounters first = DeviceCountersCurrent(d);
  EXPECT_EQ(first.draws, 1);
  EXPECT_GT(first.glCalls, 0);
  ASSERT_TRUE(DeviceBeginScene(d));
  EXPECT_EQ(DeviceCountersCurrent(d).draws, 0);
  EXPECT_EQ(DeviceCountersLast(d).draws, first.draws);
  EXPECT_EQ(DeviceCountersLast(d).glCalls, first.glCalls);
  DeviceEndScene(d);

  FrameDraw(*e);
  FrameDraw(*e);
  Json doc;
  RenderDumpState(*e, doc);
  EXPECT_GT(doc["device"]["glCalls"].get<int64_t>(), 0);
  EXPECT_TRUE(doc["device"].contains("draws"));

  Engine noDevice;
  Json headless;
  RenderDumpState(noDevice, headless);
  EXPECT_EQ(headless["device"]["glCalls"].get<int64_t>(), 0);
  EXPECT_EQ(headless["device"]["draws"].get<int64_t>(), 0);
}

// A glyph added to the atlas sends only its own rectangle, and draws as one rasterised with the
// atlas made afresh.
// A depth clear waits for the first draw that tests depth; flat frames never make it. Depth
// drawn before it must not survive it, whatever was drawn without depth in between, and a frame
// that never tests depth leaves the clear owed to the next.
TEST(DeviceBatch, ADepthClearIsMadeBeforeTheFirstDrawThatTestsDepth) {
  HeadlessEngine e(320, 240);
  ASSERT_TRUE(e.created);
  Device* d = e->window.device;
  auto near = [&](float z, uint32_t colour) {
    DeviceStateSet(d, DeviceState::ZEnable, 1);
    DeviceStateSet(d, DeviceState::ZWriteEnable, 1);
    const ScreenVertex v[4] = {{0, 0, z, 1, colour, 0, 0}, {100, 0, z, 1, colour, 0, 0},
                               {100, 100, z, 1, colour, 0, 0}, {0, 100, z, 1, colour, 0, 0}};
    DeviceDrawUp(d, DevicePrimitive::TriangleFan, DeviceVertexFormat::Screen28, 2, v);
  };
  // Frame 1 leaves depth 0.2 where the quad was.
  DeviceClear(d, 0xFF000000u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  States2D(d);
  near(0.2f, 0xFFFF0000u);
  DeviceEndScene(d);
  // Frame 2 draws flat only: the clear it asked for is still owed.
  DeviceClear(d, 0xFF000000u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  States2D(d);
  Fan(d, 200, 0, 250, 50, 0xFF0000FFu);
  DeviceEndScene(d);
  // Frame 3 asks for no clear; its quad behind the old depth passes, since depth was cleared.
  ASSERT_TRUE(DeviceBeginScene(d));
  States2D(d);
  Fan(d, 200, 100, 250, 150, 0xFF0000FFu);
  near(0.6f, 0xFF00FF00u);
  DeviceEndScene(d);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(50, 50), {0, 255, 0}));
  EXPECT_TRUE(Near(e.Pixel(225, 25), {0, 0, 255}));
  EXPECT_TRUE(Near(e.Pixel(225, 125), {0, 0, 255}));
  EXPECT_TRUE(Near(e.Pixel(150, 150), {0, 0, 0}));
}

TEST(FontAtlas, ANewGlyphUploadsOnlyItsRectangle) {
  HeadlessEngine e(200, 60);
  ASSERT_TRUE(e.created);
  Device* d = e->window.device;
  std::string error;
  Font* font = FontCreate(error);
  if (!font) GTEST_SKIP() << error;
  ASSERT_TRUE(FontHeightSet(font, 24));
  auto drawn = [&](Font* f, std::string_view text) {
    DeviceClear(d, 0xFF000000u, 1.0f);
    EXPECT_TRUE(DeviceBeginScene(d));
    States2D(d);
    const int64_t before = DeviceCountersCurrent(d).textureBytes;
    FontDraw(f, d, 4, 4, 0xFFFFFFFFu, text);
    const int64_t bytes = DeviceCountersCurrent(d).textureBytes - before;
    DeviceEndScene(d);
    return bytes;
  };
  constexpr int64_t kWholeAtlas = 1024LL * 1024 * 4;
  EXPECT_EQ(drawn(font, "A"), kWholeAtlas);
  const int64_t added = drawn(font, "AW");
  EXPECT_GT(added, 0);
  EXPECT_LE(added, 24LL * 24 * 4) << "one glyph's cell at most";
  EXPECT_EQ(drawn(font, "AW"), 0);
  e.Grab();
  const std::vector<uint8_t> updated = e.pixels;

  Font* fresh = FontCreate(error);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(FontHeightSet(fresh, 24));
  EXPECT_EQ(drawn(fresh, "AW"), kWholeAtlas);
  e.Grab();
  EXPECT_EQ(updated, e.pixels);
  size_t lit = 0;
  for (size_t i = 0; i < updated.size(); i += 4) lit += updated[i] > 128;
  EXPECT_GT(lit, 20u) << "the text was drawn";
  FontDestroy(fresh, d);
  FontDestroy(font, d);
}

}  // namespace
}  // namespace qz
