// The media window's picture: a playing video named as one (MediaNameIsVideo) covers the whole
// client area; the picture of any other media file is shown at its own size in the top left
// corner of the client area, over the scene, which goes on beneath it.
#pragma once

namespace qz {

struct Engine;

// Draws the newest picture of the playing video stretched over the client area (black before the
// first picture).
void MediaDraw(Engine& engine);
// Draws the picture of a media file that does not own the window, unscaled at the top left of
// the scene just drawn; nothing when there is none.
void MediaPictureDraw(Engine& engine);

}  // namespace qz
