// Frame rendering: the draw passes of one frame. What the renderer keeps between frames is the
// engine's RenderState.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/json_util.h"

namespace qz {

struct Engine;

// Creates what the passes keep on the device; called after the device exists.
bool RenderInit(Engine& engine);
// Releases every device object the renderer holds (images, font atlas); the device stays.
void RenderShutdown(Engine& engine);
// Lets go of what a device reset invalidates; called before every reset.
void RenderDeviceReset(Engine& engine);
// Draws one frame (never presents). Does nothing without a device.
void RenderFrame(Engine& engine);
// Adds the renderer's section (images, device) to the state dump.
void RenderDumpState(const Engine& engine, Json& doc);

}  // namespace qz
