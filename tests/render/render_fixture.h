// A headless engine with a device, and pixel probes over what it drew.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/display.h"
#include "app/frame_loop.h"
#include "common/byte_reader.h"
#include "common/path.h"
#include "core/engine.h"
#include "platform/device.h"

namespace qz::test {

struct Rgb { int r = 0, g = 0, b = 0; };

class HeadlessEngine {
 public:
  // The options are filled in before DisplayCreate because the engine is all it is given. Its
  // result is kept in created, since gtest's ASSERT macros cannot be used in a constructor.
  explicit HeadlessEngine(int width = 1280, int height = 720) {
    engine = std::make_unique<Engine>();
    engine->options.headless = true;
    engine->options.width = width;
    engine->options.height = height;
    created = DisplayCreate(*engine);
    // The process id and the counter keep folders apart between parallel test processes and
    // between engines of one process.
    folder = std::filesystem::temp_directory_path() /
             ("qz_render_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(folder);
    engine->folders.currentDir = folder.string();
  }
  // The engine goes before its folder, and the error_code overload keeps a failed removal from
  // throwing out of the destructor.
  ~HeadlessEngine() {
    engine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  Engine& operator*() { return *engine; }
  Engine* operator->() { return engine.get(); }

  // A failed assertion leaves only this function; the calling test runs on.
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(FileWriteAll((folder / name).string(), bytes));
  }

  // Reads the surface once; Pixel() probes it.
  void Grab() {
    int w = 0, h = 0;
    ASSERT_TRUE(DeviceReadPixels(engine->window.device, pixels, w, h));
    width = w;
    height = h;
  }
  // Needs an earlier Grab() and a point inside the surface, as nothing is checked. At width 1280,
  // (640, 360) starts at byte (360 * 1280 + 640) * 4 = 1845760.
  Rgb Pixel(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
  }

  std::unique_ptr<Engine> engine;
  bool created = false;
  std::filesystem::path folder;
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  static inline int counter = 0;
};

// The tolerance is inclusive and per channel: with 3, 128 matches 125 to 131.
inline ::testing::AssertionResult Near(Rgb got, Rgb want, int tolerance = 3) {
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << "), want ("
                                       << want.r << ", " << want.g << ", " << want.b << ")";
}

// A .QZI picture of one colour (B, G, R, A order in the file).
inline std::vector<uint8_t> QziBytes(int32_t width, int32_t height, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  ByteWriter w;
  w.text("QZI"); w.u8(0);
  w.i32(0);
  w.i32(width);
  w.i32(height);
  // Four bytes per pixel, so a 100 x 50 picture carries 20000 bytes after its header.
  for (int32_t i = 0; i < width * height; ++i) {
    w.u8(b); w.u8(g); w.u8(r); w.u8(a);
  }
  return w.data;
}

}  // namespace qz::test
