#include <gtest/gtest.h>

#include "app/frame_loop.h"
#include "core/engine.h"
#include "core/timing.h"

namespace qz {
namespace {

struct StepCase {
  double frameDelta;
  float carryIn;
  int wantSteps;
  float wantCarry;
};

TEST(FrameLoop, ElapsedTimeBecomesOneToFiveSteps) {
  const StepCase cases[] = {
      {0.004, 0.0f, 1, 0.0f},   // owes 0.24: runs one, keeps nothing
      {1.0, 0.0f, 5, 0.0f},     // a stall owes 60: runs five, drops the rest
      {0.05, 0.0f, 3, 0.0f},    // owes 3.0
      {0.045, 0.0f, 2, 0.7f},   // owes 2.7: keeps 0.7
      {0.045, 0.7f, 3, 0.4f},   // the carried fraction adds up
      {0.0, 0.0f, 1, 0.0f},     // the first frame after a reset owes nothing
      {1.0 / 60.0, 0.0f, 1, 0.0f},
  };
  for (const StepCase& c : cases) {
    TimingState timing;
    timing.frameDelta = c.frameDelta;
    timing.StepAccumulator = c.carryIn;
    EXPECT_EQ(FrameStepCount(timing), c.wantSteps) << c.frameDelta;
    EXPECT_NEAR(timing.StepAccumulator, c.wantCarry, 1e-5f) << c.frameDelta;
  }
}

TEST(FrameLoop, FadeStopsAtItsLimits) {
  SceneState scene;
  scene.fadeLevel = 0.0f;
  scene.fadeRate = 0.03f;
  int steps = 0;
  while (scene.fadeRate != 0.0f && steps < 100) {
    FadeAdvance(scene);
    ++steps;
  }
  EXPECT_EQ(steps, 34);  // 33 x 0.03 = 0.99, the 34th step passes 1
  EXPECT_EQ(scene.fadeLevel, 1.0f);
  FadeAdvance(scene);
  EXPECT_EQ(scene.fadeLevel, 1.0f);
  EXPECT_EQ(scene.fadeRate, 0.0f);

  scene.fadeRate = -0.25f;
  for (int i = 0; i < 10; ++i) FadeAdvance(scene);
  EXPECT_EQ(scene.fadeLevel, 0.0f);
  EXPECT_EQ(scene.fadeRate, 0.0f);
}

TEST(FrameLoop, PauseCountsRequests) {
  Engine engine;
  engine.options.headless = true;  // the virtual clock
  PauseSet(engine, true);
  PauseSet(engine, true);
  PauseSet(engine, false);
  EXPECT_FALSE(engine.window.active);
  EXPECT_EQ(engine.timing.pauseCount, 1);
  PauseSet(engine, false);
  EXPECT_TRUE(engine.window.active);
}

TEST(FrameLoop, StopwatchDoesNotCountStoppedTime) {
  Engine engine;
  engine.options.headless = true;
  StopwatchStart(engine);
  engine.virtualTime = 1.0;
  EXPECT_NEAR(StopwatchElapsed(engine), 1.0f, 1e-6f);
  StopwatchStop(engine);
  engine.virtualTime = 5.0;
  EXPECT_EQ(StopwatchElapsed(engine), 0.0f);
  EXPECT_EQ(StopwatchElapsed(engine), 0.0f);
  StopwatchStart(engine);
  engine.virtualTime = 5.5;
  EXPECT_NEAR(StopwatchElapsed(engine), 0.5f, 1e-6f);
}

TEST(FrameLoop, TimingResetMakesTheNextFrameRunOneStep) {
  Engine engine;
  engine.options.headless = true;
  engine.options.frameTime = 0.05;
  ProduceFrame(engine);  // first frame after construction's reset: one step
  EXPECT_EQ(engine.steps, 1);
  ProduceFrame(engine);
  EXPECT_EQ(engine.steps, 4);
  TimingReset(engine);
  engine.virtualTime += 60.0;  // a minute in a message box
  ProduceFrame(engine);
  EXPECT_EQ(engine.steps, 5);
}

}  // namespace
}  // namespace qz
