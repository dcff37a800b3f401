// Key search, evaluation, the step clock, part matrices and the object list.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/state_dump.h"
#include "core/engine.h"
#include "flat/flat.h"

namespace qz {
namespace {

FlatKey Key(int32_t frame, float x, float angle = 0.0f, int32_t alpha = 255) {
  FlatKey k;
  k.frame = frame;
  k.x = x;
  k.angle = angle;
  k.a = alpha;
  return k;
}

FlatKeyList Keys(std::initializer_list<FlatKey> keys) {
  FlatKeyList list;
  list.count = static_cast<int32_t>(keys.size());
  int32_t i = 0;
  for (const FlatKey& k : keys) list.keys[i++] = k;
  return list;
}

struct SearchCase {
  int32_t frame;
  int32_t wantKey;
  float wantFraction;
};

TEST(FlatKeySearch, TwoKeysInSixtyFramesWrapBackTowardsTheFirst) {
  const FlatKeyList keys = Keys({Key(0, 0.0f), Key(30, 100.0f)});
  const SearchCase kCases[] = {{0, 0, 0.0f},   {15, 0, 0.5f},  {29, 0, 29.0f / 30.0f}, {30, 1, 0.0f},
                               {45, 1, 0.5f},  {59, 1, 29.0f / 30.0f}};
  for (const SearchCase& c : kCases) {
    int32_t key = -1;
    float fraction = -1;
    FlatKeySearch(keys, 60, c.frame, key, fraction);
    EXPECT_EQ(key, c.wantKey) << c.frame;
    EXPECT_FLOAT_EQ(fraction, c.wantFraction) << c.frame;
  }
  // From frame 30 the part moves from key 1 back towards key 0, reaching it at frame 60 = 0.
  int32_t key;
  float fraction;
  FlatKeySearch(keys, 60, 45, key, fraction);
  EXPECT_NEAR(FlatKeysEvaluate(keys, key, fraction).x, 50.0f, 1e-4f);
  FlatKeySearch(keys, 60, 59, key, fraction);
  const float nearEnd = FlatKeysEvaluate(keys, key, fraction).x;
  EXPECT_LT(nearEnd, 5.0f);
  EXPECT_GT(nearEnd, 0.0f);
  FlatKeySearch(keys, 60, 30, key, fraction);
  EXPECT_FLOAT_EQ(FlatKeysEvaluate(keys, key, fraction).x, 100.0f);
}

TEST(FlatKeySearch, FramesBeforeTheFirstKeyLieInTheWrapSpan) {
  // Keys at 10 and 40 of 60 frames: the span from 40 wraps over 60 to 10 (30 frames).
  const FlatKeyList keys = Keys({Key(10, 0.0f), Key(40, 1.0f)});
  const SearchCase kCases[] = {{5, 1, 25.0f / 30.0f}, {0, 1, 20.0f / 30.0f}, {50, 1, 10.0f / 30.0f}, {25, 0, 0.5f}};
  for (const SearchCase& c : kCases) {
    int32_t key;
    float fraction;
    FlatKeySearch(keys, 60, c.frame, key, fraction);
    EXPECT_EQ(key, c.wantKey) << c.frame;
    EXPECT_FLOAT_EQ(fraction, c.wantFraction) << c.frame;
  }
}

TEST(FlatKeySearch, DegenerateSpansGiveNoFraction) {
  int32_t key;
  float fraction;
  // The last key at the motion's end and the first at 0: the wrap span is empty.
  FlatKeySearch(Keys({Key(0, 0), Key(60, 1)}), 60, 60, key, fraction);
  EXPECT_EQ(key, 1);
  EXPECT_EQ(fraction, 0.0f);
  // Two keys on one frame.
  FlatKeySearch(Keys({Key(0, 0), Key(0, 1), Key(30, 2)}), 60, 0, key, fraction);
  EXPECT_EQ(key, 1);
  EXPECT_FLOAT_EQ(fraction, 0.0f);
  // Hostile frame numbers neither overflow nor trap.
  FlatKeySearch(Keys({Key(INT32_MIN, 0), Key(INT32_MAX, 1)}), INT32_MAX, 5, key, fraction);
  EXPECT_TRUE(std::isfinite(fraction));
  // One key or none: key 0, no fraction.
  FlatKeySearch(Keys({Key(20, 5)}), 60, 40, key, fraction);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(fraction, 0.0f);
}

TEST(FlatKeysEvaluate, OneKeyNeverMovesAndNoKeyHidesThePart) {
  const FlatKeyList one = Keys({Key(12, 7.0f, 33.0f)});
  for (int32_t frame : {0, 12, 30, 59}) {
    int32_t key;
    float fraction;
    FlatKeySearch(one, 60, frame, key, fraction);
    const FlatPartValues v = FlatKeysEvaluate(one, key, fraction);
    EXPECT_EQ(v.x, 7.0f);
    EXPECT_EQ(v.angle, 33.0f);
    EXPECT_EQ(v.visible, 1);
  }
  FlatKeyList none;
  none.count = 0;
  const FlatPartValues v = FlatKeysEvaluate(none, 0, 0.3f);
  EXPECT_EQ(v.visible, 0);
  EXPECT_EQ(v.sx, 1.0f);
  EXPECT_EQ(v.texture, 0);
  EXPECT_EQ(v.a, 255);
}

TEST(FlatKeysEvaluate, ColoursOvershootingTheSplineClampTo255AndTruncate) {
  // Keys 250, 255, 255: between the two 255 keys the curve rises above 255 and comes back.
  const FlatKeyList keys = Keys({Key(0, 0, 0, 250), Key(10, 0, 0, 255), Key(20, 0, 0, 255)});
  bool sawClamp = false;
  for (int step = 0; step <= 20; ++step) {
    const float t = step / 20.0f;
    const float raw = CatmullRom(250.0f, 255.0f, 255.0f, 250.0f, t);
    const FlatPartValues v = FlatKeysEvaluate(keys, 1, t);
    if (raw > 255.0f) sawClamp = true;
    EXPECT_EQ(v.a, raw > 255.0f ? 255 : static_cast<int32_t>(raw)) << t;
  }
  EXPECT_TRUE(sawClamp);
  // Between 250 and 255 the value is truncated, not rounded.
  const float raw = CatmullRom(255.0f, 250.0f, 255.0f, 255.0f, 0.5f);
  EXPECT_EQ(FlatKeysEvaluate(keys, 0, 0.5f).a, static_cast<int32_t>(raw));
  // Below 0 clamps to 0 as well.
  const FlatKeyList low = Keys({Key(0, 0, 0, 5), Key(10, 0, 0, 0), Key(20, 0, 0, 0)});
  EXPECT_LT(CatmullRom(5.0f, 0.0f, 0.0f, 5.0f, 0.3f), 0.0f);
  EXPECT_EQ(FlatKeysEvaluate(low, 1, 0.3f).a, 0);
}

TEST(FlatKeysEvaluate, NeighboursWrapAroundTheKeyList) {
  const FlatKeyList keys = Keys({Key(0, 0.0f), Key(10, 10.0f), Key(20, 40.0f)});
  // At key 2 the neighbours are key 1, key 0 and key 1.
  EXPECT_FLOAT_EQ(FlatKeysEvaluate(keys, 2, 0.25f).x, CatmullRom(10.0f, 40.0f, 0.0f, 10.0f, 0.25f));
  EXPECT_FLOAT_EQ(FlatKeysEvaluate(keys, 0, 0.5f).x, CatmullRom(40.0f, 0.0f, 10.0f, 40.0f, 0.5f));
  // A current key beyond the list is held to it.
  EXPECT_FLOAT_EQ(FlatKeysEvaluate(keys, 9, 0.0f).x, 40.0f);
}

TEST(FlatObjects, AdvanceLoopsOneFramePerStepOverTheMotion) {
  Engine engine;
  const int32_t id = Obj2_Create(engine);
  FlatObject* o = FlatObjectGet(engine, id);
  o->motions[0].frameCount = 3;
  std::vector<int32_t> frames;
  for (int i = 0; i < 7; ++i) {
    FlatObjectsAdvance(engine);
    frames.push_back(o->frame);
  }
  EXPECT_EQ(frames, (std::vector<int32_t>{1, 2, 0, 1, 2, 0, 1}));
  o->active = 0;
  FlatObjectsAdvance(engine);
  EXPECT_EQ(o->frame, 1);
  // A motion number beyond the list stands at frame 0 and shows nothing.
  o->active = 1;
  o->currentMotion = 250;
  FlatObjectsAdvance(engine);
  FlatObjectsUpdate(engine);
  EXPECT_EQ(o->frame, 0);
  EXPECT_EQ(o->parts[1].current.visible, 0);
}

TEST(FlatObjects, CreateReusesInactiveEntriesAndRemovalShiftsIds) {
  Engine engine;
  EXPECT_EQ(Obj2_Create(engine), 0);
  EXPECT_EQ(Obj2_Create(engine), 1);
  EXPECT_EQ(Obj2_Create(engine), 2);
  FlatObjectGet(engine, 1)->active = 0;
  FlatObjectGet(engine, 1)->frame = 9;
  EXPECT_EQ(Obj2_Create(engine), 1);
  EXPECT_EQ(FlatObjectGet(engine, 1)->active, 1);  // starts over
  EXPECT_EQ(FlatObjectGet(engine, 1)->frame, 0);
  FlatObjectGet(engine, 2)->position = {5, 6};
  FlatRuntimeGet(engine, 0)->removeMark = true;
  FlatObjectsRemoveMarked(engine);
  ASSERT_EQ(FlatObjectCount(engine), 2);
  EXPECT_EQ(FlatObjectGet(engine, 1)->position.x, 5.0f);
  FlatObjectsDestroyAll(engine);
  EXPECT_EQ(FlatObjectCount(engine), 0);
}

// An object with one loaded 20 x 10 texture (pivot (5, 5)) whose parts show it.
std::unique_ptr<FlatObject> PoseObject(FlatObjectRuntime& runtime) {
  auto o = std::make_unique<FlatObject>();
  o->textureCount = 1;
  o->pivots[0] = 5;
  o->pivots[32] = 5;
  runtime.textures[0].loaded = true;
  runtime.textures[0].width = 20;
  runtime.textures[0].height = 10;
  o->position = {100, 200};
  return o;
}

void SetPart(FlatObject& o, int32_t p, float x, float y, float angle, float sx = 1, float sy = 1) {
  FlatPartValues& v = o.parts[p].current;
  v = FlatPartValues{};
  v.visible = 1;
  v.x = x;
  v.y = y;
  v.angle = angle;
  v.sx = sx;
  v.sy = sy;
}

void ExpectCorners(const FlatObjectRuntime& r, int32_t p, std::array<FlatCorner, 4> want) {
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(r.corners[p][c].x, want[c].x) << "part " << p << " corner " << c;
    EXPECT_EQ(r.corners[p][c].y, want[c].y) << "part " << p << " corner " << c;
  }
}

TEST(FlatObjectPose, CornersFollowScaleRotationTranslationAndTheParentChain) {
  auto runtime = std::make_unique<FlatObjectRuntime>();
  auto o = PoseObject(*runtime);
  o->partCount = 3;
  o->parents[1] = 0;
  o->parents[2] = 1;
  SetPart(*o, 1, 10, 20, 0, 2, 1);
  SetPart(*o, 2, 30, 0, 90);
  FlatObjectPose(*o, *runtime);
  ASSERT_TRUE(runtime->drawn[1]);
  // Part 1: x scaled by 2 around the pivot, then moved by (10, 20) and the object's position.
  ExpectCorners(*runtime, 1, {{{100, 215}, {140, 215}, {140, 225}, {100, 225}}});
  // Part 2: turned 90 degrees (x -> y, y -> -x), moved (30, 0) in part 1's space (scaled x2).
  // (-5,-5) -> (5,-5) -> +(30,0) = (35,-5) -> part 1: (70,-5)+(10,20) = (80,15) -> +pos.
  // A turned corner may land a hair below the whole number and truncate to the one below.
  EXPECT_NEAR(runtime->corners[2][0].x, 180, 1);
  EXPECT_NEAR(runtime->corners[2][0].y, 215, 1);
  EXPECT_NEAR(runtime->corners[2][2].x, 160, 1);  // (15,5) -> (-5,15) -> (25,15) -> (50,15)+(10,20)
  EXPECT_NEAR(runtime->corners[2][2].y, 235, 1);
  EXPECT_NEAR(runtime->origins[2].x, 70.0f, 1e-3f);
  EXPECT_NEAR(runtime->origins[2].y, 20.0f, 1e-3f);
  EXPECT_FLOAT_EQ(runtime->absoluteAngle[2], 90.0f);
  EXPECT_FALSE(runtime->drawn[0]);  // the root is never drawn
}

TEST(FlatObjectPose, BrokenParentsEndAtTheRootAndBadTexturesAreSkipped) {
  struct ParentCase { const char* name; std::array<int32_t, 4> parents; };
  const ParentCase kCases[] = {
      {"self", {0, 1, 0, 0}},
      {"cycle", {0, 2, 3, 1}},
      {"beyond the list", {0, 40, 0, 0}},
      {"negative", {0, -7, 0, 0}},
  };
  for (const ParentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto runtime = std::make_unique<FlatObjectRuntime>();
    auto o = PoseObject(*runtime);
    o->partCount = 4;
    for (int p = 0; p < 4; ++p) {
      o->parents[p] = c.parents[p];
      SetPart(*o, p, 1, 0, 0);
    }
    FlatObjectPose(*o, *runtime);
    for (int p = 1; p < 4; ++p) {
      EXPECT_TRUE(runtime->drawn[p]);
      EXPECT_LT(std::abs(runtime->corners[p][0].x), 100000);
    }
    // Part 1's chain ends at once when its parent is itself or outside the list.
    if (c.parents[1] == 1 || c.parents[1] >= 4 || c.parents[1] < 0) ExpectCorners(*runtime, 1, {{{96, 195}, {116, 195}, {116, 205}, {96, 205}}});
  }
  auto runtime = std::make_unique<FlatObjectRuntime>();
  auto o = PoseObject(*runtime);
  o->partCount = 5;
  SetPart(*o, 1, 0, 0, 0);
  o->parts[1].current.texture = 1;    // beyond the texture list
  SetPart(*o, 2, 0, 0, 0);
  o->parts[2].current.texture = -1;
  SetPart(*o, 3, 0, 0, 0);
  o->parts[3].current.visible = 0;    // hidden
  SetPart(*o, 4, 0, 0, 0);
  o->partCount = 500;                 // held to 33
  FlatObjectPose(*o, *runtime);
  EXPECT_FALSE(runtime->drawn[1]);
  EXPECT_FALSE(runtime->drawn[2]);
  EXPECT_FALSE(runtime->drawn[3]);
  EXPECT_TRUE(runtime->drawn[4]);
  runtime->textures[0].loaded = false;  // nothing to show
  FlatObjectPose(*o, *runtime);
  EXPECT_FALSE(runtime->drawn[4]);
}

TEST(FlatObjectPose, NonFiniteValuesGiveNoUndefinedCorners) {
  auto runtime = std::make_unique<FlatObjectRuntime>();
  auto o = PoseObject(*runtime);
  SetPart(*o, 1, std::nanf(""), 1e38f, INFINITY, 1e30f, -1e30f);
  FlatObjectPose(*o, *runtime);
  EXPECT_TRUE(runtime->drawn[1]);  // the corners are whatever the arithmetic gives, held to int
}

TEST(FlatDump, ListsObjectsWithTheirPartsAndTextures) {
  Engine engine;
  const int32_t id = Obj2_Create(engine);
  FlatObjectPositionSet(engine, id, 320, 240);
  FlatObjectsAdvance(engine);
  FlatObjectsUpdate(engine);
  Json doc;
  FlatDumpState(engine, doc);
  ASSERT_EQ(doc["flatObjects"].size(), 1u);
  const Json& o = doc["flatObjects"][0];
  EXPECT_EQ(o["id"], 0);
  EXPECT_EQ(o["active"], true);
  EXPECT_EQ(o["visible"], true);
  EXPECT_EQ(o["frame"], 1);
  EXPECT_EQ(o["currentMotion"], 0);
  EXPECT_EQ(o["position"], Json::array({320.0, 240.0}));
  ASSERT_EQ(o["parts"].size(), 2u);
  for (const char* key : {"visible", "x", "y", "angle", "sx", "sy", "texture", "colour", "currentKey", "fraction"})
    EXPECT_TRUE(o["parts"][1].contains(key)) << key;
  EXPECT_EQ(o["parts"][1]["colour"], Json::array({255, 255, 255, 255}));
  EXPECT_TRUE(o["textures"].is_array());
  EXPECT_TRUE(StateDump(engine).contains("flatObjects"));
}

}  // namespace
}  // namespace qz
