// JSON helpers shared by the state dump and qztool: floats that may be non-finite become the
// strings "inf", "-inf" and "nan"; CP932 texts become UTF-8.
#pragma once
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/math.h"
#include "common/text.h"

namespace qz {

using Json = nlohmann::json;

inline Json JsonFloat(float v) {
  if (v != v) return "nan";
  if (v == std::numeric_limits<float>::infinity()) return "inf";
  if (v == -std::numeric_limits<float>::infinity()) return "-inf";
  return static_cast<double>(v);
}
// While a JsonCheck lives on a thread, the member helpers below note the first member that is
// present but of the wrong type, instead of quietly taking the fallback: qztool turns it into one
// line for the author of the document. Missing and null members are never a complaint.
struct JsonCheck {
  JsonCheck() : outer_(Active()) { Active() = this; }
  ~JsonCheck() { Active() = outer_; }
  JsonCheck(const JsonCheck&) = delete;
  JsonCheck& operator=(const JsonCheck&) = delete;
  static JsonCheck*& Active() {
    static thread_local JsonCheck* active = nullptr;
    return active;
  }
  std::string problem;  // such as "tracks[0].kind: expected a number, found a string"

 private:
  JsonCheck* outer_;
};

namespace json_detail {
// The library knows a value's place in its document only when built with JSON_DIAGNOSTICS
// (qztool is); it hands it out as "(/tracks/0/kind) ", which reads better as "tracks[0].kind".
struct PathOf : nlohmann::detail::exception {
  static std::string Of(const Json& j) {
    const std::string raw = diagnostics(&j);
    std::string out;
    size_t i = raw.find('/');
    while (i != std::string::npos && i < raw.size()) {
      const size_t next = raw.find_first_of("/)", i + 1);
      const std::string token = raw.substr(i + 1, (next == std::string::npos ? raw.size() : next) - i - 1);
      const bool index = !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
      if (index) out += "[" + token + "]";
      else out += (out.empty() ? "" : ".") + token;
      i = next != std::string::npos && raw[next] == '/' ? next : std::string::npos;
    }
    return out;
  }
};
}  // namespace json_detail

// Notes `j` as not being `expected` ("a number", "an array") when a check is active. `name` is
// what to call it when the library does not know its place.
inline void JsonComplain(const Json& j, const char* expected, std::string_view name = {}) {
  JsonCheck* check = JsonCheck::Active();
  if (!check || !check->problem.empty() || j.is_null()) return;
  std::string path = json_detail::PathOf::Of(j);
  if (path.empty()) path = name.empty() ? std::string("a member") : std::string(name);
  check->problem = path + ": expected " + expected + ", found " + (j.is_number() ? "a number" : j.is_string() ? "a text" : j.is_array() ? "an array" : j.is_object() ? "an object" : "a " + std::string(j.type_name()));
}

inline float JsonToFloat(const Json& j, float fallback = 0.0f) {
  if (j.is_number()) return j.get<float>();
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
  }
  JsonComplain(j, "a number");
  return fallback;
}
// A JSON number as an int32: fractions truncate, values beyond the range saturate, NaN is 0;
// anything else is the fallback.
inline int32_t JsonToInt(const Json& j, int32_t fallback = 0) {
  if (j.is_number_unsigned()) return static_cast<int32_t>(std::min<uint64_t>(j.get<uint64_t>(), INT32_MAX));
  if (j.is_number_integer()) return static_cast<int32_t>(std::clamp<int64_t>(j.get<int64_t>(), INT32_MIN, INT32_MAX));
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (d != d) return 0;
    return static_cast<int32_t>(std::clamp(d, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
  }
  JsonComplain(j, "a whole number");
  return fallback;
}
// Members of an object, with a fallback when missing or of another type.
inline int32_t JsonInt(const Json& object, const char* key, int32_t fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  return JsonToInt(object[key], fallback);
}
inline float JsonFloatOf(const Json& object, const char* key, float fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  return JsonToFloat(object[key], fallback);
}
// The member as an array; an empty array when missing or not an array.
inline const Json& JsonArrayOf(const Json& object, const char* key) {
  static const Json kEmpty = Json::array();
  if (!object.is_object() || !object.contains(key)) return kEmpty;
  if (!object[key].is_array()) {
    JsonComplain(object[key], "an array", key);
    return kEmpty;
  }
  return object[key];
}
// Element i of an array as a float.
inline float JsonAt(const Json& array, size_t i, float fallback = 0.0f) {
  if (!array.is_array()) JsonComplain(array, "an array of numbers");
  return array.is_array() && array.size() > i ? JsonToFloat(array[i], fallback) : fallback;
}
inline Json JsonVec3(Vec3 v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y), JsonFloat(v.z)}); }
inline Vec3 JsonToVec3(const Json& j) {
  if (!j.is_array() || j.size() < 3) {
    JsonComplain(j, "an array of 3 numbers");
    return {};
  }
  return {JsonToFloat(j[0]), JsonToFloat(j[1]), JsonToFloat(j[2])};
}
inline Json JsonMat4(const Mat4& m) {
  Json a = Json::array();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a.push_back(JsonFloat(m.m[r][c]));
  return a;
}
// A CP932 text as UTF-8 for JSON.
inline Json JsonText(std::string_view cp932) { return Cp932ToUtf8(cp932); }
// A UTF-8 JSON text back to CP932 bytes.
inline std::string JsonToText(const Json& j) {
  if (j.is_string()) return Utf8ToCp932(j.get<std::string>());
  JsonComplain(j, "a text");
  return std::string();
}

}  // namespace qz
