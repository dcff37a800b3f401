/*
 * Reads the engine's clock and runs a stopwatch on it that leaves out stopped time. Pausing drives
 * the stopwatch, and all state lives in the engine's timing record.
 */
#include "core/timing.h"

#include "core/engine.h"
#include "platform/platform.h"

namespace qz {

double LoopTime(Engine& engine) {
  if (engine.options.headless) return engine.virtualTime;
  const TimingState& timing = engine.timing;
  return static_cast<double>(PlatformCounter() - timing.counterStart) / static_cast<double>(timing.counterFrequency);
}

void TimingReset(Engine& engine) { engine.timing.timingReset = true; }

void PauseSet(Engine& engine, bool pause) {
  TimingState& timing = engine.timing;
  // Pauses nest: counts 0, 1, 2, 1, 0 stop the stopwatch at the first 1 and restart it at the
  // final 0.
  timing.pauseCount += pause ? 1 : -1;
  engine.window.active = timing.pauseCount == 0;
  if (pause && timing.pauseCount == 1) StopwatchStop(engine);
  if (!pause && timing.pauseCount == 0) StopwatchStart(engine);
}

void StopwatchStart(Engine& engine) {
  Stopwatch& w = engine.timing.stopwatch;
  const double now = LoopTime(engine);
  if (!w.started) {
    w.started = true;
    w.lastQuery = now;
    w.stopped = false;
    return;
  }
  if (w.stopped) {
    // Stopped at 10 and restarted at 14 adds 4; a query at 15 after one at 9 then gives 15 - 4 - 9
    // = 2.
    w.stoppedTotal += now - w.stopMoment;
    w.stopped = false;
  }
}

void StopwatchStop(Engine& engine) {
  Stopwatch& w = engine.timing.stopwatch;
  if (w.stopped) return;
  w.stopMoment = LoopTime(engine);
  w.stopped = true;
}

float StopwatchElapsed(Engine& engine) {
  Stopwatch& w = engine.timing.stopwatch;
  // While stopped, "now" is the stop moment, so repeated queries give 0.
  const double now = (w.stopped ? w.stopMoment : LoopTime(engine)) - w.stoppedTotal;
  const double elapsed = now - w.lastQuery;
  w.lastQuery = now;
  return static_cast<float>(elapsed);
}

}  // namespace qz
