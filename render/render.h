// Frame rendering: the draw passes of one frame, and what the renderer keeps (device, images,
// font, 2D state).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "platform/device.h"
#include "render/texture.h"

namespace qz {

struct Engine;
struct Font;

// One image id of the image list.
struct ImageRecord {
  bool used = false;
  std::string path;              // CP932, as given
  DeviceTexture texture = 0;     // 0: none
  TextureInfo info;
};

struct RenderState {
  Device* device = nullptr;      // made with the window or the headless target
  Font* font = nullptr;          // the text overlay's face and glyph atlas
  bool fontMade = false;         // the overlay font exists at textFontSize
  std::vector<ImageRecord> images;
  int32_t blendMode2D = 0;       // the pending one-shot 2D blend mode
  DeviceTexture texture2D = 0;   // texture stage 0 as the 2D operations last set it
  // Display device bookkeeping.
  bool objectsRestored = false;  // projection and device objects set up for the current size
  bool mustExitShown = false;    // a must-exit display error has been shown
  bool softwareFallback = false; // the device runs on the software rasteriser after a failure
};

// Creates what the passes keep on the device; called after the device exists.
bool RenderInit(Engine& engine);
// Releases every device object the renderer holds (images, font atlas); the device stays.
void RenderShutdown(Engine& engine);
// Draws one frame (never presents). Does nothing without a device.
void RenderFrame(Engine& engine);
// Adds the renderer's section (images, device) to the state dump.
void RenderDumpState(const Engine& engine, Json& doc);

}  // namespace qz
