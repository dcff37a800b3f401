#include <gtest/gtest.h>

#include "app/engine.h"
#include "movie/movie.h"
#include "movie_test_util.h"

namespace qz {
namespace {

using test::BuildQzv;
using test::CameraKey;
using test::FullKey;
using test::ScratchDir;

MovieTrack TrackWithKeys(std::initializer_list<std::pair<int32_t, float>> keys) {
  MovieTrack track;
  track.keyCount = 0;
  for (const auto& [time, x] : keys) {
    MovieKey& key = track.keys[track.keyCount++];
    key.time = time;
    key.show = 1;
    key.position = {x, 2.0f * x, 0.0f};
    key.colour = {x, x, x, 255.0f};
  }
  return track;
}

float PositionAt(MovieTrack& track, int32_t frame) {
  MovieKeySearchTrack(track, frame);
  MovieTrackEvaluate(track, track.currentKey, track.fraction);
  return track.position.x;
}

struct FrameCase {
  int32_t frame;
  int32_t current;
  int32_t next;
  float fraction;
  float x;
};

TEST(MovieKeys, TwoKeysMeetHalfWayAndHoldTheLast) {
  MovieTrack track = TrackWithKeys({{0, 0.0f}, {60, 100.0f}});
  const FrameCase cases[] = {
      {0, 0, 1, 0.0f, 0.0f},     {30, 0, 1, 0.5f, 50.0f},  {15, 0, 1, 0.25f, 20.3125f},
      {60, 1, 1, 0.0f, 100.0f},  {61, 1, 1, 0.0f, 100.0f}, {500, 1, 1, 0.0f, 100.0f},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.frame);
    EXPECT_FLOAT_EQ(PositionAt(track, c.frame), c.x);
    EXPECT_EQ(track.currentKey, c.current);
    EXPECT_EQ(track.nextKey, c.next);
    EXPECT_FLOAT_EQ(track.fraction, c.fraction);
    EXPECT_FLOAT_EQ(track.position.y, 2.0f * c.x);
    EXPECT_FLOAT_EQ(track.colour.x, c.x);
    EXPECT_FLOAT_EQ(track.colour.w, 255.0f);
  }
}

TEST(MovieKeys, BeforeTheFirstKeyTheLastKeyHolds) {
  MovieTrack track = TrackWithKeys({{10, 5.0f}, {20, 7.0f}, {40, 9.0f}});
  for (int32_t frame = 0; frame < 10; ++frame) {
    EXPECT_FLOAT_EQ(PositionAt(track, frame), 9.0f) << frame;
    EXPECT_EQ(track.currentKey, 2);
  }
  EXPECT_FLOAT_EQ(PositionAt(track, 10), 5.0f);
}

// Catmull-Rom through keys 0, 10, 40, 10 at frames 0, 10, 20, 30, with the end keys repeated.
TEST(MovieKeys, CatmullRomWithClampedNeighbours) {
  MovieTrack track = TrackWithKeys({{0, 0.0f}, {10, 10.0f}, {20, 40.0f}, {30, 10.0f}});
  // First span: p0 = p1 = 0, p2 = 10, p3 = 40 -> tangents 5 and 20.
  EXPECT_FLOAT_EQ(PositionAt(track, 5), 3.125f);
  // Middle span: 0, 10, 40, 10 -> tangents 20 and 0.
  EXPECT_FLOAT_EQ(PositionAt(track, 15), 27.5f);
  // Last span: 10, 40, 10, 10 -> tangents 0 and -15.
  EXPECT_FLOAT_EQ(PositionAt(track, 25), 26.875f);
  EXPECT_FLOAT_EQ(PositionAt(track, 30), 10.0f);
}

TEST(MovieKeys, EqualTimesAndNoKeys) {
  MovieTrack same = TrackWithKeys({{5, 1.0f}, {5, 2.0f}});
  EXPECT_FLOAT_EQ(PositionAt(same, 5), 2.0f);
  EXPECT_FLOAT_EQ(same.fraction, 0.0f);
  MovieTrack none = TrackWithKeys({});
  none.position = {3, 3, 3};
  EXPECT_FLOAT_EQ(PositionAt(none, 5), 3.0f);  // untouched
  // Times far apart do not overflow the fraction.
  MovieTrack wide = TrackWithKeys({{-2000000000, 0.0f}, {2000000000, 1.0f}});
  MovieKeySearchTrack(wide, 0);
  EXPECT_NEAR(wide.fraction, 0.5f, 1e-6f);
}

// Playback on an engine without a window.
class MoviePlayback : public testing::Test {
 protected:
  void SetUp() override {
    engine.lib.DataDir = dir.path();
    engine.lib.currentDir = dir.path();
  }
  // Loads a movie and sets the registers the shell sets for every movie it opens.
  void Play(const Json& doc, bool loop = true) {
    dir.Write("Movie.QZV", BuildQzv(doc));
    MovieLoad(engine, "Movie.QZV");
    engine.lib.movieMode = 8;
    engine.lib.movieState = kMoviePlaying;
    engine.lib.movieLoop = loop ? 1 : 0;
  }
  ScratchDir dir;
  Engine engine;
};

TEST_F(MoviePlayback, LoadStartsAtFrameZeroWithTheLengthAsEnd) {
  Play({{"version", 2004050}, {"length", 500}});
  EXPECT_TRUE(engine.movie.loaded);
  EXPECT_EQ(engine.movie.endFrame, 180);
  EXPECT_EQ(engine.movie.loopStart, 0);
  EXPECT_EQ(engine.lib.movieFrame, 0);
  EXPECT_EQ(engine.lib.movieState, kMoviePlaying);
}

TEST_F(MoviePlayback, LoopingMovieWrapsToTheLoopStart) {
  Play({{"length", 180}});
  std::vector<int32_t> frames;
  for (int step = 0; step < 182; ++step) {
    frames.push_back(engine.lib.movieFrame);
    MovieStep(engine);
  }
  for (int32_t f = 0; f < 180; ++f) EXPECT_EQ(frames[static_cast<size_t>(f)], f);
  EXPECT_EQ(frames[180], 0);
  EXPECT_EQ(frames[181], 1);
  EXPECT_EQ(engine.lib.movieState, kMoviePlaying);
  EXPECT_TRUE(engine.movie.loaded);
}

TEST_F(MoviePlayback, ShortOldMovieOfLengthZeroPlaysOneFrame) {
  Play({{"version", 2006000}, {"length", 0}});
  MovieStep(engine);
  EXPECT_EQ(engine.lib.movieFrame, 0);
  MovieStep(engine);
  EXPECT_EQ(engine.lib.movieFrame, 0);
}

TEST_F(MoviePlayback, MovieWithoutLoopEndsAndRemovesItsTracks) {
  Play({{"length", 30},
        {"tracks",
         {{{"kind", 5}, {"keys", {CameraKey(0, {0, 0, -10}, {0, 0, 0})}}},
          {{"kind", 9}, {"keys", {{{"time", 0}, {"value", 1}}}}}}},
        {"captions", {"hello"}}},
       false);
  ASSERT_EQ(engine.movie.tracks.size(), 2u);
  const int32_t object = engine.movie.tracks[0]->objectId;
  ASSERT_NE(ObjectGet(engine, object), nullptr);
  EXPECT_EQ(ObjectGet(engine, object)->movieTrack, 1);
  EXPECT_EQ(ObjectGet(engine, object)->modelId, -1);
  for (int step = 0; step < 29; ++step) MovieStep(engine);
  EXPECT_EQ(engine.lib.movieFrame, 29);
  EXPECT_EQ(engine.lib.movieState, kMoviePlaying);
  MovieStep(engine);
  EXPECT_EQ(engine.lib.movieState, kMovieEnded);
  EXPECT_FALSE(engine.movie.loaded);
  EXPECT_TRUE(engine.movie.tracks.empty());
  EXPECT_EQ(ObjectGet(engine, object)->inUse, 0);
  EXPECT_TRUE(MovieCaptionTexts(engine).empty());
  // Further steps do nothing; removing again keeps the ended state.
  MovieStep(engine);
  EXPECT_EQ(engine.lib.movieFrame, 30);
  MovieTracksRemove(engine);
  EXPECT_EQ(engine.lib.movieState, kMovieEnded);
}

TEST_F(MoviePlayback, CameraTrackMovesTheEye) {
  Play({{"length", 120},
        {"tracks", {{{"kind", 5}, {"keys", {CameraKey(0, {0, 0, -10}, {0, 0, 0}), CameraKey(60, {0, 10, -50}, {4, 0, 0})}}}}}});
  // The first step uses key 0 at fraction 0.
  MovieStep(engine);
  EXPECT_FLOAT_EQ(engine.lib.cameraEye.z, -10.0f);
  while (engine.lib.movieFrame < 30) MovieStep(engine);
  MovieStep(engine);  // applies frame 30
  EXPECT_FLOAT_EQ(engine.lib.cameraEye.z, -30.0f);
  EXPECT_FLOAT_EQ(engine.lib.cameraEye.y, 5.0f);
  EXPECT_FLOAT_EQ(engine.lib.cameraTarget.x, 2.0f);
  while (engine.lib.movieFrame < 100) MovieStep(engine);
  EXPECT_FLOAT_EQ(engine.lib.cameraEye.z, -50.0f);
  EXPECT_FLOAT_EQ(engine.lib.cameraTarget.x, 4.0f);
}

TEST_F(MoviePlayback, CaptionFollowsTheCurrentKey) {
  Play({{"length", 100},
        {"tracks", {{{"kind", 9}, {"keys", {{{"time", 0}, {"value", 3}}, {{"time", 50}, {"value", 1}}, {{"time", 70}, {"value", 99}}}}}}},
        {"captions", {"one", "two", "three"}}});
  // Before any step the first key is current.
  EXPECT_EQ(MovieCaptionTexts(engine), std::vector<std::string>{"three"});
  while (engine.lib.movieFrame < 50) MovieStep(engine);
  EXPECT_EQ(MovieCaptionTexts(engine), std::vector<std::string>{"one"});
  // An entry outside the list shows nothing.
  while (engine.lib.movieFrame < 70) MovieStep(engine);
  EXPECT_TRUE(MovieCaptionTexts(engine).empty());
}

TEST_F(MoviePlayback, StateDumpDescribesTheMovie) {
  Play({{"length", 90},
        {"tracks", {{{"kind", 5}, {"name", "cam"}, {"keys", {CameraKey(0, {0, 0, -10}, {0, 0, 0})}}}}},
        {"musicFlag", 1},
        {"musicFile", "song.mid"},
        {"sounds", {{{"name", "a"}, {"file", "a.wav"}}}},
        {"captions", {"hi"}}});
  MovieStep(engine);
  Json doc;
  MovieDumpState(engine, doc);
  const Json& m = doc["movie"];
  EXPECT_EQ(m["loaded"], true);
  EXPECT_EQ(m["version"], 2010000);
  EXPECT_EQ(m["length"], 90);
  EXPECT_EQ(m["endFrame"], 90);
  EXPECT_EQ(m["loopStart"], 0);
  EXPECT_EQ(m["path"], "Movie.QZV");
  EXPECT_EQ(m["musicFile"], "song.mid");
  EXPECT_EQ(m["soundFiles"], Json::array({"a.wav"}));
  EXPECT_EQ(m["captions"], Json::array({"", "hi"}));
  ASSERT_EQ(m["tracks"].size(), 1u);
  const Json& t = m["tracks"][0];
  EXPECT_EQ(t["name"], "cam");
  EXPECT_EQ(t["kind"], 5);
  EXPECT_EQ(t["keyCount"], 1);
  EXPECT_EQ(t["position"], Json::array({0.0, 0.0, -10.0}));
  for (const char* field : {"index", "folder", "file", "current", "next", "fraction", "objectId", "modelSlot",
                            "resourceId", "target", "rotation", "scale", "colour"})
    EXPECT_TRUE(t.contains(field)) << field;
}

TEST_F(MoviePlayback, TrackObjectsAreMovieObjectsAndGoWithTheMovie) {
  const ObjectId other = ObjectCreate(engine);
  Play({{"tracks", {{{"kind", 3}, {"keys", Json::array()}}, {{"kind", 7}, {"keys", Json::array()}}}}});
  ASSERT_EQ(engine.movie.tracks.size(), 2u);
  for (const auto& track : engine.movie.tracks) {
    const CharaObject* object = ObjectGet(engine, track->objectId);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->movieTrack, 1);
    EXPECT_NE(track->objectId, other);
  }
  EXPECT_EQ(ObjectGet(engine, other)->movieTrack, 0);
  // Loading the next movie frees the previous tracks' objects first.
  Play({{"tracks", {{{"kind", 3}, {"keys", Json::array()}}}}});
  EXPECT_EQ(ObjectCount(engine), 3);
  EXPECT_EQ(ObjectGet(engine, other)->inUse, 1);
}

}  // namespace
}  // namespace qz
