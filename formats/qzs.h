// Program files (.QZS): the file record, sized by what the file holds, its reader and writer
// (JSON in formats/qzs_json.h). Pure: bytes in, record out, and back; nothing here touches an engine.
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
  std::string text;                                    // T, as written (the player keeps 255 bytes)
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
// pages and 1000 commands a page, the script subsystem applies that.
struct QzsFile {
  uint8_t tag[4] = {'Q', 'Z', 'S', ' '};
  int32_t version = kProgramFormatVersion;
  std::vector<QzsVariable> variables;
  std::vector<QzsPage> pages;
  size_t trailingBytes = 0;  // bytes after the last page, not read
};

enum class QzsStatus : int32_t {
  Ok = 0,
  Truncated,  // the file ended early or was damaged: the record holds what was read whole
};

// Reads a program file into `out` (a fresh record). Never reads past the end; a short or damaged
// file keeps what was read (a variable once whole, a page once its name and command count are
// read, a command once whole).
QzsStatus QzsParse(std::span<const uint8_t> bytes, QzsFile& out, std::string* error = nullptr);
std::vector<uint8_t> QzsWrite(const QzsFile& file);

}  // namespace qz
