// The window's menu bar and its drop-down, and the in-window file list, drawn in the Mincho face
// over the whole window (the bar's strip above the drawing area included).
#pragma once
#include <cstdint>
#include <string_view>

namespace qz {

struct Engine;

// The menu face's cell height in pixels.
int32_t MenuTextHeight();
// Width of a text in the menu face (0 when there is no face).
int32_t MenuTextWidth(Engine& engine, std::string_view utf8);
// Draws the bar, and the open menu over the drawing area; nothing without a bar.
void MenuBarDraw(Engine& engine);
// Draws the in-window file list over the drawing area while it is open.
void FileWindowDraw(Engine& engine);
// Releases the menu face (with the device that holds its glyphs).
void MenuDrawRelease(Engine& engine);

}  // namespace qz
