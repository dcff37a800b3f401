// qztool's strict reading of a description: every member one the file keeps, every number and
// text written as given, every count agreeing with its list. A problem is named by its place:
// the member's path, and its line and column in the document's text.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json_util.h"

namespace qz {

struct JsonPlace {
  int line = 0;    // from 1; 0 when unknown
  int column = 0;  // from 1, in characters
};

// The place of the value at every path of a JSON text ("tracks[0].kind"; the root is ""). Text
// that is not JSON gives the places read before the fault.
std::map<std::string, JsonPlace> JsonPlaces(std::string_view text);

// Line and column of a byte offset of a text.
JsonPlace JsonPlaceOfOffset(std::string_view text, size_t offset);

struct JsonProblem {
  std::string path;  // "" for the whole document
  std::string text;  // such as "unknown member (did you mean \"length\"?)"
};

// The first thing `given` says that the file it built does not hold as said: `back` is what that
// file reads back as. Members that appear only where they differ from what the others imply
// (such as a track's "keyCount") are taken as given.
std::optional<JsonProblem> JsonStrictProblem(const Json& given, const Json& back);

}  // namespace qz
