// The engine state as a JSON document, for authors and tests.
#pragma once
#include "common/json_util.h"

namespace qz {

struct Engine;

Json StateDump(const Engine& engine);

// Each subsystem's section of the dump.
void ProgramDumpState(const Engine& engine, Json& doc);
void MovieDumpState(const Engine& engine, Json& doc);
void FlatDumpState(const Engine& engine, Json& doc);
void ModelsDumpState(const Engine& engine, Json& doc);
void BoneModelsDumpState(const Engine& engine, Json& doc);
void SoundDumpState(const Engine& engine, Json& doc);

}  // namespace qz
