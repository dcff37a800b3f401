#include "render/image_list.h"

namespace qz {

int32_t ImageLoad(Engine&, std::string_view) { return -1; }
void ImageSize(const Engine&, int32_t, float& width, float& height) { width = height = 0.0f; }
bool ImageDraw(Engine&, int32_t, int32_t, int32_t, float, float, float, int32_t, int32_t, int32_t, int32_t) { return false; }
void ImageReleaseAll(Engine&) {}

}  // namespace qz
