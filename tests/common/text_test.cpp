/*
 * Checks conversion between UTF-8 and code page 932, number parsing and path handling on fixed
 * inputs with known results. Number parsing is also compared with strtod on generated decimals.
 * The path lookup works on real files, in a folder it makes under the system's temporary directory
 * and removes at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <cstdlib>

#include "common/path.h"
#include "common/text.h"

namespace qz {
namespace {

TEST(Text, Cp932RoundTripsJapanese) {
  const std::string utf8 = "初期化に失敗しました。";
  const std::string sjis = Utf8ToCp932(utf8);
  EXPECT_NE(sjis, utf8);
  EXPECT_EQ(sjis.substr(0, 2), "\x8F\x89");  // 初
  EXPECT_EQ(Cp932ToUtf8(sjis), utf8);
}

TEST(Text, Cp932ExtensionsDecode) {
  // NEC row 13 (circled one) and an IBM extension kanji, which plain Shift-JIS rejects.
  EXPECT_EQ(Cp932ToUtf8("\x87\x40"), "①");
  EXPECT_EQ(Cp932ToUtf8("\xFA\x40"), "ⅰ");
}

TEST(Text, BadBytesBecomeReplacementAndDecodingGoesOn) {
  // The literal is split because b is a hex digit: written together, it would be taken into the
  // \x80 escape.
  EXPECT_EQ(Cp932ToUtf8("a\x80" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Cp932ToUtf8("ab\x82"), "ab\xEF\xBF\xBD");  // a cut double-byte character
}

TEST(Text, Text256CutsAt255Bytes) {
  Text256 t;
  t.set(std::string(300, 'x'));
  EXPECT_EQ(t.size(), 255u);
  t.set("short");
  EXPECT_EQ(t.view(), "short");
}

TEST(Path, ResolvesBackslashesAndCase) {
  const auto dir = std::filesystem::temp_directory_path() / "qz_path_test";
  std::filesystem::create_directories(dir / "Chara");
  // The stream is a temporary, so the file is written and closed when this statement ends, before
  // the lookup. The lookup asks with other letter case and a backslash, and must return the
  // spelling on disk.
  std::ofstream(dir / "Chara" / "Model.QZP") << "x";
  const std::string got = PathResolve(dir.string(), "chara\\MODEL.qzp");
  EXPECT_EQ(got, (dir / "Chara" / "Model.QZP").string());
  EXPECT_TRUE(FileCanOpen(got));
  EXPECT_FALSE(FileCanOpen(PathResolve(dir.string(), "missing.qzp")));
  EXPECT_FALSE(FileCanOpen(dir.string()));  // a folder is not a file
  std::filesystem::remove_all(dir);
}

TEST(Text, NumbersAreReadAsTheCConversionsReadThem) {
  struct Case { const char* text; double value; size_t used; };
  // The used count includes leading blanks and stops before an exponent without digits, so "1e"
  // uses 1. Unlike strtod, hex and inf are not read: "0x10" gives 0 and stops at the x.
  const Case cases[] = {
      {"1.5", 1.5, 3},       {"  -2.25xyz", -2.25, 7}, {"+3", 3, 2},       {".5", 0.5, 2},
      {"1.", 1, 2},          {"1e3", 1000, 3},         {"1e", 1, 1},       {"2E-2 ", 0.02, 4},
      {"abc", 0, 0},         {"", 0, 0},               {"-", 0, 0},        {".", 0, 0},
      {"\t\r\n7", 7, 4},      {"1.000 2.000", 1, 5},    {"0x10", 0, 1},     {"inf", 0, 0},
  };
  for (const Case& c : cases) {
    // Starts at a count no row expects, so a call that left it unset would fail even where 0 is
    // wanted.
    size_t used = 99;
    EXPECT_DOUBLE_EQ(TextToDouble(c.text, &used), c.value) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
  }
  EXPECT_EQ(TextToDouble("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextToDouble("-1e999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextToDouble("1e-999"), 0.0);
}

TEST(Text, DecimalsReadExactlyAsTheCLibraryReadsThem) {
  std::mt19937 rng(99);
  for (int i = 0; i < 20000; ++i) {
    // Up to 17 digits with the point anywhere, some with an exponent.
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::string text = rng() % 2 ? "-" : "";
    // Runs from 0 to digits. At 0 the text starts with the point; at digits the loop ends before
    // reaching it, giving a whole number.
    const int point = static_cast<int>(rng() % static_cast<unsigned>(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 8 == 0) text += "e" + std::to_string(static_cast<int>(rng() % 40) - 20);
    // Compared exactly, with no tolerance, so an error in the last bit fails.
    EXPECT_EQ(TextToDouble(text), std::strtod(text.c_str(), nullptr)) << text;
  }
}

TEST(Text, IntegersStopAtTheFirstNonDigitAndSaturate) {
  struct Case { const char* text; int32_t value; };
  const Case cases[] = {
      {"42", 42},   {"  -7 ", -7}, {"+5", 5},   {"12abc", 12}, {"3.9", 3},
      {"abc", 0},   {"", 0},       {"- 1", 0},  {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
  size_t used = 0;
  // One blank and two digits make 3; the second blank ends the number.
  TextToInt(" 12 3", &used);
  EXPECT_EQ(used, 3u);
}

TEST(Text, Cp932FileNameSkipsSecondBytes) {
  EXPECT_EQ(Cp932FileName("C:\\tex\\skin.bmp"), "skin.bmp");
  EXPECT_EQ(Cp932FileName("skin.bmp"), "skin.bmp");
  EXPECT_EQ(Cp932FileName("dir\\"), "");
  // 0x95 0x5C (a kanji) ends in a backslash byte that is not a separator.
  EXPECT_EQ(Cp932FileName("a\\\x95\\.bmp"), "\x95\\.bmp");
  EXPECT_EQ(Cp932FileName("\x95"), "\x95");  // a lead byte at the very end
}

TEST(Path, FolderAndNameAndExtension) {
  EXPECT_EQ(PathFolder("a/b/c.qzv"), "a/b");
  EXPECT_EQ(PathFolder("c.qzv"), ".");
  EXPECT_EQ(PathFileName("a\\b\\c.qzv"), "c.qzv");
  EXPECT_EQ(FileExtension("movie.QZV"), "QZV");
  // The dot belongs to the folder, so the name has no extension.
  EXPECT_EQ(FileExtension("dir.v/noext"), "");
}

}  // namespace
}  // namespace qz
