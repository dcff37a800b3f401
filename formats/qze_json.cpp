// qztool's view of the effect file: JSON <-> QZE in all three versions.
//
// {"format": "QZE", "version": 2009110, "frameCount": 60,
//  "images": [{"folder": "fx", "file": "spark.png"}], "models": [{"folder": "", "file": "m.qzp"}],
//  "parts": [{"name": "spark", "kind": 1, "origin": [0, 0, 0],
//             "keys": [{"frame": 0, "visible": 1, "blend": 1, "position": [0, 0, 0],
//                       "rotation": [0, 0, 0], "scale": [1, 1, 1], "colour": [255, 255, 255, 255],
//                       "image": 0, "interval": 3, "count": 2,
//                       "block": [[[vx, vy, vz, vw], ... 6 entries], ... 4 channels]}]}]}
// Members left out take their defaults: a key is visible, of scale 1 and white; "reserved",
// "spare", "model", "billboard", "block", "textA" and "textB" are written only when not zero or
// empty, "magicLast" (the fourth magic byte) only when it is not a space. "models" belongs to
// version 2009110; a 2009000 block keeps only entries 2 and 3 (x, y, z; all four for colour).
#include <algorithm>
#include <limits>

#include "formats/qze_json.h"

namespace qz {
namespace {

Json JsonVec4(const Vec4& v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y), JsonFloat(v.z), JsonFloat(v.w)}); }
Vec4 JsonToVec4(const Json& j, Vec4 fallback) {
  if (!j.is_array() || j.size() < 4) return fallback;
  return {JsonToFloat(j[0]), JsonToFloat(j[1]), JsonToFloat(j[2]), JsonToFloat(j[3])};
}
Vec3 JsonVec3Of(const Json& object, const char* key, Vec3 fallback) {
  if (!object.contains(key) || !object[key].is_array() || object[key].size() < 3) return fallback;
  return JsonToVec3(object[key]);
}
bool IsZero(const Vec3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }
bool IsZero(const Vec4& v) { return v.x == 0 && v.y == 0 && v.z == 0 && v.w == 0; }
bool BlockIsZero(const EffectKey& k) {
  for (const auto& channel : k.block)
    for (const Vec4& entry : channel)
      if (!IsZero(entry)) return false;
  return true;
}
std::string TextOf(const Json& object, const char* key) {
  return object.contains(key) ? JsonToText(object[key]) : std::string();
}
template <typename T>
T JsonSmall(const Json& object, const char* key, T fallback) {
  const int32_t v = JsonInt(object, key, fallback);
  return static_cast<T>(std::clamp<int32_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

Json KeyToJson(const EffectKey& k, int32_t version) {
  Json j = {{"frame", k.frame},
            {"visible", k.visible},
            {"blend", k.blendMode},
            {"position", JsonVec3(k.position)},
            {"rotation", JsonVec3(k.rotation)},
            {"scale", JsonVec3(k.scale)},
            {"colour", JsonVec4(k.colour)},
            {"image", k.image},
            {"interval", k.emissionInterval},
            {"count", k.emissionCount}};
  if (k.reserved != 0) j["reserved"] = k.reserved;
  if (!IsZero(k.spare)) j["spare"] = JsonVec3(k.spare);
  if (version == kQzeVersion2009110 || k.model != 0) j["model"] = k.model;
  if (version == kQzeVersion2009110 || k.billboard != 0) j["billboard"] = k.billboard;
  if (!BlockIsZero(k)) {
    Json block = Json::array();
    for (const auto& channel : k.block) {
      Json entries = Json::array();
      for (const Vec4& entry : channel) entries.push_back(JsonVec4(entry));
      block.push_back(entries);
    }
    j["block"] = block;
  }
  return j;
}

EffectKey KeyFromJson(const Json& j) {
  EffectKey k;
  if (!j.is_object()) return k;
  k.frame = JsonInt(j, "frame", k.frame);
  k.reserved = JsonInt(j, "reserved", k.reserved);
  k.visible = JsonSmall<uint8_t>(j, "visible", k.visible);
  k.blendMode = JsonInt(j, "blend", k.blendMode);
  k.position = JsonVec3Of(j, "position", k.position);
  k.spare = JsonVec3Of(j, "spare", k.spare);
  k.rotation = JsonVec3Of(j, "rotation", k.rotation);
  k.scale = JsonVec3Of(j, "scale", k.scale);
  if (j.contains("colour")) k.colour = JsonToVec4(j["colour"], k.colour);
  k.image = JsonInt(j, "image", k.image);
  k.model = JsonInt(j, "model", k.model);
  k.billboard = JsonSmall<uint8_t>(j, "billboard", k.billboard);
  k.emissionInterval = JsonSmall<int16_t>(j, "interval", k.emissionInterval);
  k.emissionCount = JsonSmall<int16_t>(j, "count", k.emissionCount);
  const Json& block = JsonArrayOf(j, "block");
  for (size_t c = 0; c < block.size() && c < static_cast<size_t>(kParticleChannels); ++c) {
    if (!block[c].is_array()) continue;
    for (size_t e = 0; e < block[c].size() && e < static_cast<size_t>(kParticleBlockEntries); ++e)
      k.block[c][e] = JsonToVec4(block[c][e], {});
  }
  return k;
}

Json ResourcesToJson(const std::vector<QzeResource>& list) {
  Json out = Json::array();
  for (const QzeResource& r : list) out.push_back({{"folder", JsonText(r.folder)}, {"file", JsonText(r.file)}});
  return out;
}

void ResourcesFromJson(const Json& doc, const char* key, std::vector<QzeResource>& out) {
  for (const Json& r : JsonArrayOf(doc, key)) {
    if (!r.is_object()) continue;
    out.push_back({TextOf(r, "folder"), TextOf(r, "file")});
  }
}

}  // namespace

Json QzeToJson(const QzeFile& file) {
  Json out = {{"format", "QZE"}, {"version", file.version}};
  if (file.magicLast != ' ') out["magicLast"] = file.magicLast;
  out["frameCount"] = file.frameCount;
  if (file.damaged) out["damaged"] = true;  // the file ends early; missing fields read as zero
  if (!QzeVersionRead(file.version)) return out;
  out["images"] = ResourcesToJson(file.images);
  if (file.version == kQzeVersion2009110) out["models"] = ResourcesToJson(file.models);
  Json parts = Json::array();
  for (const QzePart& p : file.parts) {
    Json part = {{"name", JsonText(p.name)}, {"kind", p.kind}};
    if (!p.textA.empty()) part["textA"] = JsonText(p.textA);
    if (!p.textB.empty()) part["textB"] = JsonText(p.textB);
    part["origin"] = JsonVec3(p.origin);
    Json keys = Json::array();
    for (const EffectKey& k : p.keys) keys.push_back(KeyToJson(k, file.version));
    part["keys"] = keys;
    parts.push_back(part);
  }
  out["parts"] = parts;
  return out;
}

bool QzeFromJson(const Json& doc, QzeFile& out, std::string* error) {
  out = QzeFile{};
  if (!doc.is_object()) {
    if (error) *error = "a QZE description is a JSON object";
    return false;
  }
  out.magicLast = JsonSmall<uint8_t>(doc, "magicLast", out.magicLast);
  // Any version is written, so files the player must refuse can be built too.
  out.version = JsonInt(doc, "version", out.version);
  out.frameCount = JsonInt(doc, "frameCount", out.frameCount);
  ResourcesFromJson(doc, "images", out.images);
  ResourcesFromJson(doc, "models", out.models);
  for (const Json& p : JsonArrayOf(doc, "parts")) {
    QzePart part;
    if (p.is_object()) {
      part.name = TextOf(p, "name");
      part.kind = JsonInt(p, "kind", part.kind);
      part.textA = TextOf(p, "textA");
      part.textB = TextOf(p, "textB");
      part.origin = JsonVec3Of(p, "origin", part.origin);
      for (const Json& k : JsonArrayOf(p, "keys")) part.keys.push_back(KeyFromJson(k));
    }
    out.parts.push_back(std::move(part));
  }
  return true;
}

}  // namespace qz
