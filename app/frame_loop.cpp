#include "app/frame_loop.h"

#include <algorithm>
#include <cmath>

#include "app/display.h"
#include "app/engine.h"
#include "app/shell.h"
#include "platform/platform.h"

namespace qz {

double LoopTime(Engine& engine) {
  if (engine.options.headless) return engine.virtualTime;
  const LibState& lib = engine.lib;
  return static_cast<double>(PlatformCounter() - lib.counterStart) / static_cast<double>(lib.counterFrequency);
}

void TimingReset(Engine& engine) { engine.lib.timingReset = true; }

void PauseSet(Engine& engine, bool pause) {
  LibState& lib = engine.lib;
  lib.pauseCount += pause ? 1 : -1;
  lib.active = lib.pauseCount == 0;
  if (pause && lib.pauseCount == 1) StopwatchStop(engine);
  if (!pause && lib.pauseCount == 0) StopwatchStart(engine);
}

void StopwatchStart(Engine& engine) {
  Stopwatch& w = engine.lib.stopwatch;
  const double now = LoopTime(engine);
  if (!w.started) {
    w.started = true;
    w.lastQuery = now;
    w.stopped = false;
    return;
  }
  if (w.stopped) {
    w.stoppedTotal += now - w.stopMoment;
    w.stopped = false;
  }
}

void StopwatchStop(Engine& engine) {
  Stopwatch& w = engine.lib.stopwatch;
  if (w.stopped) return;
  w.stopMoment = LoopTime(engine);
  w.stopped = true;
}

float StopwatchElapsed(Engine& engine) {
  Stopwatch& w = engine.lib.stopwatch;
  // While stopped, "now" is the stop moment, so repeated queries give 0.
  const double now = (w.stopped ? w.stopMoment : LoopTime(engine)) - w.stoppedTotal;
  const double elapsed = now - w.lastQuery;
  w.lastQuery = now;
  return static_cast<float>(elapsed);
}

int32_t FrameStepCount(LibState& lib) {
  const float owed = static_cast<float>(lib.stepsPerSecond) * static_cast<float>(lib.frameDelta);
  lib.StepAccumulator += lib.timeDriven ? lib.stepScale * owed : lib.stepScale;
  if (lib.StepAccumulator < 1.0f) lib.StepAccumulator = 1.0f;
  else if (lib.StepAccumulator >= 5.0f) lib.StepAccumulator = 5.0f;
  int32_t count = 0;
  do {
    lib.StepAccumulator -= 1.0f;
    ++count;
  } while (lib.StepAccumulator >= 1.0f);
  return count;
}

void FadeAdvance(LibState& lib) {
  lib.fadeLevel += lib.fadeRate;
  if (lib.fadeLevel < 0.0f) {
    lib.fadeLevel = 0.0f;
    lib.fadeRate = 0.0f;
  } else if (lib.fadeLevel > 1.0f) {
    lib.fadeLevel = 1.0f;
    lib.fadeRate = 0.0f;
  }
}

void FixedStep(Engine& engine) {
  AppStep(engine);
  if (!engine.lib.mediaPlaying) {
    MovieStep(engine);
    FlatObjectsAdvance(engine);
    BoneModelsStep(engine);
    EffectsStep(engine);
    ModelsStep(engine);
  }
  FadeAdvance(engine.lib);
  Model3Collect(engine);
  ++engine.steps;
}

void ProduceFrame(Engine& engine) {
  LibState& lib = engine.lib;
  MessagesShowPending(engine);
  if (lib.timingReset.exchange(false)) {
    lib.lastTime = LoopTime(engine);
    lib.frameDelta = 0.0;
  }
  const int32_t count = FrameStepCount(lib);
  ModelsMarkReady(engine);
  for (int32_t i = 0; i < count; ++i) FixedStep(engine);

  FlatObjectsUpdate(engine);
  BoneModelsUpdate(engine);
  ObjectsWorldUpdateAll(engine);
  ModelsPoseAll(engine);

  DisplayPresentFrame(engine);
  FlatObjectsRemoveMarked(engine);

  ++engine.frames;
  if (engine.options.headless) engine.virtualTime += engine.options.frameTime;
  const double now = LoopTime(engine);
  lib.frameDelta = now - lib.lastTime;
  lib.lastTime = now;
}

namespace {

void InjectScriptedKeys(Engine& engine) {
  const int64_t next = engine.frames + 1;
  for (const ScriptedKey& key : engine.options.keys) {
    if (key.frame != next) continue;
    PlatformEvent e;
    e.kind = key.down ? PlatformEventKind::KeyDown : PlatformEventKind::KeyUp;
    e.virtualKey = key.virtualKey;
    PlatformPushEvent(engine.platform, e);
  }
}

}  // namespace

void LibRun(Engine& engine) {
  LibState& lib = engine.lib;
  lib.counterFrequency = PlatformCounterFrequency();
  lib.counterStart = PlatformCounter();
  lib.frameDelta = 0.0;
  if (engine.quit) return;
  int64_t keysInjectedFor = -1;
  double nextPaceTime = 0.0;
  while (!engine.quit) {
    if (engine.options.maxFrames >= 0 && engine.frames >= engine.options.maxFrames) break;
    if (keysInjectedFor != engine.frames) {
      keysInjectedFor = engine.frames;
      InjectScriptedKeys(engine);
    }
    PlatformEvent event;
    bool got = false;
    if (lib.active) got = PlatformPollEvent(engine.platform, event);
    else got = PlatformWaitEvent(engine.platform, event, engine.options.headless ? 1 : 100);
    if (got) {
      ShellHandleEvent(engine, event);
      continue;
    }
    if (lib.deviceLost) PlatformSleepMs(100);
    if (!lib.active) continue;
    ProduceFrame(engine);
    // A present that did not wait for the display does not pace the loop: pace it here.
    if (!engine.options.headless && !DisplayPresentWaited(engine)) {
      const double now = LoopTime(engine);
      const double step = 1.0 / lib.stepsPerSecond;
      if (nextPaceTime < now - step) nextPaceTime = now;
      nextPaceTime += step;
      const double wait = nextPaceTime - LoopTime(engine);
      if (wait > 0.0) PlatformSleepMs(static_cast<int>(wait * 1000.0));
    }
  }
}

}  // namespace qz
