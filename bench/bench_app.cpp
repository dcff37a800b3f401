// Speed figures: run build/bin/qzbench.
#include <benchmark/benchmark.h>

#include "app/frame_loop.h"
#include "app/shell.h"
#include "core/engine.h"
#include "platform/device.h"

namespace {

void BM_ObjectWorldUpdate256(benchmark::State& state) {
  qz::Engine engine;
  for (int i = 0; i < 256; ++i) {
    const qz::ObjectId id = qz::ObjectCreate(engine);
    qz::ObjectRotationSet(qz::ObjectGet(engine, id), i * 1.5f, i * 0.5f, i * 0.25f);
    qz::ObjectPositionSet(qz::ObjectGet(engine, id), i * 1.0f, 2.0f, 3.0f);
  }
  for (auto _ : state) {
    qz::ObjectsWorldUpdateAll(engine);
    benchmark::DoNotOptimize(qz::ObjectWorld(engine, 255));
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_ObjectWorldUpdate256);

void BM_HeadlessEmptyFrame(benchmark::State& state) {
  qz::Engine engine;
  engine.options.headless = true;
  engine.options.width = 1280;
  engine.options.height = 720;
  engine.options.dataDir = "/nonexistent";
  if (!qz::LibInit(engine)) {
    state.SkipWithError("no headless GL");
    return;
  }
  qz::AppInit(engine);
  // The first frames compile shaders and make the font: they are not what a frame costs.
  for (int i = 0; i < 30; ++i) qz::ProduceFrame(engine);
  qz::DeviceFinish(engine.window.device);
  for (auto _ : state) {
    qz::ProduceFrame(engine);
    qz::DeviceFinish(engine.window.device);  // the rasteriser's threads finish inside the timing
  }
}
BENCHMARK(BM_HeadlessEmptyFrame)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A steady frame of the demo movie at 1280 x 720, headless: the first 120 frames (loading, shader
// compilation, the font) are played before the timing starts.
void BM_DemoMovieFrame(benchmark::State& state) {
  qz::Engine engine;
  engine.options.headless = true;
  engine.options.width = 1280;
  engine.options.height = 720;
  engine.options.dataDir = QZ_DEMO_DATA_DIR;
  if (!qz::LibInit(engine)) {
    state.SkipWithError("no headless GL");
    return;
  }
  qz::AppInit(engine);
  qz::StartupSelect(engine);
  for (int i = 0; i < 120; ++i) qz::ProduceFrame(engine);
  qz::DeviceFinish(engine.window.device);
  for (auto _ : state) {
    qz::ProduceFrame(engine);
    qz::DeviceFinish(engine.window.device);
  }
  state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DemoMovieFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace


