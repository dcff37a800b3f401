// qzplay: plays movies, programs and flat motion objects made with the authoring tool.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "app/display.h"
#include "app/engine_life.h"
#include "app/render_video.h"
#include "app/shell.h"
#include "app/sound_shell.h"
#include "app/state_dump.h"
#include "common/image_io.h"
#include "core/engine.h"
#include "platform/platform.h"
#include "render/render.h"
#include "render/text_overlay.h"

namespace {

constexpr const char* kUsage =
    "usage: qzplay [--data DIR] [--headless] [--frames N] [--frame-time SECONDS] [--size WxH] [--antialias on|off]\n"
    "              [--screenshot OUT.png] [--dump-state OUT.json] [--audio-out OUT.wav] [--key FRAME:KEY:down|up ...]\n"
    "              [--menu FRAME:ID[:FILE] ...] [--window-shot OUT.png] [--seed N] [--log] [FILE]\n";

constexpr const char* kHelp =
    "Plays the content of a data folder: \"Movie.QZV\", else \"Start.QZA\", else \"Program.QZS\".\n"
    "\n"
    "  FILE                 play this .QZV, .QZA or .QZS instead (its folder becomes current)\n"
    "                       headless runs end with status 1 when content was refused or not found\n"
    "  --data DIR           the data folder (default: the program's folder + /Data)\n"
    "  --headless           no window: draw offscreen; every frame lasts exactly --frame-time\n"
    "  --frames N           stop after N frames\n"
    "  --frame-time S       headless frame length in seconds (default 1/60)\n"
    "  --size WxH           drawing size (default 1280x720, within the monitor)\n"
    "  --antialias on|off   4-sample antialiasing (default: on for a hardware device)\n"
    "  --screenshot F.png   write the last frame as PNG\n"
    "  --window-shot F.png the whole window at the end as PNG: the menu bar (and an open menu) too\n"
    "  --dump-state F.json  write the engine state after the run as JSON\n"
    "  --render-video F.mp4 headless: encode every frame and the sound into a video file\n"
    "                       (H.264 or MPEG-4, AAC); without --frames, 10 seconds\n"
    "  --audio-out F.wav    write everything sounded as WAV, on the step clock\n"
    "  --key FRAME:KEY:down|up  press or release KEY before frame FRAME: a virtual-key code\n"
    "                       (27, 0x1B) or a name (A, F1, SPACE, ESCAPE)\n"
    "  --menu FRAME:ID[:FILE]  choose menu command ID before frame FRAME, FILE answering its dialog\n"
    "                       (none: cancel; \"yes\" for the exit question)\n"
    "  --seed N             seed the random generator with N (default: 1 headless, the time in a window)\n"
    "  --log                print the diagnostic log to stderr\n"
    "  --help, --version\n";

// Content the run was asked to show but could not: a file refused with a message box, or a file
// that was not found ("*** ERROR *** ... Loadできませんでした。").
size_t ContentFailures(const qz::Engine& engine) {
  std::lock_guard<std::mutex> guard(engine.diag.lock);
  // A question asked (the exit question of the menu) is no fault of the content.
  size_t count = engine.diag.messages.size() - std::min(engine.diag.questions, engine.diag.messages.size());
  for (const std::string& line : engine.diag.log)
    if (line.rfind("*** ERROR ***", 0) == 0) ++count;
  return count;
}

int BadUsage(const std::string& reason) {
  std::fprintf(stderr, "qzplay: %s\n%s", reason.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  qz::CommandLine command;
  std::string reason;
  if (!qz::CommandLineParse(args, command, reason)) return BadUsage(reason);
  if (command.help) {
    std::printf("%s\n%s", kUsage, kHelp);
    return 0;
  }
  if (command.version) {
    std::printf("qzplay 0.1.0\n");
    return 0;
  }
  const qz::RunOptions& options = command.options;
  const bool log = command.log;

  auto engine = std::make_unique<qz::Engine>();
  engine->options = options;
  engine->diag.logToStderr = log;
  const int result = qz::EntryRun(*engine);

  int exitCode = result == 0 ? 0 : 1;
  // A headless run is checked by its exit status; a window leaves the user to read the boxes.
  if (options.headless && exitCode == 0) {
    if (const size_t failures = ContentFailures(*engine)) {
      std::fprintf(stderr, "qzplay: %zu file%s refused or not found\n", failures, failures == 1 ? " was" : "s were");
      exitCode = 1;
    }
  }
  if (!options.renderVideo.empty() && !qz::VideoRenderFinish(*engine)) {
    if (engine->frames == 0) std::fprintf(stderr, "qzplay: no frame was drawn for %s\n", options.renderVideo.c_str());
    exitCode = 1;
  }
  if (!options.screenshot.empty() && engine->platform) {
    // A window's back buffer is undefined after a swap: draw the last frame once more to read
    // it, with the lines that frame printed queued again (captions come back by themselves).
    if (!options.headless) {
      engine->overlay.textQueue.clear();
      for (const qz::TextItem& item : engine->overlay.textDrawn)
        if (item.size == 1.0f) engine->overlay.textQueue.push_back(item);
      qz::RenderFrame(std::as_const(*engine), engine->render);
      qz::TextFrameShown(*engine);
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
  if (!options.windowShot.empty()) {
    qz::ImageRgba image;
    if (qz::DisplayWindowRead(*engine, image.pixels, image.width, image.height) &&
        qz::PngWrite(options.windowShot, image)) {
      std::fprintf(stderr, "qzplay: wrote %s (%dx%d)\n", options.windowShot.c_str(), image.width, image.height);
    } else {
      std::fprintf(stderr, "qzplay: could not write %s\n", options.windowShot.c_str());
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
