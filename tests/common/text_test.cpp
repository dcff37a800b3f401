#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
  std::ofstream(dir / "Chara" / "Model.QZP") << "x";
  const std::string got = PathResolve(dir.string(), "chara\\MODEL.qzp");
  EXPECT_EQ(got, (dir / "Chara" / "Model.QZP").string());
  EXPECT_TRUE(FileCanOpen(got));
  EXPECT_FALSE(FileCanOpen(PathResolve(dir.string(), "missing.qzp")));
  EXPECT_FALSE(FileCanOpen(dir.string()));  // a folder is not a file
  std::filesystem::remove_all(dir);
}

TEST(Path, FolderAndNameAndExtension) {
  EXPECT_EQ(PathFolder("a/b/c.qzv"), "a/b");
  EXPECT_EQ(PathFolder("c.qzv"), ".");
  EXPECT_EQ(PathFileName("a\\b\\c.qzv"), "c.qzv");
  EXPECT_EQ(FileExtension("movie.QZV"), "QZV");
  EXPECT_EQ(FileExtension("dir.v/noext"), "");
}

}  // namespace
}  // namespace qz
