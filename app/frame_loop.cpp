#include "app/frame_loop.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "app/display.h"
#include "app/menu.h"
#include "app/render_video.h"
#include "app/shell.h"
#include "core/camera.h"
#include "core/engine.h"
#include "core/timing.h"
#include "platform/platform.h"
#include "render/draw3d.h"
#include "render/overlay.h"
#include "render/render.h"
#include "render/text_overlay.h"

namespace qz {

int32_t FrameStepCount(TimingState& timing) {
  const float owed = static_cast<float>(timing.stepsPerSecond) * static_cast<float>(timing.frameDelta);
  timing.StepAccumulator += timing.timeDriven ? timing.stepScale * owed : timing.stepScale;
  if (timing.StepAccumulator < 1.0f) timing.StepAccumulator = 1.0f;
  else if (timing.StepAccumulator >= 5.0f) timing.StepAccumulator = 5.0f;
  int32_t count = 0;
  do {
    timing.StepAccumulator -= 1.0f;
    ++count;
  } while (timing.StepAccumulator >= 1.0f);
  return count;
}

void FadeAdvance(SceneState& scene) {
  scene.fadeLevel += scene.fadeRate;
  if (scene.fadeLevel < 0.0f) {
    scene.fadeLevel = 0.0f;
    scene.fadeRate = 0.0f;
  } else if (scene.fadeLevel > 1.0f) {
    scene.fadeLevel = 1.0f;
    scene.fadeRate = 0.0f;
  }
}

void FixedStep(Engine& engine) {
  AppStep(engine);
  if (!engine.window.mediaPlaying) {
    MovieStep(engine);
    FlatObjectsAdvance(engine);
    BoneModelsStep(engine);
    EffectsStep(engine);
    ModelsStep(engine);
  }
  FadeAdvance(engine.scene);
  SoundStep(engine);
  Model3Collect(engine);
  ++engine.steps;
}

namespace {

// Flat objects are posed from the values their evaluation left, as they are drawn.
void FlatObjectsPose(Engine& engine) {
  for (FlatEntry& entry : engine.flat.entries)
    if (entry.object && entry.runtime && entry.object->visible) FlatObjectPose(*entry.object, *entry.runtime);
}

// The picture tracks the frame shows take the values of their current key pair.
void MoviePicturesEvaluate(Engine& engine) {
  if (engine.play.movieState != kMoviePlaying) return;
  for (auto& track : engine.movie.tracks)
    if (MoviePictureKeyShown(*track)) MovieTrackEvaluate(*track, track->currentKey, track->fraction);
}

}  // namespace

void FrameDrawPrepare(Engine& engine) {
  if (!engine.window.device || engine.window.mediaPlaying) return;
  // A slot the loader thread is filling is never seen half made by this update; drawing afterwards
  // reads only what the update made ready, and takes no lock.
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  FlatObjectsPose(engine);
  MoviePicturesEvaluate(engine);
  const ScreenProjector project = [&engine](Vec3 world, float& x, float& y, float& depth) {
    return ProjectToScreen(engine, world, x, y, depth);
  };
  EffectsCollectForDraw(engine.effects, project);
  RenderVisibilityUpdate(engine);
  ObjectsPrepareForDraw(engine);
  RenderPrepare(engine);
}

void FrameDraw(Engine& engine) {
  FrameDrawPrepare(engine);
  RenderFrame(std::as_const(engine), engine.render);
  if (engine.window.device && !engine.window.mediaPlaying) TextFrameShown(engine);
}

void ProduceFrame(Engine& engine) {
  MessagesShowPending(engine);
  if (engine.timing.timingReset.exchange(false)) {
    engine.timing.lastTime = LoopTime(engine);
    engine.timing.frameDelta = 0.0;
  }
  // A headless frame lasts --frame-time from its start, so the stopwatch read below sees it.
  if (engine.options.headless) engine.virtualTime += engine.options.frameTime;
  // A frame whose stopwatch reads exactly 0 neither steps nor draws; it still counts as a frame,
  // so a run of --frames ends.
  if (engine.timing.stopwatch.started && StopwatchElapsed(engine) == 0.0f) {
    ++engine.frames;
    engine.timing.frameDelta = LoopTime(engine) - engine.timing.lastTime;
    engine.timing.lastTime = LoopTime(engine);
    return;
  }
  const int32_t count = FrameStepCount(engine.timing);
  ModelsMarkReady(engine);
  for (int32_t i = 0; i < count; ++i) FixedStep(engine);

  // Update: every change of the frame is made before anything is drawn.
  FlatObjectsUpdate(engine);
  BoneModelsUpdate(engine);
  ObjectsWorldUpdateAll(engine);
  ModelsPoseAll(engine);
  const bool sceneDrawn = DisplaySceneReady(engine);
  if (sceneDrawn) FrameDrawPrepare(engine);

  // Draw: reads the records and what the update prepared.
  DisplayPresentFrame(engine);
  if (sceneDrawn) TextFrameShown(engine);
  if (!engine.options.renderVideo.empty()) VideoRenderFrame(engine);
  FlatObjectsRemoveMarked(engine);

  ++engine.frames;
  const double now = LoopTime(engine);
  engine.timing.frameDelta = now - engine.timing.lastTime;
  engine.timing.lastTime = now;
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
  engine.timing.counterFrequency = PlatformCounterFrequency();
  engine.timing.counterStart = PlatformCounter();
  engine.timing.frameDelta = 0.0;
  if (engine.quit) return;
  int64_t keysInjectedFor = -1;
  double nextPaceTime = 0.0;
  while (!engine.quit) {
    if (engine.options.maxFrames >= 0 && engine.frames >= engine.options.maxFrames) break;
    if (keysInjectedFor != engine.frames) {
      keysInjectedFor = engine.frames;
      InjectScriptedKeys(engine);
      MenuScriptedRun(engine);
      if (engine.quit) break;
    }
    PlatformEvent event;
    bool got = false;
    if (engine.window.active) got = PlatformPollEvent(engine.platform, event);
    else got = PlatformWaitEvent(engine.platform, event, engine.options.headless ? 1 : 100);
    if (got) {
      ShellHandleEvent(engine, event);
      continue;
    }
    if (engine.window.deviceLost) PlatformSleepMs(100);
    if (!engine.window.active) continue;
    ProduceFrame(engine);
    // A present that did not wait for the display does not pace the loop: pace it here.
    if (!engine.options.headless && !DisplayPresentWaited(engine)) {
      const double now = LoopTime(engine);
      const double step = 1.0 / engine.timing.stepsPerSecond;
      if (nextPaceTime < now - step) nextPaceTime = now;
      nextPaceTime += step;
      const double wait = nextPaceTime - LoopTime(engine);
      if (wait > 0.0) PlatformSleepMs(static_cast<int>(wait * 1000.0));
    }
  }
}

}  // namespace qz
