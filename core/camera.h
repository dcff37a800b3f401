// The scene's camera and light: the setters every subsystem uses, and the one place the view
// transform is rebuilt.
#pragma once

#include "common/math.h"

namespace qz {

struct Engine;

void CameraEyeSet(Engine& engine, float x, float y, float z);
void CameraTargetSet(Engine& engine, float x, float y, float z);
// Rebuilds the view transform from the camera and hands it to the device, when there is one.
void DisplayViewUpdate(Engine& engine);

void LightPositionSet(Engine& engine, float x, float y, float z);
// The point light's diffuse colour, position and the ambient light, at once.
void LightsSet(Engine& engine, Vec3 diffuse, Vec3 position, Vec3 ambient);

}  // namespace qz
