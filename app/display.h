// The display device: the window (or headless target) and its drawing device, presentation,
// size changes and recovery.
#pragma once
#include <cstdint>

namespace qz {

struct Engine;

// Creates the window or the headless target with the requested client size (clamped to the
// screen) and the device; false with a message on failure.
bool DisplayCreate(Engine& engine);
// Releases device objects, the device and the window.
void DisplayRelease(Engine& engine);
// Draws the frame (RenderFrame) and presents it.
void DisplayPresentFrame(Engine& engine);
// Whether the last present waited for the display.
bool DisplayPresentWaited(const Engine& engine);
// The drawable changed size: adopt it and reset the device.
void DisplayOnResize(Engine& engine, int32_t width, int32_t height);
// Rebuilds the view transform from the camera (called whenever the eye or target changes).
void DisplayViewUpdate(Engine& engine);

}  // namespace qz
