// 2D drawing in the 1280 x 720 design space, scaled to the drawing surface: the quad (with the
// one-shot blend mode), the triangle, the blend modes and the texture they use.
#pragma once
#include <cstdint>

#include "platform/device.h"

namespace qz {

struct Engine;
struct RenderState;

enum BlendMode : int32_t { kBlendNormal = 0, kBlendAdditive = 1, kBlendSubtractive = 2, kBlendOneOne = 3 };

// One corner: design coordinates, colour 0..255, texture coordinates.
struct Vertex2D {
  float x = 0, y = 0;
  int32_t red = 255, green = 255, blue = 255, alpha = 255;
  float u = 0, v = 0;
};

// The 2D operations draw on the engine's device and keep their own state (the pending blend mode,
// the bound texture) in the renderer's `render`; the forms that take the engine alone use
// `engine.render` (outside a frame's drawing).

// The blend mode the next 2D quad uses (reset to normal after that quad).
void BlendModeSet(RenderState& render, int32_t mode);
// Applies a blend mode to the device at once; other values leave the blend state unchanged.
void BlendModeApply(const Engine& engine, int32_t mode);
// Texture stage 0 for the following 2D draws; 0 = none.
void Draw2DTexture(const Engine& engine, RenderState& render, DeviceTexture texture);
// A triangle fan of four corners with the pending blend mode, which is then reset to normal.
void Draw2DQuad(const Engine& engine, RenderState& render, const Vertex2D corners[4]);
// A textured quad with its texture coordinates inset by 0.01 on every side (so the outermost
// texel rows are not sampled at full weight), corners in order top-left, top-right,
// bottom-right, bottom-left, all in one colour.
void Draw2DInsetQuad(const Engine& engine, RenderState& render, DeviceTexture texture, const float xs[4],
                     const float ys[4], int32_t red, int32_t green, int32_t blue, int32_t alpha);
// One triangle; the blend state is left as it is.
void Draw2DTriangle(const Engine& engine, const Vertex2D corners[3]);

void BlendModeSet(Engine& engine, int32_t mode);
void Draw2DTexture(Engine& engine, DeviceTexture texture);
void Draw2DQuad(Engine& engine, const Vertex2D corners[4]);
void Draw2DInsetQuad(Engine& engine, DeviceTexture texture, const float xs[4], const float ys[4], int32_t red,
                     int32_t green, int32_t blue, int32_t alpha);

}  // namespace qz
