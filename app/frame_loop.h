// The frame loop: elapsed time becomes 1 to 5 fixed steps of 1/60 s, then the once-per-frame
// work, drawing and presentation.
#pragma once
#include <cstdint>

namespace qz {

struct Engine;
struct SceneState;
struct TimingState;

// Adds what the last frame owes to the accumulator, clamps it to 1..5 and takes whole steps out
// of it; returns how many fixed steps this frame runs (the fraction stays in the accumulator).
int32_t FrameStepCount(TimingState& timing);
// One fixed step: AppStep, the scene advance, the fade, the release of given-up model slots.
void FixedStep(Engine& engine);
// The fade: level += rate, stopping (rate 0) at 0 and 1.
void FadeAdvance(SceneState& scene);
// The part of the frame's update that drawing reads, after the steps and the per-frame advances:
// flat poses, movie pictures, effect sprites, the visibility test, own-frame poses and model
// preparation, draw lists, device copies and the files the frame draws with (their boxes and log
// lines included). Nothing without a device or while a video owns the window.
void FrameDrawPrepare(Engine& engine);
// FrameDrawPrepare, RenderFrame and the text queue's hand-over, without presenting: one frame drawn
// from the records as they stand (tests, benchmarks).
void FrameDraw(Engine& engine);
// Produces one frame (steps, per-frame updates, draw and present).
void ProduceFrame(Engine& engine);
// Runs until the quit message (or the frame limit of the run options).
void LibRun(Engine& engine);

}  // namespace qz
