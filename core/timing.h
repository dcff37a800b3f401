// The step clock's services: the timing reset every long operation asks for, pausing, the
// stopwatch and the loop's clock.
#pragma once

namespace qz {

struct Engine;

// The next frame owes no time: whatever a load or a message box took is not made up in steps.
void TimingReset(Engine& engine);
void PauseSet(Engine& engine, bool pause);

// Stopwatch over the engine's clock.
void StopwatchStart(Engine& engine);
void StopwatchStop(Engine& engine);
// Seconds since the previous query; 0 while stopped.
float StopwatchElapsed(Engine& engine);

// Seconds on the loop's clock: the high-resolution counter, or the virtual clock of a headless run.
double LoopTime(Engine& engine);

}  // namespace qz
