// qzplay: plays movies, programs and flat motion objects made with the authoring tool.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "app/display.h"
#include "app/engine_life.h"
#include "app/shell.h"
#include "app/sound_shell.h"
#include "app/state_dump.h"
#include "common/image_io.h"
#include "core/engine.h"
#include "platform/platform.h"
#include "platform/virtual_keys.h"
#include "render/render.h"

namespace {

constexpr const char* kUsage =
    "usage: qzplay [--data DIR] [--headless] [--frames N] [--frame-time SECONDS] [--size WxH]\n"
    "              [--screenshot OUT.png] [--dump-state OUT.json] [--audio-out OUT.wav] [--key FRAME:VK:down|up ...]\n"
    "              [--log] [FILE]\n";

constexpr const char* kHelp =
    "Plays the content of a data folder: \"Movie.QZV\", else \"Start.QZA\", else \"Program.QZS\".\n"
    "\n"
    "  FILE                 play this .QZV, .QZA or .QZS instead (its folder becomes current)\n"
    "  --data DIR           the data folder (default: the program's folder + /Data)\n"
    "  --headless           no window: draw offscreen; every frame lasts exactly --frame-time\n"
    "  --frames N           stop after N frames\n"
    "  --frame-time S       headless frame length in seconds (default 1/60)\n"
    "  --size WxH           drawing size (default 1280x720)\n"
    "  --screenshot F.png   write the last frame as PNG\n"
    "  --dump-state F.json  write the engine state after the run as JSON\n"
    "  --audio-out F.wav    write everything sounded as WAV, on the step clock\n"
    "  --key FRAME:VK:down|up  press or release virtual key VK (number or name) before frame FRAME\n"
    "  --log                print the diagnostic log to stderr\n"
    "  --help, --version\n";

int BadUsage(const std::string& reason) {
  std::fprintf(stderr, "qzplay: %s\n%s", reason.c_str(), kUsage);
  return 2;
}

bool ParseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const std::string str(s);
  const long long v = std::strtoll(str.c_str(), &end, 10);
  if (*end != 0) return false;
  out = v;
  return true;
}

bool ParseKey(std::string_view text, qz::ScriptedKey& key) {
  const size_t a = text.find(':');
  const size_t b = text.rfind(':');
  if (a == std::string_view::npos || a == b) return false;
  int64_t frame = 0;
  if (!ParseInt64(text.substr(0, a), frame) || frame < 1) return false;
  const int32_t vk = qz::VirtualKeyFromName(text.substr(a + 1, b - a - 1));
  if (vk < 0) return false;
  const std::string_view action = text.substr(b + 1);
  if (action != "down" && action != "up") return false;
  key.frame = frame;
  key.virtualKey = vk;
  key.down = action == "down";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qz::RunOptions options;
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::printf("%s\n%s", kUsage, kHelp);
      return 0;
    } else if (arg == "--version") {
      std::printf("qzplay 0.1.0\n");
      return 0;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--log") {
      log = true;
    } else if (arg == "--data") {
      const char* v = value(arg);
      if (!v) return BadUsage("--data needs a folder");
      options.dataDir = v;
    } else if (arg == "--frames") {
      const char* v = value(arg);
      int64_t n = 0;
      if (!v || !ParseInt64(v, n) || n < 0) return BadUsage("--frames needs a whole number of frames");
      options.maxFrames = n;
    } else if (arg == "--frame-time") {
      const char* v = value(arg);
      char* end = nullptr;
      const double t = v ? std::strtod(v, &end) : 0.0;
      if (!v || *end != 0 || !(t >= 0.0 && t < 3600.0)) return BadUsage("--frame-time needs seconds, such as 0.05");
      options.frameTime = t;
    } else if (arg == "--size") {
      const char* v = value(arg);
      int w = 0, h = 0;
      if (!v || std::sscanf(v, "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192)
        return BadUsage("--size needs WxH, such as 640x360");
      options.width = w;
      options.height = h;
    } else if (arg == "--screenshot") {
      const char* v = value(arg);
      if (!v) return BadUsage("--screenshot needs a file name");
      options.screenshot = v;
    } else if (arg == "--dump-state") {
      const char* v = value(arg);
      if (!v) return BadUsage("--dump-state needs a file name");
      options.dumpState = v;
    } else if (arg == "--audio-out") {
      const char* v = value(arg);
      if (!v) return BadUsage("--audio-out needs a file name");
      options.audioOut = v;
    } else if (arg == "--key") {
      const char* v = value(arg);
      qz::ScriptedKey key;
      if (!v || !ParseKey(v, key)) return BadUsage("--key needs FRAME:VK:down|up, such as 10:space:down");
      options.keys.push_back(key);
    } else if (!arg.empty() && arg[0] == '-') {
      return BadUsage("unknown option " + std::string(arg));
    } else if (options.file.empty()) {
      options.file = std::string(arg);
    } else {
      return BadUsage("only one FILE can play");
    }
  }
  if (!options.file.empty()) {
    std::FILE* f = std::fopen(options.file.c_str(), "rb");
    if (!f) return BadUsage("cannot open " + options.file);
    std::fclose(f);
  }

  auto engine = std::make_unique<qz::Engine>();
  engine->options = options;
  engine->diag.logToStderr = log;
  const int result = qz::EntryRun(*engine);

  int exitCode = result == 0 ? 0 : 1;
  if (!options.screenshot.empty() && engine->platform) {
    // A window's back buffer is undefined after a swap: draw the last frame once more to read
    // it, with the lines that frame printed queued again (captions come back by themselves).
    if (!options.headless) {
      engine->overlay.textQueue.clear();
      for (const qz::TextItem& item : engine->overlay.textDrawn)
        if (item.size == 1.0f) engine->overlay.textQueue.push_back(item);
      qz::RenderFrame(*engine);
    }
    qz::ImageRgba image;
    if (qz::PlatformReadPixels(engine->platform, image.pixels, image.width, image.height) &&
        qz::PngWrite(options.screenshot, image)) {
      std::fprintf(stderr, "qzplay: wrote %s (%dx%d)\n", options.screenshot.c_str(), image.width, image.height);
    } else {
      std::fprintf(stderr, "qzplay: could not write %s\n", options.screenshot.c_str());
      exitCode = 1;
    }
  }
  if (!options.dumpState.empty()) {
    std::ofstream out(options.dumpState);
    out << qz::StateDump(*engine).dump(2) << "\n";
    if (!out) {
      std::fprintf(stderr, "qzplay: could not write %s\n", options.dumpState.c_str());
      exitCode = 1;
    }
  }
  if (!options.audioOut.empty() && !qz::ShellAudioOutWrite(*engine)) {
    std::fprintf(stderr, "qzplay: could not write %s\n", options.audioOut.c_str());
    exitCode = 1;
  }
  qz::EngineShutdown(*engine);
  return exitCode;
}
