// The frame rate a headless frame length makes, and the progress line of a video render.
#include <gtest/gtest.h>

#include <cmath>

#include "app/render_video.h"

namespace qz {
namespace {

TEST(RenderVideo, FrameRateFromFrameLength) {
  struct Case { double seconds; int32_t num, den; };
  const Case cases[] = {
      {1.0 / 60.0, 60, 1}, {0.05, 20, 1}, {0.045, 200, 9}, {1001.0 / 60000.0, 60000, 1001},
      {2.0, 1, 2}, {1.0 / 24.0, 24, 1}, {0.004, 250, 1},
      // Nothing a clock can count: one frame a step.
      {0.0, 60, 1}, {-1.0, 60, 1}, {NAN, 60, 1}, {INFINITY, 60, 1}, {1e-7, 60, 1}, {1e6, 60, 1}};
  for (const Case& c : cases) {
    const VideoRate rate = VideoRateFromFrameTime(c.seconds);
    EXPECT_EQ(rate.num, c.num) << c.seconds;
    EXPECT_EQ(rate.den, c.den) << c.seconds;
  }
  // A length with no short fraction still lands within a microsecond of itself.
  for (double seconds : {0.0166, 0.0123456789, 0.3333}) {
    const VideoRate rate = VideoRateFromFrameTime(seconds);
    ASSERT_GT(rate.num, 0);
    EXPECT_LE(rate.num, 65535);
    EXPECT_LE(rate.den, 65535);
    EXPECT_NEAR(static_cast<double>(rate.den) / rate.num, seconds, 1e-6) << seconds;
  }
}

TEST(RenderVideo, ProgressLine) {
  struct Case { int64_t done, total; double elapsed; const char* want; };
  const Case cases[] = {
      {0, 600, 0.0, "[------------------------]   0%  0/600 frames  0.0 fps"},
      {200, 600, 4.0, "[########----------------]  33%  200/600 frames  50.0 fps"},
      {600, 600, 10.0, "[########################] 100%  600/600 frames  60.0 fps"},
      {700, 600, 10.0, "[########################] 100%  700/600 frames  70.0 fps"},
      {90, 0, 3.0, "90 frames  30.0 fps"}};
  for (const Case& c : cases) EXPECT_EQ(VideoProgressLine(c.done, c.total, c.elapsed), c.want);
}

}  // namespace
}  // namespace qz
