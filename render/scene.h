// The 3D passes of a frame: the visibility test of scene objects, the draw lists, the scene
// objects part by part, then blob and planar shadows.
#pragma once
#include "common/json_util.h"

namespace qz {

struct Engine;
struct SceneDrawState;

// Made with the renderer (the curved-triangle tables are built here), freed with it.
SceneDrawState* SceneDrawCreate();
void SceneDrawDestroy(Engine& engine, SceneDrawState* scene);
// The frame's update on the renderer's side, in two halves around the posing and preparation of
// the models:
// first the visibility test of every scene object (`culled`), which says what the frame shows;
void SceneVisibilityUpdate(Engine& engine);
// then the draw lists, the device copies of the prepared models, and whatever the listed parts and
// shadows draw with that is still missing (effect files, the bump ground, the blob picture), loaded
// (or tried, with their boxes and log lines) before drawing starts.
void ScenePrepare(Engine& engine, SceneDrawState& scene);
// Scene objects from the draw lists, then the shadows. Changes nothing but the renderer's own
// state and the device.
void ScenePassesDraw(const Engine& engine, SceneDrawState& scene);
// The draw lists in draw order (`render`: `opaque` and `translucent`).
void SceneDumpState(const Engine& engine, Json& doc);
// Before a device reset: the effect files are let go and load again before they are next drawn.
void SceneDeviceReset(Engine& engine);

}  // namespace qz
