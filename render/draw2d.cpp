/*
 * Sends textured, coloured quads and triangles to the device, turning design coordinates into
 * surface pixels on the way. A caller sets the texture and, for a quad, a pending blend mode;
 * Draw2DQuad applies that mode, draws, and puts both the pending mode and the device back to
 * normal. Draw2DTriangle uses whatever blend state the device has, so its callers apply one first.
 * Draw2DInsetQuad builds on the texture and quad calls and may swap the sampler filters around the
 * draw. Without a device nothing is drawn.
 */
#include "render/draw2d.h"

#include <cmath>

#include "core/engine.h"

namespace qz {
namespace {

// With rhw 1 at every corner, colours and texture coordinates are interpolated without
// perspective.
ScreenVertex ToScreen(const Vertex2D& c, float sx, float sy) {
  ScreenVertex v;
  v.x = c.x * sx;
  v.y = c.y * sy;
  v.z = 0.0f;
  v.rhw = 1.0f;
  v.diffuse = DeviceColour(c.alpha, c.red, c.green, c.blue);
  v.u = c.u;
  v.v = c.v;
  return v;
}

// The axes scale separately: a 1920 x 1080 surface gives 1.5 for both, while a 1280 x 1440 one
// gives 1 and 2, which stretches the picture.
void DesignScale(const Engine& engine, float& sx, float& sy) {
  sx = static_cast<float>(engine.window.renderWidth) / 1280.0f;
  sy = static_cast<float>(engine.window.renderHeight) / 720.0f;
}

// Whether every pixel of the quad takes at most one texel in each direction: the sampler then
// magnifies everywhere (level of detail at or below 0 for any of the scale estimates GL
// allows), so the minifying and mip filters are never used and may be set to the magnifying one
// without changing a pixel. Software rasterisers skip the per-pixel level of detail then.
bool Magnified(const Engine& engine, DeviceTexture texture, const float xs[4], const float ys[4],
               const float uvs[4][2]) {
  int32_t width = 0, height = 0;
  // A texture of unknown size cannot be judged, so the filters stay as they are.
  if (!DeviceTextureSize(engine.window.device, texture, width, height) || width <= 0 || height <= 0) return false;
  float sx = 1, sy = 1;
  DesignScale(engine, sx, sy);
  // Each way the quad can be split, both triangles: each is its own affine map.
  static constexpr int kTriangles[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}};
  for (const auto& t : kTriangles) {
    const double p1x = (xs[t[1]] - xs[t[0]]) * sx, p1y = (ys[t[1]] - ys[t[0]]) * sy;
    const double p2x = (xs[t[2]] - xs[t[0]]) * sx, p2y = (ys[t[2]] - ys[t[0]]) * sy;
    const double det = p1x * p2y - p2x * p1y;
    if (std::fabs(det) < 1e-9) continue;  // covers no pixel
    const double t1u = (uvs[t[1]][0] - uvs[t[0]][0]) * width, t1v = (uvs[t[1]][1] - uvs[t[0]][1]) * height;
    const double t2u = (uvs[t[2]][0] - uvs[t[0]][0]) * width, t2v = (uvs[t[2]][1] - uvs[t[0]][1]) * height;
    // Cramer's rule solves for the texel change per pixel along x and y. A 100 x 100 texture with
    // the 0.98 inset span on a 200 pixel square gives dudx = 98 / 200 = 0.49 and passes; on a 50
    // pixel square it gives 1.96 and fails.
    const double dudx = (t1u * p2y - t2u * p1y) / det, dudy = (t2u * p1x - t1u * p2x) / det;
    const double dvdx = (t1v * p2y - t2v * p1y) / det, dvdy = (t2v * p1x - t1v * p2x) / det;
    // The largest scale GL allows an implementation to take, with a margin for rounding.
    constexpr double kMost = 1.0 - 1e-3;
    if (std::fabs(dudx) + std::fabs(dvdx) > kMost || std::fabs(dudy) + std::fabs(dvdy) > kMost) return false;
  }
  return true;
}

}  // namespace

void BlendModeSet(RenderState& render, int32_t mode) { render.blendMode2D = mode; }

void BlendModeApply(const Engine& engine, int32_t mode) {
  Device* device = engine.window.device;
  if (!device) return;
  // These defaults are normal blending, source x alpha + target x (1 - alpha); the other known
  // modes change only what differs.
  int32_t op = kBlendOpAdd, src = kBlendSrcAlpha, dest = kBlendInvSrcAlpha;
  switch (mode) {
    case kBlendNormal: break;
    case kBlendAdditive: dest = kBlendOne; break;
    // Reverse subtraction takes the source from the target: target - source x alpha, which darkens
    // the picture.
    case kBlendSubtractive: op = kBlendOpRevSubtract; dest = kBlendOne; break;
    case kBlendOneOne: src = kBlendOne; dest = kBlendOne; break;
    default: return;  // unknown modes keep the current state
  }
  DeviceStateSet(device, DeviceState::BlendOp, op);
  DeviceStateSet(device, DeviceState::SrcBlend, src);
  DeviceStateSet(device, DeviceState::DestBlend, dest);
}

void Draw2DTexture(const Engine& engine, RenderState& render, DeviceTexture texture) {
  // The texture is recorded even when there is no device to bind it on.
  render.texture2D = texture;
  if (engine.window.device) DeviceTextureBind(engine.window.device, texture);
}

void Draw2DQuad(const Engine& engine, RenderState& render, const Vertex2D corners[4]) {
  Device* device = engine.window.device;
  // Returning here keeps the pending blend mode, since the reset comes after the draw.
  if (!device) return;
  float sx = 1, sy = 1;
  DesignScale(engine, sx, sy);
  ScreenVertex v[4];
  for (int i = 0; i < 4; ++i) v[i] = ToScreen(corners[i], sx, sy);
  BlendModeApply(engine, render.blendMode2D);
  DeviceDrawUp(device, DevicePrimitive::TriangleFan, DeviceVertexFormat::Screen28, 2, v);
  render.blendMode2D = kBlendNormal;
  // Triangles drawn later rely on the device's blend state, so it is reset along with the pending
  // mode.
  BlendModeApply(engine, kBlendNormal);
}

void Draw2DTriangle(const Engine& engine, const Vertex2D corners[3]) {
  Device* device = engine.window.device;
  if (!device) return;
  float sx = 1, sy = 1;
  DesignScale(engine, sx, sy);
  ScreenVertex v[3];
  for (int i = 0; i < 3; ++i) v[i] = ToScreen(corners[i], sx, sy);
  DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 1, v);
}

void Draw2DInsetQuad(const Engine& engine, RenderState& render, DeviceTexture texture, const float xs[4],
                     const float ys[4], int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  static constexpr float kUv[4][2] = {{0.01f, 0.01f}, {0.99f, 0.01f}, {0.99f, 0.99f}, {0.01f, 0.99f}};
  Vertex2D quad[4];
  for (int i = 0; i < 4; ++i) {
    quad[i].x = xs[i];
    quad[i].y = ys[i];
    quad[i].red = red;
    quad[i].green = green;
    quad[i].blue = blue;
    quad[i].alpha = alpha;
    quad[i].u = kUv[i][0];
    quad[i].v = kUv[i][1];
  }
  Draw2DTexture(engine, render, texture);
  Device* device = engine.window.device;
  if (device && Magnified(engine, texture, xs, ys, kUv)) {
    // Sampler state outlasts the draw, so both filters are saved and put back; otherwise later
    // pictures that are shrunk would lose their minifying and mip filters.
    const int32_t minFilter = DeviceSamplerGet(device, DeviceSampler::MinFilter);
    const int32_t mipFilter = DeviceSamplerGet(device, DeviceSampler::MipFilter);
    DeviceSamplerSet(device, DeviceSampler::MinFilter, DeviceSamplerGet(device, DeviceSampler::MagFilter));
    DeviceSamplerSet(device, DeviceSampler::MipFilter, kFilterNone);
    Draw2DQuad(engine, render, quad);
    DeviceSamplerSet(device, DeviceSampler::MinFilter, minFilter);
    DeviceSamplerSet(device, DeviceSampler::MipFilter, mipFilter);
    return;
  }
  Draw2DQuad(engine, render, quad);
}

void BlendModeSet(Engine& engine, int32_t mode) { BlendModeSet(engine.render, mode); }
void Draw2DTexture(Engine& engine, DeviceTexture texture) { Draw2DTexture(engine, engine.render, texture); }
void Draw2DQuad(Engine& engine, const Vertex2D corners[4]) { Draw2DQuad(engine, engine.render, corners); }
void Draw2DInsetQuad(Engine& engine, DeviceTexture texture, const float xs[4], const float ys[4], int32_t red,
                     int32_t green, int32_t blue, int32_t alpha) {
  Draw2DInsetQuad(engine, engine.render, texture, xs, ys, red, green, blue, alpha);
}

}  // namespace qz
