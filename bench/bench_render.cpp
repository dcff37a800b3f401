// Rendering speed: a headless 1280 x 720 frame of image quads and text lines, and picture
// decoding.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/display.h"
#include "common/byte_reader.h"
#include "common/image_io.h"
#include "common/path.h"
#include "common/text.h"
#include "core/engine.h"
#include "core/overlay.h"
#include "core/texture.h"
#include "platform/device.h"
#include "render/image_list.h"
#include "render/render.h"
#include "render/text_overlay.h"

namespace {

std::vector<uint8_t> QziPicture(int32_t width, int32_t height) {
  qz::ByteWriter w;
  w.text("QZI");
  w.u8(0);
  w.i32(0);
  w.i32(width);
  w.i32(height);
  for (int32_t i = 0; i < width * height; ++i) w.u32(0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8));
  return w.data;
}

// One frame: 200 image quads, then the overlay pass with 50 queued lines and the fade.
void BM_FrameImagesAndText(benchmark::State& state) {
  const int quads = static_cast<int>(state.range(0));
  const int lines = static_cast<int>(state.range(1));
  qz::Engine engine;
  engine.options.headless = true;
  if (!qz::DisplayCreate(engine)) {
    state.SkipWithError("no headless GL");
    return;
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qz_bench_render";
  std::filesystem::create_directories(folder);
  qz::FileWriteAll((folder / "pic.qzi").string(), QziPicture(64, 64));
  engine.folders.currentDir = folder.string();
  const int32_t id = qz::ImageLoad(engine, "pic.qzi");
  engine.scene.clearColour = {128, 128, 128};
  engine.scene.fadeLevel = 0.5f;
  const std::string line = qz::Utf8ToCp932("テキスト行の速さを測る 0123456789 ABCDEF");
  qz::Device* device = engine.window.device;
  // The frame's work, then the quads over it (a frame begins with its clear).
  auto frame = [&] {
    for (int i = 0; i < lines; ++i) qz::TextPrint(engine, 10, (i * 14) % 700, line);
    qz::RenderFrame(engine);
    qz::DeviceBeginScene(device);
    qz::DeviceStateSet(device, qz::DeviceState::AlphaBlendEnable, 1);
    for (int i = 0; i < quads; ++i)
      qz::ImageDraw(engine, id, (i * 37) % 1280, (i * 53) % 720, static_cast<float>(i), 1.0f, 1.0f, 255, 255, 255, 200);
    qz::DeviceEndScene(device);
    qz::DeviceFinish(device);
  };
  // Shader compilation, the picture's upload and the glyphs' rasterising happen in the first
  // frames, outside the timing.
  for (int i = 0; i < 10; ++i) frame();
  for (auto _ : state) frame();
  state.counters["quads/s"] = benchmark::Counter(static_cast<double>(quads), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FrameImagesAndText)->Args({200, 50})->Args({200, 0})->Args({0, 50})->Args({0, 0})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QziDecode300x200(benchmark::State& state) {
  const std::vector<uint8_t> bytes = QziPicture(300, 200);
  for (auto _ : state) {
    qz::TexturePixels pixels;
    benchmark::DoNotOptimize(qz::QziDecode(bytes, pixels));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_QziDecode300x200)->Unit(benchmark::kMicrosecond);

void BM_PngDecode512(benchmark::State& state) {
  qz::ImageRgba image{512, 512, std::vector<uint8_t>(512 * 512 * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 7 / 5);
  const std::string path = (std::filesystem::temp_directory_path() / "qz_bench_512.png").string();
  qz::PngWrite(path, image);
  std::vector<uint8_t> bytes;
  qz::FileReadAll(path, bytes);
  std::filesystem::remove(path);
  for (auto _ : state) {
    qz::TexturePixels pixels;
    benchmark::DoNotOptimize(qz::PictureDecode(bytes, qz::kColourKeyBlack, pixels));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PngDecode512)->Unit(benchmark::kMillisecond);

}  // namespace
