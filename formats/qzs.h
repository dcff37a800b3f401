// Program files (.QZS): the file record, sized by what the file holds, and its reader. Pure:
// bytes in, record out; nothing here touches an engine.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz {

constexpr int32_t kProgramMaxVariables = 100;
constexpr int32_t kProgramMaxPages = 100;
constexpr int32_t kProgramMaxCommands = 1000;  // per page
constexpr int32_t kProgramOperands = 5;
constexpr int32_t kProgramFormatVersion = 2003050;

// One command as it stands in the file.
struct QzsCommand {
  int32_t opcode = 0;
  std::array<float, kProgramOperands> values{};        // A0..A4
  std::string text;                                    // T, at most 255 bytes kept
  std::array<int32_t, kProgramOperands> spare{};       // B0..B4, kept, never read
  std::array<int32_t, kProgramOperands> selectors{};   // V0..V4
};

struct QzsVariable {
  std::string name;
  int32_t type = 0;   // 0 number, 1 text; any other type carries nothing more
  float value = 0.0f;
  std::string text;
};

struct QzsPage {
  std::string name;
  std::vector<QzsCommand> commands;
};

// What a program file holds, all of it: the player's image takes at most 100 variables, 100
// pages and 1000 commands a page, the rest is kept for a rewrite.
struct QzsFile {
  uint8_t tag[4] = {};
  int32_t version = 0;
  std::vector<QzsVariable> variables;
  std::vector<QzsPage> pages;
  bool complete = false;  // false: the file ended early or was damaged
  size_t bytesUsed = 0;
};

// Reads a program file. Never reads past the end; a short or damaged file keeps what was read
// (a variable once whole, a page once its name and command count are read, a command once
// whole). Returns true when the whole file was read.
bool QzsParse(std::span<const uint8_t> bytes, QzsFile& out, std::string* error = nullptr);

}  // namespace qz
