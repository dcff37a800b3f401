// Program files: the record holds every variable, page, command and text as written, the writer
// gives the bytes back, and the JSON codec over both. What the program image takes of a record
// (100 variables, 100 pages, 1000 commands a page, 255-byte texts) is tested with the script.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "formats/codec.h"
#include "formats/qzs.h"
#include "formats/qzs_json.h"

namespace qz {
namespace {

using Floats = std::array<float, 5>;
// Equal to what the codec fills in when "v" is absent, so a command made by Cmd carries the same
// selectors as one described by its opcode alone.
constexpr std::array<int32_t, 5> kNoSelectors = {-1, -1, -1, -1, -1};

// The float array has five entries whatever is passed, since missing initialisers become zero: {1,
// 2} goes out as 1, 2, 0, 0, 0. "b" is left to the builder's default, so tests that use this
// helper compare bytes or single fields, not whole documents.
Json Cmd(int32_t opcode, Floats a = {}, const std::string& text = "") {
  Json fa = Json::array(), fv = Json::array();
  for (float f : a) fa.push_back(JsonFloat(f));
  for (int32_t i : kNoSelectors) fv.push_back(i);
  return {{"opcode", opcode}, {"a", fa}, {"v", fv}, {"text", text}};
}

// Pages are named by index: page0, page1 and so on. Variables and pages start as empty arrays, so
// a test can push more entries onto the document before building it.
Json ProgramDoc(const std::vector<std::vector<Json>>& pages) {
  Json doc = {{"format", "QZS"}, {"version", kProgramFormatVersion}, {"variables", Json::array()}};
  Json jp = Json::array();
  for (size_t p = 0; p < pages.size(); ++p) jp.push_back({{"name", "page" + std::to_string(p)}, {"commands", pages[p]}});
  doc["pages"] = jp;
  return doc;
}

// A failed build is recorded with EXPECT because the ASSERT macros return without a value and
// can't stand in a function that returns one. The caller then carries on with whatever bytes there
// are.
std::vector<uint8_t> ProgramBytes(const Json& doc) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(QzsBuild(doc, bytes, error)) << error;
  return bytes;
}

// Spells out the layout by hand, so the reader is checked without the builder. A command is a
// 4-byte opcode, 20 bytes of floats, a 4-byte length with its text, and two groups of five
// integers: 68 bytes plus the text, or 69 for "x".
void WriteCommand(ByteWriter& w, int32_t opcode, std::string_view text) {
  w.i32(opcode);
  for (int i = 0; i < 5; ++i) w.f32(static_cast<float>(i));
  w.counted(text);
  for (int i = 0; i < 5; ++i) w.i32(0);
  for (int i = 0; i < 5; ++i) w.i32(-1);
}

// Past the image's limits and its 255-byte texts, the record keeps what the file holds, and
// writes the very bytes it was read from.
TEST(QzsReader, TheRecordKeepsEverythingPastTheImagesLimits) {
  Json doc = ProgramDoc({});
  for (int i = 0; i < 150; ++i) doc["variables"].push_back({{"name", "v" + std::to_string(i)}, {"type", 0}, {"value", i}});
  // This entry and the next follow 150 numbers, so they sit at 150 and 151 and bring the count to
  // 152. Type 7 is neither the number nor the text type, and must still survive.
  doc["variables"].push_back({{"name", "long"}, {"type", 1}, {"text", std::string(300, 't')}});
  doc["variables"].push_back({{"name", "other"}, {"type", 7}});
  std::vector<Json> big;
  // Opcode and first float both repeat the index, so a lost or shifted command shows up as a wrong
  // opcode: entry 1199 must read 1199.
  for (int i = 0; i < 1200; ++i) big.push_back(Cmd(i, {static_cast<float>(i)}));
  doc["pages"].push_back({{"name", std::string(300, 'n')}, {"commands", big}});
  for (int p = 1; p < 105; ++p) doc["pages"].push_back({{"name", "p" + std::to_string(p)}, {"commands", {Cmd(p, {}, std::string(400, 'x'))}}});
  const std::vector<uint8_t> bytes = ProgramBytes(doc);
  QzsFile file;
  ASSERT_EQ(QzsParse(bytes, file), QzsStatus::Ok);
  ASSERT_EQ(file.variables.size(), 152u);
  EXPECT_EQ(file.variables[149].value, 149.0f);
  EXPECT_EQ(file.variables[150].text.size(), 300u);
  EXPECT_EQ(file.variables[151].type, 7);
  ASSERT_EQ(file.pages.size(), 105u);
  EXPECT_EQ(file.pages[0].name.size(), 300u);
  ASSERT_EQ(file.pages[0].commands.size(), 1200u);
  EXPECT_EQ(file.pages[0].commands[1199].opcode, 1199);
  EXPECT_EQ(file.pages[104].commands[0].text.size(), 400u);
  EXPECT_EQ(file.trailingBytes, 0u);
  EXPECT_EQ(QzsWrite(file), bytes);
}

TEST(QzsReader, HugeCountsInATinyFileStopAtTheEnd) {
  ByteWriter w;
  w.text("QZS ");
  w.i32(1);
  // The count promises over two billion variables and the data holds one, so the reader has to
  // stop when the bytes run out, with the one whole variable kept.
  w.i32(std::numeric_limits<int32_t>::max());
  w.counted("a");
  w.i32(0);
  w.f32(1.0f);
  QzsFile file;
  std::string error;
  EXPECT_EQ(QzsParse(w.data, file, &error), QzsStatus::Truncated);
  EXPECT_FALSE(error.empty());
  ASSERT_EQ(file.variables.size(), 1u);
  EXPECT_TRUE(file.pages.empty());

  // The same for pages and commands, both counted at the maximum. The page stays in the record
  // although its command list is cut short.
  ByteWriter pages;
  pages.text("QZS ");
  pages.i32(1);
  pages.i32(0);
  pages.i32(std::numeric_limits<int32_t>::max());
  pages.counted("p");
  pages.i32(std::numeric_limits<int32_t>::max());
  WriteCommand(pages, 5, "x");
  pages.i32(std::numeric_limits<int32_t>::max());  // a text length past the end
  EXPECT_EQ(QzsParse(pages.data, file), QzsStatus::Truncated);
  ASSERT_EQ(file.pages.size(), 1u);
  // Four bytes follow the first command, fewer than the 68 that a command with empty text needs,
  // so no second one is kept.
  ASSERT_EQ(file.pages[0].commands.size(), 1u);
  EXPECT_EQ(file.pages[0].commands[0].opcode, 5);
}

// A short file keeps a variable once whole, a page once its name and command count are read, a
// command once whole: every prefix reads as a prefix of the whole record.
TEST(QzsReader, EveryTruncationKeepsAWholePrefix) {
  Json doc = ProgramDoc({{Cmd(6, {1, 2}, "first"), Cmd(22)}, {Cmd(3, {4, 0, 5}), Cmd(8, {}, "x")}});
  doc["variables"] = {{{"name", "n"}, {"type", 0}, {"value", 2}}, {{"name", "t"}, {"type", 1}, {"text", "abc"}}};
  const std::vector<uint8_t> full = ProgramBytes(doc);
  QzsFile whole;
  ASSERT_EQ(QzsParse(full, whole), QzsStatus::Ok);
  // Tag, version and count take 12 bytes and variable "n" another 13 (name 5, type 4, value 4), so
  // the first variable is missing at n = 24 and there at n = 25. Even n = 0 must give Truncated.
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    QzsFile file;
    EXPECT_EQ(QzsParse(std::span(full.data(), n), file), QzsStatus::Truncated);
    // The size checks are fatal because the loops index the whole record with positions taken from
    // the short one.
    ASSERT_LE(file.variables.size(), whole.variables.size());
    for (size_t v = 0; v < file.variables.size(); ++v) {
      EXPECT_EQ(file.variables[v].name, whole.variables[v].name);
      EXPECT_EQ(file.variables[v].text, whole.variables[v].text);
    }
    ASSERT_LE(file.pages.size(), whole.pages.size());
    for (size_t p = 0; p < file.pages.size(); ++p) {
      EXPECT_EQ(file.pages[p].name, whole.pages[p].name);
      ASSERT_LE(file.pages[p].commands.size(), whole.pages[p].commands.size());
      for (size_t c = 0; c < file.pages[p].commands.size(); ++c) {
        EXPECT_EQ(file.pages[p].commands[c].opcode, whole.pages[p].commands[c].opcode);
        EXPECT_EQ(file.pages[p].commands[c].text, whole.pages[p].commands[c].text);
      }
    }
  }
}

TEST(QzsReader, TrailingBytesAreCountedNotRead) {
  std::vector<uint8_t> bytes = ProgramBytes(ProgramDoc({{Cmd(22)}}));
  // Copied before the extra bytes go in, because the writer gives back the program alone, without
  // the five that follow it.
  const std::vector<uint8_t> program = bytes;
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  QzsFile file;
  ASSERT_EQ(QzsParse(bytes, file), QzsStatus::Ok);
  EXPECT_EQ(file.trailingBytes, 5u);
  EXPECT_EQ(QzsWrite(file), program);
  Json doc;
  std::string error;
  ASSERT_TRUE(QzsInspect(bytes, doc, error)) << error;
  EXPECT_EQ(doc["trailingBytes"], 5);
}

// What the player leaves out is still the file's: a description read from it builds the same
// bytes, the variables, pages and commands past the limits included.
TEST(QzsCodec, EntriesPastTheLimitsComeBackThroughJson) {
  Json doc = ProgramDoc({});
  for (int i = 0; i < 120; ++i) doc["variables"].push_back({{"name", "v" + std::to_string(i)}, {"type", 0}, {"value", i}});
  std::vector<Json> big;
  for (int i = 0; i < 1005; ++i) big.push_back(Cmd(i, {static_cast<float>(i)}));
  doc["pages"].push_back({{"name", "main"}, {"commands", big}});
  for (int p = 1; p < 103; ++p) doc["pages"].push_back({{"name", "p" + std::to_string(p)}, {"commands", {Cmd(p, {})}}});
  const std::vector<uint8_t> bytes = ProgramBytes(doc);
  Json read;
  std::string error;
  ASSERT_TRUE(QzsInspect(bytes, read, error)) << error;
  EXPECT_EQ(read["variables"].size(), 120u);
  EXPECT_EQ(read["pages"].size(), 103u);
  EXPECT_EQ(read["pages"][0]["commands"].size(), 1005u);
  std::vector<uint8_t> rebuilt;
  // Built from the document just read and not from doc, so equal bytes show that neither direction
  // dropped an entry.
  ASSERT_TRUE(QzsBuild(read, rebuilt, error)) << error;
  EXPECT_EQ(rebuilt, bytes);
}

TEST(QzsCodec, InspectOfBuildGivesTheDocumentBack) {
  // The result is compared for equality, so this holds just the keys the reader writes out. The
  // tag is a byte list because 0 and 255 are not plain text, and the non-finite floats are strings
  // because JSON has no numbers for them.
  const Json doc = Json::parse(R"({
    "format": "QZS", "tag": [81, 90, 0, 255], "version": 2003050,
    "variables": [{"name": "数", "type": 0, "value": 7.5}, {"name": "t", "type": 1, "text": "文字"},
                  {"name": "o", "type": 5}],
    "pages": [{"name": "メイン", "commands": [
                {"opcode": 6, "a": [1, 2.5, "nan", "inf", "-inf"], "text": "こんにちは",
                 "b": [1, 2, 3, 4, 5], "v": [-1, 0, 99, -7, 100]}]},
              {"name": "", "commands": []}]
  })");
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(QzsBuild(doc, bytes, error)) << error;
  Json back;
  ASSERT_TRUE(QzsInspect(bytes, back, error)) << error;
  EXPECT_EQ(back, doc) << back.dump(1);

  // A printable tag comes back as a string, where the one above came back as a list of bytes.
  Json named = doc;
  named["tag"] = "QZS1";
  ASSERT_TRUE(QzsBuild(named, bytes, error));
  ASSERT_TRUE(QzsInspect(bytes, back, error));
  EXPECT_EQ(back["tag"], "QZS1");
  // Through the format table, as qztool finds it.
  const FormatCodec* codec = FormatCodecFind("qzs");
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->inspect, &QzsInspect);
}

TEST(QzsCodec, DefaultsAndErrors) {
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(QzsBuild(Json::parse(R"({"pages": [{"commands": [{"opcode": 22}]}]})"), bytes, error));
  Json back;
  ASSERT_TRUE(QzsInspect(bytes, back, error));
  EXPECT_EQ(back["tag"], "QZS ");
  EXPECT_EQ(back["version"], kProgramFormatVersion);
  EXPECT_EQ(back["pages"][0]["commands"][0]["v"], Json::array({-1, -1, -1, -1, -1}));
  EXPECT_EQ(back["pages"][0]["commands"][0]["a"], Json::array({0.0, 0.0, 0.0, 0.0, 0.0}));
  // Numbers beyond the 32-bit range saturate; fractions truncate.
  ASSERT_TRUE(QzsBuild(Json::parse(R"({"pages": [{"commands": [{"opcode": 1e20, "v": [3000000000, -3000000000, 2.7, "x"]}]}]})"),
                       bytes, error));
  ASSERT_TRUE(QzsInspect(bytes, back, error));
  EXPECT_EQ(back["pages"][0]["commands"][0]["opcode"], 2147483647);
  // 3000000000 and -3000000000 stop at the two ends of the range and 2.7 becomes 2. The string "x"
  // and the missing fifth entry both fall back to the default of -1.
  EXPECT_EQ(back["pages"][0]["commands"][0]["v"], Json::array({2147483647, -2147483648LL, 2, -1, -1}));
  // Shapes that can't be defaulted are refused: pages that are not a list, then a root that is not
  // an object.
  EXPECT_FALSE(QzsBuild(Json::parse(R"({"pages": 3})"), bytes, error));
  EXPECT_FALSE(QzsBuild(Json::parse(R"([1])"), bytes, error));
  EXPECT_FALSE(QzsInspect(std::span<const uint8_t>(bytes.data(), 10), back, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qz
