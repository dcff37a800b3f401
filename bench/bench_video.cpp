// The demo rendered headless to a video file: frames per second, against drawing and reading
// the frames back alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "app/render_video.h"
#include "app/shell.h"
#include "core/engine.h"
#include "platform/platform.h"

namespace {

// Arg 0: every frame drawn and read back; 1: also encoded, with its sound, into an MP4. The demo
// plays from the Data folder beside the benchmark program; the first 30 frames warm up.
void BM_DemoToVideo(benchmark::State& state) {
  const bool video = state.range(0) != 0;
  const std::string out =
      (std::filesystem::temp_directory_path() / ("qzbench_video_" + std::to_string(::getpid()) + ".mp4")).string();
  auto engine = std::make_unique<qz::Engine>();
  engine->options.headless = true;
  if (video) engine->options.renderVideo = out;
  if (!qz::LibInit(*engine)) {
    state.SkipWithError("no headless GL");
    return;
  }
  qz::AppInit(*engine);
  qz::StartupSelect(*engine);
  if (engine->play.playMode == 0) {
    state.SkipWithError("no demo data beside the benchmark");
    return;
  }
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  for (int i = 0; i < 30; ++i) qz::ProduceFrame(*engine);
  for (auto _ : state) {
    qz::ProduceFrame(*engine);
    // Reading the frame waits for the device; the video path reads it itself.
    if (!video) qz::PlatformReadPixels(engine->platform, pixels, width, height);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  if (video && !qz::VideoRenderFinish(*engine)) state.SkipWithError("the video could not be written");
  std::filesystem::remove(out);
}
BENCHMARK(BM_DemoToVideo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace
