// The one engine record: everything the player keeps for the life of the process, gathered from
// the core's own records and every subsystem's state record. A test makes a fresh Engine, uses it
// and throws it away; nothing leaks between engines. The shell makes and tears down engines
// (app/engine_life.cpp), since that takes every layer.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "character/bone_model.h"
#include "character/model.h"
#include "character/model_prepare.h"
#include "character/object.h"
#include "core/engine_state.h"
#include "core/images.h"
#include "core/loader.h"
#include "core/messages.h"
#include "effect/effect.h"
#include "flat/flat.h"
#include "movie/movie.h"
#include "script/program.h"
#include "sound/sound.h"

namespace qz {

struct Engine;
struct Platform;

// A key that goes down or up before a given frame (1-based), as a key message would.
struct ScriptedKey {
  int64_t frame = 1;
  int32_t virtualKey = 0;
  bool down = true;
};

// A menu command chosen before a given frame (1-based), with the answer its dialog gets (an empty
// answer cancels; for the exit question "yes" answers yes).
struct ScriptedMenuCommand {
  int64_t frame = 1;
  int32_t command = 0;
  std::string answer;
};

// What the command line adds; none of it changes what happens without arguments.
struct RunOptions {
  bool headless = false;
  double frameTime = 1.0 / 60.0;   // headless: every frame lasts exactly this long
  int64_t maxFrames = -1;          // stop after this many produced frames (-1: run until closed)
  int32_t width = 0, height = 0;   // requested drawing size (0: 1280 x 720 within the monitor)
  int32_t antialias = -1;          // --antialias: -1 the device decides, 0 off, 1 on
  int32_t monitorWidth = 0, monitorHeight = 0;  // headless: the monitor it stands for (0: 1920 x 1080)
  std::string dataDir;             // replaces ExeDir + "/Data"
  std::string file;                // play this instead of the start-up search
  std::string screenshot;          // PNG of the last frame
  std::string windowShot;          // PNG of the whole window at the end (menu bar and open menu included)
  std::string dumpState;           // JSON of the engine after the run
  std::string renderVideo;         // video file of every frame and the sound of a headless run
  std::vector<ScriptedKey> keys;
  bool noMessageBoxes = false;     // record message boxes without showing them
  int64_t seed = -1;               // the random generator's seed (-1: 1 headless, the time in a window)
  std::string audioOut;            // WAV of everything sounded, on the step clock
  std::vector<ScriptedMenuCommand> menuCommands;
  bool headlessMenuBar = false;    // a headless run has the window's menu bar too (its drawing is tested)
};

// What the shell lends the layers below it.
struct EngineHooks {
  // Handles one pending window event; false when none was pending. A wait on the loader calls
  // it so that the window stays alive; while a load runs (Loader::loadsRunning) it starts no
  // work of its own: input that could is held back until the load has ended.
  bool (*windowPump)(Engine& engine) = nullptr;
};

struct VideoRender;  // the shell's video file of a --render-video run

struct Engine {
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  WindowState window;
  FolderState folders;
  PlaySelection play;
  SceneState scene;
  InputState input;
  TimingState timing;
  OverlayQueue overlay;
  RenderState render;
  Diagnostics diag;
  Loader loader;
  EngineHooks hooks;
  ObjectTable objects;
  ModelTable models;
  ModelPreparation preparation;  // made by the frame's update, read by drawing
  BoneModelTable boneModels;
  FlatTable flat;
  MovieData movie;
  std::unique_ptr<ProgramImage> program;
  EffectTable effects;
  SoundState sound;
  MenuBarState menuBar;
  FilePickerState picker;
  // The image list, by image id.
  std::vector<ImageRecord> images;
  // Image ids by slot number, shared by programs, movies and effects (-1: none).
  std::array<int32_t, 1023> imageSlots;

  Platform* platform = nullptr;    // window or headless; the only door to SDL/GL
  VideoRender* video = nullptr;    // open while a run is rendered to a video file
  RunOptions options;
  int64_t frames = 0;              // frames produced
  int64_t steps = 0;               // fixed steps run
  double virtualTime = 0.0;        // the headless clock, in seconds
  bool quit = false;               // the quit message was posted
  bool shutDown = false;
  std::thread::id mainThread = std::this_thread::get_id();  // the one that may show boxes and draw
};

}  // namespace qz
