/*
 * Keeps pictures in a list whose index is the image id. Loading takes the lowest unused id or adds
 * a record at the end, and lookups go through ImageGet, which turns out-of-range and unused ids
 * into null.
 */
#include "core/images.h"

#include "core/engine.h"
#include "core/texture.h"

namespace qz {
namespace {

constexpr size_t kMaxImages = 1023;
constexpr int32_t kFailedSide = 32;

}  // namespace

const ImageRecord* ImageGet(const Engine& engine, int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= engine.images.size()) return nullptr;
  const ImageRecord& record = engine.images[static_cast<size_t>(id)];
  return record.used ? &record : nullptr;
}

int32_t ImageLoad(Engine& engine, std::string_view path) {
  std::vector<ImageRecord>& images = engine.images;
  size_t id = 0;
  while (id < images.size() && images[id].used) ++id;
  if (id == images.size()) {
    // Ids stop at 1022: beyond that the load fails without taking an id.
    if (images.size() >= kMaxImages) return -1;
    images.emplace_back();
  }
  // Taken only after the possible emplace_back, which may move the records and leave an earlier
  // reference dangling.
  ImageRecord& record = images[id];
  record = ImageRecord{};
  record.used = true;
  record.path = std::string(path);
  TextureLoadHere(engine, record.texture, path, record.info);
  if (!record.texture) {
    record.info.width = kFailedSide;
    record.info.height = kFailedSide;
    return -1;
  }
  return static_cast<int32_t>(id);
}

void ImageSize(const Engine& engine, int32_t id, float& width, float& height) {
  const ImageRecord* record = ImageGet(engine, id);
  width = record ? static_cast<float>(record->info.width) : 0.0f;
  height = record ? static_cast<float>(record->info.height) : 0.0f;
}

void ImageReleaseAll(Engine& engine) {
  // The handles go with the records, so textures are released before the list is cleared. The next
  // load then gets id 0.
  for (ImageRecord& record : engine.images) TextureRelease(engine, record.texture);
  engine.images.clear();
}

}  // namespace qz
