// The image list: 2D images by image id, drawn as rotated, scaled, tinted quads in design space.
#pragma once
#include <cstdint>
#include <string_view>

namespace qz {

struct Engine;

// Loads a picture (CP932 name, relative to the current folder); the image id, or -1 when the
// file cannot be loaded (the id stays taken, sized 32 x 32).
int32_t ImageLoad(Engine& engine, std::string_view path);
// 0, 0 for an unused id.
void ImageSize(const Engine& engine, int32_t id, float& width, float& height);
// Texture stage 0 = the image's texture, or none for -1 (or an unused id).
void ImageBind(Engine& engine, int32_t id);
// Centre in design coordinates, angle in degrees, colour 0..255; false for -1 or an unused id.
bool ImageDraw(Engine& engine, int32_t id, int32_t cx, int32_t cy, float angle, float sx, float sy,
               int32_t red, int32_t green, int32_t blue, int32_t alpha);
void ImageReleaseAll(Engine& engine);

}  // namespace qz
