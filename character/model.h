// Model slots: loaded models with their materials, skeletons, motions and draw settings.
#pragma once
#include <cstdint>
#include <string_view>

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

// Reads a model file (reader chosen by extension) into `slot` (-1: a new slot) on the calling
// thread; returns the slot or -1. `path` is CP932, relative to the current folder.
int32_t Model3Load(Engine& engine, int32_t slot, std::string_view path);
// Queues the load on the loader thread and waits for it, pumping messages; the slot or -1.
int32_t Model3LoadWait(Engine& engine, std::string_view file);
bool MotionSet(Engine& engine, int32_t slot, int32_t motion, float blendSeconds);
bool Model3DrawKindSet(Engine& engine, int32_t slot, int32_t kind);
bool Model3LightFlagSet(Engine& engine, int32_t slot, bool on);

}  // namespace qz
