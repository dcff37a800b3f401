#include "app/shell.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/display.h"
#include "app/frame_loop.h"
#include "app/menu.h"
#include "app/sound_shell.h"
#include "common/path.h"
#include "core/camera.h"
#include "core/engine.h"
#include "core/messages.h"
#include "core/timing.h"
#include "platform/platform.h"
#include "platform/virtual_keys.h"
#include "render/progress_draw.h"
#include "render/text_overlay.h"

namespace qz {

bool LibInit(Engine& engine) {
  // The version query has no counterpart here: we report the newest family.
  engine.window.osVersion = 8;
  engine.window.windowed = true;
  engine.window.deviceLost = false;
  engine.window.mediaPlaying = false;
  PauseSet(engine, true);
  // The common-controls initialisation has no counterpart; the C random generator is seeded.
  // Headless runs start from 1 so that they repeat; --seed chooses the start in both.
  if (engine.options.seed >= 0)
    std::srand(static_cast<unsigned>(engine.options.seed));
  else
    std::srand(engine.options.headless ? 1u : static_cast<unsigned>(std::time(nullptr)));
  engine.window.vertexLimit = 4 * engine.window.polygonLimit;

  // The window is created with the default size clamped to the screen, each side on its own.
  if (!DisplayCreate(engine)) return false;
  PauseSet(engine, false);

  // A folder holding "QZ.Lib" or "QZ.LibDebug" is a development tree: its parent is current.
  char cwd[4096];
  engine.folders.currentDir = getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (FileCanOpen(PathJoin(engine.folders.currentDir, "QZ.Lib")) || FileCanOpen(PathJoin(engine.folders.currentDir, "QZ.LibDebug")))
    engine.folders.currentDir = PathJoin(engine.folders.currentDir, "..");

  const std::string exe = PlatformExecutablePath();
  engine.folders.ExeDir = exe.empty() ? engine.folders.currentDir : PathFolder(exe);
  engine.folders.DataDir = engine.options.dataDir.empty() ? PathJoin(engine.folders.ExeDir, "Data") : engine.options.dataDir;
  // An installed player has no Data beside it: its data is under the prefix's share folder.
  const std::string installedData = PathJoin(engine.folders.ExeDir, "../share/qzplay/Data");
  if (engine.options.dataDir.empty() && access(engine.folders.DataDir.c_str(), X_OK) != 0 &&
      access(installedData.c_str(), X_OK) == 0)
    engine.folders.DataDir = installedData;
  if (access(engine.folders.DataDir.c_str(), X_OK) == 0) engine.folders.currentDir = engine.folders.DataDir;  // a failure keeps the earlier folder

  engine.play.movieMode = 5;
  engine.play.movieState = kMovieNone;
  engine.scene.lightAmbient = {0.125f, 0.125f, 0.125f};
  engine.scene.clearColour = {0, 0, 0};
  // The timer-resolution request has no counterpart: the counter is already fine-grained.

  ShellSoundOpen(engine);
  SoundInit(engine);
  int w = 0, h = 0;
  PlatformDrawableSize(engine.platform, w, h);
  engine.window.renderWidth = w;
  engine.window.renderHeight = h;
  TextFontMake(engine, 1.0f);
  MenuBarAttach(engine);

  // The window shows black until the first frame.
  PlatformClear(engine.platform, 0, 0, 0, 1);
  PlatformPresent(engine.platform);

  engine.scene.fadeRate = 0.03f;
  StopwatchStart(engine);
  TimingReset(engine);
  LogPrint(engine, "QZ.LibInit() 初期化 終了");
  return true;
}

void AppInit(Engine& engine) {
  engine.scene.clearColour = {128, 128, 128};
  engine.scene.fadeRate = 0.03f;
  if (engine.program) ProgramInit(engine);
}

void AppStep(Engine& engine) {
  engine.scene.clearColour = {128, 128, 128};
  if (engine.play.movieState == kMovieEnded) {
    engine.play.movieState = kMovieNone;
    MovieTracksRemove(engine);
  }
  if (engine.play.movieState == kMovieNone) {
    if (engine.play.playMode == kPlayProgram) {
      ProgramStep(engine);
    } else {
      CameraEyeSet(engine, 0.0f, 0.0f, -15.0f * 2.5f);
      CameraTargetSet(engine, 0.0f, 0.0f, 0.0f);
    }
  }
  LightsSet(engine, {1, 1, 1}, {-500, 500, -500}, {0.15f, 0.15f, 0.15f});
}

std::string TitleFromProgramPath(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Four characters go whatever they are; a name of four or fewer leaves only the space.
  name.resize(name.size() > 4 ? name.size() - 4 : 0);
  return " " + name;
}

void MovieStart(Engine& engine, const std::string& name) {
  MovieLoad(engine, name);
  // Whatever the load's outcome, the movie state starts: an unreadable movie plays empty.
  engine.play.movieMode = 8;
  engine.play.movieState = kMoviePlaying;
  engine.play.movieLoop = 1;
  engine.play.playMode = kPlayMovie;
  TimingReset(engine);
}

namespace {

void StartFlat(Engine& engine, const std::string& folder, const std::string& name) {
  const int32_t id = Obj2_Load(engine, folder, name);
  FlatObjectPositionSet(engine, id, 320.0f, 240.0f);
  engine.play.playMode = kPlayFlat;
}

void StartProgram(Engine& engine, std::string_view name = "Program.QZS") {
  ProgramCreate(engine);
  engine.program->active = false;
  engine.play.playMode = kPlayProgram;
  ProgramInit(engine);
  ProgramLoad(engine, name);
  engine.program->active = true;
  ProgramRunReset(engine);
}

}  // namespace

void StartupSelect(Engine& engine) {
  bool started = false;
  if (!engine.options.file.empty()) {
    // A file named on the command line plays as a file chosen in a dialog would: its folder
    // becomes current.
    const std::string path = engine.options.file;
    engine.folders.currentDir = PathFolder(path);
    const std::string name = PathFileName(path);
    const std::string_view ext = FileExtension(name);
    if (EqualsIgnoreCase(ext, "QZV")) { MovieStart(engine, name); started = true; }
    else if (EqualsIgnoreCase(ext, "QZA")) { StartFlat(engine, engine.folders.currentDir, name); started = true; }
    else if (EqualsIgnoreCase(ext, "QZS")) {
      // The program named plays, not the folder's "Program.QZS".
      StartProgram(engine, name);
      started = true;
    }
  } else if (FileCanOpen(PathResolve(engine.folders.currentDir, "Movie.QZV"))) {
    MovieStart(engine, "Movie.QZV");
    started = true;
  } else if (FileCanOpen(PathResolve(engine.folders.currentDir, "Start.QZA"))) {
    StartFlat(engine, engine.folders.DataDir, "Start.QZA");
    started = true;
  } else if (FileCanOpen(PathResolve(engine.folders.currentDir, "Program.QZS"))) {
    StartProgram(engine);
    started = true;
  }
  if (started) {
    engine.window.title = TitleFromProgramPath(PlatformExecutablePath());
    PlatformSetTitle(engine.platform, engine.window.title);
  }
}

int EntryRun(Engine& engine) {
  if (!LibInit(engine)) {
    MessageShow(engine, "初期化に失敗しました。");
    return -1;
  }
  AppInit(engine);
  StartupSelect(engine);
  TimingReset(engine);
  LibRun(engine);
  return 0;
}

void ShellClose(Engine& engine) {
  // The window and device go when the loop has ended (after a requested screenshot).
  engine.quit = true;
}

void ShellShowLoadProgress(Engine& engine, const LoadProgress& progress) {
  // An engine without a platform (a fuzz target's, a test's) runs unseen.
  if (!engine.platform) return;
  // Between files the window is answered too (a close stops the load); what could start work is
  // held back until the load has ended (ShellPumpEvent).
  while (ShellPumpEvent(engine)) {}
  if (engine.options.headless || !engine.window.device) {
    // A terminal sees one line rewritten as the files come in; a log gets the last line only.
    const std::string line = LoadProgressLine(progress);
    if (isatty(STDERR_FILENO)) std::fprintf(stderr, "\r%s%s", line.c_str(), progress.active ? "" : "\n");
    else if (!progress.active) std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  // A present may wait for the display's refresh: a load of many small files draws its bar at
  // most 20 times a second.
  static std::chrono::steady_clock::time_point last;
  const auto now = std::chrono::steady_clock::now();
  if (progress.done > 0 && progress.active && now - last < std::chrono::milliseconds(50)) return;
  last = now;
  ProgressDraw(engine, progress.done, progress.total);
  PlatformPresent(engine.platform);
}

namespace {

// Input kept back during a load beyond this much is dropped: a window left loading under a stream
// of key repeats does not fill memory.
constexpr size_t kHeldInputMax = 256;

enum class LoadTimeAction : int32_t { Handle, Hold, Drop };

// What becomes of a window event that arrives while a load runs. The window stays answered
// (close, size, focus, exposure) and Escape still closes, as a close stops the load; keys and
// mouse buttons that could open a menu, choose a command or start another load wait, in order,
// for the load to end; pointer moves are only of the moment and go.
LoadTimeAction ActionDuringLoad(const PlatformEvent& event) {
  switch (event.kind) {
    case PlatformEventKind::KeyDown:
    case PlatformEventKind::KeyUp:
      return event.virtualKey == kVkEscape ? LoadTimeAction::Handle : LoadTimeAction::Hold;
    case PlatformEventKind::MouseDown:
    case PlatformEventKind::MouseUp:
      return LoadTimeAction::Hold;
    case PlatformEventKind::MouseMove:
    case PlatformEventKind::MouseLeave:
      return LoadTimeAction::Drop;
    default:
      return LoadTimeAction::Handle;
  }
}

}  // namespace

bool ShellPumpEvent(Engine& engine) {
  PlatformEvent event;
  if (!engine.platform || !PlatformPollEvent(engine.platform, event)) return false;
  // Outside a load the event is handled as the frame loop would. During one, nothing it handles
  // may start work of its own: a second load inside the first would free what the first walks.
  const LoadTimeAction action = engine.loader.loadsRunning > 0 ? ActionDuringLoad(event) : LoadTimeAction::Handle;
  if (action == LoadTimeAction::Handle) ShellHandleEvent(engine, event);
  else if (action == LoadTimeAction::Hold && engine.loader.heldInput.size() < kHeldInputMax)
    engine.loader.heldInput.push_back(event);
  return true;
}

void ShellHandleEvent(Engine& engine, const PlatformEvent& event) {
  // The release of an Escape that closed the file list (or a menu) is theirs, not the player's.
  if (event.kind == PlatformEventKind::KeyUp && event.virtualKey == kVkEscape && engine.menuBar.escapeUpSwallowed) {
    engine.menuBar.escapeUpSwallowed = false;
    return;
  }
  // The menu bar sees keys and the mouse first; what it takes goes no further.
  if (MenuBarHandleEvent(engine, event)) return;
  switch (event.kind) {
    case PlatformEventKind::Close:
      ShellClose(engine);
      break;
    case PlatformEventKind::KeyDown:
      if (event.virtualKey >= 0 && event.virtualKey < 256) engine.input.keyDown[event.virtualKey] = 1;
      break;
    case PlatformEventKind::KeyUp:
      // The player's hook sees a released key first (Escape closes), then the key table.
      AppCommand(engine, AppMessage::KeyUp, event.virtualKey);
      if (event.virtualKey >= 0 && event.virtualKey < 256) engine.input.keyDown[event.virtualKey] = 0;
      break;
    case PlatformEventKind::Resized:
      DisplayOnResize(engine, event.width, event.height);
      break;
    case PlatformEventKind::FocusGained:
      // A release that happened while another window had the focus never comes.
      engine.menuBar.escapeUpSwallowed = false;
      TimingReset(engine);
      break;
    case PlatformEventKind::FocusLost:
      // A menu does not stay open in a window that lost the focus.
      MenuBarCancel(engine);
      TimingReset(engine);
      break;
    case PlatformEventKind::Expose:
      // A running engine draws the next frame anyway; one standing still is drawn again.
      if (!engine.window.active && engine.window.windowed && !engine.window.mediaPlaying) DisplayRepaint(engine);
      break;
    case PlatformEventKind::MouseDown:
      // A press captures the mouse, so that its release outside the window still arrives.
      PlatformMouseCapture(engine.platform, true);
      break;
    case PlatformEventKind::MouseUp:
      PlatformMouseCapture(engine.platform, false);
      break;
    default:
      break;
  }
}

}  // namespace qz
