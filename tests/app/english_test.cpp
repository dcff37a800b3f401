// The English that follows the system's own Japanese messages on standard error.
#include <gtest/gtest.h>

#include "common/english.h"

namespace qz {
namespace {

TEST(EnglishRendering, EachKnownLineIsRenderedAndTheRestLeftOut) {
  // A file name inside the sentence is carried over as written, folder and letter case included,
  // while a name on a line of its own is dropped and the English says "This file". A sentence
  // broken over several lines becomes one line, without the version or file name that follows it.
  // An empty result means there is nothing to add.
  struct Case { const char* japanese; const char* english; };
  const Case cases[] = {
      {"Movie.QZV\nこのファイルは、QZV形式ではありません。", "This file is not a QZV file."},
      {"fx/a.QZE は、QZE形式ではありません。", "fx/a.QZE is not a QZE file."},
      {"b.qzb は、QZB形式ではありません。", "b.qzb is not a QZB file."},
      {"QZV形式のバージョンが古いので\n読み込むことができません。\n\nMovie.QZV  Ver 2003.000",
       "The QZV version is too old, so it cannot be read."},
      {"QZA形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\na.QZA",
       "The QZA version is too new, so it cannot be read. Please update to the latest version."},
      {"QZP 2004 以上に対応しています。\n\nm.qzp", "QZP 2004 or later is supported."},
      {"ファイル名が指定されていません。", "No file name was given."},
      {"初期化に失敗しました。", "Start-up failed."},
      {"終了しても、よろしいですか？", "Do you want to exit?"},
      {"ビデオカードが、DirectX 9 に対応していない可能性があります。\nD3DAPPERR_NULLREFDEVICE",
       "The video card may not support DirectX 9."},
      {"Not enough memory.", ""},              // already English
      {"知らない文です。", ""},                  // a line the table does not know
      {" は、QZA形式ではありません。", ""},      // no name where the name goes
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EnglishRendering(c.japanese), c.english) << c.japanese;
}

// The language part must be exactly "ja", ended by an underscore, a dot or the end of the name.
// That is why "jam" does not count, and neither does an empty name.
TEST(EnglishRendering, OnlyAJapaneseLocaleKeepsTheJapaneseAlone) {
  struct Case { const char* locale; bool japanese; };
  const Case cases[] = {{"ja_JP.UTF-8", true}, {"ja", true}, {"ja_JP", true}, {"ja.UTF-8", true},
                        {"C", false}, {"C.UTF-8", false}, {"en_US.UTF-8", false}, {"jam", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(LocaleNameIsJapanese(c.locale), c.japanese) << c.locale;
}

}  // namespace
}  // namespace qz
