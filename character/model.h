// Model slots: loaded models with their materials, skeletons, motions and draw settings.
#pragma once
#include <cstdint>

#include "common/json_util.h"

namespace qz {

struct Engine;

struct ModelTable {};

// Hands the loader its load operation.
void ModelsInit(Engine& engine);
void Model3Release(Engine& engine, int32_t slot);
// Destroys released slots while the loader is idle.
void Model3Collect(Engine& engine);
// Frame-loop readiness step: slots whose background load finished become drawable.
void ModelsMarkReady(Engine& engine);
// Per step: advance model motions.
void ModelsStep(Engine& engine);
// Per frame: poses, blends and skinning.
void ModelsPoseAll(Engine& engine);
void Model3DestroyAll(Engine& engine);
void ModelsDumpState(const Engine& engine, Json& doc);

}  // namespace qz
