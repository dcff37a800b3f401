// The program file: its reader, the limits, damaged files, loading at start-up and the qztool codec.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <random>

#include "app/state_dump.h"
#include "common/byte_reader.h"
#include "common/path.h"
#include "tests/script/program_fixture.h"

namespace qz {
namespace {

using namespace qz::test;
namespace fs = std::filesystem;

// Clears the image before parsing, because the parser fills an existing one. The image is returned
// even when parsing stops early, so that tests can look at what a damaged file leaves behind;
// complete receives the parser's verdict.
std::unique_ptr<ProgramImage> Parse(std::span<const uint8_t> bytes, bool* complete = nullptr) {
  auto image = std::make_unique<ProgramImage>();
  ProgramImageClear(*image);
  const bool ok = ProgramParse(bytes, *image);
  if (complete) *complete = ok;
  return image;
}

// Writes the fields in the order the reader takes them: opcode, five floats, counted text, five
// spare integers, five selectors. That is 68 bytes plus the text. The floats are 0 to 4, so a
// value read from the wrong place shows up.
void WriteCommand(ByteWriter& w, int32_t opcode, std::string_view text, int32_t spare = 0) {
  w.i32(opcode);
  for (int i = 0; i < 5; ++i) w.f32(static_cast<float>(i));
  w.counted(text);
  for (int i = 0; i < 5; ++i) w.i32(spare);
  for (int i = 0; i < 5; ++i) w.i32(-1);
}

TEST(QzsReader, VariablesOfEveryTypeAndCountedStrings) {
  ByteWriter w;
  // The four leading bytes are read but not compared: this file parses completely although the
  // others here begin with QZS.
  w.text("ABCD");
  w.i32(2003050);
  // What follows a variable's type depends on it: type 0 has a float, type 1 a counted text and
  // type 2 nothing. Reading a value for type 2 would shift every field after it, so the later
  // names and the page check the alignment as well.
  w.i32(4);
  w.counted("num");
  w.i32(0);
  w.f32(7.5f);
  w.counted("other");
  w.i32(2);  // a type without a value: the next variable's name follows at once
  w.counted("txt");
  w.i32(1);
  w.counted("abc");
  w.i32(-5);  // a negative name length is an empty name and no bytes
  w.i32(1);
  w.i32(0);  // an empty text
  w.i32(1);  // one page
  w.i32(0);  // empty name
  w.i32(2);
  WriteCommand(w, 6, "hello", 1234567);  // the spare integers are consumed
  WriteCommand(w, 22, "");
  bool complete = false;
  auto image = Parse(w.data, &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(image->version, 2003050);
  ASSERT_EQ(image->variableCount, 4);
  EXPECT_EQ(image->variableNames[0].str(), "num");
  EXPECT_EQ(image->variables[0], 7.5f);
  EXPECT_EQ(image->variableTypes[1], 2);
  EXPECT_EQ(image->variableNames[2].str(), "txt");
  EXPECT_EQ(image->variableTexts[2].str(), "abc");
  EXPECT_TRUE(image->variableNames[3].empty());
  EXPECT_EQ(image->variableTypes[3], 1);
  ASSERT_EQ(image->pageCount, 1);
  const ProgramPage& page = *image->pages[0];
  EXPECT_TRUE(page.name.empty());
  ASSERT_EQ(page.commandCount, 2);
  EXPECT_EQ(page.opcodes[0], 6);
  EXPECT_EQ(page.texts[0].str(), "hello");
  EXPECT_EQ(page.values[0][4], 4.0f);
  EXPECT_EQ(page.spare[0][2], 1234567);
  EXPECT_EQ(page.selectors[0][0], -1);
  EXPECT_EQ(page.opcodes[1], 22);
  // Slots past the count are in the cleared state.
  EXPECT_EQ(page.opcodes[2], 0);
  EXPECT_EQ(page.selectors[2][4], -1);
}

TEST(QzsReader, AShortTextReplacesTheWholeField) {
  auto image = std::make_unique<ProgramImage>();
  ProgramImageClear(*image);
  image->pages[0]->texts[0].set("a much longer text than five");
  image->pages[0]->name.set("an old and long page name");
  const Json doc = ProgramDoc({{Cmd(6, {}, kNoSelectors, "12345")}});
  // The image is not cleared again, so the longer strings are still in it when the parser runs.
  // The zero right after the fifth byte is what ends the new text before the rest of the old one.
  ASSERT_TRUE(ProgramParse(ProgramBytes(doc), *image));
  EXPECT_EQ(image->pages[0]->texts[0].view(), "12345");
  EXPECT_EQ(image->pages[0]->texts[0].bytes[5], 0);
  EXPECT_EQ(image->pages[0]->name.str(), "page0");
}

TEST(QzsReader, CountsBeyondTheLimitsAreReadAndDropped) {
  // Every limit is exceeded at once: 150 variables, 1200 commands in page 0, 105 pages, and
  // strings of 300 and 400 bytes that are cut to 255. What does not fit still has to be read to
  // reach the next field. Page p carries opcode p, so a reader that skipped the wrong number of
  // bytes would give wrong opcodes later.
  Json doc = ProgramDoc({});
  for (int i = 0; i < 150; ++i) doc["variables"].push_back({{"name", "v" + std::to_string(i)}, {"type", 0}, {"value", i}});
  std::vector<Json> big;
  for (int i = 0; i < 1200; ++i) big.push_back(Cmd(i, {static_cast<float>(i)}));
  doc["pages"].push_back({{"name", std::string(300, 'n')}, {"commands", big}});
  for (int p = 1; p < 105; ++p)
    doc["pages"].push_back({{"name", "p" + std::to_string(p)}, {"commands", {Cmd(p, {}, kNoSelectors, std::string(400, 'x'))}}});
  bool complete = false;
  auto image = Parse(ProgramBytes(doc), &complete);
  EXPECT_TRUE(complete);  // every byte was consumed in order
  EXPECT_EQ(image->variableCount, kProgramMaxVariables);
  EXPECT_EQ(image->variables[99], 99.0f);
  EXPECT_EQ(image->pageCount, kProgramMaxPages);
  EXPECT_EQ(image->pages[0]->commandCount, kProgramMaxCommands);
  EXPECT_EQ(image->pages[0]->opcodes[999], 999);
  EXPECT_EQ(image->pages[0]->name.size(), 255u);
  // Page 1 is read right after the 200 dropped commands of page 0.
  EXPECT_EQ(image->pages[1]->name.str(), "p1");
  EXPECT_EQ(image->pages[1]->opcodes[0], 1);
  EXPECT_EQ(image->pages[1]->texts[0].size(), 255u);
  EXPECT_EQ(image->pages[99]->opcodes[0], 99);
}

TEST(QzsReader, HugeCountsInATinyFileStopAtTheEnd) {
  ByteWriter w;
  w.text("QZS ");
  w.i32(1);
  w.i32(std::numeric_limits<int32_t>::max());
  w.counted("a");
  w.i32(0);
  w.f32(1.0f);
  bool complete = true;
  auto image = Parse(w.data, &complete);
  // The count promises more variables than there are bytes. The one complete variable is kept and
  // reading stops; the page count is never reached, so the empty main page remains.
  EXPECT_FALSE(complete);
  EXPECT_EQ(image->variableCount, 1);
  EXPECT_EQ(image->pageCount, 1);
  EXPECT_EQ(image->pages[0]->commandCount, 0);

  ByteWriter pages;
  pages.text("QZS ");
  pages.i32(1);
  pages.i32(0);
  pages.i32(std::numeric_limits<int32_t>::max());
  pages.counted("p");
  pages.i32(std::numeric_limits<int32_t>::max());
  WriteCommand(pages, 5, "x");
  pages.i32(std::numeric_limits<int32_t>::max());  // a text length past the end
  image = Parse(pages.data, &complete);
  EXPECT_FALSE(complete);
  EXPECT_EQ(image->pageCount, 1);
  // One whole command was present, and the incomplete one after it is not counted.
  EXPECT_EQ(image->pages[0]->commandCount, 1);
  EXPECT_EQ(image->pages[0]->opcodes[0], 5);
  // Pages are created as they are read, not from the count in the file, so a huge count allocates
  // nothing.
  EXPECT_EQ(image->pages[1], nullptr);
}

TEST(QzsReader, EveryTruncationKeepsAWholePrefix) {
  const Json doc = [] {
    Json d = ProgramDoc({{Cmd(6, {1, 2}, kNoSelectors, "first"), Cmd(22)}, {Cmd(3, {4, 0, 5}), Cmd(8, {}, kNoSelectors, "x")}});
    d["variables"] = {{{"name", "n"}, {"type", 0}, {"value", 2}}, {{"name", "t"}, {"type", 1}, {"text", "abc"}}};
    return d;
  }();
  const std::vector<uint8_t> full = ProgramBytes(doc);
  auto whole = Parse(full);
  // Cuts the file at every length from empty to one byte short. Whatever was read must match the
  // start of the full program, and a command cut in the middle must not be counted.
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    bool complete = true;
    auto image = Parse(std::span(full.data(), n), &complete);
    EXPECT_FALSE(complete);
    ASSERT_GE(image->pageCount, 1);
    ASSERT_LE(image->pageCount, 2);
    ASSERT_LE(image->variableCount, 2);
    for (int32_t p = 0; p < image->pageCount; ++p) {
      ASSERT_NE(image->pages[p], nullptr);
      const ProgramPage& got = *image->pages[p];
      const ProgramPage& want = *whole->pages[p];
      ASSERT_LE(got.commandCount, want.commandCount);
      for (int32_t c = 0; c < got.commandCount; ++c) {
        EXPECT_EQ(got.opcodes[c], want.opcodes[c]);
        EXPECT_EQ(got.texts[c].view(), want.texts[c].view());
        EXPECT_EQ(got.selectors[c], want.selectors[c]);
      }
      // This file has at most two commands to a page, so the index just past the count is always a
      // valid slot.
      EXPECT_EQ(got.opcodes[got.commandCount], 0);  // the rest stays empty
    }
  }
  // A cut inside page 0's second command keeps its first.
  auto cut = Parse(std::span(full.data(), full.size() - 100));
  // The last 100 bytes all belong to page 1. Its commands take 68 and 69 bytes, 137 together, so
  // the cut leaves 37 bytes of the first and neither is counted. The page itself counts, since its
  // name and command count were read.
  EXPECT_EQ(cut->pages[0]->commandCount, 2);
  EXPECT_EQ(cut->pageCount, 2);
  EXPECT_EQ(cut->pages[1]->commandCount, 0);
}

TEST(QzsReader, TrailingBytesAreIgnored) {
  std::vector<uint8_t> bytes = ProgramBytes(ProgramDoc({{Cmd(22)}}));
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  ProgramParseInfo info;
  auto image = std::make_unique<ProgramImage>();
  ProgramImageClear(*image);
  EXPECT_TRUE(ProgramParse(bytes, *image, &info));
  // bytesUsed stops at the end of the program, so a caller can tell that five bytes were left
  // over.
  EXPECT_EQ(info.bytesUsed, bytes.size() - 5);
  EXPECT_EQ(image->pages[0]->commandCount, 1);
}

TEST(QzsReader, NoPagesLeavesTheEmptyMainPage) {
  ByteWriter w;
  w.text("QZS ");
  w.i32(1);
  w.i32(0);
  w.i32(0);
  auto image = Parse(w.data);
  EXPECT_EQ(image->pageCount, 1);
  ASSERT_NE(image->pages[0], nullptr);
  EXPECT_EQ(image->pages[0]->commandCount, 0);
  // This page and its name come from ProgramImageClear; a page count of 0 leaves them untouched.
  EXPECT_EQ(image->pages[0]->name.view(), Utf8ToCp932("メイン"));
}

TEST(QzsReader, DamagedBytesKeepTheLimits) {
  std::vector<Json> commands;
  for (int i = 0; i < 20; ++i) commands.push_back(Cmd(i % 23, {1, 2, 3, 4, 5}, {0, 1, -1, 2, 3}, "text"));
  Json doc = ProgramDoc({commands, commands});
  doc["variables"] = {{{"name", "n"}, {"type", 0}, {"value", 2}}, {{"name", "t"}, {"type", 1}, {"text", "abc"}}};
  const std::vector<uint8_t> full = ProgramBytes(doc);
  // A fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = full;
    for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    // The new length is anything from 0 to the full size, so some rounds are damaged without being
    // cut. Only the limits are checked, since changed bytes may still form a valid program.
    bytes.resize(rng() % (bytes.size() + 1));
    auto image = Parse(bytes);
    ASSERT_GE(image->pageCount, 1);
    ASSERT_LE(image->pageCount, kProgramMaxPages);
    ASSERT_LE(image->variableCount, kProgramMaxVariables);
    for (int32_t p = 0; p < image->pageCount; ++p) {
      ASSERT_NE(image->pages[p], nullptr);
      ASSERT_GE(image->pages[p]->commandCount, 0);
      ASSERT_LE(image->pages[p]->commandCount, kProgramMaxCommands);
    }
  }
}

// Random programs of the commands that stay inside the engine: whatever their operands, the
// interpreter ends every slice within its budget and never leaves the bank or the pages.
TEST(ProgramRobustness, RandomProgramsRunSafely) {
  std::mt19937 rng(11);
  const int32_t opcodes[] = {0, 3, 4, 5, 8, 16, 17, 18, 19, 21, 22, -1, 99};
  const float values[] = {0, 1, -1, 2.5f, 99, 100, 1e9f, -1e9f, 3e9f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0.5f, 7};
  auto pick = [&](auto& table) { return table[rng() % std::size(table)]; };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::vector<Json>> pages(1 + rng() % 3);
    for (auto& page : pages) {
      const int n = static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) {
        Floats a;
        Ints v;
        for (int k = 0; k < 5; ++k) {
          // Two operands in three are small numbers from 0 to 7, which often name a real command,
          // page or variable; the rest come from the table of extremes. Selectors run from -2 to
          // 101 and so cover no selection, the whole bank and both sides of it.
          a[k] = rng() % 3 ? static_cast<float>(rng() % 8) : pick(values);
          v[k] = static_cast<int32_t>(rng() % 104) - 2;
        }
        page.push_back(Cmd(pick(opcodes), a, v));
      }
    }
    Engine e;
    ProgramInstall(e, pages);
    // Several steps on one engine also test resuming from the registers that an earlier step left
    // behind.
    for (int step = 0; step < 4; ++step) {
      ProgramStep(e);
      const ProgramImage& image = *e.program;
      ASSERT_GE(image.currentPage, 0);
      ASSERT_LT(image.currentPage, image.pageCount);
      ASSERT_GE(image.callDepth, 0);
      ASSERT_LE(image.callDepth, kProgramMaxCallDepth);
      ASSERT_LE(image.recordCount, kProgramMaxRecords);
    }
  }
}

class ProgramLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together give each test a folder of its own, which TearDown
    // removes.
    dir_ = fs::temp_directory_path() / ("qz_program_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    engine_.folders.currentDir = dir_.string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(FileWriteAll((dir_ / name).string(), bytes));
  }
  fs::path dir_;
  Engine engine_;
};

TEST_F(ProgramLoadTest, StartUpClearsTheInitialValues) {
  Json doc = ProgramDoc({{Cmd(22)}, {Cmd(1)}, {Cmd(2)}});
  doc["variables"] = {{{"name", "n"}, {"type", 0}, {"value", 7.5}}, {{"name", "t"}, {"type", 1}, {"text", "abc"}}};
  Write("program.qzs", ProgramBytes(doc));  // the name is matched without regard to case
  ProgramCreate(engine_);
  ProgramInit(engine_);
  // Cleared by hand, so that the true checked below can only come from the load.
  engine_.timing.timingReset = false;
  ASSERT_TRUE(ProgramLoad(engine_));
  EXPECT_TRUE(engine_.timing.timingReset);
  const ProgramImage& image = *engine_.program;
  EXPECT_EQ(image.variables[0], 7.5f);
  EXPECT_EQ(image.variableTexts[1].str(), "abc");
  ASSERT_EQ(image.pageCount, 3);
  for (int p = 0; p < 3; ++p) {
    ASSERT_NE(image.pages[p], nullptr);
    EXPECT_EQ(image.pages[p]->opcodes[0], p == 0 ? 22 : p);
  }
  // The file's initial values can be seen after loading but do not survive the reset: 7.5 becomes
  // 0 and the text becomes empty. Names and version stay.
  ProgramRunReset(engine_);
  EXPECT_EQ(image.variables[0], 0.0f);
  EXPECT_TRUE(image.variableTexts[1].empty());
  EXPECT_EQ(image.variableNames[1].str(), "t");
  EXPECT_EQ(image.version, kProgramFormatVersion);
}

TEST_F(ProgramLoadTest, AMissingFileLeavesTheEmptyProgram) {
  ProgramCreate(engine_);
  ProgramInit(engine_);
  EXPECT_FALSE(ProgramLoad(engine_));
  EXPECT_EQ(engine_.program->pageCount, 1);
  EXPECT_EQ(engine_.program->pages[0]->commandCount, 0);
  // With no file loaded the program can still be started: the step finds the main page at its end
  // and clears the flag.
  engine_.program->active = 1;
  ProgramStep(engine_);
  EXPECT_EQ(engine_.program->active, 0);
  // Without an image there is nothing to load into.
  Engine bare;
  EXPECT_FALSE(ProgramLoad(bare));
}

TEST_F(ProgramLoadTest, DumpShowsTheRegisters) {
  Write("Program.QZS", ProgramBytes(ProgramDoc({{Cmd(8, {0, 1, 2, 3}), SetVar(2, -1.5f), SetVar(3, std::numeric_limits<float>::infinity()), Wait()}})));
  ProgramCreate(engine_);
  ProgramInit(engine_);
  ASSERT_TRUE(ProgramLoad(engine_));
  engine_.program->active = 1;
  ProgramRunReset(engine_);
  ProgramStep(engine_);
  Json doc;
  ProgramDumpState(engine_, doc);
  const Json& p = doc["program"];
  EXPECT_EQ(p["active"], true);
  EXPECT_EQ(p["page"], 0);
  // The record, the two assignments and the wait are commands 0 to 3, and the wait leaves the
  // position just after itself.
  EXPECT_EQ(p["position"], 4);
  EXPECT_EQ(p["callDepth"], 0);
  ASSERT_EQ(p["variables"].size(), 100u);
  EXPECT_EQ(p["variables"][2], -1.5);
  // JSON has no number for infinity, so the dump writes it as a string.
  EXPECT_EQ(p["variables"][3], "inf");
  EXPECT_EQ(p["records"], Json::array({Json::array({1, 2, 3})}));
}

}  // namespace
}  // namespace qz
