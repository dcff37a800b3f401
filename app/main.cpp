// qzplay: plays movies, programs and flat motion objects made with the authoring tool.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "app/display.h"
#include "app/engine_life.h"
#include "app/frame_loop.h"
#include "app/render_video.h"
#include "app/shell.h"
#include "app/sound_shell.h"
#include "app/state_dump.h"
#include "common/image_io.h"
#include "common/output_file.h"
#include "common/path.h"
#include "core/engine.h"
#include "core/messages.h"
#include "core/timing.h"
#include "platform/platform.h"
#include "render/render.h"
#include "render/text_overlay.h"
#include "script/program.h"

namespace {

// How the sound layer logs a synthesizer it could not make.
constexpr const char* kMidiError = "*** ERROR *** MIDI: ";

constexpr const char* kUsage =
    "usage: qzplay [--data DIR] [--headless] [--frames N] [--frame-time SECONDS] [--size WxH] [--antialias on|off]\n"
    "              [--seed N] [--screenshot OUT.png] [--window-shot OUT.png] [--dump-state OUT.json]\n"
    "              [--audio-out OUT.wav] [--render-video OUT.mp4] [--key FRAME:KEY:down|up ...]\n"
    "              [--menu FRAME:ID[:FILE] ...] [--log] [FILE]\n"
    "       qzplay --help | --version\n";

constexpr const char* kHelp =
    "Plays the content of a data folder: \"Movie.QZV\", else \"Start.QZA\", else \"Program.QZS\".\n"
    "\n"
    "  FILE                 play this .QZV, .QZA or .QZS instead (its folder becomes current)\n"
    "  --data DIR           the data folder (default: the program's folder + /Data, else the\n"
    "                       installed demo in share/qzplay/Data)\n"
    "  --headless           no window: draw offscreen; every frame lasts exactly --frame-time\n"
    "                       (without a display an output option below runs headless by itself)\n"
    "  --frames N           stop after N frames\n"
    "  --frame-time S       headless frame length in seconds (default 1/60)\n"
    "  --size WxH           drawing size (default 1280x720, within the monitor)\n"
    "  --antialias on|off   4-sample antialiasing (default: on for a hardware device)\n"
    "  --seed N             seed the random generator with N (default: 1 headless, the time in a window)\n"
    "  --screenshot F.png   write the last frame as PNG\n"
    "  --window-shot F.png  the whole window at the end as PNG: the menu bar (and an open menu) too\n"
    "  --dump-state F.json  write the engine state after the run as JSON\n"
    "  --audio-out F.wav    write everything sounded as WAV, on the step clock\n"
    "  --render-video F.mp4 headless: encode every frame and the sound into a video file\n"
    "                       (H.264 or MPEG-4, AAC; .mkv and .mov too); without --frames, 10 seconds;\n"
    "                       Ctrl-C finishes the file with the frames made so far\n"
    "  --key FRAME:KEY:down|up  press or release KEY before frame FRAME: a virtual-key code\n"
    "                       (27, 0x1B) or a name (A, F1, SPACE, ESCAPE)\n"
    "  --menu FRAME:ID[:FILE]  choose menu command ID before frame FRAME, FILE answering its dialog\n"
    "                       (none: cancel; \"yes\" for the exit question): 40012 open a movie,\n"
    "                       40013 or 40014 play a MIDI file, 40007 exit, 40010 the download page\n"
    "  --log                print the diagnostic log to stderr\n"
    "  --help, --version\n"
    "\n"
    "Every output is written whole or not at all: to a temporary file beside it, renamed when complete.\n"
    "Environment: QZ_SOUNDFONT  the General MIDI soundfont for music (default\n"
    "                           /usr/share/sounds/sf2/TimGM6mb.sf2)\n"
    "Exit status: 0 the content played and every output was written; 1 content refused or not found,\n"
    "nothing to play, or an output not written; 2 a wrong command line or no display without --headless;\n"
    "130 or 143 a --render-video stopped by Ctrl-C or SIGTERM (the video is complete).\n";

// Content the run was asked to show but could not: a file refused with a message box, or a file
// that was not found ("*** ERROR *** ... Loadできませんでした。"). A synthesizer without its
// soundfont is the system's lack, not the content's: it is named on its own at start-up.
// The trace of an effect file that would not load ("*** ERROR *** Bone.fx"): a source that fails
// is no fault when its compiled file serves, and when both fail the box shown says so (counted as
// a message).
bool EffectFileTrace(const std::string& line) {
  const auto endsWith = [&](std::string_view tail) {
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  return endsWith(".fx") || endsWith(".fxo");
}

size_t ContentFailures(const qz::Engine& engine) {
  std::lock_guard<std::mutex> guard(engine.diag.lock);
  // A question asked (the exit question of the menu) is no fault of the content.
  size_t count = engine.diag.messages.size() - std::min(engine.diag.questions, engine.diag.messages.size());
  for (const std::string& line : engine.diag.log)
    if (line.rfind("*** ERROR ***", 0) == 0 && line.rfind(kMidiError, 0) != 0 && !EffectFileTrace(line)) ++count;
  return count;
}

int BadUsage(const std::string& reason) {
  std::fprintf(stderr, "qzplay: %s\n%s", reason.c_str(), kUsage);
  return 2;
}

// The first output option given: it asks for a file, which a run without a window can make.
const char* OutputAsked(const qz::RunOptions& options) {
  if (!options.screenshot.empty()) return "--screenshot";
  if (!options.windowShot.empty()) return "--window-shot";
  if (!options.dumpState.empty()) return "--dump-state";
  if (!options.audioOut.empty()) return "--audio-out";
  return nullptr;
}

// Music without a soundfont is silent: said once, with the soundfont's name, where a user sees it.
void SoundfontReport(const qz::Engine& engine) {
  std::lock_guard<std::mutex> guard(engine.diag.lock);
  for (const std::string& line : engine.diag.log) {
    if (line.rfind(kMidiError, 0) != 0) continue;
    std::fprintf(stderr, "qzplay: %s; a General MIDI soundfont comes with timgm6mb-soundfont or fluid-soundfont-gm\n",
                 line.c_str() + std::strlen(kMidiError));
    return;
  }
}

// A program that is no program (a text file, a file cut short) plays as an empty one, as the
// original player does; the run says so and ends with status 1.
bool ProgramReadWhole(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!qz::FileReadAll(path, bytes)) return false;
  auto image = std::make_unique<qz::ProgramImage>();
  qz::ProgramImageClear(*image);
  return qz::ProgramParse(bytes, *image);
}

bool WriteReported(const std::string& path, bool ok, const char* what) {
  const int code = errno;
  if (ok) {
    std::fprintf(stderr, "qzplay: wrote %s%s\n", path.c_str(), what);
  } else {
    std::fprintf(stderr, "qzplay: could not write %s: %s\n", path.c_str(), std::strerror(code ? code : EIO));
  }
  return ok;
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
  // A file-size limit (or a file system's) makes a write fail and be reported, rather than
  // killing the run before it could say which file.
  std::signal(SIGXFSZ, SIG_IGN);
  qz::RunOptions options = command.options;
  // Without a display a window would open nowhere and the run would never end. A run that asks
  // for a file can make it without a window; anything else is a wrong command line here.
  if (!options.headless && !qz::PlatformDisplayPresent(reason)) {
    const char* asked = OutputAsked(options);
    if (!asked) {
      std::fprintf(stderr, "qzplay: %s; --headless plays without a window\n", reason.c_str());
      return 2;
    }
    std::fprintf(stderr, "qzplay: %s: playing headless for %s\n", reason.c_str(), asked);
    options.headless = true;
    // The window's shot still shows the window's menu bar.
    if (!options.windowShot.empty()) options.headlessMenuBar = true;
  }

  auto engine = std::make_unique<qz::Engine>();
  engine->options = options;
  engine->diag.logToStderr = command.log;
  if (!qz::LibInit(*engine)) {
    qz::MessageShow(*engine, "初期化に失敗しました。");
    qz::EngineShutdown(*engine);
    return 1;
  }
  SoundfontReport(*engine);
  if (!options.renderVideo.empty()) qz::VideoRenderStopOnSignals();
  qz::AppInit(*engine);
  qz::StartupSelect(*engine);
  int exitCode = 0;
  // Nothing to play: the window would stay grey without a word.
  const bool nothingAtStart = engine->play.playMode == qz::kPlayNothing;
  if (nothingAtStart) {
    const std::string& folder = engine->folders.DataDir;
    if (access(folder.c_str(), X_OK) != 0)
      std::fprintf(stderr, "qzplay: nothing to play: the data folder %s cannot be opened (%s)\n", folder.c_str(),
                   std::strerror(errno));
    else
      std::fprintf(stderr, "qzplay: nothing to play in %s: none of \"Movie.QZV\", \"Start.QZA\", \"Program.QZS\" is there\n",
                   folder.c_str());
  }
  if (engine->play.playMode == qz::kPlayProgram) {
    const std::string name = options.file.empty() ? std::string("Program.QZS") : qz::PathFileName(options.file);
    const std::string path = qz::PathResolve(engine->folders.currentDir, name);
    if (!ProgramReadWhole(path)) {
      std::fprintf(stderr, "qzplay: %s is not a program (.QZS) or is cut short: it plays as far as it was read\n",
                   path.c_str());
      exitCode = 1;
    }
  }
  qz::TimingReset(*engine);
  qz::LibRun(*engine);

  if (const size_t failures = ContentFailures(*engine)) {
    std::fprintf(stderr, "qzplay: %zu file%s refused or not found\n", failures, failures == 1 ? " was" : "s were");
    exitCode = 1;
  }
  // A window may have opened something from its menu since.
  if (nothingAtStart && engine->play.playMode == qz::kPlayNothing) exitCode = 1;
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
    errno = 0;
    const bool read = qz::PlatformReadPixels(engine->platform, image.pixels, image.width, image.height);
    const std::string size = " (" + std::to_string(image.width) + "x" + std::to_string(image.height) + ")";
    if (!WriteReported(options.screenshot, read && qz::PngWrite(options.screenshot, image), size.c_str())) exitCode = 1;
  }
  if (!options.windowShot.empty()) {
    qz::ImageRgba image;
    errno = 0;
    const bool read = qz::DisplayWindowRead(*engine, image.pixels, image.width, image.height);
    const std::string size = " (" + std::to_string(image.width) + "x" + std::to_string(image.height) + ")";
    if (!WriteReported(options.windowShot, read && qz::PngWrite(options.windowShot, image), size.c_str())) exitCode = 1;
  }
  if (!options.dumpState.empty()) {
    const std::string text = qz::StateDump(*engine).dump(2) + "\n";
    std::string why;
    errno = 0;
    const bool ok = qz::OutputWriteWhole(
        options.dumpState, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), why);
    if (!WriteReported(options.dumpState, ok, "")) exitCode = 1;
  }
  if (!options.audioOut.empty()) {
    errno = 0;
    if (!WriteReported(options.audioOut, qz::ShellAudioOutWrite(*engine), "")) exitCode = 1;
  }
  qz::EngineShutdown(*engine);
  // Stopped by a signal: the outputs are complete, and the status says what stopped it.
  if (const int signal = qz::VideoRenderStopSignal()) return 128 + signal;
  return exitCode;
}
