// Whole runs: a data folder holding "Movie.QZV", played headless through the entry.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/shell.h"
#include "app/state_dump.h"
#include "core/engine.h"
#include "movie/movie.h"
#include "movie_test_util.h"
#include "platform/platform.h"

namespace qz {
namespace {

using test::BuildPicture;
using test::BuildQzv;
using test::CameraKey;
using test::ScratchDir;

class MovieHeadless : public testing::Test {
 protected:
  // Runs the entry for `frames` frames; false when no headless device can be made here.
  bool Run(int64_t frames) {
    engine.options.headless = true;
    engine.options.dataDir = dir.path();
    engine.options.maxFrames = frames;
    engine.options.noMessageBoxes = true;
    return EntryRun(engine) == 0;
  }
  void WritePictureMovie();
  ScratchDir dir;
  Engine engine;
};

TEST_F(MovieHeadless, CameraAndCaptionPlayAndLoop) {
  dir.Write("Movie.QZV",
            BuildQzv({{"length", 40},
                      {"tracks",
                       {{{"kind", 5}, {"name", "camera"},
                         {"keys", {CameraKey(0, {0, 0, -10}, {0, 0, 0}), CameraKey(20, {0, 0, -30}, {0, 1, 0})}}},
                        {{"kind", 9}, {"name", "words"}, {"keys", {{{"time", 0}, {"value", 1}}, {{"time", 10}, {"value", 3}}}}}}},
                      {"captions", {"first", "second", "third caption"}}}));
  // Beside the movie a program that must never be read.
  dir.Write("Program.QZS", std::vector<uint8_t>{'Q', 'Z', 'S'});
  if (!Run(25)) GTEST_SKIP() << "no headless device";
  const Json doc = StateDump(engine);
  EXPECT_EQ(doc["lib"]["playMode"], kPlayMovie);
  EXPECT_EQ(doc["lib"]["movieState"], kMoviePlaying);
  EXPECT_EQ(doc["lib"]["movieLoop"], 1);
  EXPECT_EQ(doc["lib"]["movieMode"], 8);
  EXPECT_EQ(engine.program, nullptr);
  const Json& movie = doc["movie"];
  EXPECT_EQ(movie["loaded"], true);
  EXPECT_EQ(movie["path"], "Movie.QZV");
  ASSERT_EQ(movie["tracks"].size(), 2u);
  // Every step runs one movie frame; the movie of 40 frames has wrapped at least once by then
  // only if more than 40 steps ran.
  const int64_t steps = engine.steps;
  ASSERT_GT(steps, 20);
  const int32_t frame = engine.play.movieFrame;
  EXPECT_EQ(frame, static_cast<int32_t>(steps % 40));
  // From frame 20 on the eye holds the last key.
  if (frame > 20 || frame == 0) {
    EXPECT_FLOAT_EQ(engine.scene.cameraEye.z, -30.0f);
    EXPECT_FLOAT_EQ(engine.scene.cameraTarget.y, 1.0f);
  }
  EXPECT_EQ(doc["lib"]["cameraEye"], movie["tracks"][0]["position"]);
  EXPECT_EQ(MovieCaptionTexts(engine), std::vector<std::string>{"third caption"});
  // Caption 3 of 13 bytes sits at design x = (80 - 13) x 8, y = 640, drawn at size 2.
  const Json want = {{"x", 536}, {"y", 640}, {"text", "third caption"}, {"size", 2.0}};
  EXPECT_EQ(doc["text"], Json::array({want})) << doc["text"].dump();
  for (const Json& object : doc["objects"]) EXPECT_EQ(object["movieTrack"], 1);
}

TEST_F(MovieHeadless, LoopsAcrossTheEndFrame) {
  dir.Write("Movie.QZV", BuildQzv({{"length", 30}}));
  if (!Run(70)) GTEST_SKIP() << "no headless device";
  EXPECT_EQ(engine.play.movieState, kMoviePlaying);
  EXPECT_EQ(engine.play.movieFrame, static_cast<int32_t>(engine.steps % 30));
}

void MovieHeadless::WritePictureMovie() {
  dir.Write("pics/white.png", BuildPicture({{"format", "PNG"}, {"width", 16}, {"height", 16}, {"fill", {255, 255, 255, 255}}}));
  Json picture = {{"time", 0},
                  {"show", 1},
                  {"position", {640, 360, 0}},
                  {"rotation", {0, 0, 90}},
                  {"scale", {4, 2, 1}},
                  {"colour", {255, 0, 0, 255}}};
  dir.Write("Movie.QZV",
            BuildQzv({{"length", 100},
                      {"tracks",
                       {{{"kind", 5}, {"keys", {CameraKey(0, {0, 0, -10}, {0, 0, 0})}}},
                        {{"kind", 0}, {"keys", {picture}}, {"folder", "pics"}, {"file", "white.png"}},
                        {{"kind", 0}, {"keys", {picture}}, {"folder", "pics"}, {"file", "missing.png"}},
                        {{"kind", 0}, {"keys", {picture}}}}}}));
}

TEST_F(MovieHeadless, PictureTrackLoadsIntoItsImageSlot) {
  WritePictureMovie();
  if (!Run(60)) GTEST_SKIP() << "no headless device";
  ASSERT_EQ(engine.movie.tracks.size(), 4u);
  const MovieTrack& loaded = *engine.movie.tracks[1];
  EXPECT_GE(loaded.resourceId, 0);
  EXPECT_EQ(engine.imageSlots[1], loaded.resourceId);
  EXPECT_EQ(engine.movie.tracks[2]->resourceId, -1);
  EXPECT_EQ(engine.imageSlots[2], -1);
  // A track without a file loads nothing.
  EXPECT_EQ(engine.movie.tracks[3]->resourceId, 0);
  EXPECT_EQ(engine.imageSlots[3], -1);
  EXPECT_EQ(engine.folders.currentDir, PathJoin(dir.path(), "pics"));
}

// Waits for the overlay pass to draw images headless.
TEST_F(MovieHeadless, PictureTrackDrawsTintedTurnedAndScaled) {
  WritePictureMovie();
  if (!Run(60)) GTEST_SKIP() << "no headless device";

  // The 16 x 16 picture scaled 4 x 2 and turned a quarter: 32 wide and 64 tall, tinted red.
  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  ASSERT_TRUE(PlatformReadPixels(engine.platform, rgba, width, height));
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 720);
  auto pixel = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
  };
  auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(got[static_cast<size_t>(k)] - want[static_cast<size_t>(k)]) > 8) return false;
    return true;
  };
  const std::array<int, 3> red{255, 0, 0};

  EXPECT_TRUE(near(pixel(640, 360), red));
  EXPECT_TRUE(near(pixel(640, 360 + 28), red));
  EXPECT_TRUE(near(pixel(640, 360 - 28), red));
  EXPECT_FALSE(near(pixel(640 + 24, 360), red));
  EXPECT_FALSE(near(pixel(640, 360 + 40), red));
}

// A picture at a fractional position is drawn where its float corners fall, not moved to the
// whole pixel below: 16 wide from x = 632.75 covers the pixels 633 ... 648.
TEST_F(MovieHeadless, PictureTrackDrawsAtFloatPositions) {
  dir.Write("pics/white.png", BuildPicture({{"format", "PNG"}, {"width", 16}, {"height", 16}, {"fill", {255, 255, 255, 255}}}));
  Json picture = {{"time", 0}, {"show", 1}, {"position", {640.75, 360.75, 0}}, {"rotation", {0, 0, 0}},
                  {"scale", {1, 1, 1}}, {"colour", {255, 255, 255, 255}}};
  dir.Write("Movie.QZV", BuildQzv({{"length", 100},
                                   {"tracks", {{{"kind", 0}, {"keys", {picture}}, {"folder", "pics"}, {"file", "white.png"}}}}}));
  if (!Run(60)) GTEST_SKIP() << "no headless device";  // the fade-in is over by then
  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  ASSERT_TRUE(PlatformReadPixels(engine.platform, rgba, width, height));
  ASSERT_EQ(width, 1280);
  auto white = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return rgba[at] > 200 && rgba[at + 1] > 200 && rgba[at + 2] > 200;
  };
  struct Probe { int x, y; bool want; };
  const Probe probes[] = {{632, 360, false}, {633, 360, true}, {648, 360, true}, {649, 360, false},
                          {640, 352, false}, {640, 353, true}, {640, 368, true}, {640, 369, false}};
  for (const Probe& p : probes) EXPECT_EQ(white(p.x, p.y), p.want) << p.x << ", " << p.y;
}

}  // namespace
}  // namespace qz
