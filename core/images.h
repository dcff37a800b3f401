// The image list: 2D pictures by image id, which programs, movies and effects load into image
// slots. The renderer draws them (render/image_list.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/picture.h"
#include "platform/device.h"

namespace qz {

struct Engine;

// One image id of the image list.
struct ImageRecord {
  bool used = false;
  std::string path;              // CP932, as given
  DeviceTexture texture = 0;     // 0: none
  TextureInfo info;
};

// Loads a picture (CP932 name, relative to the current folder); the image id, or -1 when the
// file cannot be loaded (the id stays taken, sized 32 x 32).
int32_t ImageLoad(Engine& engine, std::string_view path);
// The record of a used id; null for -1 or an unused id.
const ImageRecord* ImageGet(const Engine& engine, int32_t id);
// 0, 0 for an unused id.
void ImageSize(const Engine& engine, int32_t id, float& width, float& height);
void ImageReleaseAll(Engine& engine);

}  // namespace qz
