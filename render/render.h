// Frame rendering: the draw passes of one frame. What the renderer keeps between frames is the
// engine's RenderState, the renderer's own: the frame's update fills what drawing needs
// (RenderVisibilityUpdate, RenderPrepare), then RenderFrame draws from the records and that state
// without changing a record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/json_util.h"

namespace qz {

struct Engine;
struct RenderState;

// Creates what the passes keep on the device; called after the device exists.
bool RenderInit(Engine& engine);
// Releases every device object the renderer holds (images, font atlas); the device stays.
void RenderShutdown(Engine& engine);
// Lets go of what a device reset invalidates; called before every reset.
void RenderDeviceReset(Engine& engine);
// The frame's update, first: the visibility test of the scene objects (before posing).
void RenderVisibilityUpdate(Engine& engine);
// The frame's update, last (after posing and model preparation): the draw lists, the device copies
// of prepared models and every file the frame draws with that is still to load, with the boxes and
// log lines those loads give.
void RenderPrepare(Engine& engine);
// Draws one frame (never presents) from the records and what the update prepared; `render` is the
// engine's own RenderState, the only thing besides the device that drawing changes. Does nothing
// without a device. Takes no lock: it reads only what the main thread's update made ready.
void RenderFrame(const Engine& engine, RenderState& render);
// Adds the renderer's section (images, device) to the state dump.
void RenderDumpState(const Engine& engine, Json& doc);

}  // namespace qz
