/*
 * Turns a QzaFile record into a JSON document and back, with one path for the short 2003000 layout
 * and another for the two later versions. QzaToJson gets the pivots as a table with one x and one
 * y per texture; QzaFromJson rebuilds that table from the document and spreads it into one run per
 * name byte. Key lists are matched to motions by index, so unused motions and parts keep their
 * place in the lists, and motions have to be read before parts.
 */
#include "formats/qza_json.h"

namespace qz {
namespace {

// A CP932 name from a member that may be missing.
std::string NameOf(const Json& doc) {
  // The key is tested before it is indexed, since a const Json cannot add a missing member. A
  // missing name becomes an empty string.
  if (!doc.is_object() || !doc.contains("name")) return {};
  return JsonToText(doc["name"]);
}

Json KeyToJson(const FlatKey& k) {
  return {{"frame", k.frame},       {"visible", k.visible}, {"x", JsonFloat(k.x)},   {"y", JsonFloat(k.y)},
          {"angle", JsonFloat(k.angle)}, {"sx", JsonFloat(k.sx)}, {"sy", JsonFloat(k.sy)}, {"texture", k.texture},
          {"rgba", Json::array({k.r, k.g, k.b, k.a})}};
}

// Starts from FlatKey's own defaults and passes each on as the fallback, so a key needs to give
// only the values that differ. Anything but an object gives a default key.
FlatKey KeyFromJson(const Json& j) {
  FlatKey k;
  if (!j.is_object()) return k;
  k.frame = JsonInt(j, "frame", k.frame);
  k.visible = JsonInt(j, "visible", k.visible);
  if (j.contains("x")) k.x = JsonToFloat(j["x"], k.x);
  if (j.contains("y")) k.y = JsonToFloat(j["y"], k.y);
  if (j.contains("angle")) k.angle = JsonToFloat(j["angle"], k.angle);
  if (j.contains("sx")) k.sx = JsonToFloat(j["sx"], k.sx);
  if (j.contains("sy")) k.sy = JsonToFloat(j["sy"], k.sy);
  k.texture = JsonInt(j, "texture", k.texture);
  // The colour is taken whole or not at all: [255, 0, 0] has three entries and leaves all four
  // channels at their defaults, while entries past the fourth are ignored.
  if (j.contains("rgba") && j["rgba"].is_array() && j["rgba"].size() >= 4) {
    k.r = JsonToInt(j["rgba"][0], k.r);
    k.g = JsonToInt(j["rgba"][1], k.g);
    k.b = JsonToInt(j["rgba"][2], k.b);
    k.a = JsonToInt(j["rgba"][3], k.a);
  }
  return k;
}

}  // namespace

Json QzaToJson(const QzaFile& file) {
  Json out = Json::object();
  // A file cut short shows what was read before the end.
  if (file.truncated) out["truncated"] = true;
  out["format"] = "QZA";
  out["version"] = file.version;
  Json textures = Json::array();
  // This version shows one frame count and one key list, with just frame and texture per key, and
  // returns before the pivot table is built.
  if (file.version == kQzaVersion2003000) {
    for (const QzaTexture& t : file.textures) textures.push_back({{"name", JsonText(t.name)}});
    out["textures"] = textures;
    out["frames"] = file.frameCount;
    Json keys = Json::array();
    for (const FlatKey& k : file.keys) keys.push_back({{"frame", k.frame}, {"texture", k.texture}});
    out["keys"] = keys;
    return out;
  }
  std::array<int32_t, 2 * kFlatMaxTextures> table{};
  // x pivots fill the first kFlatMaxTextures entries and y pivots the second half, so texture i
  // has its pair at i and kFlatMaxTextures + i.
  QzaPivotTable(file, table);
  for (size_t i = 0; i < file.textures.size(); ++i)
    textures.push_back({{"name", JsonText(file.textures[i].name)},
                        {"pivotX", table[i]},
                        {"pivotY", table[kFlatMaxTextures + i]}});
  out["textures"] = textures;
  Json motions = Json::array();
  for (const QzaMotion& m : file.motions) {
    // An unused motion still gets an entry with its raw used value; dropping it would pair later
    // motions with the wrong key lists.
    if (m.used == 1)
      motions.push_back({{"name", JsonText(m.name)}, {"frames", m.frameCount}});
    else
      motions.push_back({{"used", m.used}});
  }
  out["motions"] = motions;
  Json parts = Json::array();
  for (const QzaPart& p : file.parts) {
    if (p.used != 1) {
      // Leaving the entry out would move later parts down by one and lower the partCount that
      // QzaFromJson derives from the list.
      parts.push_back({{"used", p.used}});
      continue;
    }
    Json part = Json::object();
    if (file.version == kQzaVersion2004050) part["name"] = JsonText(p.name);
    part["parent"] = p.parent;
    Json perMotion = Json::array();
    for (const std::vector<FlatKey>& keys : p.keys) {
      Json list = Json::array();
      for (const FlatKey& k : keys) list.push_back(KeyToJson(k));
      perMotion.push_back(list);
    }
    part["keys"] = perMotion;
    parts.push_back(part);
  }
  out["parts"] = parts;
  return out;
}

bool QzaFromJson(const Json& doc, QzaFile& file, std::string* error) {
  file = QzaFile{};
  if (!doc.is_object()) {
    if (error) *error = "a QZA description is a JSON object";
    return false;
  }
  file.version = JsonInt(doc, "version", kQzaVersion2004050);
  if (file.version != kQzaVersion2003000 && file.version != kQzaVersion2004000 &&
      file.version != kQzaVersion2004050) {
    if (error) *error = "version must be 2003000, 2004000 or 2004050";
    return false;
  }
  const Json empty = Json::array();
  // Both choices are const Json lvalues, so this binds a reference without copying; empty has to
  // live as long as textures.
  const Json& textures = doc.contains("textures") && doc["textures"].is_array() ? doc["textures"] : empty;
  if (file.version == kQzaVersion2003000) {
    for (const Json& t : textures) file.textures.push_back({NameOf(t), {}, {}});
    file.frameCount = JsonInt(doc, "frames", 60);
    if (doc.contains("keys") && doc["keys"].is_array())
      for (const Json& k : doc["keys"]) {
        FlatKey key;
        key.frame = JsonInt(k, "frame", 0);
        key.texture = JsonInt(k, "texture", 0);
        file.keys.push_back(key);
      }
    return true;
  }
  // The pivot table the entries write their runs from.
  std::array<int32_t, 2 * kFlatMaxTextures> table{};
  for (size_t i = 0; i < textures.size() && i < static_cast<size_t>(kFlatMaxTextures); ++i) {
    table[i] = JsonInt(textures[i], "pivotX", 0);
    table[kFlatMaxTextures + i] = JsonInt(textures[i], "pivotY", 0);
  }
  for (size_t i = 0; i < textures.size(); ++i) {
    QzaTexture t;
    t.name = NameOf(textures[i]);
    // Each name byte, not each character, takes the next table entry. With pivotX 16 for texture 0
    // and 20 for texture 1, a two-byte name on texture 0 gets the run 16, 20. An x run that passes
    // kFlatMaxTextures goes on into the y half; past the table's end the value is 0.
    for (size_t k = 0; k < t.name.size(); ++k) {
      t.pivotX.push_back(i + k < table.size() ? table[i + k] : 0);
      t.pivotY.push_back(kFlatMaxTextures + i + k < table.size() ? table[kFlatMaxTextures + i + k] : 0);
    }
    file.textures.push_back(std::move(t));
  }
  if (doc.contains("motions") && doc["motions"].is_array()) {
    for (const Json& m : doc["motions"]) {
      QzaMotion motion;
      motion.used = JsonInt(m, "used", 1);
      motion.name = NameOf(m);
      motion.frameCount = JsonInt(m, "frames", 0);
      file.motions.push_back(std::move(motion));
    }
  }
  if (doc.contains("parts") && doc["parts"].is_array()) {
    for (const Json& p : doc["parts"]) {
      QzaPart part;
      part.used = JsonInt(p, "used", 1);
      part.name = NameOf(p);
      part.parent = JsonInt(p, "parent", 0);
      // One list per motion, whatever the document gives: missing lists stay empty and surplus
      // ones are dropped.
      part.keys.resize(file.motions.size());
      if (p.contains("keys") && p["keys"].is_array())
        for (size_t m = 0; m < p["keys"].size() && m < part.keys.size(); ++m)
          if (p["keys"][m].is_array())
            for (const Json& k : p["keys"][m]) part.keys[m].push_back(KeyFromJson(k));
      file.parts.push_back(std::move(part));
    }
  }
  // The root is counted but has no entry, so three listed parts give 4 and an empty list gives 1.
  file.partCount = static_cast<int32_t>(file.parts.size()) + 1;
  return true;
}

}  // namespace qz
