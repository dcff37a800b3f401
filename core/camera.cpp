/*
 * Stores the scene's camera and lights. Each camera setter also rebuilds the left-handed view
 * matrix from eye, target and up, while the light setters only write to the scene.
 */
#include "core/camera.h"

#include "core/engine.h"
#include "platform/device.h"

namespace qz {

void CameraEyeSet(Engine& engine, float x, float y, float z) {
  engine.scene.cameraEye = {x, y, z};
  DisplayViewUpdate(engine);
}

void CameraTargetSet(Engine& engine, float x, float y, float z) {
  engine.scene.cameraTarget = {x, y, z};
  DisplayViewUpdate(engine);
}

void DisplayViewUpdate(Engine& engine) {
  SceneState& scene = engine.scene;
  scene.view = MatrixLookAtLH(scene.cameraEye, scene.cameraTarget, scene.cameraUp);
  // Without a device the matrix is still kept in the scene for later readers.
  if (engine.window.device) DeviceTransformSet(engine.window.device, DeviceTransform::View, scene.view);
}

void LightPositionSet(Engine& engine, float x, float y, float z) { engine.scene.lightPosition = {x, y, z}; }

void LightsSet(Engine& engine, Vec3 diffuse, Vec3 position, Vec3 ambient) {
  engine.scene.lightDiffuse = diffuse;
  engine.scene.lightPosition = position;
  engine.scene.lightAmbient = ambient;
}

}  // namespace qz
