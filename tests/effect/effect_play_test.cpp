// Instances: advancing, looping, waiting for particles, deletion; key location and interpolation;
// the sprites of sprite parts.
#include <gtest/gtest.h>

#include <cmath>

#include "effect/effect.h"
#include "effect_fixtures.h"

namespace qz {
namespace {

using test::AddEffect;
using test::EmitterKey;
using test::Key;
using test::Part;
using test::Step;

// Drives effect instances on a bare EffectTable, with no engine, files or drawing. The Step helper
// advances the instances first and the particles second, and several expected step numbers depend
// on that order. EffectLocateKeys turns an instance's frame into a key pair and a fraction in its
// part states, and EffectInterpolate turns such a pair into a pose. EffectSpritesCollect goes from
// the frame to finished sprites without a separate EffectLocateKeys call. Tests of a single stage
// set the frame by hand instead of stepping to it.
TEST(EffectInstance, CreateAppendsWithTheInitialValues) {
  EffectTable table;
  EXPECT_EQ(EffectInstanceCreate(table, 0), 0);
  EXPECT_EQ(EffectInstanceCreate(table, 1), 1);
  const EffectInstance* i = EffectInstanceGet(table, 1);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->active, 1);
  EXPECT_EQ(i->effect, 0);
  EXPECT_EQ(i->frame, 0);
  EXPECT_EQ(i->anchor3D, 1);
  EXPECT_EQ(EffectInstanceGet(table, 2), nullptr);
  EXPECT_EQ(EffectInstanceGet(table, -1), nullptr);
}

TEST(EffectInstance, StartNeedsAnExistingEffectAndSizesThePartStates) {
  EffectTable table;
  // The table has no effects yet, so the start is refused before an instance is appended.
  EXPECT_EQ(EffectInstanceStart(table, 0, 0, {640, 480, 0}), -1);
  EXPECT_TRUE(table.instances.empty());
  const int32_t id = AddEffect(table, 60, {Part(0, {Key(0)}), Part(0, {Key(0)})});
  const int32_t i = EffectInstanceStart(table, id, 1, {1, 2, 3});
  ASSERT_EQ(i, 0);
  // One state more than the effect has parts: two parts give three states.
  EXPECT_EQ(table.instances[0].partStates.size(), 3u);
  EXPECT_EQ(table.instances[0].position.z, 3.0f);
  EXPECT_EQ(table.instances[0].anchor3D, 1);
}

TEST(EffectStep, NonLoopingInstanceIsDeletedInTheStepItsFrameReachesTheEnd) {
  EffectTable table;
  const int32_t id = AddEffect(table, 60, {Part(kEffectPartSprite, {Key(0)})});
  EffectInstanceStart(table, id, 0, {});
  // The frame equals the number of steps taken, so frames 0 to 59 are playable. The 60th step
  // reaches frameCount and, with no particles to wait for, removes the instance at once.
  for (int step = 1; step < 60; ++step) {
    Step(table);
    ASSERT_EQ(table.instances.size(), 1u) << step;
    EXPECT_EQ(table.instances[0].frame, step);
  }
  Step(table);
  EXPECT_TRUE(table.instances.empty());
}

TEST(EffectStep, FinishedInstanceWaitsForItsParticles) {
  EffectTable table;
  // The emitter's key is visible from frame 57 on: one particle in each of steps 58 and 59.
  EffectKey quiet = EmitterKey(0, 0, 0);
  quiet.visible = 0;
  // Keys are located before each step, so a key takes effect one step after its frame is reached:
  // frame 57 is located at the start of step 58, which emits the first particle. Step 60 brings
  // the frame to 60, where emission stops.
  const int32_t id = AddEffect(table, 60, {Part(kEffectPartEmitter, {quiet, EmitterKey(57, 0, 1)})});
  const int32_t index = EffectInstanceStart(table, id, 0, {});
  int steps = 0;
  // The bound of 500 ends the test if the instance is never deleted.
  while (!table.instances.empty() && steps < 500) {
    EffectLocateKeys(table, index);  // once per frame, as drawing does
    Step(table);
    ++steps;
    if (steps == 58) { ASSERT_EQ(table.particles.size(), 1u); }
    if (steps == 59) { ASSERT_EQ(table.particles.size(), 2u); }
    if (steps == 60) { ASSERT_EQ(table.instances.size(), 1u); }  // its frame reached 60
  }
  // The particle of step 59 is removed in step 149; the instance goes in the next step.
  EXPECT_EQ(steps, 150);
  EXPECT_TRUE(table.particles.empty());
}

TEST(EffectStep, LoopingInstanceStartsAgain) {
  EffectTable table;
  const int32_t id = AddEffect(table, 60, {Part(kEffectPartSprite, {Key(0)})}, 1, true);
  EffectInstanceStart(table, id, 0, {});
  // The 60th step would give frame 60, which wraps to 0. The 75 steps below make one more full
  // pass and 15 frames.
  for (int step = 0; step < 60; ++step) Step(table);
  ASSERT_EQ(table.instances.size(), 1u);
  EXPECT_EQ(table.instances[0].frame, 0);
  for (int step = 0; step < 75; ++step) Step(table);
  EXPECT_EQ(table.instances[0].frame, 15);
}

TEST(EffectStep, FractionsAccumulateAndOddAmountsAreSafe) {
  EffectTable table;
  // Looping keeps the instance alive when the huge amount below carries it past frame 1000.
  const int32_t id = AddEffect(table, 1000, {}, 0, true);
  EffectInstanceStart(table, id, 0, {});
  EffectStep(table, 0.5f);
  EXPECT_EQ(table.instances[0].frame, 0);
  EffectStep(table, 0.5f);
  EXPECT_EQ(table.instances[0].frame, 1);
  // Whole frames move the frame and the rest is carried: 1 + 2.25 gives frame 3 and fraction 0.25.
  EffectStep(table, 2.25f);
  EXPECT_EQ(table.instances[0].frame, 3);
  EXPECT_FLOAT_EQ(table.instances[0].frameFraction, 0.25f);
  // NaN and infinity leave the frame where it is.
  EffectStep(table, std::nanf(""));
  EffectStep(table, INFINITY);
  EXPECT_EQ(table.instances[0].frame, 3);
  // A huge amount saturates the frame instead of wrapping it round to a negative one.
  EffectStep(table, 1e30f);
  EXPECT_GE(table.instances[0].frame, 0);
}

TEST(EffectStep, InstancesOfMissingEffectsAreSkipped) {
  EffectTable table;
  // Creating does not check that the effect exists, unlike EffectInstanceStart, so an instance can
  // point at a missing one. Stepping then neither advances nor deletes it.
  EffectInstanceCreate(table, 0);
  table.instances[0].effect = 4;
  Step(table);
  ASSERT_EQ(table.instances.size(), 1u);
  EXPECT_EQ(table.instances[0].frame, 0);
}

TEST(EffectInstance, DeletingRenumbersTheParticlesOfLaterInstances) {
  EffectTable table;
  const int32_t id = AddEffect(table, 60, {Part(kEffectPartEmitter, {EmitterKey(0, 0, 1)})});
  for (int i = 0; i < 5; ++i) EffectInstanceStart(table, id, 0, {static_cast<float>(i), 0, 0});
  // Each of the five instances emits one particle, in instance order, so particle n starts out
  // belonging to instance n.
  ParticleStep(table);
  ASSERT_EQ(table.particles.size(), 5u);
  EffectInstanceDelete(table, 2);
  ASSERT_EQ(table.instances.size(), 4u);
  EXPECT_EQ(table.instances[2].position.x, 3.0f);  // instance 3 moved into index 2
  // Indices above the deleted one drop by one: 3 becomes 2 and 4 becomes 3. The deleted instance's
  // own particle stays in the list and keeps index 2.
  const int32_t want[] = {0, 1, 2, 2, 3};
  for (size_t n = 0; n < 5; ++n) EXPECT_EQ(table.particles[n].instance, want[n]) << n;
  EffectInstanceDelete(table, 9);  // nothing to delete
  EXPECT_EQ(table.instances.size(), 4u);
}

// keyA is the last key whose frame is not after the current one, and t is the way to keyB: frame
// 15 between 10 and 20 gives 0.5. At frame 20 two keys match and the later, index 2, wins. From
// the last key on, both indices name it and t is 0.
TEST(EffectLocateKeys, FindsThePairAndTheFraction) {
  struct Case {
    int32_t frame;
    int32_t keyA, keyB;
    float t;
  };
  // Keys at 10, 20, 20, 40.
  const Case cases[] = {
      {0, 3, 3, 0.0f},    // before the first key: the last key holds
      {10, 0, 1, 0.0f},   {15, 0, 1, 0.5f},  {19, 0, 1, 0.9f},
      {20, 2, 3, 0.0f},   // equal frames: the pair after them
      {30, 2, 3, 0.5f},   {40, 3, 3, 0.0f},  {1000, 3, 3, 0.0f},
  };
  EffectTable table;
  const int32_t id = AddEffect(table, 2000, {Part(0, {Key(10), Key(20), Key(20), Key(40)}), Part(0, {})});
  table.data[0].parts[1].keyCount = 0;
  const int32_t index = EffectInstanceStart(table, id, 0, {});
  for (const Case& c : cases) {
    table.instances[0].frame = c.frame;
    table.instances[0].partStates[1].keyA = 7;  // a part without keys is left alone
    EffectLocateKeys(table, index);
    const PartState& s = table.instances[0].partStates[0];
    EXPECT_EQ(s.keyA, c.keyA) << c.frame;
    EXPECT_EQ(s.keyB, c.keyB) << c.frame;
    EXPECT_FLOAT_EQ(s.t, c.t) << c.frame;
    EXPECT_EQ(table.instances[0].partStates[1].keyA, 7);
  }
}

TEST(EffectLocateKeys, EqualKeyFramesGiveZero) {
  EffectTable table;
  const int32_t id = AddEffect(table, 60, {Part(0, {Key(5), Key(5)})});
  const int32_t index = EffectInstanceStart(table, id, 0, {});
  // Covers frames before, at and after the shared key frame; t must be 0 rather than the result of
  // dividing by a zero distance.
  for (int32_t frame : {0, 5, 6}) {
    table.instances[0].frame = frame;
    EffectLocateKeys(table, index);
    EXPECT_EQ(table.instances[0].partStates[0].t, 0.0f) << frame;
  }
  // Frames far apart do not overflow.
  table.data[0].parts[0].keys[0].frame = INT32_MIN;
  table.data[0].parts[0].keys[1].frame = INT32_MAX;
  table.instances[0].frame = 0;
  EffectLocateKeys(table, index);
  // The distance between these keys is 4294967295, more than an int32_t holds. Frame 0 lies
  // 2147483648 above the first key, which is half of it.
  EXPECT_NEAR(table.instances[0].partStates[0].t, 0.5f, 1e-6f);
}

TEST(EffectInterpolate, CatmullRomWithTheOriginOnPositionsOnly) {
  EffectData data;
  EffectPart part = Part(0, {Key(0, {0, 0, 0}), Key(60, {100, 0, 0})}, {5, 6, 7});
  part.keys[0].rotation = {0, 0, 0};
  part.keys[1].rotation = {0, 0, 90};
  part.keys[0].colour = {0, 0, 0, 0};
  part.keys[1].colour = {200, 100, 50, 255};
  data.parts.push_back(part);
  // With the ends repeated both tangents are 50 and cancel at the midpoint, leaving 50 for x; the
  // origin's 5 makes 55. Rotation, scale and colour get no origin.
  const PartPose half = EffectInterpolate(data, 0, 0, 0.5f);
  EXPECT_FLOAT_EQ(half.position.x, 55.0f);  // two keys, the ends repeated: the middle, plus origin
  EXPECT_FLOAT_EQ(half.position.y, 6.0f);
  EXPECT_FLOAT_EQ(half.position.z, 7.0f);
  EXPECT_FLOAT_EQ(half.rotation.z, 45.0f);
  EXPECT_FLOAT_EQ(half.colour.x, 100.0f);
  EXPECT_FLOAT_EQ(half.scale.x, 1.0f);
  const PartPose end = EffectInterpolate(data, 0, 1, 0.0f);
  EXPECT_FLOAT_EQ(end.position.x, 105.0f);

  // Four keys: the tangents come from the neighbours.
  EffectData four;
  four.parts.push_back(Part(0, {Key(0, {0, 0, 0}), Key(10, {10, 0, 0}), Key(20, {30, 0, 0}), Key(30, {60, 0, 0})}));
  const float t = 0.25f;
  // The tangents are 15 and 25, which puts x at 14.0625 for t = 0.25, where a straight line would
  // give 15.
  const float m1 = ((10.0f - 0.0f) + (30.0f - 10.0f)) * 0.5f;
  const float m2 = ((30.0f - 10.0f) + (60.0f - 30.0f)) * 0.5f;
  const float want = (2 * t * t * t - 3 * t * t + 1) * 10.0f + (t * t * t - 2 * t * t + t) * m1 +
                     (3 * t * t - 2 * t * t * t) * 30.0f + (t * t * t - t * t) * m2;
  EXPECT_NEAR(EffectInterpolate(four, 0, 1, t).position.x, want, 1e-4f);
  // Out-of-range key indices and parts are held inside the part.
  EXPECT_FLOAT_EQ(EffectInterpolate(four, 0, 99, 0.0f).position.x, 60.0f);
  EXPECT_FLOAT_EQ(EffectInterpolate(four, 0, -3, 0.0f).position.x, 0.0f);
  EXPECT_FLOAT_EQ(EffectInterpolate(four, 5, 0, 0.0f).position.x, 0.0f);
}

// Of the five parts only the first may produce a sprite: the others have a hidden key, an image
// index past the three pictures, a picture without a handle, and the emitter kind.
TEST(EffectSprites, VisibleSpritePartsAtTheirPlace) {
  EffectTable table;
  EffectPart sprite = Part(kEffectPartSprite, {Key(0, {10.7f, -20.2f, 0})});
  sprite.keys[0].rotation = {0, 0, 30};
  sprite.keys[0].scale = {2, 3, 1};
  sprite.keys[0].colour = {255, 128, 0, 200};
  sprite.keys[0].blendMode = 2;
  sprite.keys[0].image = 1;
  EffectPart hidden = Part(kEffectPartSprite, {Key(0)});
  hidden.keys[0].visible = 0;
  EffectPart noPicture = Part(kEffectPartSprite, {Key(0)});
  noPicture.keys[0].image = 5;
  EffectPart failedPicture = Part(kEffectPartSprite, {Key(0)});
  failedPicture.keys[0].image = 2;
  EffectPart emitter = Part(kEffectPartEmitter, {Key(0)});
  const int32_t id = AddEffect(table, 60, {sprite, hidden, noPicture, failedPicture, emitter}, 3);
  table.data[0].images[2].handle = -1;  // a picture that did not load
  EffectInstanceStart(table, id, 0, {640, 480, 0});
  table.instances[0].rotation.z = 5;
  std::vector<EffectSprite> out;
  EffectSpritesCollect(table, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].image, 101);
  EXPECT_EQ(out[0].x, 650);
  // The sum is truncated, not the offset: 480 - 20.2 = 459.8 gives 459, while cutting -20.2 to -20
  // first would give 460.
  EXPECT_EQ(out[0].y, 459);
  // The instance's own rotation of 5 is added to the key's 30.
  EXPECT_FLOAT_EQ(out[0].angle, 35.0f);
  EXPECT_FLOAT_EQ(out[0].scaleX, 2.0f);
  EXPECT_FLOAT_EQ(out[0].scaleY, 3.0f);
  EXPECT_FLOAT_EQ(out[0].colour.y, 128.0f);
  EXPECT_EQ(out[0].blendMode, 2);
}

TEST(EffectSprites, APartIsAbsentBeforeItsFirstKey) {
  EffectTable table;
  const int32_t id = AddEffect(table, 60, {Part(kEffectPartSprite, {Key(10, {1, 1, 0}), Key(20, {11, 1, 0})})});
  EffectInstanceStart(table, id, 0, {});
  // Before frame 10 EffectLocateKeys would hold the last key, so the absence checked here is a
  // separate rule of collecting. From frame 20 on the last key holds and the sprite stays.
  for (int32_t frame = 0; frame < 60; ++frame) {
    table.instances[0].frame = frame;
    std::vector<EffectSprite> out;
    EffectSpritesCollect(table, out);
    EXPECT_EQ(out.size(), frame < 10 ? 0u : 1u) << frame;
    // Halfway between the keys at x 1 and 11.
    if (frame == 15) { EXPECT_EQ(out.at(0).x, 6); }
  }
  // An instance past its end (waiting for particles) draws no sprites.
  table.instances[0].frame = 60;
  std::vector<EffectSprite> out;
  EffectSpritesCollect(table, out);
  EXPECT_TRUE(out.empty());
}

TEST(EffectSprites, ThreeDInstancesDrawTheirSpritesUnprojected) {
  EffectTable table;
  const int32_t id = AddEffect(table, 60, {Part(kEffectPartSprite, {Key(0, {100, 100, 0})})});
  // Despite the 3D anchor and a depth of -50, the key's 100, 100 comes out unchanged as screen
  // coordinates.
  EffectInstanceStart(table, id, 1, {0, 0, -50});
  std::vector<EffectSprite> out;
  EffectSpritesCollect(table, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x, 100);
  EXPECT_EQ(out[0].y, 100);
}

}  // namespace
}  // namespace qz
