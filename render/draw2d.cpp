#include "render/draw2d.h"

#include <cmath>

#include "core/engine.h"

namespace qz {
namespace {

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

void DesignScale(const Engine& engine, float& sx, float& sy) {
  sx = static_cast<float>(engine.window.renderWidth) / 1280.0f;
  sy = static_cast<float>(engine.window.renderHeight) / 720.0f;
}

// An upright quad whose size on the surface is the texture's own: each pixel takes one texel,
// so mip levels are never needed.
bool AtOwnSize(const Engine& engine, DeviceTexture texture, const float xs[4], const float ys[4]) {
  int32_t width = 0, height = 0;
  if (!DeviceTextureSize(engine.window.device, texture, width, height)) return false;
  if (xs[0] != xs[3] || xs[1] != xs[2] || ys[0] != ys[1] || ys[2] != ys[3]) return false;
  float sx = 1, sy = 1;
  DesignScale(engine, sx, sy);
  constexpr float kTolerance = 0.01f;
  return std::fabs((xs[1] - xs[0]) * sx - static_cast<float>(width)) < kTolerance &&
         std::fabs((ys[2] - ys[1]) * sy - static_cast<float>(height)) < kTolerance;
}

}  // namespace

void BlendModeSet(Engine& engine, int32_t mode) { engine.render.blendMode2D = mode; }

void BlendModeApply(Engine& engine, int32_t mode) {
  Device* device = engine.window.device;
  if (!device) return;
  int32_t op = kBlendOpAdd, src = kBlendSrcAlpha, dest = kBlendInvSrcAlpha;
  switch (mode) {
    case kBlendNormal: break;
    case kBlendAdditive: dest = kBlendOne; break;
    case kBlendSubtractive: op = kBlendOpRevSubtract; dest = kBlendOne; break;
    case kBlendOneOne: src = kBlendOne; dest = kBlendOne; break;
    default: return;  // unknown modes keep the current state
  }
  DeviceStateSet(device, DeviceState::BlendOp, op);
  DeviceStateSet(device, DeviceState::SrcBlend, src);
  DeviceStateSet(device, DeviceState::DestBlend, dest);
}

void Draw2DTexture(Engine& engine, DeviceTexture texture) {
  engine.render.texture2D = texture;
  if (engine.window.device) DeviceTextureBind(engine.window.device, texture);
}

void Draw2DQuad(Engine& engine, const Vertex2D corners[4]) {
  Device* device = engine.window.device;
  if (!device) return;
  float sx = 1, sy = 1;
  DesignScale(engine, sx, sy);
  ScreenVertex v[4];
  for (int i = 0; i < 4; ++i) v[i] = ToScreen(corners[i], sx, sy);
  BlendModeApply(engine, engine.render.blendMode2D);
  DeviceDrawUp(device, DevicePrimitive::TriangleFan, DeviceVertexFormat::Screen28, 2, v);
  engine.render.blendMode2D = kBlendNormal;
  BlendModeApply(engine, kBlendNormal);
}

void Draw2DTriangle(Engine& engine, const Vertex2D corners[3]) {
  Device* device = engine.window.device;
  if (!device) return;
  float sx = 1, sy = 1;
  DesignScale(engine, sx, sy);
  ScreenVertex v[3];
  for (int i = 0; i < 3; ++i) v[i] = ToScreen(corners[i], sx, sy);
  DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 1, v);
}

void Draw2DInsetQuad(Engine& engine, DeviceTexture texture, const float xs[4], const float ys[4], int32_t red,
                     int32_t green, int32_t blue, int32_t alpha) {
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
  Draw2DTexture(engine, texture);
  Device* device = engine.window.device;
  if (device && AtOwnSize(engine, texture, xs, ys)) {
    const int32_t mipFilter = DeviceSamplerGet(device, DeviceSampler::MipFilter);
    DeviceSamplerSet(device, DeviceSampler::MipFilter, kFilterNone);
    Draw2DQuad(engine, quad);
    DeviceSamplerSet(device, DeviceSampler::MipFilter, mipFilter);
    return;
  }
  Draw2DQuad(engine, quad);
}

}  // namespace qz
