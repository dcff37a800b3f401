// Speed figures: run build/bin/qzbench.
#include <benchmark/benchmark.h>

#include "app/frame_loop.h"
#include "app/shell.h"
#include "core/engine.h"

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
  for (auto _ : state) qz::ProduceFrame(engine);
}
BENCHMARK(BM_HeadlessEmptyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace


