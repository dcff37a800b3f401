// The frame rate a headless frame length makes, and the progress line of a video render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json_util.h"

#include "app/render_video.h"
#include "process_util.h"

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

TEST(RenderVideo, FrameSoundAddsUpToTheFrames) {
  struct Case { VideoRate rate; int64_t frames; int64_t wantTotal; int64_t wantFirst; };
  const Case cases[] = {{{60, 1}, 600, 441000, 735}, {{20, 1}, 30, 66150, 2205},
                        {{200, 9}, 200, 396900, 1984}, {{60000, 1001}, 60, 44144, 735}};
  for (const Case& c : cases) {
    int64_t total = 0;
    for (int64_t n = 0; n < c.frames; ++n) total += VideoFrameSamples(n, c.rate, 44100);
    EXPECT_EQ(total, c.wantTotal) << c.rate.num << "/" << c.rate.den;
    EXPECT_EQ(VideoFrameSamples(0, c.rate, 44100), c.wantFirst);
  }
  EXPECT_EQ(VideoFrameSamples(-1, {60, 1}, 44100), 0);
  EXPECT_EQ(VideoFrameSamples(0, {0, 1}, 44100), 0);
}

namespace fs = std::filesystem;

std::string Capture(const std::string& cmd, int* status = nullptr) { return qz::test::CaptureCommand(cmd, status); }

std::string Field(const std::string& text, const std::string& key) {
  const std::string tag = key + "=";
  const size_t at = text.find(tag);
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at);
  return text.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size());
}

TEST(RenderVideo, PlayerRendersARunWhoseLengthIsItsSteps) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
  const fs::path dir = fs::temp_directory_path() / ("qz_render_video_" + std::to_string(::getpid()));
  fs::create_directories(dir / "empty");
  struct Case { const char* frameTime; int frames; const char* rate; double seconds; };
  // At 1/60 s a frame runs one step; at 0.05 s three (one for the first frame after the reset).
  const Case cases[] = {{"0.0166666666666666667", 90, "60/1", 1.5}, {"0.05", 30, "20/1", 1.5}};
  for (const Case& c : cases) {
    const fs::path video = dir / "run.mp4";
    const fs::path state = dir / "state.json";
    int status = -1;
    const std::string log = Capture(std::string(QZ_TEST_BIN_DIR) + "/qzplay --data " + (dir / "empty").string() +
                                    " --frame-time " + c.frameTime + " --frames " + std::to_string(c.frames) +
                                    " --render-video " + video.string() + " --dump-state " + state.string() + " 2>&1",
                                    &status);
    // Nothing plays in the empty folder (status 1); the video is made all the same.
    ASSERT_EQ(status, 1) << log;
    EXPECT_NE(log.find("100%"), std::string::npos) << log;
    std::ifstream in(state);
    const Json dump = Json::parse(in, nullptr, false);
    ASSERT_FALSE(dump.is_discarded());
    const int64_t steps = dump["steps"].get<int64_t>();

    const std::string probe = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames,duration,avg_frame_rate -of default=nw=1 " + video.string());
    EXPECT_EQ(Field(probe, "nb_read_frames"), std::to_string(c.frames)) << probe;
    EXPECT_EQ(Field(probe, "avg_frame_rate"), c.rate) << probe;
    const double seconds = std::atof(Field(probe, "duration").c_str());
    EXPECT_NEAR(seconds, c.seconds, 1e-3) << probe;
    // The steps the run took are the video's time on the step clock, give or take the first
    // frame's reset.
    EXPECT_NEAR(static_cast<double>(steps) / 60.0, seconds, 2.0 / 60.0 + 1e-9) << steps;
    const std::string audio = Capture("ffprobe -v error -select_streams a:0 -show_entries stream=duration "
                                      "-of default=nw=1 " + video.string());
    EXPECT_NEAR(std::atof(Field(audio, "duration").c_str()), c.seconds, 0.05) << audio;
  }

  // A file that cannot be made is found before the run: a wrong command line.
  int status = -1;
  const std::string log = Capture(std::string(QZ_TEST_BIN_DIR) + "/qzplay --data " + (dir / "empty").string() +
                                  " --frames 3 --render-video " + (dir / "no/such/out.mp4").string() + " 2>&1", &status);
  EXPECT_EQ(status, 2) << log;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qz
