// Effects: a fountain of about 10,000 live particles stepped, and the list of what to draw.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "effect/effect.h"

namespace {

// Particles per step: with a life of 90 steps this keeps 112 x 90 = 10,080 alive.
constexpr int16_t kPerStep = 112;

// A fountain: one emitter whose particles start upwards with jitter and fall back.
int32_t FountainEffect(qz::EffectTable& table) {
  const int32_t id = qz::EffectDataCreate(table);
  qz::EffectData& data = table.data[static_cast<size_t>(id)];
  data.frameCount = 600;
  data.loop = 1;
  qz::EffectResource picture;
  picture.handle = 0;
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
void Warm(qz::EffectTable& table) {
  std::srand(1);
  const int32_t id = FountainEffect(table);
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

}  // namespace
