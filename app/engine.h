// The one engine record: everything the player keeps for the life of the process. A test makes
// a fresh Engine, uses it and throws it away; nothing leaks between engines.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/lib_state.h"
#include "app/loader.h"
#include "app/messages.h"
#include "character/bone_model.h"
#include "character/model.h"
#include "character/object.h"
#include "effect/effect.h"
#include "flat/flat.h"
#include "movie/movie.h"
#include "render/render.h"
#include "script/program.h"
#include "sound/sound.h"

namespace qz {

struct Platform;

// A key that goes down or up before a given frame (1-based), as a key message would.
struct ScriptedKey {
  int64_t frame = 1;
  int32_t virtualKey = 0;
  bool down = true;
};

// What the command line adds; none of it changes what happens without arguments.
struct RunOptions {
  bool headless = false;
  double frameTime = 1.0 / 60.0;   // headless: every frame lasts exactly this long
  int64_t maxFrames = -1;          // stop after this many produced frames (-1: run until closed)
  int32_t width = 0, height = 0;   // requested drawing size (0: the default 1280 x 720)
  std::string dataDir;             // replaces ExeDir + "/Data"
  std::string file;                // play this instead of the start-up search
  std::string screenshot;          // PNG of the last frame
  std::string dumpState;           // JSON of the engine after the run
  std::vector<ScriptedKey> keys;
  bool noMessageBoxes = false;     // record message boxes without showing them
};

struct Engine {
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  LibState lib;
  Diagnostics diag;
  Loader loader;
  ObjectTable objects;
  ModelTable models;
  BoneModelTable boneModels;
  FlatTable flat;
  MovieData movie;
  std::unique_ptr<ProgramImage> program;
  EffectTable effects;
  SoundState sound;
  RenderState render;
  // Image ids by slot number, shared by programs, movies and effects (-1: none).
  std::array<int32_t, 1023> imageSlots;

  Platform* platform = nullptr;    // window or headless; the only door to SDL/GL
  RunOptions options;
  int64_t frames = 0;              // frames produced
  int64_t steps = 0;               // fixed steps run
  double virtualTime = 0.0;        // the headless clock, in seconds
  bool quit = false;               // the quit message was posted
  bool shutDown = false;
  std::thread::id mainThread = std::this_thread::get_id();  // the one that may show boxes and draw
};

// One-pass teardown: sound stops, the loader is stopped and joined, every record is freed,
// the window and device go. Safe to call twice.
void EngineShutdown(Engine& engine);

}  // namespace qz
