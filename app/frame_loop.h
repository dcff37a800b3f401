// The frame loop: elapsed time becomes 1 to 5 fixed steps of 1/60 s, then the once-per-frame
// work, drawing and presentation.
#pragma once
#include <cstdint>

namespace qz {

struct Engine;
struct LibState;

void TimingReset(Engine& engine);
void PauseSet(Engine& engine, bool pause);

// Stopwatch over the engine's clock.
void StopwatchStart(Engine& engine);
void StopwatchStop(Engine& engine);
// Seconds since the previous query; 0 while stopped.
float StopwatchElapsed(Engine& engine);

// Adds what the last frame owes to the accumulator, clamps it to 1..5 and takes whole steps out
// of it; returns how many fixed steps this frame runs (the fraction stays in the accumulator).
int32_t FrameStepCount(LibState& lib);
// One fixed step: AppStep, the scene advance, the fade, the release of given-up model slots.
void FixedStep(Engine& engine);
// The fade: level += rate, stopping (rate 0) at 0 and 1.
void FadeAdvance(LibState& lib);
// Produces one frame (steps, per-frame updates, draw and present).
void ProduceFrame(Engine& engine);
// Runs until the quit message (or the frame limit of the run options).
void LibRun(Engine& engine);
// Seconds on the loop's clock: the high-resolution counter, or the virtual clock of a headless run.
double LoopTime(Engine& engine);

}  // namespace qz
