// The media window's picture: a playing video covers the whole client area.
#pragma once

namespace qz {

struct Engine;

// Draws the newest picture of the playing video stretched over the client area (black before the
// first picture).
void MediaDraw(Engine& engine);

}  // namespace qz
