#include "render/image_list.h"

#include <cmath>

#include "app/engine.h"
#include "render/draw2d.h"
#include "render/texture.h"

namespace qz {
namespace {

constexpr size_t kMaxImages = 1023;
constexpr int32_t kFailedSide = 32;

const ImageRecord* Record(const Engine& engine, int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= engine.render.images.size()) return nullptr;
  const ImageRecord& record = engine.render.images[static_cast<size_t>(id)];
  return record.used ? &record : nullptr;
}

}  // namespace

int32_t ImageLoad(Engine& engine, std::string_view path) {
  std::vector<ImageRecord>& images = engine.render.images;
  size_t id = 0;
  while (id < images.size() && images[id].used) ++id;
  if (id == images.size()) {
    // Ids stop at 1022: beyond that the load fails without taking an id.
    if (images.size() >= kMaxImages) return -1;
    images.emplace_back();
  }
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
  const ImageRecord* record = Record(engine, id);
  width = record ? static_cast<float>(record->info.width) : 0.0f;
  height = record ? static_cast<float>(record->info.height) : 0.0f;
}

void ImageBind(Engine& engine, int32_t id) {
  const ImageRecord* record = Record(engine, id);
  Draw2DTexture(engine, record ? record->texture : 0);
}

bool ImageDraw(Engine& engine, int32_t id, int32_t cx, int32_t cy, float angle, float sx, float sy,
               int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  const ImageRecord* record = Record(engine, id);
  if (!record) return false;
  const float hx = static_cast<float>(record->info.width) * 0.5f * sx;
  const float hy = static_cast<float>(record->info.height) * 0.5f * sy;
  const float theta = -angle * 6.2831855f / 360.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  const float offsets[4][2] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
  float xs[4], ys[4];
  for (int i = 0; i < 4; ++i) {
    const float dx = offsets[i][0], dy = offsets[i][1];
    xs[i] = static_cast<float>(cx + static_cast<int32_t>(dx * c + dy * s));
    ys[i] = static_cast<float>(cy + static_cast<int32_t>(dy * c - dx * s));
  }
  Draw2DInsetQuad(engine, record->texture, xs, ys, red, green, blue, alpha);
  return true;
}

void ImageReleaseAll(Engine& engine) {
  for (ImageRecord& record : engine.render.images) TextureRelease(engine, record.texture);
  engine.render.images.clear();
}

}  // namespace qz
