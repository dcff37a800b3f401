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
// The visibility test of every object and this frame's draw lists.
void SceneListsBuild(Engine& engine);
// Scene objects from the draw lists, then the shadows.
void ScenePassesDraw(Engine& engine);
// The draw lists in draw order (`render`: `opaque` and `translucent`).
void SceneDumpState(const Engine& engine, Json& doc);
// Before a device reset: the effect files are let go and load again when next drawn.
void SceneDeviceReset(Engine& engine);

}  // namespace qz
