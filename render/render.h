// Frame rendering: the draw passes of one frame.
#pragma once

namespace qz {

struct Engine;

struct RenderState {};

// Creates what the passes keep on the device; called after the device exists.
bool RenderInit(Engine& engine);
void RenderShutdown(Engine& engine);
// Draws one frame (never presents). Does nothing without a device.
void RenderFrame(Engine& engine);

}  // namespace qz
