// Flat motion objects: 100 puppets of 33 parts advanced, evaluated, posed and drawn.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/frame_loop.h"
#include "app/shell.h"
#include "common/path.h"
#include "core/engine.h"
#include "flat/flat.h"
#include "formats/codec.h"
#include "platform/device.h"
#include "platform/platform.h"
#include "common/image_io.h"
#include "render/draw2d.h"
#include "render/overlay.h"

namespace {

constexpr int kObjects = 100;
constexpr int kParts = 33;

// A folder with one picture and a puppet of 32 parts hung as a figure is (a tree five parts
// deep, two children to a part), every part with four keys in a 60-frame motion. Scales and
// turns compound down the tree as they do in a figure; a 32-deep chain would compound them
// until every part covered the screen.
class PuppetFolder {
 public:
  PuppetFolder() {
    path_ = std::filesystem::temp_directory_path() / ("qz_bench_flat_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
    std::vector<uint8_t> png;
    std::string error;
    qz::PictureBuild(qz::Json::parse(R"({"format":"PNG","width":16,"height":16,"fill":[200,100,50,255]})"), png, error);
    qz::FileWriteAll((path_ / "part.png").string(), png);
    qz::QzaFile file;
    file.textures.push_back({"part.png", std::vector<int32_t>(8, 8), std::vector<int32_t>(8, 8)});
    file.motions.push_back({1, "m", 60});
    file.partCount = kParts;
    for (int p = 1; p < kParts; ++p) {
      qz::QzaPart part;
      part.parent = (p - 1) / 2;
      std::vector<qz::FlatKey> keys(4);
      for (int k = 0; k < 4; ++k) {
        keys[k].frame = k * 15;
        keys[k].x = 4.0f + k;
        keys[k].angle = 10.0f * k - 15.0f;
        keys[k].sx = 0.9f + 0.1f * k;
        keys[k].a = 200 + 10 * k;
      }
      part.keys.push_back(keys);
      file.parts.push_back(part);
    }
    qz::FileWriteAll((path_ / "puppet.qza").string(), qz::QzaWrite(file));
  }
  ~PuppetFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

void LoadPuppets(qz::Engine& engine, const PuppetFolder& folder, int count = kObjects) {
  for (int i = 0; i < count; ++i) {
    const int32_t id = qz::Obj2_Load(engine, folder.path(), "puppet.qza");
    qz::FlatObjectPositionSet(engine, id, 10.0f * i, 300.0f);
    qz::FlatObjectGet(engine, id)->frame = i % 60;
  }
}

void BM_FlatAdvanceAndEvaluate100x33(benchmark::State& state) {
  PuppetFolder folder;
  qz::Engine engine;
  LoadPuppets(engine, folder);
  for (auto _ : state) {
    qz::FlatObjectsAdvance(engine);
    qz::FlatObjectsUpdate(engine);
    benchmark::DoNotOptimize(qz::FlatObjectGet(engine, kObjects - 1)->parts[kParts - 1].current.x);
  }
  state.SetItemsProcessed(state.iterations() * kObjects * kParts);
}
BENCHMARK(BM_FlatAdvanceAndEvaluate100x33)->Unit(benchmark::kMicrosecond);

// Part matrices, parent chains and corners without a device.
void BM_FlatPose100x33(benchmark::State& state) {
  PuppetFolder folder;
  qz::Engine engine;
  LoadPuppets(engine, folder);
  for (int id = 0; id < kObjects; ++id) {
    qz::FlatObjectRuntime* runtime = qz::FlatRuntimeGet(engine, id);
    runtime->textures[0].loaded = true;  // as if the picture were on the device
    runtime->textures[0].width = runtime->textures[0].height = 16;
  }
  qz::FlatObjectsUpdate(engine);
  for (auto _ : state) {
    for (int id = 0; id < kObjects; ++id) qz::FlatObjectPose(*qz::FlatObjectGet(engine, id), *qz::FlatRuntimeGet(engine, id));
    benchmark::DoNotOptimize(qz::FlatRuntimeGet(engine, kObjects - 1)->corners[kParts - 1][2].x);
  }
  state.SetItemsProcessed(state.iterations() * kObjects * kParts);
}
BENCHMARK(BM_FlatPose100x33)->Unit(benchmark::kMicrosecond);

// A 1280 x 720 headless engine over the puppet folder.
bool HeadlessStart(qz::Engine& engine, const PuppetFolder& folder) {
  engine.options.headless = true;
  engine.options.width = 1280;
  engine.options.height = 720;
  engine.options.dataDir = folder.path();
  return qz::LibInit(engine);
}

// The whole per-frame work with drawing on the headless device.
void BM_FlatAdvanceEvaluateDraw100x33Headless(benchmark::State& state) {
  PuppetFolder folder;
  qz::Engine engine;
  if (!HeadlessStart(engine, folder)) {
    state.SkipWithError("no headless GL");
    return;
  }
  LoadPuppets(engine, folder);
  qz::Device* device = engine.window.device;
  auto frame = [&] {
    qz::FlatObjectsAdvance(engine);
    qz::FlatObjectsUpdate(engine);
    qz::FrameDrawPrepare(engine);  // poses the flat objects
    qz::DeviceBeginScene(device);
    qz::FlatObjectsDraw(engine, engine.render);
    qz::DeviceEndScene(device);
    qz::DeviceFinish(device);  // wall time of the drawing, not only of the calls that queue it
  };
  for (int i = 0; i < 10; ++i) frame();  // textures uploaded, shaders compiled
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations() * kObjects * kParts);
}
BENCHMARK(BM_FlatAdvanceEvaluateDraw100x33Headless)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Whole 1280 x 720 headless frames (steps, clear, scene, the puppets over it, present) with 1, 10
// or 100 puppets of 33 parts.
void BM_FramePuppets(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  PuppetFolder folder;
  qz::Engine engine;
  if (!HeadlessStart(engine, folder)) {
    state.SkipWithError("no headless GL");
    return;
  }
  qz::AppInit(engine);
  LoadPuppets(engine, folder, count);
  qz::Device* device = engine.window.device;
  for (int i = 0; i < 30; ++i) qz::ProduceFrame(engine);
  qz::DeviceFinish(device);
  for (auto _ : state) {
    qz::ProduceFrame(engine);
    qz::DeviceFinish(device);
  }
  if (const char* out = std::getenv("QZ_BENCH_PNG")) {  // to look at what was timed
    qz::ImageRgba image;
    if (qz::PlatformReadPixels(engine.platform, image.pixels, image.width, image.height))
      qz::PngWrite(std::string(out) + "-" + std::to_string(count) + ".png", image);
  }
  state.SetItemsProcessed(state.iterations() * count * kParts);
}
BENCHMARK(BM_FramePuppets)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
