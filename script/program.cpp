#include "script/program.h"

#include <memory>

#include "app/engine.h"

namespace qz {

void ProgramCreate(Engine& engine) {
  if (!engine.program) engine.program = std::make_unique<ProgramImage>();
}
void ProgramInit(Engine&) {}
bool ProgramLoad(Engine&) { return false; }
void ProgramRunReset(Engine&) {}
void ProgramStep(Engine&) {}
void ProgramDumpState(const Engine&, Json&) {}

}  // namespace qz
