// JSON helpers shared by the state dump and qztool: floats that may be non-finite become the
// strings "inf", "-inf" and "nan"; CP932 texts become UTF-8.
#pragma once
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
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
inline float JsonToFloat(const Json& j, float fallback = 0.0f) {
  if (j.is_number()) return j.get<float>();
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "nan") return std::numeric_limits<float>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<float>::infinity();
    if (s == "-inf") return -std::numeric_limits<float>::infinity();
  }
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
  if (!object.is_object() || !object.contains(key) || !object[key].is_array()) return kEmpty;
  return object[key];
}
// Element i of an array as a float.
inline float JsonAt(const Json& array, size_t i, float fallback = 0.0f) {
  return array.is_array() && array.size() > i ? JsonToFloat(array[i], fallback) : fallback;
}
inline Json JsonVec3(Vec3 v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y), JsonFloat(v.z)}); }
inline Vec3 JsonToVec3(const Json& j) {
  if (!j.is_array() || j.size() < 3) return {};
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
inline std::string JsonToText(const Json& j) { return j.is_string() ? Utf8ToCp932(j.get<std::string>()) : std::string(); }

}  // namespace qz
