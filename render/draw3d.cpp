/*
 * Draws lit triangles, quads and unlit lines straight from the caller's corners, and maps world
 * points to design coordinates. Each draw call converts its corners to a device vertex layout and
 * submits them at once, under whatever world transform is current. ProjectToScreen replaces that
 * transform, so code that projects between draws has to set its own again.
 */
#include "render/draw3d.h"

#include "core/engine.h"
#include "platform/device.h"
#include "render/scene_lists.h"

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

// This layout has no specular field, which makes it 4 bytes shorter than ToLit40's; each must be
// drawn with its matching vertex format.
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

void Draw3DTriangle(const Engine& engine, const Vertex3D corners[3]) {
  if (!engine.window.device) return;
  const LitVertex40 v[3] = {ToLit40(corners[0]), ToLit40(corners[1]), ToLit40(corners[2])};
  DeviceDrawUp(engine.window.device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit40, 1, v);
}

void Draw3DQuad(const Engine& engine, const Vertex3D corners[4]) {
  if (!engine.window.device) return;
  // A triangle list shares no corners between triangles, so 0 and 2 are repeated.
  const LitVertex40 v[6] = {ToLit40(corners[0]), ToLit40(corners[1]), ToLit40(corners[2]),
                            ToLit40(corners[0]), ToLit40(corners[2]), ToLit40(corners[3])};
  DeviceDrawUp(engine.window.device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit40, 2, v);
}

void Draw3DLine(const Engine& engine, const Vertex3D& from, const Vertex3D& to) {
  Device* device = engine.window.device;
  if (!device) return;
  const LitVertex36 v[2] = {ToLit36(from), ToLit36(to)};
  DeviceStateSet(device, DeviceState::Lighting, 0);
  DeviceDrawUp(device, DevicePrimitive::LineList, DeviceVertexFormat::Lit36, 1, v);
  // Lighting is switched on here whatever it was before the line.
  DeviceStateSet(device, DeviceState::Lighting, 1);
}

bool ProjectToScreen(const Engine& engine, Vec3 world, float& screenX, float& screenY, float& depth) {
  // Callers get zeros rather than stale values when there is no device.
  screenX = screenY = depth = 0.0f;
  Device* device = engine.window.device;
  if (!device) return false;
  DeviceTransformSet(device, DeviceTransform::World, MatrixIdentity());
  ScreenProjection projection;
  // View and projection are read back from the device, so the camera must be set before this call.
  projection.view = DeviceTransformGet(device, DeviceTransform::View);
  projection.projection = DeviceTransformGet(device, DeviceTransform::Projection);
  int32_t vx = 0, vy = 0;
  DeviceViewportGet(device, vx, vy, projection.viewportWidth, projection.viewportHeight);
  DeviceBackBufferSize(device, projection.backBufferWidth, projection.backBufferHeight);
  return ProjectToScreen(projection, world, screenX, screenY, depth);
}

}  // namespace qz
