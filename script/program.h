// Program scripts: the in-memory program and its interpreter.
#pragma once
#include "common/json_util.h"

namespace qz {

struct Engine;

struct ProgramImage {
  bool active = false;
};

// Creates the zero-filled program image (once).
void ProgramCreate(Engine& engine);
void ProgramInit(Engine& engine);
// Reads "Program.QZS" from the current folder.
bool ProgramLoad(Engine& engine);
void ProgramRunReset(Engine& engine);
// One interpreter slice.
void ProgramStep(Engine& engine);
void ProgramDumpState(const Engine& engine, Json& doc);

}  // namespace qz
