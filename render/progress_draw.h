// The load bar a window shows while a long load (a movie's files) runs.
#pragma once
#include <cstdint>

namespace qz {

struct Engine;

// Clears the drawing surface and draws a bar, `done` of `total` filled, across the middle; the
// caller presents it. Nothing without a device.
void ProgressDraw(Engine& engine, int32_t done, int32_t total);

}  // namespace qz
