// Programs built in the test: commands as JSON, written by the QZS builder, read by the reader.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "formats/codec.h"
#include "script/program.h"

namespace qz::test {

using Floats = std::array<float, 5>;
using Ints = std::array<int32_t, 5>;
constexpr Ints kNoSelectors = {-1, -1, -1, -1, -1};

inline Json Cmd(int32_t opcode, Floats a = {}, Ints v = kNoSelectors, const std::string& text = "") {
  Json fa = Json::array(), fv = Json::array();
  for (float f : a) fa.push_back(JsonFloat(f));
  for (int32_t i : v) fv.push_back(i);
  return {{"opcode", opcode}, {"a", fa}, {"v", fv}, {"text", text}};
}
// Variable `dest` = X op Y; X and Y are immediates unless a variable is named for them.
inline Json Calc(int32_t dest, int32_t operation, float x, float y, int32_t xVar = -1, int32_t yVar = -1) {
  return Cmd(4, {0, 0, x, static_cast<float>(operation), y}, {dest, -1, xVar, -1, yVar});
}
inline Json SetVar(int32_t index, float value) { return Cmd(3, {static_cast<float>(index), 0, value, 0, 0}); }
inline Json Wait() { return Cmd(22); }
inline Json PageCmd(int32_t page, int32_t index, float call) {
  return Cmd(21, {static_cast<float>(page), static_cast<float>(index), call, 0, 0});
}

inline Json ProgramDoc(const std::vector<std::vector<Json>>& pages) {
  Json doc = {{"format", "QZS"}, {"version", kProgramFormatVersion}, {"variables", Json::array()}};
  Json jp = Json::array();
  for (size_t p = 0; p < pages.size(); ++p) jp.push_back({{"name", "page" + std::to_string(p)}, {"commands", pages[p]}});
  doc["pages"] = jp;
  return doc;
}

inline std::vector<uint8_t> ProgramBytes(const Json& doc) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(QzsBuild(doc, bytes, error)) << error;
  return bytes;
}

// Puts the program into the engine as start-up would: cleared, read, active, registers reset.
inline void ProgramInstallDoc(Engine& engine, const Json& doc) {
  ProgramCreate(engine);
  ProgramImageClear(*engine.program);
  EXPECT_TRUE(ProgramParse(ProgramBytes(doc), *engine.program));
  engine.program->active = 1;
  ProgramImageRunReset(*engine.program);
}

inline void ProgramInstall(Engine& engine, const std::vector<std::vector<Json>>& pages) {
  ProgramInstallDoc(engine, ProgramDoc(pages));
}

}  // namespace qz::test
