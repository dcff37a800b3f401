#include "tools/json_strict.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace qz {

namespace {

// A small scanner of JSON text that notes where each value begins; it trusts nothing and stops
// at the first fault.
class PlaceScanner {
 public:
  PlaceScanner(std::string_view text, std::map<std::string, JsonPlace>& out) : text_(text), out_(out) {}

  bool Value(const std::string& path) {
    Space();
    if (AtEnd()) return false;
    out_.emplace(path, JsonPlace{line_, column_});  // a member is placed at its name, noted first
    const char c = text_[pos_];
    if (c == '{') return Object(path);
    if (c == '[') return Array(path);
    if (c == '"') {
      std::string ignored;
      return String(ignored);
    }
    const size_t start = pos_;
    while (!AtEnd() && std::string_view(",]} \t\r\n").find(text_[pos_]) == std::string_view::npos) Advance();
    return pos_ > start;
  }

 private:
  bool Object(const std::string& path) {
    Advance();  // {
    Space();
    if (Take('}')) return true;
    for (;;) {
      Space();
      const JsonPlace keyPlace{line_, column_};
      std::string key;
      if (!String(key)) return false;
      out_.emplace(path.empty() ? key : path + "." + key, keyPlace);
      Space();
      if (!Take(':')) return false;
      if (!Value(path.empty() ? key : path + "." + key)) return false;
      Space();
      if (Take(',')) continue;
      return Take('}');
    }
  }

  bool Array(const std::string& path) {
    Advance();  // [
    Space();
    if (Take(']')) return true;
    for (size_t i = 0;; ++i) {
      if (!Value(path + "[" + std::to_string(i) + "]")) return false;
      Space();
      if (Take(',')) continue;
      return Take(']');
    }
  }

  // A string's bytes with its escapes of one character undone (\u escapes are kept as written:
  // member names are plain).
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (!AtEnd()) {
      const char c = text_[pos_];
      Advance();
      if (c == '"') return true;
      if (c == '\\') {
        if (AtEnd()) return false;
        const char e = text_[pos_];
        Advance();
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'u' ? 'u' : e;
        continue;
      }
      out += c;
    }
    return false;
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  bool Take(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    Advance();
    return true;
  }
  void Space() {
    while (!AtEnd() && std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) Advance();
  }
  void Advance() {
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((c & 0xc0) != 0x80) {
      ++column_;  // a character, not each byte of one
    }
  }

  std::string_view text_;
  std::map<std::string, JsonPlace>& out_;
  size_t pos_ = 0;
  int line_ = 1, column_ = 1;
};

// Members written only where they differ from what the others imply or from a new file's value:
// when the file leaves them out, the document's value is the implied one.
bool ImpliedMember(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "trackCount", "keyCount",   "firstName", "firstExtraInt", "textA", "textB",       "magicLast",
      "reserved",   "spare",      "model",     "billboard",     "block", "lead",        "texturesReserved",
      "switchesReserved", "own",  "trailingBytes", "truncated", "damaged"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Counts that go with a list: `reserved` entries of the count are not listed (entry 0 of the
// sound and caption lists).
struct CountedList {
  const char* count;
  const char* list;
  int reserved;
};
constexpr CountedList kCountedLists[] = {
    {"trackCount", "tracks", 0}, {"keyCount", "keys", 0}, {"soundCount", "sounds", 1}, {"captionCount", "captions", 1}};

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

std::string Shown(const Json& j) {
  std::string s = j.dump();
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return s;
}

std::optional<JsonProblem> Compare(const Json& given, const Json& back, const std::string& path) {
  if (given.is_object() && back.is_object()) {
    for (const CountedList& c : kCountedLists) {
      if (!given.contains(c.count) || !given.contains(c.list) || !given[c.count].is_number_integer() ||
          !given[c.list].is_array())
        continue;
      const int64_t count = given[c.count].get<int64_t>();
      const auto listed = static_cast<int64_t>(given[c.list].size());
      const bool agrees = listed == 0 ? (count >= 0 && count <= c.reserved) : count == listed + c.reserved;
      if (!agrees)
        return JsonProblem{Join(path, c.count), std::to_string(count) + " disagrees with the " + std::to_string(listed) +
                                                    " entries of \"" + c.list + "\""};
    }
    for (const auto& [key, value] : given.items()) {
      if (back.contains(key)) {
        // The format's name is matched without regard to case.
        if (path.empty() && key == "format") continue;
        if (auto problem = Compare(value, back[key], Join(path, key))) return problem;
        continue;
      }
      if (ImpliedMember(key)) continue;
      std::string nearest;
      size_t best = 3;  // a slip of at most two letters
      for (const auto& [known, unused] : back.items()) {
        const size_t d = EditDistance(key, known);
        if (d < best && !given.contains(known)) best = d, nearest = known;
      }
      if (!nearest.empty()) return JsonProblem{Join(path, key), "unknown member (did you mean \"" + nearest + "\"?)"};
      return JsonProblem{Join(path, key), "unknown member: nothing of it is written to the file"};
    }
    return std::nullopt;
  }
  if (given.is_array() && back.is_array()) {
    if (given.size() != back.size())
      return JsonProblem{path, "lists " + std::to_string(given.size()) + " entries, the file holds " +
                                   std::to_string(back.size())};
    for (size_t i = 0; i < given.size(); ++i)
      if (auto problem = Compare(given[i], back[i], path + "[" + std::to_string(i) + "]")) return problem;
    return std::nullopt;
  }
  if (given.is_number() && back.is_number()) {
    if (back.is_number_float()) {
      // A float field holds the nearest single-precision value of whatever is given.
      const double g = given.get<double>();
      if (std::isfinite(g) && static_cast<float>(g) == static_cast<float>(back.get<double>())) return std::nullopt;
    } else if (given.is_number_integer() || given.is_number_unsigned()) {
      if (given == back) return std::nullopt;
    }
    return JsonProblem{path, Shown(given) + " is not exactly representable in its field (written as " + Shown(back) + ")"};
  }
  if (given.is_string() && back.is_string()) {
    if (given == back) return std::nullopt;
    return JsonProblem{path, "text that CP932 cannot hold (written as " + Shown(back) + ")"};
  }
  if (given == back) return std::nullopt;
  return JsonProblem{path, Shown(given) + " is written as " + Shown(back)};
}

}  // namespace

std::map<std::string, JsonPlace> JsonPlaces(std::string_view text) {
  std::map<std::string, JsonPlace> places;
  PlaceScanner(text, places).Value("");
  return places;
}

JsonPlace JsonPlaceOfOffset(std::string_view text, size_t offset) {
  JsonPlace place{1, 1};
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++place.line;
      place.column = 1;
    } else if ((c & 0xc0) != 0x80) {
      ++place.column;
    }
  }
  return place;
}

std::optional<JsonProblem> JsonStrictProblem(const Json& given, const Json& back) {
  // Where versions differ in layout, a description names its version rather than take the newest
  // (programs have one layout).
  const bool layouts = back.is_object() && back.value("format", "") != "QZS";
  if (given.is_object() && layouts && back.contains("version") && !given.contains("version"))
    return JsonProblem{"", "missing member \"version\" (the file would be written as version " + back["version"].dump() +
                               ")"};
  return Compare(given, back, "");
}

}  // namespace qz
