// The interpreter: every opcode, the slice budget, jumps, calls and returns, and the cases where
// a command's operands are out of reach.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "app/shell.h"
#include "app/state_dump.h"
#include "character/model.h"
#include "character/object.h"
#include "common/convert.h"
#include "common/math.h"
#include "common/byte_reader.h"
#include "common/path.h"
#include "tests/script/program_fixture.h"

namespace qz {
namespace {

using namespace qz::test;
namespace fs = std::filesystem;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

const ProgramImage& Image(const Engine& e) { return *e.program; }

TEST(SaturateToInt, TruncatesTowardZeroAndSaturates) {
  struct Case { float x; int32_t want; };
  // The largest float below 2^31 is 2147483520, so it converts exactly. The next float,
  // 2147483648, is one more than kIntMax and clamps to it, while -2147483648 is kIntMin itself and
  // needs no clamping. NaN of either sign gives 0, which is why a NaN index, key or operand acts
  // as 0 in the tests below.
  const Case cases[] = {
      {2.9f, 2}, {-2.9f, -2}, {0.5f, 0}, {-0.5f, 0}, {-7.0f, -7},
      {2147483520.0f, 2147483520}, {-2147483648.0f, kIntMin},
      {2147483648.0f, kIntMax}, {3e9f, kIntMax}, {-3e9f, kIntMin},
      {kInf, kIntMax}, {-kInf, kIntMin}, {kNan, 0}, {-kNan, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SaturateToInt(c.x), c.want) << c.x;
}

// One program on page 0, variables preset, a number of steps, then a look at the engine.
struct OpCase {
  const char* name;
  std::vector<Json> commands;
  // Runs between installing the program and the first step, and may be null. check is called
  // without such a test, so every case must supply one.
  std::function<void(Engine&)> setup;
  std::function<void(Engine&)> check;
  int steps = 1;
};

void RunCases(const std::vector<OpCase>& cases) {
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    // The install comes before setup because the presets write through e.program, which is null on
    // a fresh engine. A new engine for each case keeps variables and registers from carrying over
    // into the next one.
    ProgramInstall(e, {c.commands});
    if (c.setup) c.setup(e);
    for (int i = 0; i < c.steps; ++i) ProgramStep(e);
    c.check(e);
  }
}

// The returned check holds index and want by value, since it runs after this call has returned.
// NaN never equals itself, so an expected NaN goes through isnan; any other value must match
// exactly, without a tolerance.
auto VarIs(int32_t index, float want) {
  return [=](Engine& e) {
    const float got = Image(e).variables[index];
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << "variable " << index;
    else EXPECT_EQ(got, want) << "variable " << index;
  };
}
auto Preset(int32_t index, float value) {
  return [=](Engine& e) { e.program->variables[index] = value; };
}

// Command 3 takes its cell from A0, truncated, so 5.9 writes cell 5, and its value straight from
// A2. In the second case selector 7 points at a variable holding 9.0, yet cell 5 must receive 2.5.
TEST(ProgramOpcodes, AssignCopiesA2WhateverV2Says) {
  RunCases({
      {"plain", {SetVar(5, 2.5f)}, nullptr, VarIs(5, 2.5f)},
      {"V2 names a variable", {Cmd(3, {5, 0, 2.5f, 0, 0}, {-1, -1, 7, -1, -1})}, Preset(7, 9.0f), VarIs(5, 2.5f)},
      {"index truncated", {Cmd(3, {5.9f, 0, 1.0f, 0, 0})}, nullptr, VarIs(5, 1.0f)},
      {"last cell", {SetVar(99, 3.0f)}, nullptr, VarIs(99, 3.0f)},
      {"NaN copied", {SetVar(1, kNan)}, nullptr, VarIs(1, kNan)},
  });
  // Indices outside the bank change nothing.
  for (float index : {100.0f, -1.0f, 1e10f, kNan}) {
    Engine e;
    ProgramInstall(e, {{Cmd(3, {index, 0, 4.0f, 0, 0})}});
    e.program->variables[0] = 0.25f;  // NaN truncates to 0, which is in range
    ProgramStep(e);
    // Index 100 is one past the last cell, -1 lies before the first and 1e10 is beyond int32_t.
    // The loop starts at 1 because cell 0 holds the preset 0.25; that cell is compared separately,
    // and only when the index is not NaN.
    for (int32_t i = 1; i < kProgramMaxVariables; ++i) EXPECT_EQ(Image(e).variables[i], 0.0f) << index;
    if (!std::isnan(index)) {
      EXPECT_EQ(Image(e).variables[0], 0.25f) << index;
    }
    // An ignored assignment still counts as executed: the program moves past its only command and
    // ends within the same step.
    EXPECT_EQ(Image(e).active, 0);
  }
}

// Command 4 takes its destination from the first selector, its operands from A2 and A4 and its
// operation from A3. A selector of 0 or more replaces an operand with that variable; any negative
// one, -7 as well as -1, keeps the value. With A2 = 2, A3 = 1, A4 = 5 and destination 1, variable
// 1 becomes 7. Operands are read before the result is stored, so adding 1 to variable 0 twice
// takes it from 5 to 7.
TEST(ProgramOpcodes, Calculate) {
  struct Case { int32_t operation; float x, y, want; };
  // Operations 1 to 4 add, subtract, multiply and divide as floats, so 1 / 0 is infinity and 0 / 0
  // is NaN. Operation 5 is the remainder of the truncated operands: 7.9 and 3.9 become 7 and 3,
  // giving 1, and the sign follows the left operand. A divisor of 0.5 truncates to 0 and gives 0.
  // kIntMin by -1 also gives 0, because the plain C++ expression would overflow. 1e20 saturates to
  // kIntMax, whose remainder by 7 is 1.
  const Case cases[] = {
      {1, 1.5f, 2.25f, 3.75f},  {2, 1.0f, 3.0f, -2.0f},     {3, 1.5f, -4.0f, -6.0f},
      {4, 1.0f, 3.0f, 1.0f / 3.0f}, {4, 1.0f, 0.0f, kInf}, {4, 0.0f, 0.0f, kNan},
      {5, -7.0f, 3.0f, -1.0f},  {5, 7.0f, -3.0f, 1.0f},     {5, 7.9f, 3.9f, 1.0f},
      {5, 5.0f, 0.0f, 0.0f},    {5, 5.0f, 0.5f, 0.0f},      {5, -2147483648.0f, -1.0f, 0.0f},
      {5, kNan, 3.0f, 0.0f},    {5, 1e20f, 7.0f, static_cast<float>(kIntMax % 7)},
      {6, 1.0f, 1.0f, 42.0f},   {0, 1.0f, 1.0f, 42.0f},     {-1, 1.0f, 1.0f, 42.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "operation " << c.operation << " x " << c.x << " y " << c.y);
    Engine e;
    ProgramInstall(e, {{Calc(3, c.operation, c.x, c.y)}});
    // The preset shows whether the command wrote at all: operations 6, 0 and -1 must leave 42 in
    // place, while every other case expects a different value.
    e.program->variables[3] = 42.0f;
    ProgramStep(e);
    VarIs(3, c.want)(e);
  }
  // Single precision: 16777216 + 1 stays 16777216.
  RunCases({
      {"single precision", {Calc(0, 1, 16777216.0f, 1.0f)}, nullptr, VarIs(0, 16777216.0f)},
      {"operands from variables", {Calc(2, 3, 0, 0, 0, 1)},
       [](Engine& e) { e.program->variables[0] = 3; e.program->variables[1] = 4; }, VarIs(2, 12.0f)},
      {"destination may be an operand", {Calc(0, 1, 0, 1.0f, 0), Calc(0, 1, 0, 1.0f, 0)}, Preset(0, 5), VarIs(0, 7.0f)},
      {"selector -7 selects the value", {Cmd(4, {0, 0, 2.0f, 1, 5.0f}, {1, -1, -7, -1, -7})}, Preset(0, 100), VarIs(1, 7.0f)},
      {"destination 100 ignored", {Cmd(4, {0, 0, 2.0f, 1, 5.0f}, {100, -1, -1, -1, -1})}, nullptr,
       [](Engine& e) { for (float v : Image(e).variables) EXPECT_EQ(v, 0.0f); }},
      {"destination -1 ignored", {Cmd(4, {0, 0, 2.0f, 1, 5.0f}, {-1, -1, -1, -1, -1})}, nullptr,
       [](Engine& e) { for (float v : Image(e).variables) EXPECT_EQ(v, 0.0f); }},
      {"selector 100 ignored", {Calc(0, 1, 0, 1.0f, 100)}, Preset(0, 9), VarIs(0, 9.0f)},
  });
}

// cmd 0: the condition, jumping to 2 when it fails; cmd 1 marks "held"; cmd 2 marks "reached".
std::vector<Json> IfProgram(float left, float right, float kind, Ints selectors = kNoSelectors, float target = 2) {
  // A1 and A3 are compared by the kind in A2, and A4 is the index to jump to when the comparison
  // fails. A failed condition skips index 1, so variable 10 stays 0; index 2 runs on both paths,
  // so variable 11 shows that the program did not stop.
  return {Cmd(5, {0, left, kind, right, target}, selectors), SetVar(10, 1), SetVar(11, 1)};
}

TEST(ProgramOpcodes, IfComparesTruncatedValues) {
  struct Case { const char* name; std::vector<Json> program; bool holds; };
  // Kind 0 tests for equal, 1 for greater and 2 for less; any other kind holds. Both sides are
  // truncated first, so 2.9 > 2 compares 2 with 2 and fails, while -0.5 and 0.5 both become 0 and
  // are equal. In the last case 1 = 2 does fail, but a target of -1 is no place to jump to, so
  // execution falls through and looks the same as a condition that held.
  const Case cases[] = {
      {"2.9 = 2.1", IfProgram(2.9f, 2.1f, 0), true},
      {"3 = 2", IfProgram(3, 2, 0), false},
      {"-0.5 = 0.5", IfProgram(-0.5f, 0.5f, 0), true},
      {"3 > 2", IfProgram(3, 2, 1), true},
      {"2.9 > 2", IfProgram(2.9f, 2, 1), false},
      {"1 < 2", IfProgram(1, 2, 2), true},
      {"2 < 2", IfProgram(2, 2, 2), false},
      {"kind 3 holds", IfProgram(1, 2, 3), true},
      {"kind -1 holds", IfProgram(1, 2, -1), true},
      {"kind 0.9 is 0", IfProgram(1, 2, 0.9f), false},
      {"selector -7 selects the value", IfProgram(5, 5, 0, {-1, -7, -1, -7, -1}), true},
      {"variables", IfProgram(0, 0, 1, {-1, 20, -1, 21, -1}), true},
      {"NaN is 0", IfProgram(kNan, 0, 0), true},
      {"negative target ignored", IfProgram(1, 2, 0, kNoSelectors, -1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    ProgramInstall(e, {c.program});
    // Only the case with selectors 20 and 21 reads these: it compares 9 > 8, whereas its plain
    // operands, 0 > 0, would fail.
    e.program->variables[20] = 9;
    e.program->variables[21] = 8;
    ProgramStep(e);
    EXPECT_EQ(Image(e).variables[10], c.holds ? 1.0f : 0.0f);
    EXPECT_EQ(Image(e).variables[11], 1.0f);
  }
  // A selector past the bank ignores the command: it neither holds nor jumps.
  Engine e;
  ProgramInstall(e, {IfProgram(1, 2, 0, {-1, 100, -1, -1, -1})});
  ProgramStep(e);
  // 1 = 2 would have jumped to index 2 and left this variable at 0, so a 1 here means the whole
  // command was passed over.
  EXPECT_EQ(Image(e).variables[10], 1.0f);
}

TEST(ProgramOpcodes, TextQueuesTheLineAsItStands) {
  Engine e;
  ProgramInstall(e, {{Cmd(6, {10.9f, -3.5f, 0, 0, 0}, kNoSelectors, "%d%s 日本"), Wait()}});
  ProgramStep(e);
  ASSERT_EQ(e.overlay.textQueue.size(), 1u);
  // Coordinates are truncated toward zero rather than rounded down: 10.9 gives 10 and -3.5 gives
  // -3, not -4.
  EXPECT_EQ(e.overlay.textQueue[0].x, 10);
  EXPECT_EQ(e.overlay.textQueue[0].y, -3);
  // The queue holds CP932, so the UTF-8 literal is converted before comparing. The percent
  // sequences have to arrive unchanged, because the line is never used as a format string.
  EXPECT_EQ(e.overlay.textQueue[0].text.str(), Utf8ToCp932("%d%s 日本"));
}

TEST(ProgramOpcodes, PictureGoesToItsImageSlot) {
  Engine e;
  ProgramInstall(e, {{Cmd(7, {5, 0, 0, 0, 0}, kNoSelectors, "missing.png"),
                      Cmd(7, {1023, 0, 0, 0, 0}, kNoSelectors, "missing.png"),
                      Cmd(7, {-1, 0, 0, 0, 0}, kNoSelectors, "missing.png"), SetVar(0, 1)}});
  e.folders.currentDir = fs::temp_directory_path().string();
  // A recognisable old value, so that the -1 checked below can only have been stored by the
  // command.
  e.imageSlots[5] = 77;
  e.imageSlots[1022] = 78;
  ProgramStep(e);
  EXPECT_EQ(e.imageSlots[5], -1);  // a file that cannot be loaded stores -1
  // Slot 1022 keeps its value, so an index of 1023 is ignored and not clamped to the slot below
  // it.
  EXPECT_EQ(e.imageSlots[1022], 78);
  EXPECT_EQ(Image(e).variables[0], 1.0f);  // the program went on
}

TEST(ProgramOpcodes, RecordListAppendsUntilFull) {
  Engine e;
  // A1 to A3 become the fields a, b and c, each truncated: 1.9, 2 and -3.9 are stored as 1, 2 and
  // -3. The second command reads b through selector 0 and gets 6 from 6.5. The third names
  // variable 100, so it appends nothing and the count stays at 2.
  ProgramInstall(e, {{Cmd(8, {0, 1.9f, 2, -3.9f, 0}), Cmd(8, {0, 4, 0, 5, 0}, {-1, -1, 0, -1, -1}),
                      Cmd(8, {0, 4, 0, 5, 0}, {-1, -1, 100, -1, -1})}});
  e.program->variables[0] = 6.5f;
  ProgramStep(e);
  ASSERT_EQ(Image(e).recordCount, 2);
  EXPECT_EQ(Image(e).records[0].a, 1);
  EXPECT_EQ(Image(e).records[0].b, 2);
  EXPECT_EQ(Image(e).records[0].c, -3);
  EXPECT_EQ(Image(e).records[1].b, 6);

  Engine full;
  ProgramInstall(full, {{Cmd(8, {0, 7, 7, 7, 0}), Cmd(8, {0, 8, 8, 8, 0})}});
  // Starting one short of the limit leaves room for a single record. The first command fills the
  // last slot with 7; the second finds the list full and must neither write nor raise the count.
  full.program->recordCount = kProgramMaxRecords - 1;
  ProgramStep(full);
  EXPECT_EQ(Image(full).recordCount, kProgramMaxRecords);
  EXPECT_EQ(Image(full).records[kProgramMaxRecords - 1].a, 7);
  // The record list outlives a reset of the program.
  ProgramInit(full);
  EXPECT_EQ(Image(full).recordCount, kProgramMaxRecords);
}

TEST(ProgramOpcodes, ObjectsMoveTurnAndScale) {
  Engine e;
  const ObjectId id = ObjectCreate(e);
  ASSERT_GE(id, 0);
  const float fid = static_cast<float>(id);
  // Commands 10, 11 and 12 set position, rotation and scale of the object whose id is in A1, with
  // the three components in A2 to A4. The heading comes from variable 0, which is 10. The last
  // three object commands name ids 200 and -1 and a selector past the bank; if one of them got
  // through, the position would no longer be 1, 2, 3 or the final assignment would not run.
  ProgramInstall(e, {{Cmd(10, {0, fid, 1, 2, 3}), Cmd(11, {0, fid, 0, 20, 30}, {-1, -1, 0, -1, -1}),
                      Cmd(12, {0, fid, 2, 3, 4}), Cmd(10, {0, 200, 9, 9, 9}), Cmd(10, {0, -1, 9, 9, 9}),
                      Cmd(10, {0, fid, 9, 9, 9}, {-1, -1, -1, 100, -1}), SetVar(1, 1)}});
  e.program->variables[0] = 10.0f;
  ProgramStep(e);
  const CharaObject* o = ObjectGet(e, id);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->position.x, 1.0f);
  EXPECT_EQ(o->position.y, 2.0f);
  EXPECT_EQ(o->position.z, 3.0f);
  EXPECT_EQ(o->heading, 10.0f);
  EXPECT_EQ(o->pitch, 20.0f);
  EXPECT_EQ(o->bank, 30.0f);
  EXPECT_EQ(o->scale.x, 2.0f);
  EXPECT_EQ(o->scale.z, 4.0f);
  EXPECT_EQ(Image(e).variables[1], 1.0f);
}

// A one-triangle package with two motions, written into dir as Model.qzp.
void WriteSmallPackage(const fs::path& dir) {
  const Json model = Json::parse(R"({
    "format": "QZP", "version": 2020000,
    "positions": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], "normals": [[0, 0, 1]], "colours": [[255, 255, 255, 255]],
    "uvs": [[0, 0]], "skin": [[0, 0, 1, 0], [0, 0, 1, 0], [0, 0, 1, 0]],
    "faces": [{"corners": [[0, 0, 0, 0], [1, 0, 0, 0], [2, 0, 0, 0]], "material": 0}],
    "textures": [{"used": 0}], "materials": [{"name": "m", "texture": 0, "colour": [255, 255, 255, 255]}],
    "motions": [{"name": "a", "frames": 10, "loop": 1, "next": -1, "tracks": [[]]},
                {"name": "b", "frames": 10, "loop": 1, "next": -1, "tracks": [[]]}],
    "bones": [{"name": "root", "parent": 0, "position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1],
               "keys": [[], []]}]})");
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(QzpBuild(model, bytes, error)) << error;
  ASSERT_TRUE(FileWriteAll((dir / "Model.qzp").string(), bytes));
}

TEST(ProgramOpcodes, ModelCommandsReachTheirSlot) {
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  const fs::path dir = fs::temp_directory_path() / ("qz_model_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  WriteSmallPackage(dir);
  Engine e;
  // Command 9 looks its file up in this folder, so it has to be set before the step. Case is
  // ignored: MODEL.QZP finds Model.qzp.
  e.folders.currentDir = dir.string();
  // Slot -1 takes a new slot (0); lighting off through a variable, drawing kind 2, motion 1.
  ProgramInstall(e, {{Cmd(9, {0, -1, 0, 0, 0}, kNoSelectors, "MODEL.QZP"), Cmd(13, {0, 0, 1, 0, 0}, {-1, -1, 5, -1, -1}),
                      Cmd(15, {0, 0, 2, 0, 0}), Cmd(14, {0, 0, 1.9f, 0, 0}), Wait()}});
  ProgramStep(e);
  const Model3* m = Model3Get(e, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->loaded, 1);
  // The operand says 1, but selector 5 replaces it with variable 5, which nothing has set and
  // which is therefore 0.
  EXPECT_EQ(m->lightFlag, 0);
  EXPECT_EQ(m->drawKind, 2);
  EXPECT_EQ(m->motion, 1);
  fs::remove_all(dir);
}

// Only movies make scene objects; a program's model gets one of its own, once, so that it is
// drawn and commands 10 to 12 move it. A model that failed to load gets none.
TEST(ProgramOpcodes, AProgramsModelGetsAnObjectThatShowsIt) {
  const fs::path dir = fs::temp_directory_path() / ("qz_model_object_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  WriteSmallPackage(dir);
  Engine e;
  e.folders.currentDir = dir.string();
  ProgramInstall(e, {{Cmd(9, {0, -1, 0, 0, 0}, kNoSelectors, "Model.qzp"), Cmd(9, {0, 0, 0, 0, 0}, kNoSelectors, "Model.qzp"),
                      Cmd(9, {0, -1, 0, 0, 0}, kNoSelectors, "missing.qzp"), Cmd(10, {0, 0, 4, 0, -2}), Wait()}});
  ProgramStep(e);
  // Four commands could have made objects, yet there is one. The first load creates it, the second
  // reloads slot 0 and reuses it, and the missing file adds none. Command 10 then addresses that
  // object as id 0.
  ASSERT_EQ(ObjectCount(e), 1);
  const CharaObject* o = ObjectGet(e, 0);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->inUse, 1);
  EXPECT_EQ(o->modelId, 0);
  EXPECT_EQ(o->movieTrack, 0);
  EXPECT_EQ(o->position.x, 4.0f);
  EXPECT_EQ(o->position.z, -2.0f);
  fs::remove_all(dir);
}

// One small mesh in each outside format, each spanning x 0 .. 2 and y 0 .. 1 (z as the format
// turns it).
std::vector<std::pair<std::string, std::vector<uint8_t>>> MeshFiles() {
  auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  files.emplace_back("tri.x", text("xof 0303txt 0032\nMesh {\n3; 0;0;0;, 2;0;0;, 0;1;0;;\n1; 3;0,1,2;;\n}\n"));
  files.emplace_back("tri.mqo", text("Metasequoia Document\nFormat Text Ver 1.0\nObject \"o\" {\nvertex 3 {\n0 0 0\n2 0 0\n0 1 0\n}\n"
                                     "face 1 {\n3 V(0 1 2)\n}\n}\nEof\n"));
  std::string dxf = "0\nSECTION\n2\nENTITIES\n0\n3DFACE\n8\n0\n";
  // A 3DFACE has four corners, and the group code names both axis and corner: 10, 20 and 30 are x,
  // y and z of the first, with the corner number added. Corner 2 is therefore written under 12, 22
  // and 32.
  const float corners[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
  for (int k = 0; k < 4; ++k)
    for (int a = 0; a < 3; ++a) dxf += std::to_string(10 * (a + 1) + k) + "\n" + std::to_string(corners[k][a]) + "\n";
  files.emplace_back("quad.dxf", text(dxf + "0\nENDSEC\n0\nEOF\n"));
  std::string rok = "POINT\n";
  const int rokPoints[3][3] = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};
  // Points are numbered from 1 here, unlike the zero-based indices of the other text formats, and
  // the edges and the face that follow refer to them by those numbers.
  for (int i = 0; i < 3; ++i)
    rok += std::to_string(i + 1) + "\n" + std::to_string(rokPoints[i][0]) + "\n" + std::to_string(rokPoints[i][1]) + "\n" +
           std::to_string(rokPoints[i][2]) + "\n0\n" + std::to_string(i + 1) + "\n0\n0\n";
  rok += "LINE0\n1\n2\n0\n0\n2\n3\n0\n0\n3\n1\n0\n0\nFACE0\n3\n0\n1\n1\n2\n3\nEND00\nPALC0\n13\n0\n";
  for (int i = 0; i < 13; ++i) rok += "1\n2\n3\n4\n5\n6\n7\n";
  files.emplace_back("tri.rok", text(rok + "ENDP0\n"));
  // LWO is big-endian and every chunk carries its byte length, so the body is built first and the
  // FORM header afterwards. PNTS holds three points of three 4-byte floats, 36 bytes, and POLS
  // holds five 16-bit values, 10 bytes.
  ByteWriter body;
  body.text("PNTS");
  body.u32be(36);
  for (float v : {0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 0.f, 1.f, 0.f}) body.f32be(v);
  body.text("SRFS");
  body.u32be(2);
  // The explicit length keeps the terminating zero, which belongs to the chunk's two bytes; a
  // string made from the bare literal would drop it.
  body.text(std::string("a\0", 2));
  body.text("POLS");
  body.u32be(10);
  for (uint16_t v : {3, 0, 1, 2, 1}) body.u16be(v);
  ByteWriter lwo;
  lwo.text("FORM");
  // The FORM length also counts the four letters of the LWOB type that follow it. The three chunks
  // take 44, 10 and 18 bytes with their headers, so the value written is 76.
  lwo.u32be(static_cast<uint32_t>(body.data.size() + 4));
  lwo.text("LWOB");
  lwo.bytes(body.data.data(), body.data.size());
  files.emplace_back("tri.lwo", lwo.data);
  ByteWriter mx;
  for (uint32_t v : {0u, 0u, 0u, 0u, 168u, 0u, 16u, 0u}) mx.u32(v);
  const float mxPositions[4][3] = {{0, 1, 0}, {2, 1, 0}, {2, 0, 0}, {0, 0, 0}};
  for (const auto& p : mxPositions) {
    for (float v : p) mx.f32(v);
    mx.f32(0);
  }
  for (int k = 0; k < 4; ++k)
    for (float v : {0.f, 0.f, -1.f, 0.f}) mx.f32(v);
  for (int k = 0; k < 8; ++k) mx.f32(0);
  mx.u32(0x00FF0000);
  mx.u16(0);
  mx.u16(0);
  mx.fixedText("", 16);
  files.emplace_back("quad.mx", mx.data);
  return files;
}

TEST(ProgramOpcodes, ModelCommandLoadsEachMeshFormat) {
  const fs::path dir = fs::temp_directory_path() / ("qz_meshes_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto files = MeshFiles();
  // Every load asks for slot -1, a new one, so file i ends up in slot i. The checks below depend
  // on that order, both for Model3Get and for the dumped models array.
  std::vector<Json> commands;
  for (const auto& [name, bytes] : files) {
    ASSERT_TRUE(FileWriteAll((dir / name).string(), bytes));
    commands.push_back(Cmd(9, {0, -1, 0, 0, 0}, kNoSelectors, name));
  }
  commands.push_back(Wait());
  Engine e;
  e.folders.currentDir = dir.string();
  ProgramInstall(e, {commands});
  ProgramStep(e);
  Json doc;
  ModelsDumpState(e, doc);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    const Model3* m = Model3Get(e, static_cast<int32_t>(i));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->loaded, 1);
    EXPECT_EQ(m->file.str(), files[i].first);
    EXPECT_GE(m->mesh.faces.size(), 1u);
    // The dump's bounds span the mesh (each format scales it in its own way).
    const Json& entry = doc["models"][i];
    ASSERT_TRUE(entry.contains("boundsMax"));
    const float spanX = entry["boundsMax"][0].get<float>() - entry["boundsMin"][0].get<float>();
    // The meshes are 2 units wide as written, so 0.1 leaves room for a format that shrinks them
    // and still catches bounds that were never filled in.
    EXPECT_GT(std::fabs(spanX), 0.1f) << entry.dump();
  }
  fs::remove_all(dir);
}

TEST(ProgramOpcodes, ModelCommandsOnMissingSlotsGoOn) {
  Engine e;
  // After a load that fails, commands 13 to 15 address slot 3, which holds no model, and slots -5
  // and 99999. None of them may stop the program, which the assignment at the end shows.
  ProgramInstall(e, {{Cmd(9, {0, -1, 0, 0, 0}, kNoSelectors, "nothing.x"), Cmd(13, {0, 3, 1, 0, 0}),
                      Cmd(14, {0, 3, 2, 0, 0}), Cmd(15, {0, 3, 1, 0, 0}), Cmd(13, {0, -5, 0, 0, 0}),
                      Cmd(14, {0, 99999, kNan, 0, 0}), SetVar(0, 1)}});
  e.folders.currentDir = fs::temp_directory_path().string();
  ProgramStep(e);
  EXPECT_EQ(Image(e).variables[0], 1.0f);
  EXPECT_EQ(Image(e).active, 0);
}

TEST(ProgramOpcodes, CameraAndLight) {
  Engine e;
  ProgramInstall(e, {{Cmd(16, {0, 1, 2, 3, 0}), Cmd(17, {0, 4, 0, 6, 0}, {-1, -1, 0, -1, -1}),
                      Cmd(18, {0, 7, 8, 9, 0}), Cmd(16, {0, 5, 5, 5, 0}, {-1, 100, -1, -1, -1})}});
  e.program->variables[0] = 5.0f;
  ProgramStep(e);
  EXPECT_EQ(e.scene.cameraEye.x, 1.0f);
  EXPECT_EQ(e.scene.cameraEye.z, 3.0f);
  EXPECT_EQ(e.scene.cameraTarget.x, 4.0f);
  EXPECT_EQ(e.scene.cameraTarget.y, 5.0f);
  EXPECT_EQ(e.scene.lightPosition.y, 8.0f);
  // Commands 16 and 17 set eye and target separately, so the view has to be rebuilt after the
  // second one as well. The target's y of 5 comes from variable 0, and the last command 16 is
  // ignored because of selector 100, which leaves the eye at 1, 2, 3.
  const Mat4 want = MatrixLookAtLH({1, 2, 3}, {4, 5, 6}, e.scene.cameraUp);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(e.scene.view.m[r][c], want.m[r][c]);
}

TEST(ProgramOpcodes, KeyTestJumpsWhenTheKeyIsUp) {
  struct Case { float key; bool down; bool holds; };
  const Case cases[] = {{65, true, true}, {65, false, false}, {65.7f, true, true}, {255, true, true},
                        {256, true, false}, {-1, true, false}, {kNan, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << (c.down ? " down" : " up"));
    Engine e;
    ProgramInstall(e, {{Cmd(19, {0, c.key, 2, 0, 0}), SetVar(10, 1), SetVar(11, 1)}});
    const int32_t vk = SaturateToInt(c.key);
    if (vk >= 0 && vk < 256) e.input.keyDown[vk] = c.down ? 1 : 0;
    // Keys 256 and -1 must count as up. Pressing both ends of the table would expose an index that
    // was wrapped or clamped: 256 would turn into 0 or 255, and -1 into 255 or 0.
    if (c.key == 256.0f || c.key == -1.0f) e.input.keyDown[0] = e.input.keyDown[255] = 1;
    ProgramStep(e);
    EXPECT_EQ(Image(e).variables[10], c.holds ? 1.0f : 0.0f);
    EXPECT_EQ(Image(e).variables[11], 1.0f);
  }
}

TEST(ProgramOpcodes, FolderChangesWhereNamesResolve) {
  const fs::path root = fs::temp_directory_path() / ("qz_folder_" + std::to_string(::getpid()));
  fs::create_directories(root / "Sub" / "Deeper");
  Engine e;
  ProgramInstall(e, {{Cmd(20, {}, kNoSelectors, "sub"), Cmd(20, {}, kNoSelectors, "nowhere"),
                      Cmd(20, {}, kNoSelectors, ""), Cmd(20, {}, kNoSelectors, "DEEPER\\..\\deeper"),
                      Cmd(20, {}, kNoSelectors, "..;rm -rf x")}});
  e.folders.currentDir = root.string();
  ProgramStep(e);
  // The first command enters Sub, and the names that do not resolve leave the folder there. The
  // fourth goes down, up and down again with backslashes and mixed case and ends in Deeper. The
  // stored path has the spelling found on disk, not the one in the command.
  EXPECT_EQ(e.folders.currentDir, (root / "Sub" / "Deeper").string());
  fs::remove_all(root);
}

TEST(ProgramOpcodes, DoNothingOpcodesStillAdvance) {
  for (int32_t opcode : {0, 1, 2, -5, 23, 1000, kIntMin}) {
    Engine e;
    // Operands are all 1 and selectors all 0, so an opcode that wrote anything to variable 0 would
    // be noticed. The second command proves that the position moved on.
    ProgramInstall(e, {{Cmd(opcode, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}), SetVar(1, 1)}});
    ProgramStep(e);
    EXPECT_EQ(Image(e).variables[0], 0.0f) << opcode;
    EXPECT_EQ(Image(e).variables[1], 1.0f) << opcode;
  }
}

// The slice, the end of the program and the page commands.

std::vector<Json> Counting(int32_t commands) {
  // Each command adds 1 to variable 0, so that variable counts how many have run.
  return std::vector<Json>(static_cast<size_t>(commands), Calc(0, 1, 0, 1, 0));
}
std::vector<Json> CountingThenCall(int32_t commands, int32_t page) {
  std::vector<Json> v = Counting(commands);
  v.push_back(PageCmd(page, 0, 1));
  return v;
}

TEST(ProgramSlices, BudgetAndEnd) {
  struct Case { const char* name; std::vector<std::vector<Json>> pages; std::vector<float> counts; std::vector<bool> active; };
  // A step runs at most 1000 commands. In the two-page case the first step spends them on 999
  // additions and the call; the second adds 500, returns to the end of page 0 and stops at 1499.
  // In the self-jump case 0 = 1 always fails and jumps to index 0, so each round costs two
  // commands and a step adds 500. A wait ends the step but leaves the program active, so a program
  // that ends in one needs another step to finish.
  const Case cases[] = {
      {"empty main page", {{}}, {0}, {false}},
      // A page keeps at most 1000 commands, so 1500 commands take two pages: 999, a call, 500.
      {"1500 commands over two steps", {CountingThenCall(999, 1), Counting(500)}, {999, 1499, 1499}, {true, false, false}},
      {"a page of 1500 commands keeps 1000", {Counting(1500)}, {1000, 1000}, {false, false}},
      {"exactly 1000 end in the 1001st cycle", {Counting(1000)}, {1000}, {false}},
      {"wait as the last command", {{Calc(0, 1, 0, 1, 0), Wait()}}, {1, 1, 1}, {true, false, false}},
      {"wait in a loop", {{Calc(0, 1, 0, 1, 0), Wait(), PageCmd(0, 0, 0)}}, {1, 2, 3}, {true, true, true}},
      {"self-jump spends the budget", {{Calc(0, 1, 0, 1, 0), Cmd(5, {0, 0, 0, 1, 0})}}, {500, 1000}, {true, true}},
      {"a program runs once", {Counting(3)}, {3, 3, 3}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    ProgramInstall(e, c.pages);
    // The length of counts sets how many steps run, and active must have an entry for each of
    // them.
    for (size_t step = 0; step < c.counts.size(); ++step) {
      ProgramStep(e);
      EXPECT_EQ(Image(e).variables[0], c.counts[step]) << "step " << step;
      EXPECT_EQ(Image(e).active != 0, c.active[step]) << "step " << step;
    }
  }
}

TEST(ProgramSlices, JumpToItselfNeverEnds) {
  Engine e;
  ProgramInstall(e, {{Cmd(5, {0, 0, 0, 1, 0})}});
  for (int i = 0; i < 3; ++i) ProgramStep(e);
  EXPECT_EQ(Image(e).active, 1);
  EXPECT_EQ(Image(e).currentPosition, 0);
}

TEST(ProgramSlices, JumpFarPastTheEndEndsThePage) {
  Engine e;
  ProgramInstall(e, {{Cmd(5, {0, 0, 0, 1, 3e9f}), SetVar(0, 1)}});
  ProgramStep(e);
  ProgramStep(e);
  EXPECT_EQ(Image(e).active, 0);
  EXPECT_EQ(Image(e).variables[0], 0.0f);
  // The target 3e9 saturates to kIntMax. It is stored as it is and not cut back to the page
  // length; being past the last command is enough to end the page.
  EXPECT_EQ(Image(e).currentPosition, kIntMax);
}

TEST(ProgramSlices, CallsAndReturns) {
  struct Case {
    const char* name;
    std::vector<std::vector<Json>> pages;
    std::function<void(Engine&)> check;
  };
  const std::vector<Json> noop4 = {Cmd(0), Cmd(0), Cmd(0), Cmd(0)};
  // Takes head by value, so appending to it leaves noop4 unchanged.
  auto with = [](std::vector<Json> head, std::initializer_list<Json> tail) {
    head.insert(head.end(), tail);
    return head;
  };
  // PageCmd gives page, start index and A2. Only an A2 of exactly 1 records where to return;
  // otherwise the end of the new page ends the program. Returning continues after the call, and if
  // that is the end of the caller's page it returns once more: page 2 ends, page 1 has nothing
  // left, and page 0 goes on at index 1.
  const Case cases[] = {
      {"call from 4 returns to 5",
       {with(noop4, {PageCmd(1, 0, 1), Calc(2, 1, 0, 0, 0), Wait()}), {SetVar(0, 1)}},
       [](Engine& e) {
         VarIs(2, 1)(e);  // position 5 ran after page 1
         EXPECT_EQ(Image(e).currentPage, 0);
         // The addition is at 5 and the wait at 6. A wait moves the position past itself before it
         // ends the step, so the next step would begin at 7.
         EXPECT_EQ(Image(e).currentPosition, 7);
         EXPECT_EQ(Image(e).callDepth, 0);
         EXPECT_EQ(Image(e).active, 1);
       }},
      {"call into the middle of a page",
       {{PageCmd(1, 1, 1), Wait()}, {SetVar(0, 5), SetVar(1, 1)}},
       [](Engine& e) { VarIs(0, 0)(e); VarIs(1, 1)(e); EXPECT_EQ(Image(e).currentPosition, 2); }},
      {"a call as the last command of page 0 ends the program",
       {{PageCmd(1, 0, 1)}, {SetVar(0, 1)}},
       [](Engine& e) { VarIs(0, 1)(e); EXPECT_EQ(Image(e).active, 0); EXPECT_EQ(Image(e).callDepth, 0); }},
      {"a call as the last command of a called page returns twice",
       {{PageCmd(1, 0, 1), SetVar(1, 1), Wait()}, {PageCmd(2, 0, 1)}, {SetVar(0, 1)}},
       [](Engine& e) { VarIs(0, 1)(e); VarIs(1, 1)(e); EXPECT_EQ(Image(e).active, 1); EXPECT_EQ(Image(e).callDepth, 0); }},
      {"a go-to does not return: the end of its page ends the program",
       {{PageCmd(1, 0, 0), SetVar(1, 1)}, {Calc(0, 1, 0, 1, 0)}},
       [](Engine& e) { VarIs(0, 1)(e); VarIs(1, 0)(e); EXPECT_EQ(Image(e).active, 0); }},
      {"A2 other than exactly 1 is a go-to",
       {{PageCmd(1, 0, 1.0001f), SetVar(1, 1)}, {SetVar(0, 1)}},
       [](Engine& e) { VarIs(0, 1)(e); VarIs(1, 0)(e); EXPECT_EQ(Image(e).callDepth, 0); }},
      {"missing pages and negative indices are ignored",
       {{PageCmd(3, 0, 1), PageCmd(-1, 0, 1), PageCmd(1, -1, 1), PageCmd(100, 0, 1), SetVar(1, 1)}, {SetVar(0, 1)}},
       [](Engine& e) { VarIs(1, 1)(e); EXPECT_EQ(Image(e).callDepth, 0); }},
      {"a go-to within page 0",
       {{PageCmd(0, 2, 0), SetVar(0, 1), SetVar(1, 1)}},
       [](Engine& e) { VarIs(0, 0)(e); VarIs(1, 1)(e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    ProgramInstall(e, c.pages);
    ProgramStep(e);
    c.check(e);
  }
}

TEST(ProgramSlices, AFullCallStackEndsTheSliceButStillSwitches) {
  Engine e;
  // Page 1 calls itself at index 1 forever; every call pushes until the stack is full.
  ProgramInstall(e, {{PageCmd(1, 0, 1)}, {Calc(0, 1, 0, 1, 0), PageCmd(1, 1, 1)}});
  ProgramStep(e);
  EXPECT_EQ(Image(e).callDepth, kProgramMaxCallDepth);
  EXPECT_EQ(Image(e).active, 0);
  EXPECT_EQ(Image(e).currentPage, 1);
  EXPECT_EQ(Image(e).currentPosition, 1);
  EXPECT_EQ(Image(e).variables[0], 1.0f);
  EXPECT_EQ(Image(e).callStack[0].page, 0);
  // An entry holds the index of the call itself, here 1, and not the index after it; the step past
  // the call is made on return.
  EXPECT_EQ(Image(e).callStack[99].position, 1);
}

TEST(ProgramSlices, ReturnsUnwindTheStack) {
  Engine e;
  // Page 1 calls itself 50 times (counted in variable 0), then each level adds to variable 1.
  ProgramInstall(e, {{PageCmd(1, 0, 1), Wait()},
                     {Calc(0, 1, 0, 1, 0), Cmd(5, {0, 0, 2, 50, 3}, {-1, 0, -1, -1, -1}), PageCmd(1, 0, 1),
                      Calc(1, 1, 0, 1, 1)}});
  // Page 1 is entered 50 times, once from page 0 and 49 times from itself. While variable 0 is
  // below 50 the condition holds and index 2 calls again; at 50 it jumps to index 3. Each level
  // then runs index 3 once on the way out, which makes variable 1 reach 50 too. That is about 200
  // commands, so one step is enough.
  ProgramStep(e);
  EXPECT_EQ(Image(e).variables[0], 50.0f);
  EXPECT_EQ(Image(e).variables[1], 50.0f);
  EXPECT_EQ(Image(e).callDepth, 0);
  EXPECT_EQ(Image(e).currentPage, 0);
  EXPECT_EQ(Image(e).active, 1);
}

TEST(ProgramSlices, NoImageNoStep) {
  Engine e;
  ProgramStep(e);  // no program: nothing happens
  EXPECT_EQ(e.program, nullptr);
  // Registers put out of reach from outside end the program instead of reading past a page.
  ProgramInstall(e, {{SetVar(0, 1)}});
  e.program->currentPage = 7;
  ProgramStep(e);
  EXPECT_EQ(Image(e).active, 0);
  ProgramInstall(e, {{SetVar(0, 1)}});
  e.program->currentPosition = -3;
  ProgramStep(e);
  EXPECT_EQ(Image(e).active, 0);
  // A negative position is not treated as 0: the command at index 0 must not have run.
  EXPECT_EQ(Image(e).variables[0], 0.0f);
}

}  // namespace
}  // namespace qz
