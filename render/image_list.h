// Drawing the image list: images as rotated, scaled, tinted quads in design space.
#pragma once
#include <cstdint>

namespace qz {

struct Engine;
struct RenderState;

// Texture stage 0 = the image's texture, or none for -1 (or an unused id).
void ImageBind(const Engine& engine, RenderState& render, int32_t id);
// Centre in design coordinates, angle in degrees, colour 0..255; false for -1 or an unused id.
bool ImageDraw(const Engine& engine, RenderState& render, int32_t id, int32_t cx, int32_t cy, float angle, float sx,
               float sy, int32_t red, int32_t green, int32_t blue, int32_t alpha);
// The same with the engine's own render state (outside a frame's drawing).
bool ImageDraw(Engine& engine, int32_t id, int32_t cx, int32_t cy, float angle, float sx, float sy,
               int32_t red, int32_t green, int32_t blue, int32_t alpha);

}  // namespace qz
