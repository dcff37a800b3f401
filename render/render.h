// Frame rendering: the draw passes of one frame.
#pragma once
#include "common/json_util.h"

namespace qz {

struct Engine;

struct RenderState {};

// Creates what the passes keep on the device; called after the device exists.
bool RenderInit(Engine& engine);
void RenderShutdown(Engine& engine);
// Draws one frame (never presents). Does nothing without a device.
void RenderFrame(Engine& engine);
// Adds the renderer's section (images, device) to the state dump.
void RenderDumpState(const Engine& engine, Json& doc);

}  // namespace qz
