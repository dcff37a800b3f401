// Immediate 3D drawing in the current world transform, and projection of world points to the
// 1280 x 720 design space.
#pragma once
#include <cstdint>

#include "common/math.h"

namespace qz {

struct Engine;

// One corner: position, normal, colour 0..255, texture coordinates.
struct Vertex3D {
  Vec3 position;
  Vec3 normal{0, 1, 0};
  int32_t red = 255, green = 255, blue = 255, alpha = 255;
  float u = 0, v = 0;
};

// One triangle (40-byte vertices, no specular colour).
void Draw3DTriangle(const Engine& engine, const Vertex3D corners[3]);
// Two triangles: corners 0, 1, 2 and 0, 2, 3.
void Draw3DQuad(const Engine& engine, const Vertex3D corners[4]);
// One line segment with lighting switched off for it.
void Draw3DLine(const Engine& engine, const Vertex3D& from, const Vertex3D& to);

// Sets the world transform to identity and maps a world point through view x projection to
// design coordinates; `depth` is the projected z before the divide. False without a device or
// when w is 0.
bool ProjectToScreen(const Engine& engine, Vec3 world, float& screenX, float& screenY, float& depth);

}  // namespace qz
