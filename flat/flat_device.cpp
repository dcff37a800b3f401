#include "flat/flat_device.h"

#include "app/engine.h"
#include "render/draw2d.h"
#include "render/texture.h"

namespace qz {

void FlatTextureLoad(Engine& engine, std::string_view folder, FlatTextureRecord& record) {
  TextureInfo info;
  DeviceTexture texture = record.texture;
  record.loaded = TextureLoad(engine, texture, folder, record.name.view(), info) && texture != 0;
  record.texture = texture;
  record.width = record.loaded ? info.width : kFlatFallbackSize;
  record.height = record.loaded ? info.height : kFlatFallbackSize;
}

void FlatTextureRelease(Engine& engine, FlatTextureRecord& record) {
  DeviceTexture texture = record.texture;
  if (texture != 0) TextureRelease(engine, texture);
  record.texture = 0;
  record.loaded = false;
}

void FlatQuadDraw(Engine& engine, const FlatTextureRecord& texture, const std::array<Vec2, 4>& corners, int32_t r,
                  int32_t g, int32_t b, int32_t a) {
  const float xs[4] = {corners[0].x, corners[1].x, corners[2].x, corners[3].x};
  const float ys[4] = {corners[0].y, corners[1].y, corners[2].y, corners[3].y};
  Draw2DInsetQuad(engine, texture.texture, xs, ys, r, g, b, a);
}

}  // namespace qz
