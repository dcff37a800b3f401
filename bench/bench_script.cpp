// Interpreter throughput: ProgramStep on programs that never wait, so every call runs a full
// slice of 1000 commands. Items are commands.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/engine.h"
#include "formats/codec.h"
#include "script/program.h"

namespace {

qz::Json Cmd(int32_t opcode, std::array<float, 5> a, std::array<int32_t, 5> v = {-1, -1, -1, -1, -1}) {
  qz::Json fa = qz::Json::array(), fv = qz::Json::array();
  for (float f : a) fa.push_back(f);
  for (int32_t i : v) fv.push_back(i);
  return {{"opcode", opcode}, {"a", fa}, {"v", fv}};
}

bool Install(qz::Engine& engine, const std::vector<std::vector<qz::Json>>& pages) {
  qz::Json doc = {{"format", "QZS"}, {"pages", qz::Json::array()}};
  for (const auto& commands : pages) doc["pages"].push_back({{"name", "p"}, {"commands", commands}});
  std::vector<uint8_t> bytes;
  std::string error;
  if (!qz::QzsBuild(doc, bytes, error)) return false;
  qz::ProgramCreate(engine);
  qz::ProgramImageClear(*engine.program);
  if (!qz::ProgramParse(bytes, *engine.program)) return false;
  engine.program->active = 1;
  qz::ProgramImageRunReset(*engine.program);
  return true;
}

void RunSlices(benchmark::State& state, qz::Engine& engine) {
  for (auto _ : state) {
    qz::ProgramStep(engine);
    benchmark::DoNotOptimize(engine.program->variables[0]);
  }
  state.SetItemsProcessed(state.iterations() * qz::kProgramSliceBudget);
  if (!engine.program->active) state.SkipWithError("the program ended");
}

// Arithmetic, a copy, a comparison and a jump back: the everyday loop of a program.
void BM_ProgramStepArithmetic(benchmark::State& state) {
  qz::Engine engine;
  if (!Install(engine, {{Cmd(4, {0, 0, 0, 1, 1}, {0, -1, 0, -1, -1}),   // v0 = v0 + 1
                         Cmd(4, {0, 0, 0, 3, 0.5f}, {1, -1, 0, -1, -1}),  // v1 = v0 * 0.5
                         Cmd(4, {0, 0, 0, 5, 7}, {2, -1, 0, -1, -1}),     // v2 = v0 mod 7
                         Cmd(3, {3, 0, 2.5f, 0, 0}),                      // v3 = 2.5
                         Cmd(5, {0, 0, 2, -1, 0}, {-1, 1, -1, -1, -1})}})) {  // v1 < -1 never: jump 0
    state.SkipWithError("cannot build the program");
    return;
  }
  RunSlices(state, engine);
}
BENCHMARK(BM_ProgramStepArithmetic);

// Page calls and returns every few commands (a slice counts 1000 cycles, returns included).
void BM_ProgramStepCalls(benchmark::State& state) {
  qz::Engine engine;
  if (!Install(engine, {{Cmd(21, {1, 0, 1, 0, 0}), Cmd(5, {0, 0, 0, 1, 0})},
                        {Cmd(4, {0, 0, 0, 1, 1}, {0, -1, 0, -1, -1}), Cmd(21, {2, 0, 1, 0, 0})},
                        {Cmd(4, {0, 0, 0, 2, 1}, {1, -1, 1, -1, -1})}})) {
    state.SkipWithError("cannot build the program");
    return;
  }
  RunSlices(state, engine);
}
BENCHMARK(BM_ProgramStepCalls);

// Reading a program of 100 full pages.
void BM_ProgramParseFull(benchmark::State& state) {
  qz::Json doc = {{"format", "QZS"}, {"pages", qz::Json::array()}};
  std::vector<qz::Json> commands(1000, Cmd(4, {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}));
  for (int p = 0; p < 100; ++p) doc["pages"].push_back({{"name", "p"}, {"commands", commands}});
  std::vector<uint8_t> bytes;
  std::string error;
  qz::QzsBuild(doc, bytes, error);
  auto image = std::make_unique<qz::ProgramImage>();
  for (auto _ : state) {
    qz::ProgramImageClear(*image);
    benchmark::DoNotOptimize(qz::ProgramParse(bytes, *image));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ProgramParseFull)->Unit(benchmark::kMillisecond);

}  // namespace
