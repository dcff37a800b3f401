#include "app/shell.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "app/display.h"
#include "app/engine.h"
#include "app/frame_loop.h"
#include "app/messages.h"
#include "app/text_overlay.h"
#include "common/path.h"
#include "platform/platform.h"
#include "platform/virtual_keys.h"

namespace qz {

Engine::Engine() {
  imageSlots.fill(-1);
  // The loader exists from construction on, before LibInit.
  LoaderStart(*this);
  ModelsInit(*this);
  DisplayViewUpdate(*this);
}

Engine::~Engine() { EngineShutdown(*this); }

void EngineShutdown(Engine& engine) {
  if (engine.shutDown) return;
  engine.shutDown = true;
  SoundShutdown(engine);
  LoaderStop(engine);
  EffectsDestroyAll(engine);
  FlatObjectsDestroyAll(engine);
  BoneModelsDestroyAll(engine);
  Model3DestroyAll(engine);
  ObjectsDestroyAll(engine);
  engine.program.reset();
  DisplayRelease(engine);
}

void CameraEyeSet(Engine& engine, float x, float y, float z) {
  engine.lib.cameraEye = {x, y, z};
  DisplayViewUpdate(engine);
}

void CameraTargetSet(Engine& engine, float x, float y, float z) {
  engine.lib.cameraTarget = {x, y, z};
  DisplayViewUpdate(engine);
}

bool LibInit(Engine& engine) {
  LibState& lib = engine.lib;
  // The version query has no counterpart here: we report the newest family.
  lib.osVersion = 8;
  lib.windowed = true;
  lib.deviceLost = false;
  lib.mediaPlaying = false;
  PauseSet(engine, true);
  // The common-controls initialisation has no counterpart; the C random generator is seeded.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  lib.vertexLimit = 4 * lib.polygonLimit;

  // The window is created with the default size clamped to the screen, each side on its own.
  if (!DisplayCreate(engine)) return false;
  PauseSet(engine, false);

  // A folder holding "QZ.Lib" or "QZ.LibDebug" is a development tree: its parent is current.
  char cwd[4096];
  lib.currentDir = getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (FileCanOpen(PathJoin(lib.currentDir, "QZ.Lib")) || FileCanOpen(PathJoin(lib.currentDir, "QZ.LibDebug")))
    lib.currentDir = PathJoin(lib.currentDir, "..");

  const std::string exe = PlatformExecutablePath();
  lib.ExeDir = exe.empty() ? lib.currentDir : PathFolder(exe);
  lib.DataDir = engine.options.dataDir.empty() ? PathJoin(lib.ExeDir, "Data") : engine.options.dataDir;
  if (access(lib.DataDir.c_str(), X_OK) == 0) lib.currentDir = lib.DataDir;  // a failure keeps the earlier folder

  lib.movieMode = 5;
  lib.movieState = kMovieNone;
  lib.lightAmbient = {0.125f, 0.125f, 0.125f};
  lib.clearColour = {0, 0, 0};
  // The timer-resolution request has no counterpart: the counter is already fine-grained.

  SoundInit(engine);
  int w = 0, h = 0;
  PlatformDrawableSize(engine.platform, w, h);
  lib.renderWidth = w;
  lib.renderHeight = h;
  TextFontMake(engine, 1.0f);

  // The window shows black until the first frame.
  PlatformClear(engine.platform, 0, 0, 0, 1);
  PlatformPresent(engine.platform);

  lib.fadeRate = 0.03f;
  StopwatchStart(engine);
  TimingReset(engine);
  LogPrint(engine, "QZ.LibInit() 初期化 終了");
  return true;
}

void AppInit(Engine& engine) {
  engine.lib.clearColour = {128, 128, 128};
  engine.lib.fadeRate = 0.03f;
  if (engine.program) ProgramInit(engine);
}

void AppStep(Engine& engine) {
  LibState& lib = engine.lib;
  lib.clearColour = {128, 128, 128};
  if (lib.movieState == kMovieEnded) {
    lib.movieState = kMovieNone;
    MovieTracksRemove(engine);
  }
  if (lib.movieState == kMovieNone) {
    if (lib.playMode == kPlayProgram) {
      ProgramStep(engine);
    } else {
      CameraEyeSet(engine, 0.0f, 0.0f, -15.0f * 2.5f);
      CameraTargetSet(engine, 0.0f, 0.0f, 0.0f);
    }
  }
  lib.lightDiffuse = {1, 1, 1};
  lib.lightPosition = {-500, 500, -500};
  lib.lightAmbient = {0.15f, 0.15f, 0.15f};
}

std::string TitleFromProgramPath(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Four characters go whatever they are; a name of four or fewer leaves only the space.
  name.resize(name.size() > 4 ? name.size() - 4 : 0);
  return " " + name;
}

namespace {

void StartMovie(Engine& engine, const std::string& name) {
  MovieLoad(engine, name);
  LibState& lib = engine.lib;
  // Whatever the load's outcome, the movie state starts: an unreadable movie plays empty.
  lib.movieMode = 8;
  lib.movieState = kMoviePlaying;
  lib.movieLoop = 1;
  lib.playMode = kPlayMovie;
  TimingReset(engine);
}

void StartFlat(Engine& engine, const std::string& folder, const std::string& name) {
  const int32_t id = Obj2_Load(engine, folder, name);
  FlatObjectPositionSet(engine, id, 320.0f, 240.0f);
  engine.lib.playMode = kPlayFlat;
}

void StartProgram(Engine& engine) {
  ProgramCreate(engine);
  engine.program->active = false;
  engine.lib.playMode = kPlayProgram;
  ProgramInit(engine);
  ProgramLoad(engine);
  engine.program->active = true;
  ProgramRunReset(engine);
}

}  // namespace

void StartupSelect(Engine& engine) {
  LibState& lib = engine.lib;
  bool started = false;
  if (!engine.options.file.empty()) {
    // A file named on the command line plays as a file chosen in a dialog would: its folder
    // becomes current.
    const std::string path = engine.options.file;
    lib.currentDir = PathFolder(path);
    const std::string name = PathFileName(path);
    const std::string_view ext = FileExtension(name);
    if (EqualsIgnoreCase(ext, "QZV")) { StartMovie(engine, name); started = true; }
    else if (EqualsIgnoreCase(ext, "QZA")) { StartFlat(engine, lib.currentDir, name); started = true; }
    else if (EqualsIgnoreCase(ext, "QZS")) {
      // Programs are always read as "Program.QZS" from the current folder.
      StartProgram(engine);
      started = true;
    }
  } else if (FileCanOpen(PathResolve(lib.currentDir, "Movie.QZV"))) {
    StartMovie(engine, "Movie.QZV");
    started = true;
  } else if (FileCanOpen(PathResolve(lib.currentDir, "Start.QZA"))) {
    StartFlat(engine, lib.DataDir, "Start.QZA");
    started = true;
  } else if (FileCanOpen(PathResolve(lib.currentDir, "Program.QZS"))) {
    StartProgram(engine);
    started = true;
  }
  if (started) {
    lib.title = TitleFromProgramPath(PlatformExecutablePath());
    PlatformSetTitle(engine.platform, lib.title);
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

void ShellHandleEvent(Engine& engine, const PlatformEvent& event) {
  LibState& lib = engine.lib;
  switch (event.kind) {
    case PlatformEventKind::Close:
      ShellClose(engine);
      break;
    case PlatformEventKind::KeyDown:
      if (event.virtualKey >= 0 && event.virtualKey < 256) lib.keyDown[event.virtualKey] = 1;
      if (event.virtualKey == kVkEscape) ShellClose(engine);
      break;
    case PlatformEventKind::KeyUp:
      if (event.virtualKey >= 0 && event.virtualKey < 256) lib.keyDown[event.virtualKey] = 0;
      break;
    case PlatformEventKind::Resized:
      DisplayOnResize(engine, event.width, event.height);
      break;
    case PlatformEventKind::FocusGained:
      TimingReset(engine);
      break;
    default:
      break;
  }
}

}  // namespace qz
