// Speed of the 3D scene: headless 1280 x 720 frames of 1, 16 and 64 skinned characters of 5,000
// triangles each, split into the CPU work of the frame (motion step, pose, skinning and the
// refresh of prepared vertices) and the drawing (buffer uploads, draws, waiting for the device).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "app/display.h"
#include "app/engine.h"
#include "character/model.h"
#include "character/model_prepare.h"
#include "character/pose.h"
#include "platform/device.h"
#include "render/scene_draw.h"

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

struct Actor {
  std::unique_ptr<Model3> model;
  ModelRuntime runtime;
  PreparedModel prepared;
  PreparedBuffers buffers;
  Mat4 world;
};

void BM_SceneSkinnedCharacters(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  Engine engine;
  engine.options.headless = true;
  if (!DisplayCreate(engine)) {
    state.SkipWithError("no headless GL");
    return;
  }
  Device* device = engine.render.device;
  SceneDrawState scene;
  CurvedTablesBuild(scene.curved);
  std::vector<Actor> actors(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Actor& a = actors[static_cast<size_t>(i)];
    a.model = Character();
    ModelRuntimeSize(*a.model, a.runtime);
    MotionSetRecord(*a.model, a.runtime, 0, 0.0f);
    for (int32_t s = 0; s < i % 60; ++s) ModelStepRecord(*a.model, a.runtime);
    ModelPrepare(*a.model, a.prepared, {}, nullptr);
    a.world = MatrixTranslation(static_cast<float>(i % 8) * 1.5f - 5.25f, static_cast<float>(i / 8) * 0.3f - 1.0f,
                                static_cast<float>(i / 8) * 2.0f);
  }
  const Mat4 view = MatrixLookAtLH({0, 1, -12}, {0, 1, 0}, {0, 1, 0});
  double cpuSeconds = 0, drawSeconds = 0;
  auto frame = [&]() {
    const Clock::time_point start = Clock::now();
    for (Actor& a : actors) {
      ModelStepRecord(*a.model, a.runtime);
      ModelEvaluateRecord(*a.model, a.runtime);
      ModelRefresh(*a.model, a.runtime, a.prepared);
    }
    const Clock::time_point prepared = Clock::now();
    DeviceClear(device, 0xFF404040u, 1.0f);
    DeviceBeginScene(device);
    DeviceTransformSet(device, DeviceTransform::View, view);
    DeviceStateSet(device, DeviceState::AlphaBlendEnable, 1);
    DeviceLight light;
    light.type = kLightPoint;
    light.diffuse = {1, 1, 1, 1};
    light.ambient = {0.2f, 0.2f, 0.2f, 0};
    light.position = {0, 10, -10};
    light.range = 65000;
    DeviceLightSet(device, 1, light);
    DeviceLightEnable(device, 1, true);
    for (Actor& a : actors) {
      PreparedBuffersSync(device, a.prepared, a.buffers);
      DeviceTransformSet(device, DeviceTransform::World, a.world);
      ScenePartDraw(engine, scene, *a.model, &a.prepared, &a.buffers, {}, 0);
    }
    DeviceEndScene(device);
    DeviceFinish(device);
    const Clock::time_point end = Clock::now();
    cpuSeconds += std::chrono::duration<double>(prepared - start).count();
    drawSeconds += std::chrono::duration<double>(end - prepared).count();
  };
  frame();  // warm-up: buffers made, shaders compiled
  cpuSeconds = drawSeconds = 0;
  for (auto _ : state) frame();
  for (Actor& a : actors) PreparedBuffersRelease(device, a.buffers);
  const double frames = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpuSeconds * 1000.0 / frames;
  state.counters["draw_ms"] = drawSeconds * 1000.0 / frames;
  state.counters["triangles"] = static_cast<double>(count) * kRows * kColumns * 2;
}
BENCHMARK(BM_SceneSkinnedCharacters)->Arg(0)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
