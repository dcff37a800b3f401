// The engine's process-wide records, each holding one kind of state: the window and device,
// the folders, what plays, the scene the renderer reads, input, timing, the text overlay queue
// and what the renderer keeps between frames. Plain data only.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/math.h"
#include "common/text.h"
#include "platform/device.h"

namespace qz {

struct Font;
struct SceneDrawState;

enum PlayMode : int32_t { kPlayNothing = 0, kPlayProgram = 1, kPlayFlat = 3, kPlayMovie = 4 };
enum MovieState : int32_t { kMovieNone = 0, kMoviePlaying = 1, kMovieEnded = 2 };

struct ColourRgb { int32_t r = 0, g = 0, b = 0; };

// The window (or headless target), its drawing device, the screen and the drawing limits.
struct WindowState {
  Device* device = nullptr;      // made with the window or the headless target
  bool windowed = true;
  bool active = true;            // not paused
  bool deviceLost = false;
  bool mediaPlaying = false;
  bool windowOpen = false;       // the window (or the headless target) exists
  bool deviceCreated = false;
  bool presentWaited = true;     // the last present waited for the display
  int32_t osVersion = 8;         // the window-size rule treats us as the newest family
  int32_t monitorWidth = 0, monitorHeight = 0;
  int32_t renderWidth = 1280, renderHeight = 720;
  int32_t polygonLimit = 65000;
  int32_t vertexLimit = 260000;
  std::string title = "DU Zuvuzi 2020";
  bool antialias = false;
  bool antialias4Supported = false;
  bool objectsRestored = false;  // projection and device objects set up for the current size
  bool mustExitShown = false;    // a must-exit display error has been shown
  bool softwareFallback = false; // the device runs on the software rasteriser after a failure
};

// Where content is found.
struct FolderState {
  std::string ExeDir;            // folder of the program file, no trailing slash
  std::string DataDir;           // ExeDir + "/Data" unless given
  std::string currentDir;        // the folder relative content names resolve against
  std::string pickerFolder;      // where the file pickers open (content name, backslashes)
};

// What plays, and where the movie stands.
struct PlaySelection {
  int32_t playMode = kPlayNothing;
  int32_t movieState = kMovieNone;
  int32_t movieFrame = 0;
  int32_t movieLoop = 0;
  int32_t movieMode = 5;
};

// The scene the renderer reads: camera, lights, background and fade.
struct SceneState {
  Vec3 cameraEye{0, 0, -15};
  Vec3 cameraTarget{0, 0, 0};
  Vec3 cameraUp{0, 1, 0};
  Mat4 view;                     // rebuilt by the camera setters only
  ColourRgb clearColour{0, 0, 0};
  Vec3 lightAmbient{0.125f, 0.125f, 0.125f};
  Vec3 lightDiffuse{1, 1, 1};
  Vec3 lightPosition{0, 0, 0};
  float fadeLevel = 0.0f;
  float fadeRate = 0.03f;
};

// 1 while the virtual key with that code is held.
struct InputState {
  int32_t keyDown[256] = {};
};

// The frame stopwatch: a timer that can be stopped without counting the stopped time.
struct Stopwatch {
  bool stopped = false;
  double stopMoment = 0.0;      // seconds, when stopped
  double stoppedTotal = 0.0;    // seconds spent stopped
  double lastQuery = 0.0;       // running time at the last elapsed query
  bool started = false;
};

// The step clock.
struct TimingState {
  int32_t stepsPerSecond = 60;
  float stepScale = 1.0f;
  bool timeDriven = true;
  std::atomic<bool> timingReset{true};  // a load on the loader thread may ask for it too
  float StepAccumulator = 0.0f;
  int64_t counterStart = 0;
  int64_t counterFrequency = 1;
  double lastTime = 0.0;
  double frameDelta = 0.0;
  int32_t pauseCount = 0;
  Stopwatch stopwatch;
};

// One queued overlay line.
struct TextItem {
  Text256 text;  // CP932
  int32_t x = 0, y = 0;
  int32_t red = 255, green = 255, blue = 255, alpha = 255;
  float size = 1.0f;
};

// Lines queued for the next drawn frame, what the last frame showed, and the design scale.
struct OverlayQueue {
  std::vector<TextItem> textQueue;
  std::vector<TextItem> textDrawn;   // what the last drawn frame showed (for the state dump)
  float textFontSize = 1.0f;
  float designScaleX = 1.0f;
  float designScaleY = 1.0f;
};

// What the renderer keeps between frames: the overlay font and the 2D draw state.
struct RenderState {
  Font* font = nullptr;          // the text overlay's face and glyph atlas
  bool fontMade = false;         // the overlay font exists at textFontSize
  int32_t blendMode2D = 0;       // the pending one-shot 2D blend mode
  DeviceTexture texture2D = 0;   // texture stage 0 as the 2D operations last set it
  SceneDrawState* sceneDraw = nullptr;  // the 3D passes' lists, scratch and device copies
};

}  // namespace qz
