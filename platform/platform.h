// The door to the operating system: a window with a GL 3.3 core context (SDL2), or a headless
// offscreen framebuffer (EGL on Mesa, no display server), events with Windows virtual-key codes,
// the high-resolution counter and message boxes. No SDL, GL or EGL type leaks out of here.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct Platform;  // opaque

struct PlatformDesc {
  bool headless = false;
  int width = 1280;   // requested client / framebuffer size
  int height = 720;
  int screenWidth = 1920;   // the screen a headless run pretends to have
  int screenHeight = 1080;
  bool resizable = true;
  std::string title = "DU Zuvuzi 2020";  // UTF-8
  int samples = 0;    // multisampling of the drawing target (0 or 1: none); a window that cannot
                      // have it is made without
  int menuBarHeight = 0;  // a strip this high above the drawing area for the window's menu bar;
                          // the drawing area keeps the requested size
  bool softwareSamples = true;  // false: a window drawn by a software rasteriser is made without
                                // multisampling, whatever `samples` asks
};

enum class PlatformEventKind : int32_t {
  None = 0,
  Close,        // the close box (or a window-manager close)
  KeyDown,      // `virtualKey` holds the Windows virtual-key code
  KeyUp,
  Resized,      // `width`, `height` hold the new drawable size
  FocusGained,
  FocusLost,
  Expose,       // the window needs repainting
  MouseMove,    // `x`, `y`: the pointer in window pixels, the menu bar's strip on top
  MouseDown,    // `button`: 1 left, 2 middle, 3 right
  MouseUp,
  MouseLeave,   // the pointer left the window
};

struct PlatformEvent {
  PlatformEventKind kind = PlatformEventKind::None;
  int32_t virtualKey = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t x = 0, y = 0;
  int32_t button = 0;
};

// Null when neither the window nor the GL context could be made; `error` says why.
Platform* PlatformCreate(const PlatformDesc& desc, std::string& error);
void PlatformDestroy(Platform* platform);

bool PlatformIsHeadless(const Platform* platform);
// Primary screen size (the pretended one when headless).
void PlatformScreenSize(const Platform* platform, int& width, int& height);
// Size of what is drawn into: the window's drawable or the offscreen framebuffer.
void PlatformDrawableSize(const Platform* platform, int& width, int& height);
// Asks for a new client size (window) or reallocates the offscreen framebuffer (headless).
bool PlatformResize(Platform* platform, int width, int height);
// Height of the menu bar's strip above the drawing area (0: none).
int PlatformMenuBarHeight(const Platform* platform);
// While captured, the mouse's moves and releases outside the window still arrive.
void PlatformMouseCapture(Platform* platform, bool capture);
// Reads the whole window (the menu bar's strip included) as top-down RGBA8.
bool PlatformReadWindowPixels(Platform* platform, std::vector<uint8_t>& rgba, int& width, int& height);
// Size of the window's decorations around its client area (0 when headless or unknown).
void PlatformBorderSize(const Platform* platform, int& left, int& top, int& right, int& bottom);

// Takes the next event without waiting; false when none is queued.
bool PlatformPollEvent(Platform* platform, PlatformEvent& event);
// Waits for the next event, at most `timeoutMs` (negative: without limit); false on time-out.
bool PlatformWaitEvent(Platform* platform, PlatformEvent& event, int timeoutMs);
// Queues an event as if the system had sent it (used for scripted keys and close requests).
void PlatformPushEvent(Platform* platform, const PlatformEvent& event);

void PlatformSetTitle(Platform* platform, std::string_view utf8);

// The GL framebuffer name drawing goes to (0 in a window, the offscreen one when headless).
uint32_t PlatformFramebuffer(const Platform* platform);
// Swaps buffers in a window, one frame per vertical blank: a swap that does not wait for the
// display (software GL, virtual displays, a compositor ignoring the interval) is followed by a
// sleep until the next 1/60 s boundary of the platform's own clock. Returns true when the frame
// was paced either way (so the caller need not pace the loop itself). Headless: no pacing, true.
bool PlatformPresent(Platform* platform);

// Presentation paced by the platform's own clock: boundaries at `origin` + k x `period` seconds.
struct PresentPace {
  double period = 1.0 / 60.0;
  double origin = 0.0;
  int64_t lastBoundary = -1;  // the boundary the last frame was presented at (-1: none yet)
};
// When the frame about to be presented at `now` should be shown: the first boundary after the
// last frame's. A late frame (that boundary already past) goes at once, counted at the latest
// boundary before `now`, so one slow frame does not cost a second one.
double PresentPaceTarget(PresentPace& pace, double now);
// A swap that waited for the display: it presents at `now`, the latest boundary before it counts.
void PresentPaceWaited(PresentPace& pace, double now);
// Whether a swap lasting `seconds` waited for a vertical blank. A software rasteriser's swap
// never does, however slow (it copies the picture); other swaps count when they took more than
// a quarter of a frame.
bool PresentSwapWaited(double seconds, bool softwareRenderer, double period);
// Clears colour (0..1) and depth (to 1) of the framebuffer drawing goes to.
void PlatformClear(Platform* platform, float r, float g, float b, float a);
// Samples per pixel of the drawing target (1 without multisampling).
int PlatformSamples(const Platform* platform);
// Switches multisampling: headless, the offscreen target is rebuilt with `samples` (resolved when
// read); a window made with sample buffers turns them on or off. False when not available.
bool PlatformSamplesSet(Platform* platform, int samples);
// Reads the drawn picture as top-down RGBA8.
bool PlatformReadPixels(Platform* platform, std::vector<uint8_t>& rgba, int& width, int& height);
// The GL renderer's name, and whether it is a software rasteriser.
std::string PlatformRendererName(const Platform* platform);
bool PlatformIsSoftwareRenderer(const Platform* platform);

int64_t PlatformCounter();
int64_t PlatformCounterFrequency();
void PlatformSleepMs(int milliseconds);
// Sleeps until `counter` (a PlatformCounter value): to about 1 ms before it, then a short final
// sleep; returns at once when it is already past.
void PlatformSleepUntil(int64_t counter);
// Lowers the calling thread below normal priority (a raised nice value); false when refused.
bool PlatformThreadPriorityLower();
// Size of the first display, read before any window exists; false when there is no display.
bool PlatformMonitorSize(int& width, int& height);
// Whether a window can be shown: a display server is named in the environment and opens (or a
// video driver is chosen by name). Without one a window would open nowhere, so `why` says so.
bool PlatformDisplayPresent(std::string& why);
// Nice value of the calling thread.
int PlatformThreadNice();
// Full path of the running program.
std::string PlatformExecutablePath();

enum class MessageBoxKind : int32_t { Ok = 0, YesNo = 1 };
// Shows a modal box over the window; true for OK or yes. Only for a real window.
bool PlatformMessageBox(Platform* platform, std::string_view textUtf8, std::string_view captionUtf8,
                        MessageBoxKind kind);

}  // namespace qz
