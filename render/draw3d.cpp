#include "render/draw3d.h"

#include "core/engine.h"
#include "platform/device.h"

namespace qz {
namespace {

LitVertex40 ToLit40(const Vertex3D& c) {
  LitVertex40 v;
  v.x = c.position.x; v.y = c.position.y; v.z = c.position.z;
  v.nx = c.normal.x; v.ny = c.normal.y; v.nz = c.normal.z;
  v.diffuse = DeviceColour(c.alpha, c.red, c.green, c.blue);
  v.specular = 0;
  v.u = c.u;
  v.v = c.v;
  return v;
}

LitVertex36 ToLit36(const Vertex3D& c) {
  LitVertex36 v;
  v.x = c.position.x; v.y = c.position.y; v.z = c.position.z;
  v.nx = c.normal.x; v.ny = c.normal.y; v.nz = c.normal.z;
  v.diffuse = DeviceColour(c.alpha, c.red, c.green, c.blue);
  v.u = c.u;
  v.v = c.v;
  return v;
}

}  // namespace

void Draw3DTriangle(Engine& engine, const Vertex3D corners[3]) {
  if (!engine.window.device) return;
  const LitVertex40 v[3] = {ToLit40(corners[0]), ToLit40(corners[1]), ToLit40(corners[2])};
  DeviceDrawUp(engine.window.device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit40, 1, v);
}

void Draw3DQuad(Engine& engine, const Vertex3D corners[4]) {
  if (!engine.window.device) return;
  const LitVertex40 v[6] = {ToLit40(corners[0]), ToLit40(corners[1]), ToLit40(corners[2]),
                            ToLit40(corners[0]), ToLit40(corners[2]), ToLit40(corners[3])};
  DeviceDrawUp(engine.window.device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit40, 2, v);
}

void Draw3DLine(Engine& engine, const Vertex3D& from, const Vertex3D& to) {
  Device* device = engine.window.device;
  if (!device) return;
  const LitVertex36 v[2] = {ToLit36(from), ToLit36(to)};
  DeviceStateSet(device, DeviceState::Lighting, 0);
  DeviceDrawUp(device, DevicePrimitive::LineList, DeviceVertexFormat::Lit36, 1, v);
  DeviceStateSet(device, DeviceState::Lighting, 1);
}

bool ProjectToScreen(Engine& engine, Vec3 world, float& screenX, float& screenY, float& depth) {
  screenX = screenY = depth = 0.0f;
  Device* device = engine.window.device;
  if (!device) return false;
  DeviceTransformSet(device, DeviceTransform::World, MatrixIdentity());
  const Mat4 m = MatrixMultiply(DeviceTransformGet(device, DeviceTransform::View),
                                DeviceTransformGet(device, DeviceTransform::Projection));
  const Vec4 p = Vec3Transform(world, m);
  depth = p.z;
  if (p.w == 0.0f) return false;
  int32_t vx = 0, vy = 0, vw = 0, vh = 0;
  DeviceViewportGet(device, vx, vy, vw, vh);
  int32_t w = 0, h = 0;
  DeviceBackBufferSize(device, w, h);
  if (w <= 0 || h <= 0) return false;
  screenX = (p.x / p.w + 1.0f) * static_cast<float>(vw) / 2.0f * (1280.0f / static_cast<float>(w));
  screenY = (1.0f - p.y / p.w) * static_cast<float>(vh) / 2.0f * (720.0f / static_cast<float>(h));
  return true;
}

}  // namespace qz
