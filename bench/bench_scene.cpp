// Speed of the 3D scene: headless 1280 x 720 frames of 1, 16 and 64 skinned characters of 5,000
// triangles each, split into the CPU work of the frame (motion step, pose and skinning) and the
// whole rendered frame (waiting for the device).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "app/display.h"
#include "app/frame_loop.h"
#include "character/model.h"
#include "character/object.h"
#include "character/pose.h"
#include "core/camera.h"
#include "core/engine.h"
#include "platform/device.h"
#include "render/render.h"

namespace {

using namespace qz;
using Clock = std::chrono::steady_clock;

constexpr int32_t kBones = 12;
constexpr int32_t kColumns = 50;
constexpr int32_t kRows = 50;  // 50 x 50 quads: 5,000 triangles

// A standing tube of quads, two units tall, bound to a chain of bones along y that sways.
std::unique_ptr<Model3> Character() {
  auto m = std::make_unique<Model3>();
  Model3Default(*m);
  m->boneCount = kBones;
  m->motions[0].frameCount = 60;
  for (int32_t b = 0; b < kMaxBones; ++b) {
    ModelBone& bone = m->bones[b];
    bone.basePosition = {0, b == 0 ? 0.0f : 2.0f / static_cast<float>(kBones - 1), 0};
    bone.parent = b == 0 ? 0 : b - 1;
    bone.keys.assign(1, {});
    for (int32_t k = 0; k < 3; ++k) {
      BoneKey key;
      key.frame = k * 20;
      const float half = 0.04f * static_cast<float>(k - 1);
      key.rotation = {0, 0, std::sin(half), std::cos(half)};
      bone.keys[0].push_back(key);
    }
  }
  ModelVertexList& v = m->mesh;
  for (int32_t r = 0; r <= kRows; ++r) {
    for (int32_t c = 0; c <= kColumns; ++c) {
      const float angle = 6.2831855f * static_cast<float>(c) / static_cast<float>(kColumns);
      const float y = 2.0f * static_cast<float>(r) / static_cast<float>(kRows);
      v.positions.push_back({0.3f * std::cos(angle), y, 0.3f * std::sin(angle)});
      v.uvs.push_back({static_cast<float>(c) / kColumns, static_cast<float>(r) / kRows});
      const float along = y / 2.0f * static_cast<float>(kBones - 2);
      const int32_t b0 = std::min(static_cast<int32_t>(along) + 1, kBones - 1);
      v.skin.push_back({static_cast<uint8_t>(b0), static_cast<uint8_t>(std::max(b0 - 1, 1)), 0.7f, 0});
    }
  }
  v.normals.assign(v.positions.size(), Vec3{0, 0, -1});
  v.colours.assign(v.positions.size(), Vec4{255, 255, 255, 255});
  for (int32_t r = 0; r < kRows; ++r) {
    for (int32_t c = 0; c < kColumns; ++c) {
      ModelFace f;
      f.cornerCount = 4;
      const int32_t a = r * (kColumns + 1) + c;
      const int32_t corners[4] = {a, a + kColumns + 1, a + kColumns + 2, a + 1};
      for (int32_t k = 0; k < 4; ++k) f.corners[k] = {corners[k], corners[k], corners[k], corners[k]};
      v.faces.push_back(f);
    }
  }
  ModelNormalsBuild(*m);
  m->materials[0].colour = {220, 180, 140, 255};
  return m;
}

// Puts a character into a new model slot, ready to draw, and shows it with a new object.
void AddCharacter(Engine& engine, int32_t index) {
  const int32_t slot = Model3New(engine);
  Model3& m = *Model3Get(engine, slot);
  m = *Character();
  m.loaded = 1;
  m.needsUpdate = 1;
  m.drawKindChanged = 1;
  ModelRuntime& r = *ModelRuntimeGet(engine, slot);
  ModelRuntimeSize(m, r);
  MotionSetRecord(m, r, 0, 0.0f);
  for (int32_t s = 0; s < index % 60; ++s) ModelStepRecord(m, r);
  r.sized = 1;
  r.ready = 1;
  const ObjectId id = ObjectCreate(engine);
  CharaObject* o = ObjectGet(engine, id);
  o->modelId = slot;
  ObjectPositionSet(o, static_cast<float>(index % 8) * 1.5f - 5.25f, static_cast<float>(index / 8) * 0.3f - 1.0f,
                    static_cast<float>(index / 8) * 2.0f);
}

// The CPU part is the motion step, posing and skinning; the drawing part is the whole rendered
// frame (draw lists, the refresh of prepared vertices, buffer uploads, draws) and the wait for the
// device.
void BM_SceneSkinnedCharacters(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  Engine engine;
  engine.options.headless = true;
  if (!DisplayCreate(engine)) {
    state.SkipWithError("no headless GL");
    return;
  }
  Device* device = engine.window.device;
  for (int32_t i = 0; i < count; ++i) AddCharacter(engine, i);
  CameraEyeSet(engine, 0, 1, -12);
  CameraTargetSet(engine, 0, 1, 0);
  LightsSet(engine, {1, 1, 1}, {0, 10, -10}, {0.2f, 0.2f, 0.2f});
  double cpuSeconds = 0, drawSeconds = 0;
  auto frame = [&]() {
    const Clock::time_point start = Clock::now();
    ModelsStep(engine);
    ModelsPoseAll(engine);
    ObjectsWorldUpdateAll(engine);
    const Clock::time_point posed = Clock::now();
    FrameDraw(engine);
    DeviceFinish(device);
    const Clock::time_point end = Clock::now();
    cpuSeconds += std::chrono::duration<double>(posed - start).count();
    drawSeconds += std::chrono::duration<double>(end - posed).count();
  };
  frame();  // warm-up: preparation, buffers made, shaders compiled
  cpuSeconds = drawSeconds = 0;
  for (auto _ : state) frame();
  const double frames = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpuSeconds * 1000.0 / frames;
  state.counters["draw_ms"] = drawSeconds * 1000.0 / frames;
  state.counters["triangles"] = static_cast<double>(count) * kRows * kColumns * 2;
}
BENCHMARK(BM_SceneSkinnedCharacters)->Arg(0)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
