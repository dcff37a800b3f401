// Particles: emission by interval and count, the order of random draws, motion, life, and the
// list of what is drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "effect/effect.h"
#include "effect_fixtures.h"

namespace qz {
namespace {

using test::AddEffect;
using test::EmitterKey;
using test::Key;
using test::Part;
using test::Step;

// Checks the random numbers behind particle jitter, then emission, motion, ageing and the sprites
// made from particles. RandomFloat draws from the C library's global generator, so tests that
// compare draws reseed it with std::srand and replay the sequence. ParticleStep moves and ages the
// particles already there and leaves a new one untouched until the next step;
// ParticleSpritesCollect then turns the list into sprites. Many tests emit once and then set the
// key's visible to 0, so that a single particle can be followed.
TEST(RandomFloat, TwoAndAHalfGivesAWholeUpToTwoAndThousandthsBelowAHalf) {
  std::srand(12345);
  bool seen[3] = {};
  for (int i = 0; i < 20000; ++i) {
    const float r = RandomFloat(2.5f);
    const float whole = std::floor(r);
    ASSERT_GE(whole, 0.0f);
    ASSERT_LE(whole, 2.0f);
    seen[static_cast<int>(whole)] = true;
    const float thousandths = (r - whole) * 1000.0f;
    // The fraction of 2.5 is 500 thousandths and acts as an exclusive bound, so 499 is the largest
    // that may appear.
    ASSERT_LT(std::lround(thousandths), 500) << r;
    // The fraction must be a whole number of thousandths; the tolerance only absorbs float
    // rounding.
    ASSERT_NEAR(thousandths, std::round(thousandths), 0.01f) << r;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST(RandomFloat, DrawsFromTheCLibraryWholePartFirst) {
  std::srand(1);
  // Records the raw sequence, so that the expected values can be worked out from the same numbers
  // after reseeding.
  const int a = std::rand();
  const int b = std::rand();
  const int c = std::rand();
  std::srand(1);
  // For 2.5 the whole part is one of 0, 1 and 2, hence % 3, and the fraction one of 0 to 499
  // thousandths, hence % 500. The sum is formed in double and narrowed once, which makes an exact
  // comparison possible.
  EXPECT_EQ(RandomFloat(2.5f), static_cast<float>(a % 3 + (b % 500) * 0.001));
  // Continues the sequence without reseeding, so it must consume the third number.
  EXPECT_EQ(RandomFloat(3.0f), static_cast<float>(c % 4));  // no fraction: one draw
  std::srand(1);
  EXPECT_EQ(RandomFloat(0.75f), static_cast<float>((a % 750) * 0.001));  // no whole part: one draw
}

TEST(RandomFloat, NothingToDrawDrawsNothing) {
  std::srand(3);
  const int first = std::rand();
  std::srand(3);
  EXPECT_EQ(RandomFloat(0.0f), 0.0f);
  EXPECT_EQ(RandomFloat(-2.0f), 0.0f);
  EXPECT_EQ(RandomFloat(std::nanf("")), 0.0f);
  EXPECT_EQ(RandomFloat(0.0004f), 0.0f);  // less than a thousandth
  // The generator still returns its first number, which proves that none of the calls above drew
  // from it.
  EXPECT_EQ(std::rand(), first);
  // Beyond the int range the whole part saturates.
  const float huge = RandomFloat(1e12f);
  EXPECT_GE(huge, 0.0f);
  // INT32_MAX rounds up to 2147483648 as a float, so that value is still within the bound.
  EXPECT_LE(huge, 2147483648.0f);
  EXPECT_GE(RandomFloat(INFINITY), 0.0f);
}

TEST(ParticleStep, IntervalThreeCountTwoEmitsTwoEveryThirdStep) {
  EffectTable table;
  const int32_t id = AddEffect(table, 600, {Part(kEffectPartEmitter, {EmitterKey(0, 3, 2)})});
  EffectInstanceStart(table, id, 0, {});
  // The emitter waits a full interval first: nothing in steps 1 and 2, two particles in step 3,
  // then two more in steps 6 and 9.
  const size_t want[] = {0, 0, 2, 2, 2, 4, 4, 4, 6};
  for (size_t step = 0; step < std::size(want); ++step) {
    Step(table);
    EXPECT_EQ(table.particles.size(), want[step]) << "step " << step + 1;
  }
  // Step 9 has just emitted, so the counter is back at its start.
  EXPECT_EQ(table.instances[0].partStates[0].counter, 0);
}

TEST(ParticleStep, EmissionNeedsAVisibleEmitterKeyAndARunningInstance) {
  struct Case {
    const char* what;
    int32_t kind;
    uint8_t visible;
    int16_t interval, count;
    int32_t frame;
    size_t want;
  };
  // A negative interval behaves like 0 and emits in every step, while a negative count emits
  // nothing.
  const Case cases[] = {
      {"every step", kEffectPartEmitter, 1, 0, 1, 0, 1},
      {"negative interval", kEffectPartEmitter, 1, -5, 3, 0, 3},
      {"invisible key", kEffectPartEmitter, 0, 0, 1, 0, 0},
      {"sprite part", kEffectPartSprite, 1, 0, 1, 0, 0},
      {"negative count", kEffectPartEmitter, 1, 0, -4, 0, 0},
      {"past the end", kEffectPartEmitter, 1, 0, 1, 100, 0},
  };
  for (const Case& c : cases) {
    EffectTable table;
    EffectKey key = EmitterKey(0, c.interval, c.count);
    key.visible = c.visible;
    const int32_t id = AddEffect(table, 60, {Part(c.kind, {key})}, 1, true);
    EffectInstanceStart(table, id, 0, {});
    table.instances[0].frame = c.frame;
    // EffectStep is left out on purpose: it would wrap frame 100 of this looping effect back
    // inside its 60 frames before emission is tested.
    ParticleStep(table);
    EXPECT_EQ(table.particles.size(), c.want) << c.what;
  }
}

TEST(ParticleStep, ZeroBlocksLeaveAParticleWhereItWasEmitted) {
  EffectTable table;
  EffectKey key = EmitterKey(0, 0, 1);
  key.position = {30, 40, 5};
  key.scale = {2, 3, 4};
  key.colour = {10, 20, 30, 40};
  key.rotation = {0, 0, 15};
  // A particle starts at instance position plus part origin plus key position: x is 100 + 1 + 30 =
  // 131 and y is 200 + 1 + 40 = 241. Rotation adds the instance's 5 to the key's 15.
  const int32_t id = AddEffect(table, 600, {Part(kEffectPartEmitter, {key}, {1, 1, 0})});
  EffectInstanceStart(table, id, 0, {100, 200, 0});
  table.instances[0].rotation.z = 5;
  Step(table);
  ASSERT_EQ(table.particles.size(), 1u);
  table.data[0].parts[0].keys[0].visible = 0;  // no more emission

  const Particle& p = table.particles[0];
  EXPECT_EQ(p.life, kParticleLife);
  EXPECT_EQ(p.instance, 0);
  EXPECT_EQ(p.effect, id);
  EXPECT_EQ(p.part, 0);
  // Takes the particle as a parameter because a reference into the vector may not outlive a step;
  // the loop below passes the current element each time.
  const auto check = [&](const Particle& q) {
    EXPECT_FLOAT_EQ(q.channels[kChannelPosition].value.x, 131.0f);
    EXPECT_FLOAT_EQ(q.channels[kChannelPosition].value.y, 241.0f);
    EXPECT_FLOAT_EQ(q.channels[kChannelPosition].value.z, 5.0f);
    EXPECT_FLOAT_EQ(q.channels[kChannelRotation].value.z, 20.0f);
    EXPECT_FLOAT_EQ(q.channels[kChannelScale].value.x, 2.0f);
    EXPECT_FLOAT_EQ(q.channels[kChannelScale].value.y, 3.0f);
    EXPECT_FLOAT_EQ(q.channels[kChannelScale].value.z, 4.0f);
    EXPECT_FLOAT_EQ(q.channels[kChannelScale].value.w, 1.0f);
    EXPECT_FLOAT_EQ(q.channels[kChannelColour].value.x, 10.0f);
    EXPECT_FLOAT_EQ(q.channels[kChannelColour].value.w, 40.0f);
  };
  check(p);
  // Emitted in step 1: drawn after steps 2 ... 90, gone in step 91.
  std::vector<EffectSprite> sprites;
  ParticleSpritesCollect(table, nullptr, sprites);
  // A particle is not drawn in the step that emits it.
  EXPECT_TRUE(sprites.empty());
  for (int step = 2; step <= 91; ++step) {
    Step(table);
    sprites.clear();
    ParticleSpritesCollect(table, nullptr, sprites);
    if (step <= 90) {
      ASSERT_EQ(table.particles.size(), 1u) << step;
      check(table.particles[0]);
      ASSERT_EQ(sprites.size(), 1u) << step;
      EXPECT_EQ(sprites[0].x, 131);
      EXPECT_EQ(sprites[0].y, 241);
      EXPECT_FLOAT_EQ(sprites[0].angle, 20.0f);
      // Emission leaves the life at its full value and each later step takes one, so after step 2
      // it is one lower and after step 90 it is 89 lower.
      EXPECT_EQ(table.particles[0].life, kParticleLife - (step - 1));
    } else {
      EXPECT_TRUE(table.particles.empty());
      EXPECT_TRUE(sprites.empty());
    }
  }
}

// The new velocity is used in the same step. For x the velocity goes from 1 to 1.5 and then 2, so
// the value moves 3.5; using the old velocity first would give 2.5.
TEST(ParticleStep, VelocityGrowsByTheAccelerationThenMovesTheValue) {
  EffectTable table;
  EffectKey key = EmitterKey(0, 0, 1);
  key.block[kChannelPosition][kBlockVelocity] = {1, 2, 3, 0};
  key.block[kChannelPosition][kBlockAcceleration] = {0.5f, 0, -1, 0};
  key.block[kChannelColour][kBlockVelocity] = {-1, -2, -3, -4};
  key.block[kChannelColour][kBlockAcceleration] = {0, 0, 0, 1};
  key.block[kChannelRotation][kBlockVelocity] = {9, 9, 2, 9};  // only z is taken
  const int32_t id = AddEffect(table, 600, {Part(kEffectPartEmitter, {key})});
  EffectInstanceStart(table, id, 0, {});
  Step(table);
  table.data[0].parts[0].keys[0].visible = 0;
  // A copy rather than a reference, because the steps below change the particle.
  const Particle start = table.particles.at(0);
  EXPECT_FLOAT_EQ(start.channels[kChannelRotation].velocity.x, 0.0f);
  EXPECT_FLOAT_EQ(start.channels[kChannelRotation].velocity.z, 2.0f);
  Step(table);
  Step(table);
  const Particle& p = table.particles.at(0);
  // Two updates: value + 2 v0 + 3 a.
  EXPECT_FLOAT_EQ(p.channels[kChannelPosition].value.x, 2 * 1 + 3 * 0.5f);
  EXPECT_FLOAT_EQ(p.channels[kChannelPosition].value.y, 2 * 2.0f);
  EXPECT_FLOAT_EQ(p.channels[kChannelPosition].value.z, 2 * 3 - 3.0f);
  EXPECT_FLOAT_EQ(p.channels[kChannelPosition].velocity.x, 2.0f);
  EXPECT_FLOAT_EQ(p.channels[kChannelColour].value.x, 255 - 2.0f);
  // Alpha starts at 255 with velocity -4 and acceleration 1: it loses 3, then 2, and ends at 250.
  EXPECT_FLOAT_EQ(p.channels[kChannelColour].value.w, 255 - 8 + 3.0f);
  EXPECT_FLOAT_EQ(p.channels[kChannelRotation].value.z, 4.0f);
}

TEST(ParticleStep, JitterDrawsInTheOrderOfTheChannels) {
  // Distinct radii with fractions, so each jitter takes two draws of its own ranges.
  EffectKey key = EmitterKey(0, 0, 1);
  float r = 1.125f;
  // Radii run 2.375, 3.625, 4.875 and so on. Doubled they still have a whole part and a fraction
  // (4.75 for the first), so each jitter costs exactly two draws, and a swapped pair would show up
  // in the results.
  const auto next = [&] { return r += 1.25f; };
  auto& b = key.block;
  for (int e : {kBlockVelocityJitter, kBlockVelocityJitter2, kBlockValueJitter}) {
    // The 50s mark components that must be ignored. Using one would take extra draws and shift the
    // jitters after it.
    b[kChannelPosition][e] = {next(), next(), 50, 50};  // z and w take no jitter
    b[kChannelRotation][e] = {50, 50, next(), 50};
    b[kChannelScale][e] = {next(), next(), 50, 50};
    b[kChannelColour][e] = {next(), next(), next(), next()};
  }
  // Position takes z from the velocity but not from the offset, and w from neither. Scale uses x
  // and y only. The odd values in the other components must therefore leave no trace.
  b[kChannelPosition][kBlockVelocity] = {10, 20, 30, 40};
  b[kChannelPosition][kBlockOffset] = {1, 2, 3, 4};
  b[kChannelRotation][kBlockOffset] = {0, 0, 6, 0};
  b[kChannelScale][kBlockVelocity] = {0.5f, 0.25f, 7, 7};
  b[kChannelScale][kBlockOffset] = {1, 1, 1, 1};
  b[kChannelColour][kBlockVelocity] = {1, 2, 3, 4};
  b[kChannelColour][kBlockOffset] = {-1, -2, -3, -4};

  EffectTable table;
  const int32_t id = AddEffect(table, 600, {Part(kEffectPartEmitter, {key})});
  EffectInstanceStart(table, id, 0, {0, 0, 0});

  // The draws, in the order the channels take them.
  std::srand(77);
  std::vector<float> d;
  // Gives a value from -radius up to just below +radius: for 2.375 it draws 0 to 4.749 and
  // subtracts 2.375.
  const auto draw = [&](float radius) { d.push_back(RandomFloat(2 * radius) - radius); };
  // The order of these calls is the thing under test. It fills d with position at 0 to 5, rotation
  // at 6 to 8, scale at 9 to 14 and colour at 15 to 26.
  for (int e : {kBlockVelocityJitter, kBlockVelocityJitter2}) {
    draw(b[0][e].x);
    draw(b[0][e].y);
  }
  draw(b[0][kBlockValueJitter].x);
  draw(b[0][kBlockValueJitter].y);
  draw(b[1][kBlockVelocityJitter].z);
  draw(b[1][kBlockVelocityJitter2].z);
  draw(b[1][kBlockValueJitter].z);
  for (int e : {kBlockVelocityJitter, kBlockVelocityJitter2}) {
    draw(b[2][e].x);
    draw(b[2][e].y);
  }
  draw(b[2][kBlockValueJitter].x);
  draw(b[2][kBlockValueJitter].y);
  for (int e : {kBlockVelocityJitter, kBlockVelocityJitter2, kBlockValueJitter}) {
    draw(b[3][e].x);
    draw(b[3][e].y);
    draw(b[3][e].z);
    draw(b[3][e].w);
  }
  // The number that follows the 54 draws of the 27 jitters; the step must leave the generator at
  // the same place.
  const int after = std::rand();

  // Same seed again, so the emission inside ParticleStep sees the sequence just replayed by hand.
  std::srand(77);
  ParticleStep(table);
  ASSERT_EQ(table.particles.size(), 1u);
  EXPECT_EQ(std::rand(), after);  // no draw more, no draw less
  const Particle& p = table.particles[0];
  const float eps = 1e-3f;
  // Both velocity jitters add to the same velocity: d[0] comes from the first and d[2] from the
  // second, since x and y are drawn as a pair.
  EXPECT_NEAR(p.channels[0].velocity.x, 10 + d[0] + d[2], eps);
  EXPECT_NEAR(p.channels[0].velocity.y, 20 + d[1] + d[3], eps);
  EXPECT_NEAR(p.channels[0].velocity.z, 30, eps);
  EXPECT_NEAR(p.channels[0].velocity.w, 0, eps);
  EXPECT_NEAR(p.channels[0].value.x, 1 + d[4], eps);
  EXPECT_NEAR(p.channels[0].value.y, 2 + d[5], eps);
  EXPECT_NEAR(p.channels[0].value.z, 0, eps);
  EXPECT_NEAR(p.channels[1].velocity.z, d[6] + d[7], eps);
  EXPECT_NEAR(p.channels[1].value.z, 6 + d[8], eps);
  EXPECT_NEAR(p.channels[2].velocity.x, 0.5f + d[9] + d[11], eps);
  EXPECT_NEAR(p.channels[2].velocity.y, 0.25f + d[10] + d[12], eps);
  EXPECT_NEAR(p.channels[2].velocity.z, 0, eps);
  // The key's default scale of 1 plus the offset of 1, then the value jitter.
  EXPECT_NEAR(p.channels[2].value.x, 2 + d[13], eps);
  EXPECT_NEAR(p.channels[2].value.y, 2 + d[14], eps);
  EXPECT_NEAR(p.channels[2].value.z, 1, eps);
  const float colourVelocity[4] = {1, 2, 3, 4};
  // The default colour of 255 plus offsets of -1 to -4.
  const float colourValue[4] = {254, 253, 252, 251};
  const float gotVelocity[4] = {p.channels[3].velocity.x, p.channels[3].velocity.y, p.channels[3].velocity.z,
                                p.channels[3].velocity.w};
  const float gotValue[4] = {p.channels[3].value.x, p.channels[3].value.y, p.channels[3].value.z,
                             p.channels[3].value.w};
  for (int i = 0; i < 4; ++i) {
    // The colour draws come in groups of four: first velocity jitter from 15, second from 19,
    // value jitter from 23.
    EXPECT_NEAR(gotVelocity[i], colourVelocity[i] + d[15 + i] + d[19 + i], eps) << i;
    EXPECT_NEAR(gotValue[i], colourValue[i] + d[23 + i], eps) << i;
  }
}

TEST(ParticleStep, ParticlesOfMissingEffectsOnlyAge) {
  EffectTable table;
  const int32_t id = AddEffect(table, 600, {Part(kEffectPartEmitter, {EmitterKey(0, 0, 1)})});
  EffectInstanceStart(table, id, 0, {});
  // The velocity matters for the check below: without it, an unchanged x would not show that
  // motion was skipped.
  table.data[0].parts[0].keys[0].block[0][kBlockVelocity] = {1, 0, 0, 0};
  Step(table);
  table.data[0].parts[0].keys[0].visible = 0;
  // Points the particle at an effect that is not in the table.
  table.particles[0].effect = 42;
  Step(table);
  EXPECT_EQ(table.particles[0].channels[0].value.x, 0.0f);
  EXPECT_EQ(table.particles[0].life, kParticleLife - 1);
  std::vector<EffectSprite> sprites;
  ParticleSpritesCollect(table, nullptr, sprites);
  EXPECT_TRUE(sprites.empty());
  // With the step above this makes 90 steps of ageing, the same lifetime as a particle whose
  // effect exists.
  for (int i = 0; i < 89; ++i) Step(table);
  EXPECT_TRUE(table.particles.empty());
}

TEST(ParticleStep, ARunawayEmitterStopsAtTheLimit) {
  EffectTable table;
  const int32_t id = AddEffect(table, 600, {Part(kEffectPartEmitter, {EmitterKey(0, 0, 32767)})});
  EffectInstanceStart(table, id, 0, {});
  // Ten steps ask for 327670 particles, and none is old enough to be removed, so the limit alone
  // decides the size.
  for (int i = 0; i < 10; ++i) Step(table);
  EXPECT_EQ(table.particles.size(), static_cast<size_t>(kParticleLimit));
}

TEST(ParticleSprites, ClampsAreKeptAndThePictureComesFromTheEmittersKey) {
  EffectTable table;
  EffectKey key = EmitterKey(0, 0, 1);
  key.image = 1;
  key.blendMode = 1;
  key.scale = {-1, 2, -3};
  key.colour = {300, -5, 128, 255};
  const int32_t id = AddEffect(table, 600, {Part(kEffectPartEmitter, {key})}, 2);
  EffectInstanceStart(table, id, 0, {});
  Step(table);
  table.data[0].parts[0].keys[0].visible = 0;
  // A second step is needed because new particles are not drawn yet.
  Step(table);
  std::vector<EffectSprite> sprites;
  ParticleSpritesCollect(table, nullptr, sprites);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0].image, 101);
  EXPECT_EQ(sprites[0].blendMode, 1);
  // Negative scale is raised to 0, and colour is held between 0 and 255.
  EXPECT_EQ(sprites[0].scaleX, 0.0f);
  EXPECT_EQ(sprites[0].scaleY, 2.0f);
  EXPECT_EQ(sprites[0].colour.x, 255.0f);
  EXPECT_EQ(sprites[0].colour.y, 0.0f);
  const Particle& p = table.particles[0];
  // The limits are written back to the particle itself, not just applied to its sprite, so later
  // motion starts from the limited value.
  EXPECT_EQ(p.channels[kChannelScale].value.x, 0.0f);
  EXPECT_EQ(p.channels[kChannelScale].value.z, 0.0f);
  EXPECT_EQ(p.channels[kChannelColour].value.x, 255.0f);
  EXPECT_EQ(p.channels[kChannelColour].value.y, 0.0f);

  // A key pointing past the pictures draws nothing.
  table.data[0].parts[0].keys[0].image = 2;
  sprites.clear();
  ParticleSpritesCollect(table, nullptr, sprites);
  EXPECT_TRUE(sprites.empty());
}

TEST(ParticleSprites, ThreeDInstancesFollowTheirProjectionAndHideBehindTheCamera) {
  EffectTable table;
  EffectKey key = EmitterKey(0, 0, 1);
  key.position = {10.5f, 20.5f, 0};
  // The second part is a plain sprite on the same instance, to contrast with the projected
  // particles.
  const int32_t id = AddEffect(table, 600, {Part(kEffectPartEmitter, {key}), Part(kEffectPartSprite, {Key(0)})});
  EffectInstanceStart(table, id, 1, {0, 0, 0});
  Step(table);
  table.data[0].parts[0].keys[0].visible = 0;
  Step(table);
  // The projection of the instance: its world x and y, shifted to the middle, at depth z.
  const ScreenProjector project = [](Vec3 world, float& x, float& y, float& depth) {
    x = 640.25f + world.x;
    y = 360.0f + world.y;
    depth = world.z;
    return true;
  };
  struct Case {
    float z;
    size_t particles;
  };
  // A depth of exactly 0 is still drawn; only a negative one hides the particles.
  for (const Case& c : {Case{5, 1}, Case{0, 1}, Case{-0.5f, 0}}) {
    // Moving the instance after emission is enough, since its position is projected anew at each
    // collection.
    table.instances[0].position = {0, 0, c.z};
    std::vector<EffectSprite> particles, sprites;
    ParticleSpritesCollect(table, project, particles);
    EffectSpritesCollect(table, sprites);
    ASSERT_EQ(particles.size(), c.particles) << c.z;
    EXPECT_EQ(sprites.size(), 1u) << c.z;  // sprites are never projected
    if (c.particles) {
      EXPECT_EQ(particles[0].x, 650);  // int(10.5) + 640.25
      EXPECT_EQ(particles[0].y, 380);
    }
  }
  // A projection that fails hides them too.
  std::vector<EffectSprite> none;
  ParticleSpritesCollect(table, [](Vec3, float&, float&, float&) { return false; }, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace qz
