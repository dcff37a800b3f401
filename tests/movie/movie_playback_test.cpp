/*
 * Checks movie playback, from the search for a single key up to whole movies that load, step, loop
 * and end without a window. The key tests build a track in memory and run MovieKeySearchTrack
 * before MovieTrackEvaluate, which works from the key and fraction the search left in the track.
 * The other tests write a movie to a scratch folder, load it with MovieLoad and advance it with
 * MovieStep. A step applies the frame in movieFrame and then moves the counter on, so a test steps
 * until the counter reads N and once more to see frame N applied. Movie state lives in the engine,
 * and tracks last until the movie ends, is replaced or is removed.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "app/state_dump.h"
#include "core/engine.h"
#include "flat/flat.h"
#include "formats/codec.h"
#include "movie/movie.h"
#include "movie_test_util.h"
#include "render/overlay.h"

namespace qz {
namespace {

using test::BuildQzv;
using test::CameraKey;
using test::FullKey;
using test::ScratchDir;

// Builds a track from pairs of time and x. The y position is twice x and three colour channels
// equal x, so one expected number checks several fields, while the fourth channel stays at 255 to
// show that a constant survives the interpolation.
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

// The search has to run first, because it sets the current key and the fraction that the
// evaluation is given. The track is taken by reference so that a test can look at those fields
// afterwards.
float PositionAt(MovieTrack& track, int32_t frame) {
  MovieKeySearchTrack(track, frame);
  MovieTrackEvaluate(track, track.currentKey, track.fraction);
  return track.position.x;
}

// One frame to look up, with the keys and fraction the search must leave in the track and the x
// that must come out.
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

// Frames 0 to 9 lie before the first key at frame 10. The search then settles on the last key,
// index 2, so x is 9 and not the 5 of the first key; at frame 10 it changes to 5.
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
  // Halfway through a span the value is the mean of its two keys plus an eighth of the first
  // tangent minus the second. For the first span that is 5 + (5 - 20) / 8 = 3.125, for the middle
  // one 25 + (20 - 0) / 8 = 27.5, and for the last 25 + (0 + 15) / 8 = 26.875.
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
  // Two keys at the same time make a span of 0 frames. The later key must win with fraction 0, so
  // that nothing is divided by that span.
  MovieTrack same = TrackWithKeys({{5, 1.0f}, {5, 2.0f}});
  EXPECT_FLOAT_EQ(PositionAt(same, 5), 2.0f);
  EXPECT_FLOAT_EQ(same.fraction, 0.0f);
  MovieTrack none = TrackWithKeys({});
  none.position = {3, 3, 3};
  EXPECT_FLOAT_EQ(PositionAt(none, 5), 3.0f);  // untouched
  // Times far apart do not overflow the fraction.
  MovieTrack wide = TrackWithKeys({{-2000000000, 0.0f}, {2000000000, 1.0f}});
  // The span is 4000000000 frames, more than a 32-bit int can hold. Frame 0 lies 2000000000 into
  // it, hence 0.5.
  MovieKeySearchTrack(wide, 0);
  EXPECT_NEAR(wide.fraction, 0.5f, 1e-6f);
}

// Playback on an engine without a window.
class MoviePlayback : public testing::Test {
 protected:
  // No shell runs here to choose the folders, so they are set by hand before a movie is loaded by
  // its bare name.
  void SetUp() override {
    engine.folders.DataDir = dir.path();
    engine.folders.currentDir = dir.path();
  }
  // Loads a movie and sets the registers the shell sets for every movie it opens.
  void Play(const Json& doc, bool loop = true) {
    // The file name is the same each time, so a second Play in one test overwrites the first movie
    // and loads the new one over it.
    dir.Write("Movie.QZV", BuildQzv(doc));
    MovieLoad(engine, "Movie.QZV");
    engine.play.movieMode = 8;
    engine.play.movieState = kMoviePlaying;
    engine.play.movieLoop = loop ? 1 : 0;
  }
  ScratchDir dir;
  Engine engine;
};

// The end frame follows the limited length, not the written one: version 2004050 cuts 500 to 180.
TEST_F(MoviePlayback, LoadStartsAtFrameZeroWithTheLengthAsEnd) {
  Play({{"version", 2004050}, {"length", 500}});
  EXPECT_TRUE(engine.movie.loaded);
  EXPECT_EQ(engine.movie.endFrame, 180);
  EXPECT_EQ(engine.movie.loopStart, 0);
  EXPECT_EQ(engine.play.movieFrame, 0);
  EXPECT_EQ(engine.play.movieState, kMoviePlaying);
}

TEST_F(MoviePlayback, LoopingMovieWrapsToTheLoopStart) {
  Play({{"length", 180}});
  std::vector<int32_t> frames;
  // The counter is noted before each step, so frames[n] is its value after n steps. The 180th step
  // takes it from 179 to the end frame 180, which is never seen because the same step wraps it to
  // 0.
  for (int step = 0; step < 182; ++step) {
    frames.push_back(engine.play.movieFrame);
    MovieStep(engine);
  }
  for (int32_t f = 0; f < 180; ++f) EXPECT_EQ(frames[static_cast<size_t>(f)], f);
  EXPECT_EQ(frames[180], 0);
  EXPECT_EQ(frames[181], 1);
  EXPECT_EQ(engine.play.movieState, kMoviePlaying);
  EXPECT_TRUE(engine.movie.loaded);
}

// The length 0 is raised to 1, so each step moves the counter from 0 to the end frame 1 and wraps
// it back to 0.
TEST_F(MoviePlayback, ShortOldMovieOfLengthZeroPlaysOneFrame) {
  Play({{"version", 2006000}, {"length", 0}});
  MovieStep(engine);
  EXPECT_EQ(engine.play.movieFrame, 0);
  MovieStep(engine);
  EXPECT_EQ(engine.play.movieFrame, 0);
}

TEST_F(MoviePlayback, MovieWithoutLoopEndsAndRemovesItsTracks) {
  Play({{"length", 30},
        {"tracks",
         {{{"kind", 5}, {"keys", {CameraKey(0, {0, 0, -10}, {0, 0, 0})}}},
          {{"kind", 9}, {"keys", {{{"time", 0}, {"value", 1}}}}}}},
        {"captions", {"hello"}}},
       false);
  ASSERT_EQ(engine.movie.tracks.size(), 2u);
  // The id is copied now because the track that holds it is gone once the movie ends, and the
  // object is looked up again after that.
  const int32_t object = engine.movie.tracks[0]->objectId;
  ASSERT_NE(ObjectGet(engine, object), nullptr);
  EXPECT_EQ(ObjectGet(engine, object)->movieTrack, 1);
  EXPECT_EQ(ObjectGet(engine, object)->modelId, -1);
  // Frame 29 is the last of 30. After 29 steps it is due but not yet applied, so the movie still
  // plays; the 30th step applies it, reaches 30 and ends the movie.
  for (int step = 0; step < 29; ++step) MovieStep(engine);
  EXPECT_EQ(engine.play.movieFrame, 29);
  EXPECT_EQ(engine.play.movieState, kMoviePlaying);
  MovieStep(engine);
  EXPECT_EQ(engine.play.movieState, kMovieEnded);
  EXPECT_FALSE(engine.movie.loaded);
  EXPECT_TRUE(engine.movie.tracks.empty());
  EXPECT_EQ(ObjectGet(engine, object)->inUse, 0);
  EXPECT_TRUE(MovieCaptionTexts(engine).empty());
  // Further steps do nothing; removing again keeps the ended state.
  MovieStep(engine);
  // The counter stays on the end frame 30 and is not set back, which shows that the step after the
  // end returned without advancing.
  EXPECT_EQ(engine.play.movieFrame, 30);
  MovieTracksRemove(engine);
  EXPECT_EQ(engine.play.movieState, kMovieEnded);
}

TEST_F(MoviePlayback, CameraTrackMovesTheEye) {
  Play({{"length", 120},
        {"tracks", {{{"kind", 5}, {"keys", {CameraKey(0, {0, 0, -10}, {0, 0, 0}), CameraKey(60, {0, 10, -50}, {4, 0, 0})}}}}}});
  // The first step uses key 0 at fraction 0.
  MovieStep(engine);
  EXPECT_FLOAT_EQ(engine.scene.cameraEye.z, -10.0f);
  while (engine.play.movieFrame < 30) MovieStep(engine);
  MovieStep(engine);  // applies frame 30
  // Frame 30 is halfway between the keys at 0 and 60, and with two keys the halfway point is the
  // plain mean: z = (-10 - 50) / 2 = -30, y = 5 and target x = 2.
  EXPECT_FLOAT_EQ(engine.scene.cameraEye.z, -30.0f);
  EXPECT_FLOAT_EQ(engine.scene.cameraEye.y, 5.0f);
  EXPECT_FLOAT_EQ(engine.scene.cameraTarget.x, 2.0f);
  while (engine.play.movieFrame < 100) MovieStep(engine);
  // The last frame applied is 99, well past the key at 60, so the eye rests on that key.
  EXPECT_FLOAT_EQ(engine.scene.cameraEye.z, -50.0f);
  EXPECT_FLOAT_EQ(engine.scene.cameraTarget.x, 4.0f);
}

// A damaged movie whose key times sit at the ends of the int range: key search and evaluation
// compute in 64 bits, so the run (under the sanitizers too) stays defined and finite.
TEST_F(MoviePlayback, KeyTimesAtTheEndsOfTheIntRangeStayFinite) {
  struct Case { int32_t first, second, third; };
  // The cases cover the widest span, two keys at the same time and times that are out of order.
  // INT32_MAX - INT32_MIN is 4294967295, which would overflow if it were computed in 32 bits.
  const Case cases[] = {{INT32_MIN, 0, INT32_MAX}, {INT32_MIN, INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MIN, 5}};
  for (const Case& c : cases) {
    Play({{"length", 120},
          {"tracks", {{{"kind", 5}, {"keys", {CameraKey(c.first, {0, 0, -10}, {0, 0, 0}), CameraKey(c.second, {0, 10, -50}, {4, 0, 0}),
                                             CameraKey(c.third, {1, 1, -5}, {0, 0, 0})}}}}}});
    // With a length of 120, 130 steps also cross the wrap back to frame 0.
    for (int step = 0; step < 130; ++step) {
      MovieStep(engine);
      ASSERT_TRUE(std::isfinite(engine.scene.cameraEye.z)) << c.first << " " << c.second << " at " << step;
      ASSERT_TRUE(std::isfinite(engine.scene.cameraTarget.x));
    }
  }
  // The frame itself may also sit at either end of the range. Wherever it lies, the fraction must
  // stay between 0 and 1, or the curve would run beyond its keys.
  for (const int32_t frame : {INT32_MIN, -1, 0, 17, INT32_MAX}) {
    MovieTrack track = TrackWithKeys({{INT32_MIN, 1.0f}, {0, 2.0f}, {INT32_MAX, 3.0f}});
    const float x = PositionAt(track, frame);
    EXPECT_TRUE(std::isfinite(x)) << frame;
    EXPECT_GE(track.fraction, 0.0f) << frame;
    EXPECT_LE(track.fraction, 1.0f) << frame;
  }
}

// A key's value is an index into the caption list, whose entry 0 is empty, so 3 picks "three" and
// 1 picks "one". The value 99 lies past the list and yields no text.
TEST_F(MoviePlayback, CaptionFollowsTheCurrentKey) {
  Play({{"length", 100},
        {"tracks", {{{"kind", 9}, {"keys", {{{"time", 0}, {"value", 3}}, {{"time", 50}, {"value", 1}}, {{"time", 70}, {"value", 99}}}}}}},
        {"captions", {"one", "two", "three"}}});
  // Before any step the first key is current.
  EXPECT_EQ(MovieCaptionTexts(engine), std::vector<std::string>{"three"});
  while (engine.play.movieFrame < 50) MovieStep(engine);
  // No extra step is needed here, unlike in the camera test: the caption already matches the key
  // at frame 50 when the counter reads 50, before that frame has been applied.
  EXPECT_EQ(MovieCaptionTexts(engine), std::vector<std::string>{"one"});
  // An entry outside the list shows nothing.
  while (engine.play.movieFrame < 70) MovieStep(engine);
  EXPECT_TRUE(MovieCaptionTexts(engine).empty());
}

TEST_F(MoviePlayback, StateDumpDescribesTheMovie) {
  Play({{"length", 90},
        {"tracks", {{{"kind", 5}, {"name", "cam"}, {"keys", {CameraKey(0, {0, 0, -10}, {0, 0, 0})}}}}},
        {"musicFlag", 1},
        {"musicFile", "song.mid"},
        {"sounds", {{{"name", "a"}, {"file", "a.wav"}}}},
        {"captions", {"hi"}}});
  // One step is needed for the track's position to be evaluated from its key before the dump reads
  // it.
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
  // The two lists differ in the dump: the sounds leave out their empty entry 0, while the captions
  // show it as "".
  EXPECT_EQ(m["soundFiles"], Json::array({"a.wav"}));
  EXPECT_EQ(m["captions"], Json::array({"", "hi"}));
  ASSERT_EQ(m["tracks"].size(), 1u);
  const Json& t = m["tracks"][0];
  EXPECT_EQ(t["name"], "cam");
  EXPECT_EQ(t["kind"], 5);
  EXPECT_EQ(t["keyCount"], 1);
  EXPECT_EQ(t["position"], Json::array({0.0, 0.0, -10.0}));
  // These fields are checked for presence alone, so a renamed or dropped field fails here while
  // its value is left open.
  for (const char* field : {"index", "folder", "file", "current", "next", "fraction", "objectId", "modelSlot",
                            "resourceId", "target", "rotation", "scale", "colour"})
    EXPECT_TRUE(t.contains(field)) << field;
}

// Picture tracks own image slot = index; a track past the 1023 slots loads nothing. More
// tracks than scene objects leave the later tracks without an object.
TEST_F(MoviePlayback, PictureTracksPastTheSlotTableAreIgnored) {
  dir.Write("p.png", test::BuildPicture({{"format", "PNG"}, {"width", 4}, {"height", 4}, {"fill", {1, 2, 3, 255}}}));
  Json tracks = Json::array();
  // Picture tracks sit at index 5, inside the slot table, and at 1023, one past its last slot
  // 1022. The tracks between them name no file and are there to push the indexes up.
  for (int i = 0; i < 1024; ++i) {
    const bool picture = i == 5 || i == 1023;
    tracks.push_back({{"kind", picture ? 0 : 7}, {"keys", {FullKey(0, 1, 2)}}, {"file", picture ? "p.png" : ""}});
  }
  Play({{"tracks", tracks}});
  ASSERT_EQ(engine.movie.tracks.size(), 1024u);
  EXPECT_EQ(engine.imageSlots[5], engine.movie.tracks[5]->resourceId);
  EXPECT_EQ(engine.movie.tracks[1023]->resourceId, -1);
  // Each track takes one object in order until the 256 objects run out: track 255 gets the last
  // id, 255, and track 256 gets -1.
  EXPECT_EQ(engine.movie.tracks[255]->objectId, 255);
  EXPECT_EQ(engine.movie.tracks[256]->objectId, -1);
  // Stepping and drawing must cope with tracks whose object id is -1 and with a picture track that
  // has no resource.
  for (int step = 0; step < 3; ++step) MovieStep(engine);
  MoviePicturesDraw(engine, engine.render);
  MovieTracksRemove(engine);
  EXPECT_EQ(ObjectGet(engine, 255)->inUse, 0);
}

// A flat-object track moves flat object 0 and holds its frame at 0; without the object it
// does nothing.
TEST_F(MoviePlayback, FlatTrackDrivesFlatObjectZero) {
  const Json movie = {{"tracks", {{{"kind", 1}, {"keys", {FullKey(0, 0, 0), FullKey(60, 100, 50)}}}}}};
  Play(movie);
  MovieStep(engine);  // no flat object yet
  // A file that cannot be read still leaves a default object 0.
  Obj2_Load(engine, dir.path(), "Missing.QZA");
  FlatObject* flat = FlatObjectGet(engine, 0);
  ASSERT_NE(flat, nullptr);
  // The movie is loaded again so that the counter starts at 0, now with a flat object for the
  // track to find.
  Play(movie);
  // A value other than 0 is put in first, so the later check for 0 proves that the step wrote the
  // field.
  flat->frame = 17;
  while (engine.play.movieFrame < 30) MovieStep(engine);
  MovieStep(engine);  // applies frame 30
  EXPECT_FLOAT_EQ(flat->position.x, 50.0f);
  EXPECT_FLOAT_EQ(flat->position.y, 25.0f);
  EXPECT_EQ(flat->frame, 0);
  // With the object inactive the next step must leave it alone. Frame 31 would otherwise move x
  // beyond the 50 reached at frame 30.
  flat->active = 0;
  MovieStep(engine);
  EXPECT_FLOAT_EQ(flat->position.x, 50.0f);
}

TEST_F(MoviePlayback, TrackObjectsAreMovieObjectsAndGoWithTheMovie) {
  // This object is made before the movie and does not belong to it, so it has to keep its
  // movieTrack of 0 and outlive both movies.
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
  // The count is 3 from this object and the first movie's two tracks. The new track takes one of
  // the freed places; had the old objects not been freed first, the count would be 4.
  EXPECT_EQ(ObjectCount(engine), 3);
  EXPECT_EQ(ObjectGet(engine, other)->inUse, 1);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A bone model of one quad and one bone with a 40-frame and a 25-frame motion.
Json BoneModelDoc() {
  // The motions of 40 and 25 frames differ in length, so a table built from the wrong motion shows
  // up. The bone's keys hold one list per motion, both empty, because the tests look at frame
  // counters and not at poses.
  auto p = [](float x, float y) { return Json::array({x, y}); };
  Json d;
  d["format"] = "QZB";
  d["version"] = 2004020;
  d["positions"] = {p(0, 0), p(10, 0), p(10, 10), p(0, 10)};
  d["colours"] = Json::array({Json::array({255, 255, 255, 255})});
  d["uvs"] = {p(0, 0), p(1, 0), p(1, 1), p(0, 1)};
  d["skin"] = {Json::array({0, 0, 1.0}), Json::array({0, 0, 1.0}), Json::array({0, 0, 1.0}), Json::array({0, 0, 1.0})};
  d["faces"] = {{{"enabled", 1}, {"corners", {Json::array({0, 0, 0}), Json::array({1, 0, 1}), Json::array({2, 0, 2}), Json::array({3, 0, 3})}}, {"group", 0}}};
  d["textures"] = {{{"used", 0}}};
  d["groups"] = {{{"name", "g"}, {"texture", 0}, {"colour", Json::array({255, 255, 255, 255})}, {"drawMode", 4}}};
  d["motions"] = {{{"used", 1}, {"name", "a"}, {"frames", 40}}, {{"used", 1}, {"name", "b"}, {"frames", 25}}};
  d["bones"] = {{{"name", "root"}, {"parent", 0}, {"position", p(0, 0)}, {"angle", 0}, {"scale", p(1, 1)},
                 {"keys", {Json::array(), Json::array()}}}};
  return d;
}

// This fixture sets up the folders only, so tests that step the movie set the mode and loop
// registers themselves after MovieLoad.
class MovieMotions : public testing::Test {
 protected:
  void SetUp() override {
    engine.folders.DataDir = dir.path();
    engine.folders.currentDir = dir.path();
  }
  ScratchDir dir;
  Engine engine;
};

// Motion keys 0 at frame 0 and 1 at frame 100: motion 0 (40 frames) loops from 0, motion 1
// (25 frames) restarts at frame 100.
TEST_F(MovieMotions, BoneModelTrackFollowsItsMotionTable) {
  std::vector<uint8_t> model;
  std::string error;
  ASSERT_TRUE(QzbBuild(BoneModelDoc(), model, error)) << error;
  dir.Write("parts/b.QZB", model);
  Json first = FullKey(0, 100, 200, 0, 0);
  first["rotation"] = {0, 0, 30};
  first["scale"] = {2, 3, 1};
  // The second key repeats the pose of the first and changes just the time and the motion. The
  // pose is thus constant between them, and frame 45 can be compared with the key's own numbers.
  Json second = first;
  second["time"] = 100;
  second["value"] = 1;
  dir.Write("Movie.QZV", BuildQzv({{"length", 200},
                                   {"tracks", {{{"kind", 2}, {"keys", {first, second}}, {"folder", "parts"}, {"file", "b.QZB"}}}}}));
  MovieLoad(engine, "Movie.QZV");
  engine.play.movieMode = 8;
  engine.play.movieLoop = 1;
  ASSERT_NE(BoneModelGet(engine, 0), nullptr);
  const MovieTrack& track = *engine.movie.tracks[0];
  // The table is filled while loading and has one entry per movie frame, so its size is the movie
  // length, 200.
  ASSERT_EQ(track.motionFrames.size(), 200u);
  for (int32_t f = 0; f < 100; ++f) EXPECT_EQ(track.motionFrames[static_cast<size_t>(f)], f % 40) << f;
  for (int32_t f = 100; f < 200; ++f) EXPECT_EQ(track.motionFrames[static_cast<size_t>(f)], (f - 100) % 25) << f;
  while (engine.play.movieFrame < 45) MovieStep(engine);
  MovieStep(engine);  // applies frame 45
  const BoneModel* bone = BoneModelGet(engine, 0);
  // Motion 0 has 40 frames, so movie frame 45 shows motion frame 45 - 40 = 5.
  EXPECT_EQ(bone->frame, 5);
  EXPECT_FLOAT_EQ(bone->positionX, 100.0f);
  EXPECT_FLOAT_EQ(bone->positionY, 200.0f);
  EXPECT_FLOAT_EQ(bone->angle, 30.0f);
  EXPECT_FLOAT_EQ(bone->scaleX, 2.0f);
  EXPECT_FLOAT_EQ(bone->scaleY, 3.0f);
}

// The wrap compares the counter with the motion's frame count: a motion of 0 frames (or a
// negative count) holds the counter at 0; a key naming no motion of the model never wraps.
TEST_F(MovieMotions, ZeroFrameMotionsHoldTheCounterAtZero) {
  // The flag wraps tells whether the counter is expected to stay at 0 from frame 100 on. Motion 7
  // does not exist in a model with two motions, so there the counter runs on from 0 to 99.
  struct Case { int32_t secondFrames; int32_t secondMotion; bool wraps; };
  const Case cases[] = {{0, 1, true}, {-5, 1, true}, {25, 7, false}};
  for (const Case& c : cases) {
    Json doc = BoneModelDoc();
    doc["motions"][1]["frames"] = c.secondFrames;
    std::vector<uint8_t> model;
    std::string error;
    ASSERT_TRUE(QzbBuild(doc, model, error)) << error;
    dir.Write("parts/b.QZB", model);
    Json first = FullKey(0, 100, 200, 0, 0);
    Json second = first;
    second["time"] = 100;
    second["value"] = c.secondMotion;
    dir.Write("Movie.QZV", BuildQzv({{"length", 200},
                                     {"tracks", {{{"kind", 2}, {"keys", {first, second}}, {"folder", "parts"}, {"file", "b.QZB"}}}}}));
    // A new engine for each case keeps the models and tracks of the previous case out of the
    // result; it needs the folders copied over to find the files.
    Engine fresh;
    fresh.folders = engine.folders;
    MovieLoad(fresh, "Movie.QZV");
    ASSERT_EQ(fresh.movie.tracks.size(), 1u) << c.secondFrames;
    const MovieTrack& track = *fresh.movie.tracks[0];
    ASSERT_EQ(track.motionFrames.size(), 200u);
    for (int32_t f = 0; f < 100; ++f) EXPECT_EQ(track.motionFrames[static_cast<size_t>(f)], f % 40) << f;
    for (int32_t f = 100; f < 200; ++f)
      EXPECT_EQ(track.motionFrames[static_cast<size_t>(f)], c.wraps ? 0 : f - 100) << c.secondFrames << " at " << f;
    MovieTracksRemove(fresh);
    BoneModelsDestroyAll(fresh);
  }
}

TEST_F(MovieMotions, BoneModelTracksFrom32OnAreIgnored) {
  std::vector<uint8_t> model;
  std::string error;
  ASSERT_TRUE(QzbBuild(BoneModelDoc(), model, error)) << error;
  dir.Write("b.QZB", model);
  Json tracks = Json::array();
  // Tracks 0 to 31 are of kind 3, which fills no bone model slot even though a file is named. The
  // one bone model track has index 32, just past the last slot 31, so all 32 slots must stay
  // empty.
  for (int i = 0; i < 33; ++i) tracks.push_back({{"kind", i < 32 ? 3 : 2}, {"keys", {FullKey(0, 1, 2)}}, {"file", "b.QZB"}});
  dir.Write("Movie.QZV", BuildQzv({{"tracks", tracks}}));
  MovieLoad(engine, "Movie.QZV");
  for (int32_t slot = 0; slot < 32; ++slot) EXPECT_EQ(BoneModelGet(engine, slot), nullptr) << slot;
  EXPECT_TRUE(engine.movie.tracks[32]->motionFrames.empty());
  // The ignored track has neither a model nor a motion table, and a step must get past it.
  MovieStep(engine);
}

// A character of one triangle with a 40-frame motion and a 20-frame motion.
Json PackageDoc() {
  // The 40 and 20 frames of the two motions make their loops distinguishable, and as in the bone
  // model the root's keys hold one empty list per motion.
  auto v = [](std::initializer_list<float> values) { return Json(values); };
  Json d;
  d["format"] = "QZP";
  d["version"] = 2020000;
  d["positions"] = {v({0, 0, 0}), v({1, 0, 0}), v({0, 1, 0})};
  d["normals"] = Json::array({v({0, 0, 1})});
  d["colours"] = Json::array({v({255, 255, 255, 255})});
  d["uvs"] = Json::array({v({0, 0})});
  d["skin"] = {v({0, 0, 1, 0}), v({0, 0, 1, 0}), v({0, 0, 1, 0})};
  d["faces"] = {{{"corners", {v({0, 0, 0, 0}), v({1, 0, 0, 0}), v({2, 0, 0, 0})}}, {"material", 0}}};
  d["textures"] = {{{"used", 0}}};
  d["materials"] = {{{"name", "m"}, {"texture", 0}, {"colour", v({255, 255, 255, 255})}}};
  d["motions"] = {{{"name", "a"}, {"frames", 40}, {"loop", 1}, {"next", -1}, {"tracks", {Json::array()}}},
                  {{"name", "b"}, {"frames", 20}, {"loop", 1}, {"next", -1}, {"tracks", {Json::array()}}}};
  d["bones"] = {{{"name", "root"}, {"parent", 0}, {"position", v({0, 0, 0})}, {"rotation", v({0, 0, 0, 1})},
                 {"scale", v({1, 1, 1})}, {"keys", {Json::array(), Json::array()}}}};
  return d;
}

// Motion 0 of 40 frames held from frame 0, then motion 1 from frame 100 restarting at 0.
TEST_F(MovieMotions, CharacterTrackDrivesItsModelAndObject) {
  std::vector<uint8_t> package;
  std::string error;
  ASSERT_TRUE(QzpBuild(PackageDoc(), package, error)) << error;
  dir.Write("chara/c.QZP", package);
  Json first = FullKey(0, 1, 2, 3, 0);
  first["rotation"] = {90, 10, 5};
  // The second key keeps the place and rotation of the first but selects motion 1 and has show set
  // to 0, so the change at frame 100 touches the motion and the visibility alone.
  Json hidden = FullKey(100, 1, 2, 3, 1, 0);
  hidden["rotation"] = first["rotation"];
  dir.Write("Movie.QZV", BuildQzv({{"length", 160},
                                   {"tracks", {{{"kind", 4}, {"keys", {first, hidden}}, {"folder", "chara"},
                                                {"file", "c.QZP"}, {"extraInt", 2}}}}}));
  MovieLoad(engine, "Movie.QZV");
  engine.play.movieMode = 8;
  engine.play.movieLoop = 1;
  const MovieTrack& track = *engine.movie.tracks[0];
  ASSERT_GE(track.modelSlot, 0);
  // The pointer is read again after later steps to see the shown flag change, so it is used while
  // the model is still loaded and not after the tracks are removed.
  const Model3* model = Model3Get(engine, track.modelSlot);
  ASSERT_NE(model, nullptr);
  // The 2 comes from the track's extraInt, which for a character track sets the model's shadow
  // kind.
  EXPECT_EQ(model->shadowKind, 2);
  EXPECT_EQ(ObjectGet(engine, track.objectId)->modelId, track.modelSlot);
  ASSERT_EQ(track.motionFrames.size(), 160u);
  for (int32_t f = 0; f < 100; ++f) EXPECT_EQ(track.motionFrames[static_cast<size_t>(f)], f % 40) << f;
  for (int32_t f = 100; f < 160; ++f) EXPECT_EQ(track.motionFrames[static_cast<size_t>(f)], (f - 100) % 20) << f;

  while (engine.play.movieFrame < 50) MovieStep(engine);
  MovieStep(engine);  // applies frame 50
  // Movie frame 50 lies in the second round of the 40-frame motion, so the model stands at 50 - 40
  // = 10.
  EXPECT_EQ(Model3Frame(engine, track.modelSlot), 10);
  EXPECT_EQ(Model3Motion(engine, track.modelSlot), 0);
  EXPECT_EQ(model->shown, 1);
  const CharaObject* object = ObjectGet(engine, track.objectId);
  EXPECT_FLOAT_EQ(object->position.z, 3.0f);
  // The three rotation numbers 90, 10 and 5 go to heading, pitch and bank in that order.
  EXPECT_FLOAT_EQ(object->heading, 90.0f);
  EXPECT_FLOAT_EQ(object->pitch, 10.0f);
  EXPECT_FLOAT_EQ(object->bank, 5.0f);
  while (engine.play.movieFrame < 105) MovieStep(engine);
  MovieStep(engine);  // applies frame 105: motion 1, hidden
  EXPECT_EQ(Model3Motion(engine, track.modelSlot), 1);
  // Motion 1 starts over at its key, so the frame is 105 - 100 = 5, not 105 % 20 counted from the
  // start of the movie, which would also be 5; the table check above tells the two apart from
  // motion 0.
  EXPECT_EQ(Model3Frame(engine, track.modelSlot), 5);
  EXPECT_EQ(model->shown, 0);

  // The slot and id are copied because track refers into the movie's track list, which the removal
  // below empties.
  const int32_t slot = track.modelSlot;
  const ObjectId id = track.objectId;
  MovieTracksRemove(engine);
  EXPECT_EQ(ObjectGet(engine, id)->inUse, 0);
  EXPECT_FALSE(Model3IsActive(engine, slot));
}

}  // namespace
}  // namespace qz
