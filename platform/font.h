// The screen font: a fixed-pitch Mincho face rasterised by FreeType into a glyph atlas on the
// device. Glyphs are cached per pixel height, so switching between sizes costs no rasterising
// once the glyphs of both sizes exist.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

struct Device;
struct Font;  // opaque

// Finds the face on this system; null with `error` when there is none.
Font* FontCreate(std::string& error);
// Releases the atlas (with the device that made it) and the face.
void FontDestroy(Font* font, Device* device);
// The atlas texture belongs to the device: drop it before the device goes.
void FontDeviceLost(Font* font, Device* device);
// The face's file.
std::string FontPath(const Font* font);
// Height of the character cell in pixels (the font is "made" at this height); false for <= 0.
bool FontHeightSet(Font* font, int32_t pixelHeight);
int32_t FontHeight(const Font* font);
// Draws UTF-8 text with the cell's top-left corner at pixel (x, y), colour A8R8G8B8; no clipping.
// Uses the device's current blend state; changes the bound texture.
void FontDraw(Font* font, Device* device, int32_t x, int32_t y, uint32_t argb, std::string_view utf8);
// Width in pixels the text advances.
int32_t FontTextWidth(Font* font, std::string_view utf8);
// Glyphs rasterised so far (the cache misses).
int64_t FontRasterisedCount(const Font* font);

}  // namespace qz
