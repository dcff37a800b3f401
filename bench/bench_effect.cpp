// Effects: a fountain of about 10,000 live particles stepped, the list of what to draw, and the
// particles drawn headless.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "app/display.h"
#include "app/frame_loop.h"
#include "common/byte_reader.h"
#include "common/path.h"
#include "core/engine.h"
#include "core/images.h"
#include "effect/effect.h"
#include "platform/device.h"
#include "render/render.h"

namespace {

// Particles per step: with a life of 90 steps this keeps 112 x 90 = 10,080 alive.
constexpr int16_t kPerStep = 112;

// A fountain: one emitter whose particles start upwards with jitter and fall back.
int32_t FountainEffect(qz::EffectTable& table, int32_t image = 0) {
  const int32_t id = qz::EffectDataCreate(table);
  qz::EffectData& data = table.data[static_cast<size_t>(id)];
  data.frameCount = 600;
  data.loop = 1;
  qz::EffectResource picture;
  picture.handle = image;
  data.images.push_back(picture);
  qz::EffectPart& part = data.parts[static_cast<size_t>(qz::EffectPartCreate(data))];
  part.kind = qz::kEffectPartEmitter;
  qz::EffectKey& key = part.keys[0];
  key.emissionInterval = 0;
  key.emissionCount = kPerStep;
  key.colour = {255, 200, 120, 255};
  key.block[qz::kChannelPosition][qz::kBlockVelocity] = {0, -8, 0, 0};
  key.block[qz::kChannelPosition][qz::kBlockVelocityJitter] = {3.5f, 1.25f, 0, 0};
  key.block[qz::kChannelPosition][qz::kBlockAcceleration] = {0, 0.2f, 0, 0};
  key.block[qz::kChannelRotation][qz::kBlockVelocity] = {0, 0, 4, 0};
  key.block[qz::kChannelColour][qz::kBlockAcceleration] = {0, 0, 0, -2.5f};
  return id;
}

// A table in its steady state: the fountain has run longer than a particle lives.
void Warm(qz::EffectTable& table, int32_t image = 0) {
  std::srand(1);
  const int32_t id = FountainEffect(table, image);
  qz::EffectInstanceStart(table, id, 0, {640, 600, 0});
  for (int i = 0; i < qz::kParticleLife + 10; ++i) {
    qz::EffectStep(table, 1.0f);
    qz::ParticleStep(table);
  }
}

void BM_EffectParticleStep(benchmark::State& state) {
  qz::EffectTable table;
  Warm(table);
  for (auto _ : state) {
    qz::EffectStep(table, 1.0f);
    qz::ParticleStep(table);
    benchmark::DoNotOptimize(table.particles.data());
  }
  state.counters["particles"] = static_cast<double>(table.particles.size());
}
BENCHMARK(BM_EffectParticleStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EffectParticleSprites(benchmark::State& state) {
  qz::EffectTable table;
  Warm(table);
  std::vector<qz::EffectSprite> sprites;
  for (auto _ : state) {
    sprites.clear();
    qz::EffectSpritesCollect(table, sprites);
    qz::ParticleSpritesCollect(table, nullptr, sprites);
    benchmark::DoNotOptimize(sprites.data());
  }
  state.counters["sprites"] = static_cast<double>(sprites.size());
}
BENCHMARK(BM_EffectParticleSprites)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A white 16 x 16 picture in the QZI layout.
std::vector<uint8_t> WhitePicture() {
  qz::ByteWriter w;
  w.text("QZI");
  w.u8(0);
  w.i32(0);
  w.i32(16);
  w.i32(16);
  for (int i = 0; i < 16 * 16; ++i) w.u32(0xFFFFFFFFu);
  return w.data;
}

// A whole headless 1280 x 720 frame with the fountain's particles over it, stepped once per
// frame as a movie's effect would be (range 1) or only drawn (range 0); the device is waited
// for inside the timed loop.
void BM_EffectParticlesDrawn(benchmark::State& state) {
  const bool step = state.range(0) != 0;
  qz::Engine engine;
  engine.options.headless = true;
  if (!qz::DisplayCreate(engine)) {
    state.SkipWithError("no headless GL");
    return;
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qz_bench_particles";
  std::filesystem::create_directories(folder);
  qz::FileWriteAll((folder / "white.qzi").string(), WhitePicture());
  engine.folders.currentDir = folder.string();
  const int32_t image = qz::ImageLoad(engine, "white.qzi");
  Warm(engine.effects, image);
  engine.scene.fadeLevel = 1.0f;
  qz::Device* device = engine.window.device;
  qz::FrameDraw(engine);
  qz::DeviceFinish(device);
  for (auto _ : state) {
    if (step) {
      qz::EffectStep(engine.effects, 1.0f);
      qz::ParticleStep(engine.effects);
    }
    qz::FrameDraw(engine);
    qz::DeviceFinish(device);
  }
  state.counters["particles"] = static_cast<double>(engine.effects.particlesDrawn);
  state.counters["particles/s"] = benchmark::Counter(static_cast<double>(engine.effects.particlesDrawn),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_EffectParticlesDrawn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
