// The text overlay (font height, design scale, where lines and captions land, the glyph cache)
// and the display's own rules (error messages, window shape, resize).
#include <gtest/gtest.h>

#include <algorithm>

#include "app/display.h"
#include "core/overlay.h"
#include "platform/font.h"
#include "platform/platform.h"
#include "render/render.h"
#include "render/text_overlay.h"
#include "render_fixture.h"

namespace qz {
namespace {

using test::HeadlessEngine;
using test::Near;

TEST(TextOverlay, FontHeightFollowsDesignScaleAndSize) {
  struct Case { float scale, size; int32_t want; };
  // The wanted heights are 21 x scale x size, cut to a whole number and not rounded: 21 x 0.5 =
  // 10.5 gives 10, and 21 x 1.5 = 31.5 gives 31.
  const Case cases[] = {{1.0f, 1.0f, 21}, {0.5f, 1.0f, 10}, {1.0f, 2.0f, 42}, {1.5f, 1.0f, 31}, {1.0f, 0.0f, 0}};
  for (const Case& c : cases) EXPECT_EQ(TextFontHeight(c.scale, c.size), c.want) << c.scale << " " << c.size;
}

TEST(TextOverlay, SmallSurfaceGivesHalfScaleAndHeightTen) {
  HeadlessEngine e(640, 360);
  ASSERT_TRUE(e.created);
  TextFontMake(*e, 1.0f);
  // The design surface is 1280 x 720, so 640 / 1280 and 360 / 720 both give 0.5.
  EXPECT_FLOAT_EQ(e->overlay.designScaleX, 0.5f);
  EXPECT_FLOAT_EQ(e->overlay.designScaleY, 0.5f);
  ASSERT_NE(e->render.font, nullptr);
  EXPECT_EQ(FontHeight(e->render.font), 10);
  EXPECT_TRUE(e->render.fontMade);
}

TEST(TextOverlay, CaptionPlace) {
  int32_t x = 0, y = 0;
  // The wanted x is (80 - length) x 8 scaled by width / 1280, which centres a caption on 16-pixel
  // characters: (80 - 10) x 8 = 560, and half of that at 640 wide. The wanted y is 640 scaled by
  // height / 720.
  TextCaptionPlace(10, 1280, 720, x, y);
  EXPECT_EQ(x, 560);
  EXPECT_EQ(y, 640);
  TextCaptionPlace(10, 640, 360, x, y);
  EXPECT_EQ(x, 280);
  EXPECT_EQ(y, 320);
  TextCaptionPlace(3, 1000, 563, x, y);  // (77 x 8 x 1000) / 1280 = 481.25, 640 x 563 / 720 = 500.4
  EXPECT_EQ(x, 481);
  EXPECT_EQ(y, 500);
}

TEST(TextOverlay, PrintedLineAppearsInItsBoxForOneFrame) {
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  e->scene.fadeLevel = 1.0f;
  TextPrint(*e, 100, 200, "HHHH \x93\xfa\x96\x7b");  // "HHHH 日本" in CP932
  // TextPrint only queues the line. FrameDraw empties the queue and leaves what it drew in
  // textDrawn until the next frame.
  EXPECT_EQ(e->overlay.textQueue.size(), 1u);
  FrameDraw(*e);
  EXPECT_TRUE(e->overlay.textQueue.empty());
  ASSERT_EQ(e->overlay.textDrawn.size(), 1u);
  e.Grab();
  // The cell is 21 pixels high from y = 200; a fixed-pitch half-width letter is about 10 wide.
  auto brightIn = [&](int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (e.Pixel(x, y).r > 128) ++count;
    return count;
  };
  // At about 10 pixels a letter, "HHHH" covers x 100 to 140 and the space runs to 150, where the
  // kanji begin. Each box ends or starts around that gap, so one part cannot pass for the other.
  EXPECT_GT(brightIn(100, 200, 145, 221), 40);   // "HHHH"
  EXPECT_GT(brightIn(150, 200, 200, 221), 40);   // the two kanji
  // The areas above, below and left of the line must stay dark. They stop a few pixels short of
  // the cell to leave room for ink at its edge.
  EXPECT_EQ(brightIn(0, 0, 1280, 195), 0);
  EXPECT_EQ(brightIn(0, 225, 1280, 720), 0);
  EXPECT_EQ(brightIn(0, 195, 98, 225), 0);
  // The next frame shows nothing: lines last one frame.
  FrameDraw(*e);
  e.Grab();
  EXPECT_EQ(brightIn(100, 200, 200, 221), 0);
  EXPECT_TRUE(e->overlay.textDrawn.empty());
}

TEST(TextOverlay, LineBreaksStartTheNextLineOneHeightLowerAtTheSameX) {
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  e->scene.fadeLevel = 1.0f;
  struct Case { const char* name; const char* text; };
  // CR LF is one break, not two: the cell is 21 pixels high on a 1280 x 720 surface.
  const Case cases[] = {{"CR", "HH\rHH"}, {"LF", "HH\nHH"}, {"CR LF", "HH\r\nHH"}};
  for (const Case& c : cases) {
    TextPrint(*e, 100, 200, c.text);
    FrameDraw(*e);
    e.Grab();
    // The first bright row and column of the ink in a band of rows.
    auto inkTopLeft = [&](int y0, int y1, int& top, int& left) {
      // A top of -1 means the band holds no ink, and left starts beyond any column so that the
      // first bright pixel replaces it.
      top = -1;
      left = 1 << 20;
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < 400; ++x)
          if (e.Pixel(x, y).r > 128) {
            if (top < 0) top = y;
            // Rows are scanned downwards, so the first hit fixes top, but the leftmost ink may lie
            // in a later row and needs the minimum over all of them.
            left = std::min(left, x);
          }
    };
    int top1 = 0, left1 = 0, top2 = 0, left2 = 0, top3 = 0, left3 = 0;
    // The bands follow the cells: the first line fills rows 200 to 220, the second 221 to 241. CR
    // LF taken as two breaks would put the second "HH" at 242, leaving the middle band empty and
    // ink in the last one.
    inkTopLeft(195, 221, top1, left1);
    inkTopLeft(221, 242, top2, left2);
    inkTopLeft(242, 300, top3, left3);
    ASSERT_GE(top1, 0) << c.name;
    ASSERT_GE(top2, 0) << c.name << ": no second line";
    // Both lines hold the same letters, so their ink starts at the same offset inside the cell and
    // the difference is exactly one line height.
    EXPECT_EQ(top2 - top1, 21) << c.name;
    EXPECT_EQ(left2, left1) << c.name;
    EXPECT_EQ(top3, -1) << c.name << ": a third line";
  }
}

TEST(TextOverlay, LongLinesAreCutAndRepeatsDrawTwice) {
  HeadlessEngine e;
  TextPrint(*e, 0, 0, std::string(400, 'x'));
  TextPrint(*e, 0, 0, "A");
  TextPrint(*e, 0, 0, "A");
  // Equal text at the same place is not merged: both "A" lines stay in the queue.
  ASSERT_EQ(e->overlay.textQueue.size(), 3u);
  EXPECT_EQ(e->overlay.textQueue[0].text.size(), 255u);
  FrameDraw(*e);
  EXPECT_EQ(e->overlay.textDrawn.size(), 3u);
}

TEST(TextOverlay, SwitchingSizesCostsNoRasterisingOnceCached) {
  HeadlessEngine e;
  TextPrint(*e, 0, 0, "abc");
  FrameDraw(*e);
  // A size change per line, as captions at size 2 and lines at size 1 alternate.
  for (int frame = 0; frame < 2; ++frame) {
    TextPrint(*e, 0, 0, "abc");
    // The size is changed on the queued entry itself, before FrameDraw reads it. The line printed
    // next keeps the default size.
    e->overlay.textQueue.back().size = 2.0f;
    TextPrint(*e, 0, 40, "abc");
    FrameDraw(*e);
  }
  // Taken once both sizes have been drawn, so any glyph made after this point would be one the
  // cache failed to keep across a size change.
  const int64_t after = FontRasterisedCount(e->render.font);
  TextPrint(*e, 0, 0, "abc");
  e->overlay.textQueue.back().size = 2.0f;
  TextPrint(*e, 0, 40, "abc");
  FrameDraw(*e);
  EXPECT_EQ(FontRasterisedCount(e->render.font), after);
  // The last line drawn was size 1, so the font is left at 21 and not at the 42 of size 2.
  EXPECT_EQ(FontHeight(e->render.font), 21);
}

TEST(Display, ErrorTableAndMustExitShownOnce) {
  Engine e;  // no window: messages are recorded
  EXPECT_EQ(ErrorShow(e, kErrorResetFailed, ErrorKind::Continue), kErrorResetFailed);
  // A code missing from the table gets the generic text, and the kind adds its own paragraph after
  // it. The code comes back unchanged.
  EXPECT_EQ(ErrorShow(e, 0x12345678u, ErrorKind::SwitchedToReference), 0x12345678u);
  EXPECT_EQ(ErrorShow(e, kErrorOutOfVideoMemory, ErrorKind::MustExit), kErrorOutOfVideoMemory);
  EXPECT_EQ(ErrorShow(e, kErrorOutOfMemory, ErrorKind::MustExit), kErrorOutOfMemory);
  const auto& shown = e.diag.messages;
  // Four calls leave three messages: the second MustExit is not shown, though it still returns its
  // code.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], "Could not reset the Direct3D device.");
  // rfind with position 0 can only match at the start, so this is a "begins with" test.
  EXPECT_EQ(shown[1].rfind("Generic application error.", 0), 0u);
  EXPECT_NE(shown[1].find("\n\nSwitching to the reference rasterizer,\n"), std::string::npos);
  EXPECT_EQ(shown[2], "Not enough video memory.");
  EXPECT_STREQ(ErrorText(kErrorDriverInternal), "A serious problem occured inside the display driver.");
}

TEST(Display, DriverInternalErrorAlwaysClosesTheWindow) {
  HeadlessEngine e;
  ErrorShow(*e, kErrorDriverInternal, ErrorKind::Continue);
  PlatformEvent event;
  bool closed = false;
  // Drains the whole queue, as other window events may come before the Close.
  while (PlatformPollEvent(e->platform, event))
    if (event.kind == PlatformEventKind::Close) closed = true;
  EXPECT_TRUE(closed);
  EXPECT_TRUE(e->window.mustExitShown);
}

TEST(Display, WindowKeepsSixteenByNine) {
  EXPECT_EQ(DisplayClientHeightFor(1280), 720);
  // Rounded down: 1000 x 9 / 16 = 562.5 gives 562, and 641 x 9 / 16 = 360.56 gives 360.
  EXPECT_EQ(DisplayClientHeightFor(1000), 562);
  EXPECT_EQ(DisplayClientHeightFor(641), 360);
}

TEST(Display, ResizeAdoptsTheSizeAndRemakesProjectionAndFont) {
  HeadlessEngine e;
  ASSERT_TRUE(PlatformResize(e->platform, 640, 360));
  DisplayOnResize(*e, 640, 360);
  EXPECT_EQ(e->window.renderWidth, 640);
  EXPECT_EQ(e->window.renderHeight, 360);
  // The resize only marks the font as out of date; the next FrameDraw makes it again at the new
  // scale, hence height 10 afterwards.
  EXPECT_FALSE(e->render.fontMade);
  FrameDraw(*e);
  EXPECT_EQ(FontHeight(e->render.font), 10);
  const Mat4 p = DeviceTransformGet(e->window.device, DeviceTransform::Projection);
  const Mat4 want = MatrixPerspectiveFovLH(0.7853982f, 640.0f / 360.0f, 0.1f, 65000.0f);
  EXPECT_FLOAT_EQ(p.m[0][0], want.m[0][0]);
  e->scene.clearColour = {50, 60, 70};
  e->scene.fadeLevel = 1.0f;
  FrameDraw(*e);
  e.Grab();
  EXPECT_EQ(e.width, 640);
  // The last pixel of the new size, so the clear must reach the far corner of the resized surface.
  EXPECT_TRUE(Near(e.Pixel(639, 359), {50, 60, 70}));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST(Display, AntialiasSmoothsEdgesWhenSupported) {
  test::HeadlessEngine e;
  ASSERT_TRUE(e.created);
  if (!e->window.antialias4Supported) GTEST_SKIP() << "no 4-sample multisampling here";
  auto edgeGreys = [&] {
    Device* d = e->window.device;
    DeviceClear(d, 0xFF000000u, 1.0f);
    DeviceBeginScene(d);
    // With blending off, a grey pixel can only come from an edge that covers part of its samples.
    DeviceStateSet(d, DeviceState::AlphaBlendEnable, 0);
    // A slanted white triangle: its long edge crosses many pixels partly.
    const ScreenVertex t[3] = {{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0}, {400, 100, 0, 1, 0xFFFFFFFFu, 0, 0},
                               {0, 100, 0, 1, 0xFFFFFFFFu, 0, 0}};
    DeviceDrawUp(d, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 1, t);
    DeviceEndScene(d);
    e.Grab();
    int greys = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 400; ++x) {
        const int r = e.Pixel(x, y).r;
        // Leaves a margin around pure black and white. With four samples averaged, partial cover
        // gives about 64, 128 or 191, all well inside.
        if (r > 20 && r < 235) ++greys;
      }
    return greys;
  };
  EXPECT_EQ(edgeGreys(), 0);
  DisplayAntialiasSet(*e, true);
  EXPECT_TRUE(e->window.antialias);
  // The edge crosses 400 columns while dropping 100 rows, so partly covered pixels should far
  // outnumber this limit.
  EXPECT_GT(edgeGreys(), 100);
  DisplayAntialiasSet(*e, false);
  EXPECT_EQ(edgeGreys(), 0);
}

}  // namespace
}  // namespace qz
