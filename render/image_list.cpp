/*
 * Turns an image id into a quad: the record gives the texture and size, the half-size is scaled
 * and turned about the centre, and the four corners go to Draw2DInsetQuad with the colour. The
 * overload without a render state only forwards to the other with the engine's own.
 */
#include "render/image_list.h"

#include <cmath>

#include "core/engine.h"
#include "core/images.h"
#include "render/draw2d.h"

namespace qz {

void ImageBind(const Engine& engine, RenderState& render, int32_t id) {
  const ImageRecord* record = ImageGet(engine, id);
  Draw2DTexture(engine, render, record ? record->texture : 0);
}

bool ImageDraw(Engine& engine, int32_t id, int32_t cx, int32_t cy, float angle, float sx, float sy,
               int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  return ImageDraw(engine, engine.render, id, cx, cy, angle, sx, sy, red, green, blue, alpha);
}

bool ImageDraw(const Engine& engine, RenderState& render, int32_t id, int32_t cx, int32_t cy, float angle, float sx,
               float sy, int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  const ImageRecord* record = ImageGet(engine, id);
  if (!record) return false;
  const float hx = static_cast<float>(record->info.width) * 0.5f * sx;
  const float hy = static_cast<float>(record->info.height) * 0.5f * sy;
  // The minus sign here and the signs in the loop cancel out, so a positive angle turns clockwise
  // on screen: at 90 degrees s is -1 and the right edge's offset (hx, 0) becomes (0, hx), below
  // the centre.
  const float theta = -angle * 6.2831855f / 360.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  const float offsets[4][2] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
  float xs[4], ys[4];
  for (int i = 0; i < 4; ++i) {
    const float dx = offsets[i][0], dy = offsets[i][1];
    // The cast drops the fraction towards zero before the centre is added, so corners are whole
    // units: offsets of 10.7 and -10.7 become 10 and -10.
    xs[i] = static_cast<float>(cx + static_cast<int32_t>(dx * c + dy * s));
    ys[i] = static_cast<float>(cy + static_cast<int32_t>(dy * c - dx * s));
  }
  Draw2DInsetQuad(engine, render, record->texture, xs, ys, red, green, blue, alpha);
  return true;
}

}  // namespace qz
