/*
 * Turns Japanese message text into English by matching it line by line against a fixed table, and
 * tells from the environment whether the locale is Japanese. EnglishRendering splits the text at
 * newlines, looks up the lines that hold non-ASCII bytes and joins the hits with spaces. Pure
 * ASCII lines and lines the table lacks are dropped, so the result can be empty. The locale check
 * is separate: neither part calls the other.
 */
#include "common/english.h"

#include <cstdlib>
#include <vector>

namespace qz {
namespace {

// A pattern with "%s" needs one in its English too, since RenderLine replaces it there and
// std::string::replace throws when find gives npos. Only the first "%s" is filled.
struct Rendering {
  const char* japanese;  // one line; "%s" stands for any text (a file name)
  const char* english;
};

// Every line the player's message boxes and questions can hold.
constexpr Rendering kRenderings[] = {
    {"このファイルは、QZV形式ではありません。", "This file is not a QZV file."},
    {"%s は、QZA形式ではありません。", "%s is not a QZA file."},
    {"%s は、QZE形式ではありません。", "%s is not a QZE file."},
    {"%s は、QZB形式ではありません。", "%s is not a QZB file."},
    {"%s は、QZP形式ではありません。", "%s is not a QZP file."},
    {"QZV形式のバージョンが古いので", "The QZV version is too old,"},
    {"QZA形式のバージョンが古いので", "The QZA version is too old,"},
    {"QZE形式のバージョンが古いので", "The QZE version is too old,"},
    {"QZB形式のバージョンが古いので", "The QZB version is too old,"},
    {"QZV形式のバージョンが新しいので", "The QZV version is too new,"},
    {"QZA形式のバージョンが新しいので", "The QZA version is too new,"},
    {"QZE形式のバージョンが新しいので", "The QZE version is too new,"},
    {"QZB形式のバージョンが新しいので", "The QZB version is too new,"},
    {"QZP形式のバージョンが新しいので", "The QZP version is too new,"},
    {"読み込むことができません。", "so it cannot be read."},
    {"最新版へバージョンアップして下さい。", "Please update to the latest version."},
    {"QZP 2004 以上に対応しています。", "QZP 2004 or later is supported."},
    {"ファイル名が指定されていません。", "No file name was given."},
    {"%s を開くことができませんでした。", "%s could not be opened."},
    {"初期化に失敗しました。", "Start-up failed."},
    {"終了しても、よろしいですか？", "Do you want to exit?"},
    {"ビデオカードが、DirectX 9 に対応していない可能性があります。", "The video card may not support DirectX 9."},
    {"使用できる Direct3D デバイスが、見つかりませんでした。", "No usable Direct3D device was found."},
};

bool HasNonAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The English of one line, "" when the table has none.
std::string RenderLine(std::string_view line) {
  for (const Rendering& r : kRenderings) {
    const std::string_view pattern = r.japanese;
    const size_t hole = pattern.find("%s");
    if (hole == std::string_view::npos) {
      if (line == pattern) return r.english;
      continue;
    }
    const std::string_view before = pattern.substr(0, hole);
    const std::string_view after = pattern.substr(hole + 2);
    // The size test comes first so that the suffix offset cannot wrap below zero; its <= also
    // rejects an empty file name. For "a.qza は、QZA形式ではありません。" the prefix is empty and "a.qza" is
    // what remains.
    if (line.size() <= before.size() + after.size() || line.substr(0, before.size()) != before ||
        line.substr(line.size() - after.size()) != after)
      continue;
    const std::string_view filled = line.substr(before.size(), line.size() - before.size() - after.size());
    std::string english = r.english;
    english.replace(english.find("%s"), 2, filled);
    return english;
  }
  return {};
}

}  // namespace

std::string EnglishRendering(std::string_view japanese) {
  std::string out;
  size_t start = 0;
  // With <=, a start equal to the size still gives a valid empty substr; the next start is past
  // the size and ends the loop.
  while (start <= japanese.size()) {
    size_t end = japanese.find('\n', start);
    if (end == std::string_view::npos) end = japanese.size();
    const std::string_view line = japanese.substr(start, end - start);
    if (HasNonAscii(line)) {
      const std::string english = RenderLine(line);
      // Sentences split over lines rejoin here: "The QZV version is too old," and "so it cannot be
      // read." become one.
      if (!english.empty()) out += (out.empty() ? "" : " ") + english;
    }
    start = end + 1;
  }
  return out;
}

bool LocaleNameIsJapanese(std::string_view locale) {
  // "ja" and "ja_JP.UTF-8" pass, "jav" does not.
  return locale.size() >= 2 && locale.substr(0, 2) == "ja" && (locale.size() == 2 || locale[2] == '_' ||
                                                               locale[2] == '.' || locale[2] == '@');
}

bool LocaleIsJapanese() {
  // The first non-empty variable decides alone: LC_ALL=C gives false even with LANG=ja_JP.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return LocaleNameIsJapanese(value);
  }
  return false;
}

}  // namespace qz
