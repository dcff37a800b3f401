// The display device: the window (or headless target) and its drawing device, presentation,
// size changes, recovery and the display error messages.
#pragma once
#include <cstdint>
#include <vector>

namespace qz {

struct Engine;

// Display failure codes and the texts ErrorShow gives them.
enum DisplayError : uint32_t {
  kErrorNoDirect3D = 0x82000001u,
  kErrorNoCompatibleDevice = 0x82000003u,
  kErrorResetFailed = 0x8200000cu,
  kErrorNullReferenceDevice = 0x8200000du,
  kErrorOutOfMemory = 0x8007000Eu,
  kErrorOutOfVideoMemory = 0x8876017Cu,
  kErrorDriverInternal = 0x88760827u,
};
enum class ErrorKind : int32_t { Continue = 0, MustExit = 1, SwitchedToReference = 2 };

// The message text for a code (the generic text for unknown codes).
const char* ErrorText(uint32_t code);
// Shows the message for `code` and returns the code. A must-exit message (and any driver-internal
// error) asks the window to close; after one, no further message is shown.
uint32_t ErrorShow(Engine& engine, uint32_t code, ErrorKind kind);

// Creates the window or the headless target with the requested client size (clamped to the
// screen) and the device; a failing hardware device falls back to the software rasteriser with a
// warning. False (after a must-exit message) when no device can be made.
bool DisplayCreate(Engine& engine);
// Releases device objects, the device and the window.
void DisplayRelease(Engine& engine);
// Whether this frame draws the scene: a platform and a device, no video over the window; a device
// reported lost is reset here first (false when that fails).
bool DisplaySceneReady(Engine& engine);
// Draws the frame (RenderFrame, from what the frame's update prepared) and presents it.
void DisplayPresentFrame(Engine& engine);
// The repaint path: the last frame drawn again without a step, with the menu bar, and presented
// (while the engine stands still: a menu is open, a dialog is up, the window was uncovered).
void DisplayRepaint(Engine& engine);
// The whole window as the user sees it, the menu bar's strip (and an open menu) included: the last
// frame drawn again and read as top-down RGBA8.
bool DisplayWindowRead(Engine& engine, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height);
// Whether the last present waited for the display.
bool DisplayPresentWaited(const Engine& engine);
// The drawable changed size: keep the window's 16:9 client shape, reset the device and adopt
// the size.
void DisplayOnResize(Engine& engine, int32_t width, int32_t height);
// Re-reads the drawing surface, re-sets the projection and marks the overlay font for remaking.
// False when there is no device.
bool DisplayReset(Engine& engine);
// The client height the window-size rule gives a client width (16:9).
int32_t DisplayClientHeightFor(int32_t clientWidth);
// The antialias setting: 4-sample multisampling when the target supports it (never on a
// software fallback or full screen); switching it resets the device.
void DisplayAntialiasSet(Engine& engine, bool on);
// The drawing size before any --size: 1280 x 720, each side limited to the monitor's.
void DisplayDefaultSize(int32_t monitorWidth, int32_t monitorHeight, int32_t& width, int32_t& height);
// The antialias default of a new device: on for a hardware device that takes 4 samples, off for a
// software rasteriser (it stands for the reference device, which never antialiases).
bool DisplayAntialiasDefault(bool softwareDevice, int32_t maxSamples);

}  // namespace qz
