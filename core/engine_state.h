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
  std::string pickerFolder;      // where the file pickers open (empty: not yet chosen); a path
};

// One command of the window's menu; command 0 is a separator line.
struct MenuCommandItem {
  int32_t command = 0;
  std::string text;              // UTF-8, as stored
  int32_t top = 0, height = 0;   // window pixels, within its menu's drop-down
};

// One menu of the bar: its title and, when it drops down, where its box lies (window pixels).
struct MenuTitle {
  std::string text;
  std::vector<MenuCommandItem> items;
  int32_t left = 0, width = 0;   // the title's box on the bar
  int32_t dropLeft = 0, dropTop = 0, dropWidth = 0, dropHeight = 0;
};

// The window's menu bar (a headless run has none): it lies above the drawing area, which keeps
// its own size. While the bar holds the keyboard and mouse (`looping`) the engine is paused.
struct MenuBarState {
  std::vector<MenuTitle> menus;
  int32_t height = 0;            // pixels above the drawing area; 0: no bar
  int32_t textHeight = 0;        // the Mincho face's cell height on the bar
  int32_t titleTextLeft = 0;     // a title's text, from its box's left
  int32_t itemTextLeft = 0;      // a command's text, from its drop-down's left
  int32_t litMenu = -1;          // the title shown selected
  bool dropped = false;          // the lit title's menu hangs down
  int32_t litItem = -1;          // the lit command of the dropped menu
  bool looping = false;          // the menu loop runs: one pause request is open
  bool altAlone = false;         // Alt went down with no other key since: its release enters the bar
  bool escapeUpSwallowed = false;  // the Escape that left the menu is not the player's Escape
};

// One use of the open-file dialog, kept for the state dump.
struct FilePickerAsk {
  std::string title;             // UTF-8
  std::string pattern;           // "*.QZV"
  std::string folder;            // where it opened
  std::string answer;            // the file chosen, with its folder; empty when cancelled
  std::string by;                // "script", "zenity", "window" ...
};

// One row of the in-window file list.
struct FileListEntry {
  std::string name;              // UTF-8, without folder
  bool folder = false;
};

// The in-window file list, used when the desktop has no chooser of its own (window pixels).
struct FileWindowState {
  bool open = false;
  std::string title;             // UTF-8
  std::string pattern;           // "*.QZV"
  std::string folder;            // the folder listed
  std::vector<FileListEntry> entries;  // ".." first, then folders, then matching files
  int32_t selected = 0;
  int32_t firstRow = 0;          // the first row shown
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t listTop = 0, rowHeight = 0, rowsShown = 0;
};

// Answers given ahead for the dialogs of a headless run, and what each dialog asked.
struct FilePickerState {
  bool scripted = false;         // the next dialog takes `scriptedAnswer` instead of asking
  std::string scriptedAnswer;
  std::vector<FilePickerAsk> asked;
  FileWindowState window;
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
  Font* menuFont = nullptr;      // the menu bar's face (the same Mincho), made on first use
  bool fontMade = false;         // the overlay font exists at fontSize
  float fontSize = 1.0f;         // the size factor the overlay font was last made for
  int32_t blendMode2D = 0;       // the pending one-shot 2D blend mode
  DeviceTexture texture2D = 0;   // texture stage 0 as the 2D operations last set it
  SceneDrawState* sceneDraw = nullptr;  // the 3D passes' lists, scratch and device copies
};

}  // namespace qz
