/*
 * Draws flat objects as tinted, textured quads in design space from the corners and part values
 * already stored in the engine. FlatObjectsDraw goes through the ids in rising order, so where
 * objects overlap the higher id is painted later. For each id FlatObjectDraw checks the entry and
 * sends its drawn parts one by one to Draw2DInsetQuad.
 */
#include <algorithm>
#include <array>

#include "core/engine.h"
#include "flat/flat.h"
#include "render/draw2d.h"
#include "render/overlay.h"

namespace qz {
namespace {

// One part's quad: the texture inset by 0.01 on every side, one colour at all four corners.
// The corners are whole pixels, as they were kept.
void FlatQuadDraw(const Engine& engine, RenderState& render, const FlatTextureRecord& texture, const std::array<FlatCorner, 4>& corners, int32_t r,
                  int32_t g, int32_t b, int32_t a) {
  float xs[4], ys[4];
  for (int c = 0; c < 4; ++c) {
    xs[c] = static_cast<float>(corners[c].x);
    ys[c] = static_cast<float>(corners[c].y);
  }
  Draw2DInsetQuad(engine, render, texture.texture, xs, ys, r, g, b, a);
}

}  // namespace

void FlatObjectDraw(const Engine& engine, RenderState& render, int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= engine.flat.entries.size()) return;
  const FlatEntry& entry = engine.flat.entries[static_cast<size_t>(id)];
  // An id inside the table can still have no object or no runtime, so both are tested before they
  // are dereferenced below.
  if (!entry.object || !entry.runtime || !entry.object->visible) return;
  const FlatObject& object = *entry.object;
  const FlatObjectRuntime& runtime = *entry.runtime;
  const int32_t partCount = std::clamp(object.partCount, 0, kFlatMaxParts);
  // Part 0 is never drawn: an object with a part count of 1 draws nothing, and one with 3 draws
  // parts 1 and 2 in that order.
  for (int32_t p = 1; p < partCount; ++p) {
    if (!runtime.drawn[p]) continue;
    const FlatPartValues& v = object.parts[p].current;
    FlatQuadDraw(engine, render, runtime.textures[v.texture], runtime.corners[p], v.r, v.g, v.b, v.a);
  }
}

void FlatObjectsDraw(const Engine& engine, RenderState& render) {
  for (int32_t id = 0; id < FlatObjectCount(engine); ++id) FlatObjectDraw(engine, render, id);
}

}  // namespace qz
