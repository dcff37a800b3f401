// Rendering speed: a headless 1280 x 720 frame of image quads and text lines, and picture
// decoding.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/display.h"
#include "app/frame_loop.h"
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

// Builds a picture in memory as a header (the format tag, a zero byte, a zero word, width, height)
// followed by one 32-bit word per pixel, so the decoder's input needs no file from outside.
std::vector<uint8_t> QziPicture(int32_t width, int32_t height) {
  qz::ByteWriter w;
  w.text("QZI");
  w.u8(0);
  w.i32(0);
  w.i32(width);
  w.i32(height);
  // The multiplication wraps modulo 2^32 and the shift leaves at most 24 bits, so the OR with
  // 0xFF000000 never collides with the colour. Pixel 1 gives 0x9E3779B1 >> 8 = 0x9E3779 and is
  // stored as 0xFF9E3779. The scattered values keep neighbouring pixels different.
  for (int32_t i = 0; i < width * height; ++i) w.u32(0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8));
  return w.data;
}

// One frame: 200 image quads, then the overlay pass with 50 queued lines and the fade.
void BM_FrameImagesAndText(benchmark::State& state) {
  // The two ranges come in the order of the Args pairs: quads first, lines second.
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
  // Set before the load, which is given only the bare file name.
  engine.folders.currentDir = folder.string();
  const int32_t id = qz::ImageLoad(engine, "pic.qzi");
  engine.scene.clearColour = {128, 128, 128};
  engine.scene.fadeLevel = 0.5f;
  // Converted once here, so the timed frames pay for printing the line but not for changing its
  // encoding.
  const std::string line = qz::Utf8ToCp932("テキスト行の速さを測る 0123456789 ABCDEF");
  qz::Device* device = engine.window.device;
  // The frame's work, then the quads over it (a frame begins with its clear).
  auto frame = [&] {
    for (int i = 0; i < lines; ++i) qz::TextPrint(engine, 10, (i * 14) % 700, line);
    qz::FrameDraw(engine);
    qz::DeviceBeginScene(device);
    qz::DeviceStateSet(device, qz::DeviceState::AlphaBlendEnable, 1);
    // The strides spread the quads over the screen instead of stacking them: quad 34 is at x =
    // 1258 and quad 35 wraps to x = 15, while y wraps after quad 13 (689, then 22).
    for (int i = 0; i < quads; ++i)
      qz::ImageDraw(engine, id, (i * 37) % 1280, (i * 53) % 720, static_cast<float>(i), 1.0f, 1.0f, 255, 255, 255, 200);
    qz::DeviceEndScene(device);
    // Waits for the device, so a frame's time includes the drawing and not only the queuing of
    // calls.
    qz::DeviceFinish(device);
  };
  // Shader compilation, the picture's upload and the glyphs' rasterising happen in the first
  // frames, outside the timing.
  for (int i = 0; i < 10; ++i) frame();
  for (auto _ : state) frame();
  // The rate counter multiplies the per-frame figure by the iterations and divides by the elapsed
  // time: 200 quads over 100 frames in 2 seconds shows 10,000 quads/s.
  state.counters["quads/s"] = benchmark::Counter(static_cast<double>(quads), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
  std::filesystem::remove_all(folder);
}
// The four pairs separate the costs: both loads, quads alone, lines alone, and the bare frame to
// subtract from the others. Real time is used because waiting for the device need not consume CPU
// time.
BENCHMARK(BM_FrameImagesAndText)->Args({200, 50})->Args({200, 0})->Args({0, 50})->Args({0, 0})->UseRealTime()->Unit(benchmark::kMillisecond);

// What a pixel costs the device: four full-screen layers at 1280 x 720 under the clear, with
// one more of the states a frame draws with each step (0 colour only, 1 blended, 2 depth tested
// and written, 3 textured at its own size, 4 textured, minified through the mip levels).
void BM_FillLayers(benchmark::State& state) {
  // The tests below are mostly "step >= n", so each step keeps the states of the steps before it.
  const int64_t step = state.range(0);
  qz::Engine engine;
  engine.options.headless = true;
  if (!qz::DisplayCreate(engine)) {
    state.SkipWithError("no headless GL");
    return;
  }
  qz::Device* device = engine.window.device;
  std::vector<uint8_t> bgra(1024 * 1024 * 4);
  // The cast keeps bits 24 to 31 of the product, so byte 1 is 0x9E and byte 2 is 0x3C. The noise
  // covers all four channels, alpha included.
  for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  const qz::DeviceTexture texture = qz::DeviceTextureCreate(device, 1024, 1024, 0, bgra.data());
  constexpr int kLayers = 4;
  // The quad's base coordinates are 1280 / 1024 = 1.25 and 720 / 1024 = 0.703125, one texel a
  // pixel. Times 3 they span 3840 x 2160 texels over the same 1280 x 720 pixels.
  const float uv = step >= 4 ? 3.0f : 1.0f;  // three texels a pixel: minified
  auto frame = [&] {
    qz::DeviceClear(device, 0xFF202020u, 1.0f);
    qz::DeviceBeginScene(device);
    // Every state varied by step is written for the off case too, so a step doesn't depend on what
    // the device starts with.
    qz::DeviceStateSet(device, qz::DeviceState::AlphaBlendEnable, step >= 1 ? 1 : 0);
    qz::DeviceStateSet(device, qz::DeviceState::SrcBlend, qz::kBlendSrcAlpha);
    qz::DeviceStateSet(device, qz::DeviceState::DestBlend, qz::kBlendInvSrcAlpha);
    qz::DeviceStateSet(device, qz::DeviceState::ZEnable, step >= 2 ? 1 : 0);
    qz::DeviceStateSet(device, qz::DeviceState::ZWriteEnable, step >= 2 ? 1 : 0);
    qz::DeviceStateSet(device, qz::DeviceState::CullMode, qz::kCullNone);
    qz::DeviceSamplerSet(device, qz::DeviceSampler::MinFilter, qz::kFilterLinear);
    qz::DeviceSamplerSet(device, qz::DeviceSampler::MagFilter, qz::kFilterLinear);
    qz::DeviceSamplerSet(device, qz::DeviceSampler::MipFilter, step >= 4 ? qz::kFilterLinear : qz::kFilterNone);
    qz::DeviceTextureBind(device, step >= 3 ? texture : 0);
    for (int layer = 0; layer < kLayers; ++layer) {
      // Depths run 0.8, 0.7, 0.6, 0.5 against a clear of 1.0. Drawn far to near, no layer is
      // hidden by an earlier one, so all four are paid for in full.
      const float z = 0.8f - 0.1f * static_cast<float>(layer);  // each nearer: every depth test passes
      // The grey rises by 0x3F a layer and ends at 0xFC, so no channel carries into the next with
      // four layers; a fifth would overflow. Alpha 0xC0 is about 75%, which makes blending read
      // the layer below.
      const uint32_t colour = 0xC0000000u | (0x3F3F3Fu * static_cast<uint32_t>(layer + 1));
      const qz::ScreenVertex v[4] = {{0, 0, z, 1, colour, 0, 0},
                                     {1280, 0, z, 1, colour, 1.25f * uv, 0},
                                     {1280, 720, z, 1, colour, 1.25f * uv, 0.703125f * uv},
                                     {0, 720, z, 1, colour, 0, 0.703125f * uv}};
      // Two fan triangles, corners 0-1-2 and 0-2-3, cover the whole screen.
      qz::DeviceDrawUp(device, qz::DevicePrimitive::TriangleFan, qz::DeviceVertexFormat::Screen28, 2, v);
    }
    qz::DeviceEndScene(device);
    qz::DeviceFinish(device);
  };
  for (int i = 0; i < 10; ++i) frame();
  for (auto _ : state) frame();
  // Four layers of 921,600 pixels are 3.6864 Mpixels a frame; the clear isn't counted.
  state.counters["Mpixels/s"] = benchmark::Counter(1280.0 * 720.0 * kLayers / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
// Both ends are included, so five steps run, and the difference between neighbours is the cost of
// the state added.
BENCHMARK(BM_FillLayers)->DenseRange(0, 4)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QziDecode300x200(benchmark::State& state) {
  const std::vector<uint8_t> bytes = QziPicture(300, 200);
  for (auto _ : state) {
    // A fresh result object each time keeps the cost of filling an empty one inside the
    // measurement.
    qz::TexturePixels pixels;
    benchmark::DoNotOptimize(qz::QziDecode(bytes, pixels));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_QziDecode300x200)->Unit(benchmark::kMicrosecond);

void BM_PngDecode512(benchmark::State& state) {
  qz::ImageRgba image{512, 512, std::vector<uint8_t>(512 * 512 * 4)};
  // The pattern climbs unevenly (0, 1, 2, 4, 5, 7) and repeats only every 1280 bytes, which
  // doesn't divide the 2048-byte row, so consecutive rows differ.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 7 / 5);
  const std::string path = (std::filesystem::temp_directory_path() / "qz_bench_512.png").string();
  // PngWrite takes a path, so the encoded bytes make a round trip through a temporary file. It is
  // removed before the loop, which then decodes from memory without touching the disk.
  qz::PngWrite(path, image);
  std::vector<uint8_t> bytes;
  qz::FileReadAll(path, bytes);
  std::filesystem::remove(path);
  for (auto _ : state) {
    qz::TexturePixels pixels;
    benchmark::DoNotOptimize(qz::PictureDecode(bytes, qz::kColourKeyBlack, pixels));
  }
  // One item is one whole picture.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PngDecode512)->Unit(benchmark::kMillisecond);

}  // namespace
