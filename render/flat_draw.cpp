#include <algorithm>
#include <array>

#include "core/engine.h"
#include "flat/flat.h"
#include "render/draw2d.h"
#include "render/overlay.h"

namespace qz {
namespace {

// One part's quad: the texture inset by 0.01 on every side, one colour at all four corners.
void FlatQuadDraw(Engine& engine, const FlatTextureRecord& texture, const std::array<Vec2, 4>& corners, int32_t r,
                  int32_t g, int32_t b, int32_t a) {
  const float xs[4] = {corners[0].x, corners[1].x, corners[2].x, corners[3].x};
  const float ys[4] = {corners[0].y, corners[1].y, corners[2].y, corners[3].y};
  Draw2DInsetQuad(engine, texture.texture, xs, ys, r, g, b, a);
}

}  // namespace

void FlatObjectDraw(Engine& engine, int32_t id) {
  const FlatObject* found = FlatObjectGet(engine, id);
  FlatObjectRuntime* runtimeFound = FlatRuntimeGet(engine, id);
  if (!found || !runtimeFound || !found->visible) return;
  const FlatObject& object = *found;
  FlatObjectRuntime& runtime = *runtimeFound;
  FlatObjectPose(object, runtime);
  const int32_t partCount = std::clamp(object.partCount, 0, kFlatMaxParts);
  for (int32_t p = 1; p < partCount; ++p) {
    if (!runtime.drawn[p]) continue;
    const FlatPartValues& v = object.parts[p].current;
    FlatQuadDraw(engine, runtime.textures[v.texture], runtime.quads[p], v.r, v.g, v.b, v.a);
  }
}

void FlatObjectsDraw(Engine& engine) {
  for (int32_t id = 0; id < FlatObjectCount(engine); ++id) FlatObjectDraw(engine, id);
}

}  // namespace qz
