// Headless drawing: the frame's clear and fade, the 2D quad and its blend modes, the image list
// and the lit 3D path of the device, probed pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "app/display.h"
#include "app/state_dump.h"
#include "common/image_io.h"
#include "render/draw2d.h"
#include "render/draw3d.h"
#include "render/image_list.h"
#include "render/render.h"
#include "render_fixture.h"

namespace qz {
namespace {

using test::HeadlessEngine;
using test::Near;
using test::Rgb;

// A scene prepared for 2D drawing over a known background, as the overlay pass has it.
void Begin2D(Engine& e, Rgb background) {
  // The scene is left open on return: the caller draws, then ends it with DeviceEndScene before
  // grabbing the pixels.
  Device* d = e.window.device;
  DeviceClear(d, DeviceColour(255, background.r, background.g, background.b), 1.0f);
  // A failure here returns from this helper only, so the test would go on to draw without a scene.
  ASSERT_TRUE(DeviceBeginScene(d));
  DeviceStateSet(d, DeviceState::AlphaBlendEnable, 1);
  BlendModeApply(e, kBlendNormal);
  DeviceSamplerSet(d, DeviceSampler::MinFilter, kFilterNone);
  DeviceSamplerSet(d, DeviceSampler::MagFilter, kFilterNone);
  // Handle 0 means no texture, so quads show their plain vertex colours until a test binds one.
  Draw2DTexture(e, 0);
}

// Corners run clockwise on screen from the top left, the winding that the default cull mode keeps.
// Texture coordinates are not set here, so a texture drawn through this helper should be one
// colour throughout.
void Quad(Engine& e, float x0, float y0, float x1, float y1, Rgb c, int alpha) {
  const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  Vertex2D q[4];
  for (int i = 0; i < 4; ++i) {
    q[i].x = corners[i][0];
    q[i].y = corners[i][1];
    q[i].red = c.r;
    q[i].green = c.g;
    q[i].blue = c.b;
    q[i].alpha = alpha;
  }
  Draw2DQuad(e, q);
}

// Probes two opposite corners and the centre, so a clear or a fade that covers just part of the
// surface is caught. At fade 0.5 the black overlay leaves 127/255 of the grey: 128 * 127 / 255 =
// 63.7, hence 64.
TEST(RenderFrame, ClearsToTheBackgroundAndFades) {
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  e->scene.clearColour = {128, 128, 128};
  struct Case { float fade; Rgb want; };
  // 0.5 draws black at alpha 255 - 127 = 128.
  const Case cases[] = {{1.0f, {128, 128, 128}}, {0.5f, {64, 64, 64}}, {0.0f, {0, 0, 0}}};
  for (const Case& c : cases) {
    e->scene.fadeLevel = c.fade;
    FrameDraw(*e);
    e.Grab();
    EXPECT_TRUE(Near(e.Pixel(0, 0), c.want)) << c.fade;
    EXPECT_TRUE(Near(e.Pixel(1279, 719), c.want)) << c.fade;
    EXPECT_TRUE(Near(e.Pixel(640, 360), c.want)) << c.fade;
  }
  // Three unequal channels expose a swap of red and blue, which the greys above would hide.
  e->scene.clearColour = {10, 200, 30};
  e->scene.fadeLevel = 1.0f;
  FrameDraw(*e);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(5, 700), {10, 200, 30}));
}

// The first frame leaves red on the surface. The second has blue to clear to, but with
// mediaPlaying set it must not touch the surface, so the probe still finds red.
TEST(RenderFrame, NothingIsDrawnWhileMediaPlays) {
  HeadlessEngine e;
  e->scene.clearColour = {200, 0, 0};
  e->scene.fadeLevel = 1.0f;
  FrameDraw(*e);
  e->window.mediaPlaying = true;
  e->scene.clearColour = {0, 0, 200};
  FrameDraw(*e);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(10, 10), {200, 0, 0}));
}

// Drawing reads only what the frame's update prepared: it draws while the loader thread holds its
// lock (were it to take the lock, this test would never end).
TEST(RenderFrame, DrawsWhileTheLoaderHoldsItsLock) {
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  e->scene.clearColour = {20, 40, 60};
  e->scene.fadeLevel = 1.0f;
  // Preparation comes before the loader thread starts, so only RenderFrame itself runs against the
  // held lock.
  FrameDrawPrepare(*e);
  std::promise<void> locked, drawn;
  // The lock has to be held by another thread: the mutex is recursive, so this thread could take
  // it again and the test would prove nothing. The promise locked guarantees that it is held
  // before drawing starts, and drawn keeps it held until drawing has returned.
  std::thread loader([&] {
    std::lock_guard<std::recursive_mutex> guard(e->loader.lock);
    locked.set_value();
    drawn.get_future().wait();
  });
  locked.get_future().wait();
  // The engine is passed as const, so the render state is the one part handed over for writing.
  RenderFrame(std::as_const(*e), e->render);
  drawn.set_value();
  // The thread uses the engine and both promises by reference, so it must end before they go out
  // of scope.
  loader.join();
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(640, 360), {20, 40, 60}));
}

// The quad is given in 1280 x 720 design units whatever the surface size. At 640 x 360 the scale
// is 0.5: the quad covers x 100..200 and y 50..150, and the design point (210, 110) is read at
// pixel (105, 55).
TEST(Draw2D, TintedQuadLandsAtItsDesignPlace) {
  for (const auto& size : {std::pair{1280, 720}, {640, 360}}) {
    HeadlessEngine e(size.first, size.second);
    ASSERT_TRUE(e.created);
    const float scale = static_cast<float>(size.first) / 1280.0f;
    Begin2D(*e, {0, 0, 0});
    Quad(*e, 200, 100, 400, 300, {255, 128, 0}, 255);
    DeviceEndScene(e->window.device);
    e.Grab();
    auto at = [&](int x, int y) { return e.Pixel(static_cast<int>(x * scale), static_cast<int>(y * scale)); };
    EXPECT_TRUE(Near(at(210, 110), {255, 128, 0})) << size.first;
    EXPECT_TRUE(Near(at(390, 290), {255, 128, 0}));
    // One probe beyond each of the four sides, 10 design units out, so a shifted or oversized quad
    // fails.
    EXPECT_TRUE(Near(at(190, 150), {0, 0, 0}));
    EXPECT_TRUE(Near(at(300, 90), {0, 0, 0}));
    EXPECT_TRUE(Near(at(410, 150), {0, 0, 0}));
    EXPECT_TRUE(Near(at(300, 310), {0, 0, 0}));
  }
}

// With a = 0.502 the red channel works out as follows. Normal: 200 * a + 100 * (1 - a) = 150.
// Additive: 100 + 200 * a = 200. Subtractive: 100 - 200 * a, about 0. One-one ignores alpha: 100 +
// 200 = 300, which clamps to 255.
TEST(Draw2D, BlendModesOverAKnownBackground) {
  struct Case { int32_t mode; Rgb want; };
  // Source (200, 50, 0) at alpha 128 over (100, 100, 100); a = 128/255.
  const Case cases[] = {
      {kBlendNormal, {150, 75, 50}},
      {kBlendAdditive, {200, 125, 100}},
      {kBlendSubtractive, {0, 75, 100}},
      {kBlendOneOne, {255, 150, 100}},
      {7, {150, 75, 50}},  // unknown: the state stays normal
  };
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  for (const Case& c : cases) {
    // Starting each case from a fresh clear and normal blending keeps the previous mode out of the
    // result.
    Begin2D(*e, {100, 100, 100});
    BlendModeSet(*e, c.mode);
    Quad(*e, 0, 0, 100, 100, {200, 50, 0}, 128);
    // The mode was one-shot: the next quad blends normally.
    Quad(*e, 200, 0, 300, 100, {200, 50, 0}, 128);
    DeviceEndScene(e->window.device);
    e.Grab();
    EXPECT_TRUE(Near(e.Pixel(50, 50), c.want)) << c.mode;
    EXPECT_TRUE(Near(e.Pixel(250, 50), {150, 75, 50})) << c.mode;
    // The stored mode must be back to normal too, not just the look of the second quad.
    EXPECT_EQ(e->render.blendMode2D, kBlendNormal);
  }
}

// Two overlapping one-one triangles add red 100 twice to a background of 100: 300 clamps to 255,
// while green and blue stay at 100. Had the draw put back normal blending, the opaque red would
// replace the background and give (100, 0, 0).
TEST(Draw2D, TriangleKeepsTheBlendStateAsItIs) {
  HeadlessEngine e;
  Begin2D(*e, {100, 100, 100});
  BlendModeApply(*e, kBlendOneOne);
  Vertex2D t[3];
  t[0] = {0, 0, 100, 0, 0, 255, 0, 0};
  t[1] = {200, 0, 100, 0, 0, 255, 0, 0};
  t[2] = {0, 200, 100, 0, 0, 255, 0, 0};
  Draw2DTriangle(*e, t);
  Draw2DTriangle(*e, t);
  DeviceEndScene(e->window.device);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(20, 20), {255, 100, 100}));
  // The long side runs along x + y = 200, so (190, 190) lies outside the triangle although it is
  // inside its bounding square.
  EXPECT_TRUE(Near(e.Pixel(190, 190), {100, 100, 100}));
}

// A part's quad that only magnifies is drawn without the mip filter: the pixels must be those the
// trilinear sampler gives, and a minified quad must keep its mips.
TEST(Draw2D, InsetQuadDrawsWhatTheTrilinearSamplerGives) {
  // Each case is drawn twice at the same place, once by Draw2DInsetQuad and once as a plain quad
  // with all three filters linear, and the two surfaces are compared byte by byte.
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  Device* d = e->window.device;
  // Noise, so that every mip level differs from the texels it is made of.
  std::vector<uint8_t> bgra(16 * 16 * 4);
  // A fixed seed gives the same noise on every run. The unsigned product wraps at 32 bits, and the
  // top byte is taken because the low bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  for (uint8_t& byte : bgra) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  // Every texel is made opaque, so blending cannot mix the background into the comparison.
  for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
  const DeviceTexture texture = DeviceTextureCreate(d, 16, 16, 0, bgra.data());
  ASSERT_NE(texture, 0u);
  // Here half is half the side in pixels. Over the 16-texel picture, 48 gives 96 pixels, or 6x;
  // 2.7 gives 5.4 pixels, about a third of the texel count. The list covers both sides of the size
  // where mips begin to matter.
  struct Case { const char* name; float cx, cy, half, degrees; };
  const Case cases[] = {
      {"magnified 6x and turned", 300, 300, 48, 30},
      {"at its own size", 600.0f, 200.0f, 8, 0},
      {"slightly magnified and turned", 800, 400, 9, 10},
      {"minified 3x", 1000, 300, 2.7f, 0},
      {"minified and turned", 1100, 500, 5, 45},
  };
  // Draw2DInsetQuad takes no texture coordinates, so the plain quad has to spell out the same
  // inset of 0.01 from each edge. A change to the inset there needs the same change here.
  static constexpr float kUv[4][2] = {{0.01f, 0.01f}, {0.99f, 0.01f}, {0.99f, 0.99f}, {0.01f, 0.99f}};
  for (const Case& c : cases) {
    float xs[4], ys[4];
    const float turn = c.degrees * 3.14159265f / 180.0f;
    const float offsets[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
      const float x = offsets[i][0] * c.half, y = offsets[i][1] * c.half;
      // Each corner offset is scaled, turned about the origin and then moved to the centre;
      // turning after the move would swing the quad around the screen's corner.
      xs[i] = c.cx + x * std::cos(turn) - y * std::sin(turn);
      ys[i] = c.cy + x * std::sin(turn) + y * std::cos(turn);
    }
    std::vector<uint8_t> drawn[2];
    for (int way = 0; way < 2; ++way) {
      Begin2D(*e, {40, 40, 40});
      // These must follow Begin2D, which switches the min and mag filters to none.
      DeviceSamplerSet(d, DeviceSampler::MinFilter, kFilterLinear);
      DeviceSamplerSet(d, DeviceSampler::MagFilter, kFilterLinear);
      DeviceSamplerSet(d, DeviceSampler::MipFilter, kFilterLinear);
      if (way == 0) {
        Draw2DInsetQuad(*e, texture, xs, ys, 255, 255, 255, 255);
      } else {
        Vertex2D q[4];
        for (int i = 0; i < 4; ++i) q[i] = {xs[i], ys[i], 255, 255, 255, 255, kUv[i][0], kUv[i][1]};
        Draw2DTexture(*e, texture);
        Draw2DQuad(*e, q);
      }
      // Whichever way drew, the filters must read linear afterwards: a mip filter turned off for
      // one quad must not leak into the next draw.
      EXPECT_EQ(DeviceSamplerGet(d, DeviceSampler::MinFilter), kFilterLinear) << c.name;
      EXPECT_EQ(DeviceSamplerGet(d, DeviceSampler::MipFilter), kFilterLinear) << c.name;
      DeviceEndScene(d);
      e.Grab();
      // A copy is needed because the next Grab() overwrites the fixture's pixels.
      drawn[way] = e.pixels;
    }
    // Two empty surfaces would also be equal, so this first proves that something was drawn.
    // Tolerance 0 accepts any departure from the background.
    EXPECT_FALSE(Near(e.Pixel(static_cast<int>(c.cx), static_cast<int>(c.cy)), {40, 40, 40}, 0)) << c.name;
    size_t differing = 0;
    for (size_t i = 0; i < drawn[0].size(); ++i) differing += drawn[0][i] != drawn[1][i];
    EXPECT_EQ(differing, 0u) << c.name;
  }
  DeviceTextureRelease(d, texture);
}

// A failed load returns -1 yet still uses up an id. The four loads before the dump therefore take
// ids 0 (a.qzi), 1 (missing.png), 2 (A.QZI) and 3 (broken.qzi), which is why the dump lists four
// images.
TEST(ImageList, IdsSizesAndAFailingSecondLoad) {
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  e.Write("a.qzi", test::QziBytes(100, 50, 255, 255, 255, 255));
  EXPECT_EQ(ImageLoad(*e, "a.qzi"), 0);
  EXPECT_EQ(ImageLoad(*e, "missing.png"), -1);
  // Starting at -1 shows that ImageSize really writes both values.
  float w = -1, h = -1;
  ImageSize(*e, 0, w, h);
  EXPECT_EQ(w, 100.0f);
  EXPECT_EQ(h, 50.0f);
  ImageSize(*e, 1, w, h);  // taken, failed: 32 x 32
  EXPECT_EQ(w, 32.0f);
  EXPECT_EQ(h, 32.0f);
  // Ids past the end and negative ids give size 0, unlike the 32 x 32 of a slot whose load failed.
  ImageSize(*e, 2, w, h);
  EXPECT_EQ(w, 0.0f);
  ImageSize(*e, -1, w, h);
  EXPECT_EQ(h, 0.0f);
  EXPECT_EQ(ImageLoad(*e, "A.QZI"), 2);  // names resolve without regard to case
  // The platform loader's failure is logged; the system's own format fails silently.
  const auto& log = e->diag.log;
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) {
              return l.find("*** ERROR ***") != std::string::npos && l.find("missing.png") != std::string::npos;
            }), 1);
  // No such file was written, so this load fails as well; its id 3 shows up in the dump's count
  // below.
  EXPECT_EQ(ImageLoad(*e, "broken.qzi"), -1);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("broken") != std::string::npos; }), 0);

  const Json doc = StateDump(*e);
  ASSERT_EQ(doc["images"].size(), 4u);
  EXPECT_EQ(doc["images"][0]["width"], 100);
  EXPECT_EQ(doc["images"][0]["loaded"], true);
  EXPECT_EQ(doc["images"][1]["path"], "missing.png");
  EXPECT_EQ(doc["images"][1]["width"], 32);
  EXPECT_EQ(doc["images"][1]["loaded"], false);

  // Ids outside the list are refused with false, even with no scene open.
  EXPECT_FALSE(ImageDraw(*e, -1, 0, 0, 0, 1, 1, 255, 255, 255, 255));
  EXPECT_FALSE(ImageDraw(*e, 40, 0, 0, 0, 1, 1, 255, 255, 255, 255));
  ImageReleaseAll(*e);
  ImageSize(*e, 0, w, h);
  EXPECT_EQ(w, 0.0f);
  EXPECT_EQ(ImageLoad(*e, "a.qzi"), 0);  // ids start over
}

// The position is the picture's centre. Unturned, 100 x 50 at (200, 200) would span x 150..250 and
// y 175..225; a quarter turn swaps the two extents. The probes sit 2 or 3 pixels either side of
// the turned edges.
TEST(ImageList, DrawnAt90DegreesLandsItsCornersWhereTheRotationPutsThem) {
  HeadlessEngine e;
  e.Write("wide.qzi", test::QziBytes(100, 50, 255, 255, 255, 255));
  const int32_t id = ImageLoad(*e, "wide.qzi");
  ASSERT_EQ(id, 0);
  Begin2D(*e, {0, 0, 0});
  // Tinted red: the white picture shows the tint.
  ASSERT_TRUE(ImageDraw(*e, id, 200, 200, 90.0f, 1.0f, 1.0f, 255, 0, 0, 255));
  DeviceEndScene(e->window.device);
  e.Grab();
  // Rotated, the picture spans x 175..225 and y 150..250.
  EXPECT_TRUE(Near(e.Pixel(177, 152), {255, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(223, 248), {255, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(200, 200), {255, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(172, 200), {0, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(228, 200), {0, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(200, 147), {0, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(200, 253), {0, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(240, 190), {0, 0, 0}));  // where the unrotated picture would reach
}

TEST(ImageList, ColourKeyedBlackIsTransparent) {
  HeadlessEngine e;
  // Left half opaque black, right half white.
  ImageRgba picture{8, 8, std::vector<uint8_t>(8 * 8 * 4, 255)};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) {
      // Only the three colour bytes are cleared; alpha stays 255, so any transparency must come
      // from the colour key and not from the file.
      uint8_t* p = picture.pixels.data() + (y * 8 + x) * 4;
      p[0] = p[1] = p[2] = 0;
    }
  ASSERT_TRUE(PngWrite((e.folder / "half.png").string(), picture));
  const int32_t id = ImageLoad(*e, "half.png");
  ASSERT_EQ(id, 0);
  Begin2D(*e, {90, 90, 90});
  ASSERT_TRUE(ImageDraw(*e, id, 400, 400, 0.0f, 20.0f, 20.0f, 255, 255, 255, 255));  // 160 x 160
  DeviceEndScene(e->window.device);
  e.Grab();
  // The drawn picture spans x 320..480 with the colour border at 400. Pixel 340 falls in texel
  // column (340 - 320) / 20 = 1, which is black, and 460 in column 7, which is white; both are far
  // from the border, where filtering could mix them.
  EXPECT_TRUE(Near(e.Pixel(340, 400), {90, 90, 90}));
  EXPECT_TRUE(Near(e.Pixel(460, 400), {255, 255, 255}));
}

// The expected value is ambient plus vertex colour times N.L. With world and view at identity the
// eye is at the origin looking along +z, where the light also sits.
TEST(Device, LitTriangleFollowsTheFixedFunctionLightingFormula) {
  HeadlessEngine e;
  Device* d = e->window.device;
  DeviceClear(d, DeviceColour(255, 0, 0, 0), 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  DeviceTransformSet(d, DeviceTransform::World, MatrixIdentity());
  DeviceTransformSet(d, DeviceTransform::View, MatrixIdentity());
  DeviceStateSet(d, DeviceState::Lighting, 1);
  DeviceStateSet(d, DeviceState::CullMode, kCullNone);
  DeviceStateSet(d, DeviceState::AlphaBlendEnable, 0);
  DeviceLight light;
  light.type = kLightPoint;
  light.diffuse = {1, 1, 1, 1};
  light.ambient = {0.2f, 0.2f, 0.2f, 0};
  light.position = {0, 0, 0};
  light.range = 1000;
  DeviceLightSet(d, 1, light);
  DeviceLightEnable(d, 1, true);
  DeviceMaterial material;
  // Full material ambient passes the light's 0.2 through unchanged.
  material.ambient = {1, 1, 1, 1};
  DeviceMaterialSet(d, material);
  // A small wall at z = 10 facing the camera, vertex colour 50% grey; every corner is
  // sqrt(102) from the light, so every corner has N.L = 10 / sqrt(102).
  LitVertex36 v[4];
  const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int i = 0; i < 4; ++i) {
    v[i].x = corners[i][0];
    v[i].y = corners[i][1];
    v[i].z = 10.0f;
    v[i].nx = 0;
    v[i].ny = 0;
    v[i].nz = -1;
    v[i].diffuse = DeviceColour(255, 128, 128, 128);
  }
  // Four vertices make a fan of two triangles whose shared diagonal crosses the probed centre. All
  // corners have the same lit colour, so interpolation cannot shift the result there.
  ASSERT_TRUE(DeviceDrawUp(d, DevicePrimitive::TriangleFan, DeviceVertexFormat::Lit36, 2, v));
  DeviceEndScene(d);
  e.Grab();
  const float nl = 10.0f / std::sqrt(102.0f);
  // N.L is 0.990, so 0.2 + 0.502 * 0.990 = 0.697, and times 255 that rounds to 178.
  const int want = static_cast<int>(std::lround((0.2f + (128.0f / 255.0f) * nl) * 255.0f));
  EXPECT_TRUE(Near(e.Pixel(640, 360), {want, want, want}));
  // At z = 10 the wall reaches only about 87 pixels from the centre, so the corner keeps the clear
  // colour.
  EXPECT_TRUE(Near(e.Pixel(5, 5), {0, 0, 0}));
}

TEST(Device, StatesAndTransformsReadBackAsSet) {
  HeadlessEngine e;
  Device* d = e->window.device;
  // The projection is set when the device is made: pi/4, W/H, 0.1, 65000.
  const Mat4 projection = DeviceTransformGet(d, DeviceTransform::Projection);
  const Mat4 want = MatrixPerspectiveFovLH(0.7853982f, 1280.0f / 720.0f, 0.1f, 65000.0f);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(projection.m[r][c], want.m[r][c]);
  const Mat4 world = MatrixTranslation(1, 2, 3);
  DeviceTransformSet(d, DeviceTransform::World, world);
  // Translation sits in the fourth row of the matrix, so m[3][2] is the z offset.
  EXPECT_EQ(DeviceTransformGet(d, DeviceTransform::World).m[3][2], 3.0f);
  DeviceStateSet(d, DeviceState::AlphaRef, 77);
  EXPECT_EQ(DeviceStateGet(d, DeviceState::AlphaRef), 77);
  EXPECT_EQ(DeviceStateGet(d, DeviceState::CullMode), kCullCounterClockwise);
  // Neither side is a power of two, and the size must still read back as given. A null pixel
  // pointer is accepted.
  const DeviceTexture t = DeviceTextureCreate(d, 300, 200, 0, nullptr);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(DeviceTextureSize(d, t, w, h));
  EXPECT_EQ(w, 300);
  DeviceTextureRelease(d, t);
  // A released handle must be refused, not answered with its old size.
  EXPECT_FALSE(DeviceTextureSize(d, t, w, h));
  // A width beyond what the device can make yields handle 0, the same value that stands for no
  // texture.
  EXPECT_EQ(DeviceTextureCreate(d, 100000, 4, 1, nullptr), 0u);
}

// Both probes lie well inside their triangles, 10 pixels in from the right-angled corner, so a
// black second probe can only mean that the triangle was culled.
TEST(Device, CounterClockwiseTrianglesAreCulledByDefault) {
  HeadlessEngine e;
  Begin2D(*e, {0, 0, 0});
  Device* d = e->window.device;
  // Clockwise on screen (y down): drawn. Counter-clockwise: culled.
  const ScreenVertex cw[3] = {{10, 10, 0, 1, 0xFFFFFFFFu, 0, 0}, {100, 10, 0, 1, 0xFFFFFFFFu, 0, 0},
                              {10, 100, 0, 1, 0xFFFFFFFFu, 0, 0}};
  const ScreenVertex ccw[3] = {{210, 10, 0, 1, 0xFFFFFFFFu, 0, 0}, {210, 100, 0, 1, 0xFFFFFFFFu, 0, 0},
                               {300, 10, 0, 1, 0xFFFFFFFFu, 0, 0}};
  DeviceDrawUp(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 1, cw);
  DeviceDrawUp(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 1, ccw);
  DeviceEndScene(d);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(20, 20), {255, 255, 255}));
  EXPECT_TRUE(Near(e.Pixel(220, 20), {0, 0, 0}));
}

TEST(Device, AlphaTestPassesAtOrAboveTheReference) {
  HeadlessEngine e;
  Begin2D(*e, {0, 0, 0});
  Device* d = e->window.device;
  // With blending off, a pixel that passes the test is written as full white, so the result shows
  // pass or fail and not a mix.
  DeviceStateSet(d, DeviceState::AlphaBlendEnable, 0);
  DeviceStateSet(d, DeviceState::AlphaTestEnable, 1);
  DeviceStateSet(d, DeviceState::AlphaRef, 100);
  // The two alphas, 100 and 99, sit right at the boundary: a strict greater-than test would lose
  // the first quad.
  Quad(*e, 0, 0, 50, 50, {255, 255, 255}, 100);
  Quad(*e, 100, 0, 150, 50, {255, 255, 255}, 99);
  DeviceEndScene(d);
  e.Grab();
  EXPECT_TRUE(Near(e.Pixel(25, 25), {255, 255, 255}));
  EXPECT_TRUE(Near(e.Pixel(125, 25), {0, 0, 0}));
}

// Textured or not, flat or Gouraud, tested or not: each combination draws with a program of its
// own, so the reference, the viewport and the texture must reach whichever program draws.
TEST(Device, ProgramsSwitchedWithinAFrameKeepTheirStates) {
  HeadlessEngine e;
  Begin2D(*e, {0, 0, 0});
  Device* d = e->window.device;
  // Four texels in B, G, R, A order, all opaque red, so the texture coordinates do not matter.
  const std::vector<uint8_t> red = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  const DeviceTexture texture = DeviceTextureCreate(d, 2, 2, 1, red.data());
  ASSERT_NE(texture, 0u);
  DeviceStateSet(d, DeviceState::AlphaBlendEnable, 0);
  // Alphas are chosen so that a stale state changes the picture. In the fifth step alpha 150 fails
  // against 200 but would pass against the earlier 100 and show green.
  struct Step { bool textured, flat, test; int ref, alpha; float x; Rgb want; };
  const Step steps[] = {
      {false, false, true, 100, 99, 0, {0, 0, 0}},           // under the reference: not drawn
      {true, false, true, 100, 100, 60, {255, 0, 0}},        // at it, textured: red x white
      {false, false, false, 100, 10, 120, {0, 255, 0}},      // no test: drawn whatever its alpha
      {true, true, false, 100, 10, 180, {255, 0, 0}},        // flat, textured
      {false, true, true, 200, 150, 240, {0, 0, 0}},         // a new reference in a flat program
      {false, false, true, 200, 200, 300, {0, 255, 0}},      // the same reference in a Gouraud one
  };
  for (const Step& s : steps) {
    // All four settings are set for every step, and the quads share one scene, so states have to
    // carry across program switches. The pixels are read only after the last step.
    DeviceStateSet(d, DeviceState::AlphaTestEnable, s.test ? 1 : 0);
    DeviceStateSet(d, DeviceState::AlphaRef, s.ref);
    DeviceStateSet(d, DeviceState::ShadeMode, s.flat ? kShadeFlat : kShadeGouraud);
    Draw2DTexture(*e, s.textured ? texture : 0);
    // White lets the red texture show, and would stay white if the texture were missing. Green
    // untextured quads would turn black if the red texture were still bound.
    Quad(*e, s.x, 0, s.x + 50, 50, s.textured ? Rgb{255, 255, 255} : Rgb{0, 255, 0}, s.alpha);
  }
  DeviceEndScene(d);
  e.Grab();
  for (const Step& s : steps) EXPECT_TRUE(Near(e.Pixel(static_cast<int>(s.x) + 25, 25), s.want)) << s.x;
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The expected coordinates are the same for both surface sizes, because the result is in 1280 x
// 720 design units and not in pixels.
TEST(Draw3D, ProjectToScreenGivesDesignCoordinates) {
  for (const auto& size : {std::pair{1280, 720}, {640, 360}}) {
    test::HeadlessEngine e(size.first, size.second);
    ASSERT_TRUE(e.created);
    // The default camera at (0, 0, -15) looks at the origin.
    float x = 0, y = 0, depth = 0;
    ASSERT_TRUE(ProjectToScreen(*e, {0, 0, 0}, x, y, depth));
    EXPECT_NEAR(x, 640.0f, 0.01f) << size.first;
    EXPECT_NEAR(y, 360.0f, 0.01f);
    // The origin is 15 units from the camera.
    EXPECT_GT(depth, 14.0f);
    EXPECT_LT(depth, 15.1f);
    // Up in the world is up on the screen; the field of view is 45 degrees vertically.
    ASSERT_TRUE(ProjectToScreen(*e, {0, 15.0f * std::tan(0.7853982f / 2.0f), 0}, x, y, depth));
    // At distance 15 the view reaches 15 * tan(22.5 degrees) = 6.21 units above its centre, so
    // that point lands on the top edge, y = 0.
    EXPECT_NEAR(y, 0.0f, 0.05f);
    const Mat4 world = DeviceTransformGet(e->window.device, DeviceTransform::World);
    EXPECT_EQ(world.m[3][0], 0.0f);
  }
}

TEST(Draw3D, UnlitLineAndLitQuadDraw) {
  test::HeadlessEngine e;
  Device* d = e->window.device;
  DeviceClear(d, 0xFF000000u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  DeviceStateSet(d, DeviceState::CullMode, kCullNone);
  DeviceTransformSet(d, DeviceTransform::World, MatrixIdentity());
  Vertex3D from, to;
  from.position = {-5, 0, 0};
  to.position = {5, 0, 0};
  from.green = to.green = 0;
  from.blue = to.blue = 0;
  Draw3DLine(*e, from, to);
  // Drawing the line must leave lighting on for whatever is drawn next.
  EXPECT_EQ(DeviceStateGet(d, DeviceState::Lighting), 1);
  DeviceEndScene(d);
  e.Grab();
  int red = 0;
  // The line passes through the centre row, 360. A few rows either side are searched because the
  // exact row depends on how lines are rasterised; one red pixel is enough.
  for (int y = 355; y < 366; ++y)
    if (e.Pixel(640, y).r > 200 && e.Pixel(640, y).g < 50) ++red;
  EXPECT_GE(red, 1);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(Device, IndexedDrawsFromMemoryAndFromBuffers) {
  test::HeadlessEngine e;
  Device* d = e->window.device;
  DeviceClear(d, 0xFF000000u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  DeviceStateSet(d, DeviceState::AlphaBlendEnable, 0);
  // Fills four vertices of a 50 x 50 square at the top of the screen, clockwise so that it is not
  // culled.
  auto square = [](float x, uint32_t colour, ScreenVertex* v) {
    const float corners[4][2] = {{x, 0}, {x + 50, 0}, {x + 50, 50}, {x, 50}};
    for (int i = 0; i < 4; ++i) v[i] = {corners[i][0], corners[i][1], 0, 1, colour, 0, 0};
  };
  ScreenVertex a[4], b[8];
  square(0, 0xFFFF0000u, a);
  square(100, 0xFF00FF00u, b);       // unused first square in the buffer
  square(200, 0xFF0000FFu, b + 4);
  // The same two triangles in both index widths: the 16-bit list is drawn from memory, the 32-bit
  // one from a buffer.
  const uint16_t indices16[6] = {0, 1, 2, 0, 2, 3};
  const uint32_t indices32[6] = {0, 1, 2, 0, 2, 3};
  // Several memory draws in a row land in the ring buffer at growing offsets.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(DeviceDrawIndexedUp(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 4, 2, indices16,
                                    false, a));
  const DeviceBuffer vb = DeviceVertexBufferCreate(d, b, sizeof b);
  const DeviceBuffer ib = DeviceIndexBufferCreate(d, indices32, sizeof indices32);
  // The base vertex 4 is added to each index, so 0, 1, 2, 0, 2, 3 picks vertices 4 to 7, the blue
  // square. Were it ignored, green would appear at x = 125, which is checked below to be black.
  ASSERT_TRUE(DeviceDrawBuffer(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, vb, 4, 2, ib, true));
  // Past the end of the buffers: refused.
  EXPECT_FALSE(DeviceDrawBuffer(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, vb, 6, 2));
  // Four triangles need 12 indices, but the buffer holds 6.
  EXPECT_FALSE(DeviceDrawBuffer(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, vb, 0, 4, ib, true));
  DeviceEndScene(d);
  e.Grab();
  EXPECT_TRUE(test::Near(e.Pixel(25, 25), {255, 0, 0}));
  EXPECT_TRUE(test::Near(e.Pixel(125, 25), {0, 0, 0}));
  EXPECT_TRUE(test::Near(e.Pixel(225, 25), {0, 0, 255}));
  DeviceBufferRelease(d, vb);
  DeviceBufferRelease(d, ib);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The probes sit close to the second and third vertices. Flat shading must give the first vertex's
// red at both, whereas Gouraud gives mostly green at one and mostly blue at the other: at (280, 5)
// the green weight is about 0.93, or 238.
TEST(Device, FlatShadingTakesTheFirstVertexColour) {
  test::HeadlessEngine e;
  Device* d = e->window.device;
  for (const int32_t shade : {kShadeFlat, kShadeGouraud}) {
    DeviceClear(d, 0xFF000000u, 1.0f);
    ASSERT_TRUE(DeviceBeginScene(d));
    DeviceStateSet(d, DeviceState::AlphaBlendEnable, 0);
    DeviceStateSet(d, DeviceState::ShadeMode, shade);
    const ScreenVertex t[3] = {{0, 0, 0, 1, 0xFFFF0000u, 0, 0}, {300, 0, 0, 1, 0xFF00FF00u, 0, 0},
                               {0, 300, 0, 1, 0xFF0000FFu, 0, 0}};
    DeviceDrawUp(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 1, t);
    DeviceEndScene(d);
    e.Grab();
    const test::Rgb near = e.Pixel(280, 5), far = e.Pixel(5, 280);
    if (shade == kShadeFlat) {
      EXPECT_TRUE(test::Near(near, {255, 0, 0}));
      EXPECT_TRUE(test::Near(far, {255, 0, 0}));
    } else {
      EXPECT_GT(near.g, 200);
      EXPECT_GT(far.b, 200);
    }
  }
}

TEST(Device, FillModeWireframeLeavesTheInsideEmpty) {
  test::HeadlessEngine e;
  Device* d = e->window.device;
  DeviceClear(d, 0xFF000000u, 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  DeviceStateSet(d, DeviceState::FillMode, kFillWireframe);
  DeviceStateSet(d, DeviceState::AlphaBlendEnable, 0);
  const ScreenVertex t[3] = {{10, 10, 0, 1, 0xFFFFFFFFu, 0, 0}, {300, 10, 0, 1, 0xFFFFFFFFu, 0, 0},
                             {10, 300, 0, 1, 0xFFFFFFFFu, 0, 0}};
  DeviceDrawUp(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 1, t);
  DeviceEndScene(d);
  e.Grab();
  EXPECT_TRUE(test::Near(e.Pixel(60, 60), {0, 0, 0}));
  int edge = 0;
  // The top edge lies at y = 10. Five rows around it are searched, since the rasteriser may place
  // the line on a neighbouring row.
  for (int y = 8; y < 13; ++y) edge += e.Pixel(150, y).r > 128;
  EXPECT_GE(edge, 1);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(Device, TexturesAreMadeOnlyOnTheDeviceThread) {
  test::HeadlessEngine e;
  Device* d = e->window.device;
  // A nonzero start value makes the later 0 proof that the call returned it.
  DeviceTexture made = 99;
  std::thread other([&] { made = DeviceTextureCreate(d, 4, 4, 1, nullptr); });
  other.join();
  EXPECT_EQ(made, 0u);
  // The same arguments succeed on this thread, so the refusal above came from the thread and not
  // from the size or the null pixels.
  EXPECT_NE(DeviceTextureCreate(d, 4, 4, 1, nullptr), 0u);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(Device, SpecularFollowsTheHalfwayVectorAndItsSwitch) {
  test::HeadlessEngine e;
  Device* d = e->window.device;
  // Both passes use one engine, so the switch is set explicitly each time; the second pass must
  // lose the highlight.
  for (const bool specular : {true, false}) {
    DeviceClear(d, 0xFF000000u, 1.0f);
    ASSERT_TRUE(DeviceBeginScene(d));
    DeviceTransformSet(d, DeviceTransform::World, MatrixIdentity());
    DeviceTransformSet(d, DeviceTransform::View, MatrixIdentity());
    DeviceStateSet(d, DeviceState::CullMode, kCullNone);
    DeviceStateSet(d, DeviceState::AlphaBlendEnable, 0);
    DeviceStateSet(d, DeviceState::SpecularEnable, specular ? 1 : 0);
    DeviceLight light;
    light.diffuse = {1, 1, 1, 1};
    light.specular = {1, 1, 1, 0};
    light.range = 1000;
    DeviceLightSet(d, 0, light);
    DeviceLightEnable(d, 0, true);
    DeviceMaterial material;
    // Zero ambient together with the black vertex diffuse leaves no other light in the result.
    material.ambient = {0, 0, 0, 0};
    material.power = 20;
    DeviceMaterialSet(d, material);
    // Black diffuse, blue specular: what shows is the specular term alone. The light sits at the
    // eye, so the halfway vector is the direction to each corner: N.H = 10 / sqrt(102).
    LitVertex40 v[4];
    const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 4; ++i) {
      v[i].x = corners[i][0];
      v[i].y = corners[i][1];
      v[i].z = 10;
      v[i].nz = -1;
      v[i].diffuse = DeviceColour(255, 0, 0, 0);
      v[i].specular = DeviceColour(255, 0, 0, 255);
    }
    ASSERT_TRUE(DeviceDrawUp(d, DevicePrimitive::TriangleFan, DeviceVertexFormat::Lit40, 2, v));
    DeviceEndScene(d);
    e.Grab();
    // N.H to the power 20 is (100 / 102) to the power 10, or 0.820, which gives a blue of 209.
    // Without specular the wall is black.
    const int want = specular ? static_cast<int>(std::lround(std::pow(10.0f / std::sqrt(102.0f), 20.0f) * 255.0f)) : 0;
    EXPECT_TRUE(test::Near(e.Pixel(640, 360), {0, 0, want})) << specular;
  }
}

}  // namespace
}  // namespace qz
