/*
 * Draws a load bar in a device scene of its own: the surface is cleared, blending, depth and
 * texture are turned off, and the filled part is painted over the trough. Positions are back
 * buffer pixels worked out from the current size at every call, so the bar follows the window.
 */
#include "render/progress_draw.h"

#include <algorithm>

#include "core/engine.h"
#include "platform/device.h"

namespace qz {
namespace {

constexpr uint32_t kBackground = 0xFF202428u;
constexpr uint32_t kTrough = 0xFF3A4048u;
constexpr uint32_t kFill = 0xFF5F91D7u;

void Fill(Device* device, float x0, float y0, float x1, float y1, uint32_t argb) {
  // An empty rectangle is skipped; this is the usual case for the filled part while nothing is
  // done yet.
  if (x1 <= x0 || y1 <= y0) return;
  const ScreenVertex v[6] = {{x0, y0, 0, 1, argb, 0, 0}, {x1, y0, 0, 1, argb, 0, 0}, {x1, y1, 0, 1, argb, 0, 0},
                             {x0, y0, 0, 1, argb, 0, 0}, {x1, y1, 0, 1, argb, 0, 0}, {x0, y1, 0, 1, argb, 0, 0}};
  DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 2, v);
}

}  // namespace

void ProgressDraw(Engine& engine, int32_t done, int32_t total) {
  Device* device = engine.window.device;
  if (!device) return;
  int32_t w = 0, h = 0;
  DeviceBackBufferSize(device, w, h);
  DeviceClear(device, kBackground, 1.0f);
  if (!DeviceBeginScene(device)) return;
  DeviceStateSet(device, DeviceState::AlphaBlendEnable, 0);
  DeviceStateSet(device, DeviceState::AlphaTestEnable, 0);
  DeviceStateSet(device, DeviceState::ZEnable, 0);
  DeviceStateSet(device, DeviceState::FillMode, kFillSolid);
  DeviceStateSet(device, DeviceState::CullMode, kCullNone);
  DeviceTextureBind(device, 0);
  // A trough of half the width, a twentieth of the height, filled from the left.
  const float left = static_cast<float>(w) * 0.25f, right = static_cast<float>(w) * 0.75f;
  // On a 1280 x 720 surface the trough runs from x 320 to 960 and from y 342 to 378.
  const float top = static_cast<float>(h) * 0.475f, bottom = static_cast<float>(h) * 0.525f;
  Fill(device, left, top, right, bottom, kTrough);
  // A total of 0 or less counts as nothing done and avoids the division. Clamping keeps the share
  // within 0 to 1, so the filled part cannot leave the trough.
  const float share = total > 0 ? static_cast<float>(std::clamp(done, 0, total)) / static_cast<float>(total) : 0.0f;
  // A rim of 2 pixels of trough stays visible: a trough 640 wide has 636 to fill, and 1 of 2 fills
  // 318.
  Fill(device, left + 2, top + 2, left + 2 + (right - left - 4) * share, bottom - 2, kFill);
  // The frame that follows sets every state it needs again.
  DeviceEndScene(device);
}

}  // namespace qz
