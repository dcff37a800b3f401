// Program scripts: the in-memory program and its interpreter. A program is a bank of 100 float
// variables and up to 100 pages of fixed-shape commands, run a slice of at most 1000 commands per
// fixed step.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/text.h"
#include "formats/qzs.h"

namespace qz {

struct Engine;

constexpr int32_t kProgramMaxRecords = 1023;
constexpr int32_t kProgramMaxCallDepth = 100;
constexpr int32_t kProgramSliceBudget = 1000;  // commands per step

// One page: the command slots are kept column by column; slots past `commandCount` are cleared.
struct ProgramPage {
  Text256 name;
  int32_t commandCount = 0;
  std::array<int32_t, kProgramMaxCommands> opcodes{};
  std::array<std::array<float, kProgramOperands>, kProgramMaxCommands> values{};   // A0..A4
  std::array<Text256, kProgramMaxCommands> texts{};                                // T
  std::array<std::array<int32_t, kProgramOperands>, kProgramMaxCommands> spare{};  // B0..B4, kept, never read
  std::array<std::array<int32_t, kProgramOperands>, kProgramMaxCommands> selectors{};  // V0..V4
};

struct ProgramCallEntry {
  int32_t page = 0;
  int32_t position = 0;
};

struct ProgramRecord {
  int32_t a = 0, b = 0, c = 0;
};

// The one program. Only pages 0 .. pageCount - 1 have storage, and page 0 always has.
struct ProgramImage {
  int32_t version = 0;

  // Variables.
  int32_t variableCount = 0;
  std::array<Text256, kProgramMaxVariables> variableNames{};
  std::array<int32_t, kProgramMaxVariables> variableTypes{};  // 0 number, 1 text
  std::array<float, kProgramMaxVariables> variables{};        // the cells commands compute with
  std::array<Text256, kProgramMaxVariables> variableTexts{};

  // Pages.
  int32_t pageCount = 0;
  std::array<std::unique_ptr<ProgramPage>, kProgramMaxPages> pages{};

  // Run registers.
  int32_t currentPage = 0;
  int32_t currentPosition = 0;
  std::array<ProgramCallEntry, kProgramMaxCallDepth> callStack{};
  int32_t callDepth = 0;
  int32_t running = 0;
  int32_t active = 0;

  // Record list (command 8); never reset while the process runs.
  std::array<ProgramRecord, kProgramMaxRecords> records{};
  int32_t recordCount = 0;
};

// What a parse saw besides the program itself.
struct ProgramParseInfo {
  uint8_t tag[4] = {};
  bool complete = false;  // false: the file ended early or was damaged
  size_t bytesUsed = 0;
};

// A page in the cleared state: no commands, every opcode 0, every text empty, every value 0 and
// every selector -1.
void ProgramPageClear(ProgramPage& page);
// The empty program: one page named "メイン", no variables, registers reset. The record list
// is left as it is.
void ProgramImageClear(ProgramImage& image);
// Puts what a program file holds into `image` (which should be cleared first).
void ProgramImageFromFile(const QzsFile& file, ProgramImage& image);
// Reads a program file into `image` (which should be cleared first). Never reads past the end;
// a short or damaged file keeps what was read. Returns true when the whole file was read.
bool ProgramParse(std::span<const uint8_t> bytes, ProgramImage& image, ProgramParseInfo* info = nullptr);
// Run registers to their start, every variable 0 and every variable text empty.
void ProgramImageRunReset(ProgramImage& image);

// Creates the zero-filled program image (once).
void ProgramCreate(Engine& engine);
// The empty program; every loaded model slot is destroyed.
void ProgramInit(Engine& engine);
// Reads "Program.QZS" (or the program file named) from the current folder; false when it cannot
// be opened (the image keeps the empty program).
bool ProgramLoad(Engine& engine, std::string_view name = "Program.QZS");
void ProgramRunReset(Engine& engine);
// One interpreter slice: runs until command 22, the program's end or 1000 commands.
void ProgramStep(Engine& engine);

}  // namespace qz
