// Flat motion objects: 2D cut-out puppets.
#pragma once
#include <cstdint>
#include <string_view>

#include "common/json_util.h"

namespace qz {

struct Engine;

struct FlatTable {};
struct FlatObject;

FlatObject* FlatObjectGet(Engine& engine, int32_t id);

// Loads a flat motion file into a new flat object; returns its id (a default object's id when
// the file cannot be read).
int32_t Obj2_Load(Engine& engine, std::string_view folder, std::string_view file);
bool FlatObjectPositionSet(Engine& engine, int32_t id, float x, float y);
void FlatObjectsAdvance(Engine& engine);      // per step
void FlatObjectsUpdate(Engine& engine);       // per frame
void FlatObjectsRemoveMarked(Engine& engine); // after drawing
void FlatObjectsDestroyAll(Engine& engine);
// The overlay pass's flat objects.
void FlatObjectsDraw(Engine& engine);
void FlatDumpState(const Engine& engine, Json& doc);

}  // namespace qz
