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
  static constexpr float kUv[4][2] = {{0.01f, 0.01f}, {0.99f, 0.01f}, {0.99f, 0.99f}, {0.01f, 0.99f}};
  Vertex2D quad[4];
  for (int c = 0; c < 4; ++c) {
    quad[c].x = corners[c].x;
    quad[c].y = corners[c].y;
    quad[c].red = r;
    quad[c].green = g;
    quad[c].blue = b;
    quad[c].alpha = a;
    quad[c].u = kUv[c][0];
    quad[c].v = kUv[c][1];
  }
  Draw2DTexture(engine, texture.texture);
  Draw2DQuad(engine, quad);
}

}  // namespace qz
