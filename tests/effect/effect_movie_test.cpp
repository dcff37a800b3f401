// A fountain of particles from a movie's 2D effect track, played headless through the entry.
#include <gtest/gtest.h>

#include "app/shell.h"
#include "app/state_dump.h"
#include "core/engine.h"
#include "effect/effect.h"
#include "formats/qze.h"
#include "movie/movie.h"
#include "platform/platform.h"
#include "tests/movie/movie_test_util.h"

namespace qz {
namespace {

// One emitter part: a white picture, two particles every step rising 4 units a step with a
// sideways spread.
std::vector<uint8_t> FountainEffect() {
  QzeFile file;
  file.version = kQzeVersion2009110;
  file.frameCount = 600;
  file.images.push_back({"", "white.png"});
  QzePart part;
  part.kind = kEffectPartEmitter;
  EffectKey key;
  key.visible = 1;
  key.image = 0;
  key.scale = {0.5f, 0.5f, 1};
  key.colour = {255, 255, 255, 255};
  key.emissionInterval = 1;
  key.emissionCount = 2;
  key.block[kChannelPosition][kBlockVelocity] = {0, -4, 0, 0};
  key.block[kChannelPosition][kBlockVelocityJitter] = {2.5f, 0, 0, 0};
  part.keys.push_back(key);
  file.parts.push_back(part);
  return QzeWrite(file);
}

TEST(EffectMovie, FountainRisesFromTheTrackInstance) {
  test::ScratchDir dir;
  dir.Write("white.png", test::BuildPicture({{"format", "PNG"}, {"width", 8}, {"height", 8}, {"fill", {255, 255, 255, 255}}}));
  dir.Write("fountain.qze", FountainEffect());
  const Json effectKey = {{"time", 0}, {"show", 1}};
  dir.Write("Movie.QZV", test::BuildQzv({{"length", 300},
                                         {"tracks", {{{"kind", 10}, {"keys", {effectKey}}, {"file", "fountain.qze"}}}}}));
  Engine engine;
  engine.options.headless = true;
  engine.options.dataDir = dir.path();
  engine.options.maxFrames = 30;
  engine.options.noMessageBoxes = true;
  if (EntryRun(engine) != 0) GTEST_SKIP() << "no headless device";

  ASSERT_EQ(engine.movie.tracks.size(), 1u);
  EXPECT_EQ(engine.movie.tracks[0]->resourceId, 0);
  ASSERT_EQ(engine.effects.instances.size(), 1u);
  EXPECT_EQ(engine.effects.instances[0].position.x, 640.0f);
  EXPECT_EQ(engine.effects.instances[0].position.y, 480.0f);
  // Two effect steps per fixed step.
  EXPECT_EQ(engine.effects.instances[0].frame, static_cast<int32_t>(2 * engine.steps));
  EXPECT_GT(engine.effects.particles.size(), 40u);
  const Json doc = StateDump(engine);
  EXPECT_EQ(doc["effects"]["data"][0]["parts"], 1);
  EXPECT_EQ(doc["effects"]["instances"][0]["anchor3D"], 0);
  EXPECT_EQ(doc["effects"]["particles"]["first"].size(), 16u);

  std::vector<uint8_t> rgba;
  int width = 0, height = 0;
  ASSERT_TRUE(PlatformReadPixels(engine.platform, rgba, width, height));
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 720);
  auto white = [&](int x, int y) {
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return rgba[at] > 200 && rgba[at + 1] > 200 && rgba[at + 2] > 200;
  };
  int above = 0, below = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (!white(x, y)) continue;
      if (y < 485 && x > 640 - 200 && x < 640 + 200) ++above;
      if (y > 495) ++below;
    }
  EXPECT_GT(above, 100);  // particles rise above the emitter
  EXPECT_EQ(below, 0);    // and nothing falls
}

// What a fountain run leaves: the particles' positions and the frame's pixels.
struct FountainRun {
  bool ran = false;
  std::vector<float> positions;
  std::vector<uint8_t> rgba;
};

FountainRun RunFountain(const test::ScratchDir& dir, int64_t seed) {
  Engine engine;
  engine.options.headless = true;
  engine.options.dataDir = dir.path();
  engine.options.maxFrames = 20;
  engine.options.noMessageBoxes = true;
  engine.options.seed = seed;
  FountainRun run;
  if (EntryRun(engine) != 0) return run;
  run.ran = true;
  for (const Particle& p : engine.effects.particles) {
    run.positions.push_back(p.channels[kChannelPosition].value.x);
    run.positions.push_back(p.channels[kChannelPosition].value.y);
  }
  int width = 0, height = 0;
  EXPECT_TRUE(PlatformReadPixels(engine.platform, run.rgba, width, height));
  return run;
}

// The jitter of the particles comes from the seeded generator: a seed repeats a run to the
// pixel, another seed scatters them differently, and a headless run without one starts from 1.
TEST(EffectMovie, SeedRepeatsTheParticlesAndAnotherSeedMovesThem) {
  test::ScratchDir dir;
  dir.Write("white.png", test::BuildPicture({{"format", "PNG"}, {"width", 8}, {"height", 8}, {"fill", {255, 255, 255, 255}}}));
  dir.Write("fountain.qze", FountainEffect());
  const Json effectKey = {{"time", 0}, {"show", 1}};
  dir.Write("Movie.QZV", test::BuildQzv({{"length", 300},
                                         {"tracks", {{{"kind", 10}, {"keys", {effectKey}}, {"file", "fountain.qze"}}}}}));
  const FountainRun first = RunFountain(dir, 5);
  if (!first.ran) GTEST_SKIP() << "no headless device";
  const FountainRun again = RunFountain(dir, 5);
  const FountainRun other = RunFountain(dir, 6);
  const FountainRun unseeded = RunFountain(dir, -1);
  const FountainRun one = RunFountain(dir, 1);
  ASSERT_GT(first.positions.size(), 40u);
  EXPECT_EQ(again.positions, first.positions);
  EXPECT_EQ(again.rgba, first.rgba);
  ASSERT_EQ(other.positions.size(), first.positions.size());
  EXPECT_NE(other.positions, first.positions);
  EXPECT_NE(other.rgba, first.rgba);
  EXPECT_EQ(unseeded.positions, one.positions);
  EXPECT_EQ(unseeded.rgba, one.rgba);
  EXPECT_NE(one.positions, first.positions);
}

// An effect of one sprite part and no pictures, long enough to outlive two passes of the movie.
std::vector<uint8_t> QuietEffect() {
  QzeFile file;
  file.version = kQzeVersion2009110;
  file.frameCount = 1000;
  QzePart part;
  part.kind = kEffectPartSprite;
  part.keys.push_back(EffectKey{});
  file.parts.push_back(part);
  return QzeWrite(file);
}

struct EffectKeyStart {
  int32_t step;
  int32_t effect;  // each track loads its own copy of the file
  int32_t anchor3D;
  Vec3 position;
};

// Effect keys fire like sound keys: in the step whose movie frame is the key's own, while the
// key shows, once per pass of a looping movie.
TEST(EffectMovie, EffectKeysStartInstancesAtTheirFramesEveryPass) {
  test::ScratchDir dir;
  dir.Write("quiet.qze", QuietEffect());
  auto key = [](int time, int show) { return Json{{"time", time}, {"show", show}, {"value", 0}}; };
  const Json tracks = {
      {{"kind", 10}, {"keys", {key(10, 0), key(30, 1)}}, {"file", "quiet.qze"}},
      {{"kind", 11}, {"keys", {key(0, 0), key(20, 1), key(45, 0)}}, {"file", "quiet.qze"}},
      {{"kind", 10}, {"keys", {key(50, 0)}}, {"file", "quiet.qze"}},
  };
  dir.Write("Movie.QZV", test::BuildQzv({{"length", 60}, {"tracks", tracks}}));
  Engine engine;
  engine.options.noMessageBoxes = true;
  engine.folders.DataDir = dir.path();
  engine.folders.currentDir = dir.path();
  MovieLoad(engine, "Movie.QZV");
  ASSERT_TRUE(engine.movie.loaded);
  ASSERT_EQ(engine.movie.tracks.size(), 3u);
  ASSERT_EQ(engine.movie.tracks[0]->resourceId, 0);
  engine.play.movieMode = 8;
  engine.play.movieLoop = 1;

  std::vector<EffectKeyStart> starts;
  for (int32_t step = 0; step < 125; ++step) {
    const size_t before = engine.effects.instances.size();
    MovieStep(engine);
    for (size_t i = before; i < engine.effects.instances.size(); ++i) {
      const EffectInstance& instance = engine.effects.instances[i];
      EXPECT_EQ(instance.partStates.size(), 2u);
      starts.push_back({step, instance.effect, instance.anchor3D, instance.position});
    }
  }
  const EffectKeyStart want[] = {
      {20, 1, 1, {0, 0, 0}}, {30, 0, 0, {640, 480, 0}}, {80, 1, 1, {0, 0, 0}}, {90, 0, 0, {640, 480, 0}}};
  ASSERT_EQ(starts.size(), std::size(want));
  for (size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(starts[i].step, want[i].step);
    EXPECT_EQ(starts[i].effect, want[i].effect);
    EXPECT_EQ(starts[i].anchor3D, want[i].anchor3D);
    EXPECT_EQ(starts[i].position.x, want[i].position.x);
    EXPECT_EQ(starts[i].position.y, want[i].position.y);
  }
  // The track remembers the instance its last key started.
  EXPECT_EQ(engine.movie.tracks[0]->effectInstance, 3);
}

}  // namespace
}  // namespace qz
