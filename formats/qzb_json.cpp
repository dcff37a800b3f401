/*
 * Converts a QzbFile record to a JSON document and back. Vertices, colours, uvs, skin rows and
 * face corners become short arrays read by position, while larger records become objects read by
 * key. QzbFromJson fills gaps with defaults and depends on its order: positions set the number of
 * skin rows, and motions the number of key lists in each bone. The option and reserved fields are
 * not part of the JSON, so they return to their defaults after a trip through it.
 */
#include "formats/qzb_json.h"

namespace qz {
namespace {

Json F(float v) { return JsonFloat(v); }

}  // namespace

Json QzbToJson(const QzbFile& m) {
  Json out = Json::object();
  out["format"] = "QZB";
  out["version"] = m.version;
  out["positions"] = Json::array();
  for (const Vec2& p : m.positions) out["positions"].push_back({F(p.x), F(p.y)});
  out["colours"] = Json::array();
  for (const Vec4& c : m.colours) out["colours"].push_back({F(c.x), F(c.y), F(c.z), F(c.w)});
  out["uvs"] = Json::array();
  for (const Vec2& p : m.uvs) out["uvs"].push_back({F(p.x), F(p.y)});
  out["skin"] = Json::array();
  // The row order is what QzbFromJson reads back by index: bone0, bone1, then the weight of bone0.
  for (const BmSkin& s : m.skin) out["skin"].push_back({s.bone0, s.bone1, F(s.weight)});
  out["faces"] = Json::array();
  for (const BmFace& f : m.faces) {
    Json corners = Json::array();
    // cornerCount must be at most 4, the size of the three arrays; ReadBody and QzbFromJson both
    // keep to that.
    for (int32_t k = 0; k < f.cornerCount; ++k) corners.push_back({f.position[k], f.colour[k], f.uv[k]});
    out["faces"].push_back({{"enabled", f.enabled}, {"corners", corners}, {"group", f.group}});
  }
  out["textures"] = Json::array();
  for (const BmTexture& t : m.textures) {
    Json jt = {{"used", t.used}};
    // A file name appears only for a used texture, the same condition under which QzbWrite stores
    // one.
    if (t.used == 1) jt["file"] = JsonText(t.file.view());
    out["textures"].push_back(jt);
  }
  out["groups"] = Json::array();
  for (const BmGroup& g : m.groups)
    out["groups"].push_back({{"name", JsonText(g.name.view())},
                             {"texture", g.texture},
                             {"colour", {F(g.colour.x), F(g.colour.y), F(g.colour.z), F(g.colour.w)}},
                             {"drawMode", g.drawMode}});
  out["vertexColours"] = m.vertexColours;
  out["motions"] = Json::array();
  for (const BmMotion& motion : m.motions) {
    Json jm = {{"used", motion.used}};
    if (motion.used == 1) {
      jm["name"] = JsonText(motion.name.view());
      jm["frames"] = motion.frameCount;
    }
    // Unused motions are listed too, so that an index in a bone's keys still points at the right
    // motion.
    out["motions"].push_back(jm);
  }
  out["bones"] = Json::array();
  for (const BmBone& b : m.bones) {
    Json keys = Json::array();
    // The outer list follows the motions and the inner one holds that motion's keys; an empty
    // inner list still takes its place.
    for (const std::vector<BmKey>& list : b.keys) {
      Json jl = Json::array();
      for (const BmKey& k : list)
        jl.push_back({{"frame", k.frame}, {"x", F(k.x)}, {"y", F(k.y)}, {"angle", F(k.angle)}, {"sx", F(k.scaleX)}, {"sy", F(k.scaleY)}});
      keys.push_back(jl);
    }
    out["bones"].push_back({{"name", JsonText(b.name.view())},
                            {"parent", b.parent},
                            {"position", {F(b.x), F(b.y)}},
                            {"angle", F(b.angle)},
                            {"scale", {F(b.scaleX), F(b.scaleY)}},
                            {"keys", keys}});
  }
  return out;
}

// Replaces m completely, then checks list lengths at the end, so m is already filled when the
// result is false.
bool QzbFromJson(const Json& doc, QzbFile& m, std::string* error) {
  m = QzbFile{};
  m.version = JsonInt(doc, "version", 2004020);
  for (const Json& p : JsonArrayOf(doc, "positions")) m.positions.push_back({JsonAt(p, 0), JsonAt(p, 1)});
  for (const Json& c : JsonArrayOf(doc, "colours")) m.colours.push_back({JsonAt(c, 0), JsonAt(c, 1), JsonAt(c, 2), JsonAt(c, 3)});
  for (const Json& p : JsonArrayOf(doc, "uvs")) m.uvs.push_back({JsonAt(p, 0), JsonAt(p, 1)});
  // One skin row per position, because the file stores a single count for both. With four
  // positions and two rows, the last two keep BmSkin's defaults; rows past the fourth would be
  // ignored.
  m.skin.assign(m.positions.size(), BmSkin{});
  const Json& skin = JsonArrayOf(doc, "skin");
  for (size_t i = 0; i < skin.size() && i < m.skin.size(); ++i)
    m.skin[i] = {static_cast<uint16_t>(JsonAt(skin[i], 0)), static_cast<uint16_t>(JsonAt(skin[i], 1)), JsonAt(skin[i], 2), 0};
  for (const Json& jf : JsonArrayOf(doc, "faces")) {
    BmFace f;
    f.enabled = JsonInt(jf, "enabled", 1);
    // BmFace starts with three corners, so the count is cleared first; it then serves as the index
    // of the next free slot. A face listing five corners keeps the first four.
    f.cornerCount = 0;
    for (const Json& c : JsonArrayOf(jf, "corners")) {
      if (f.cornerCount >= 4) break;
      f.position[f.cornerCount] = static_cast<uint16_t>(JsonAt(c, 0));
      f.colour[f.cornerCount] = static_cast<uint16_t>(JsonAt(c, 1));
      f.uv[f.cornerCount] = static_cast<uint16_t>(JsonAt(c, 2));
      ++f.cornerCount;
    }
    f.group = JsonInt(jf, "group", 0);
    m.faces.push_back(f);
  }
  for (const Json& jt : JsonArrayOf(doc, "textures")) {
    BmTexture t;
    // Textures count as unused unless the entry says otherwise, unlike motions below. With "file"
    // but no "used", the name is set here, yet QzbWrite does not store it.
    t.used = JsonInt(jt, "used", 0);
    if (jt.is_object() && jt.contains("file")) t.file.set(JsonToText(jt["file"]));
    m.textures.push_back(t);
  }
  for (const Json& jg : JsonArrayOf(doc, "groups")) {
    BmGroup g;
    if (jg.is_object() && jg.contains("name")) g.name.set(JsonToText(jg["name"]));
    g.texture = JsonInt(jg, "texture", 0);
    const Json& c = JsonArrayOf(jg, "colour");
    // A missing colour gives 255 in all four components.
    g.colour = {JsonAt(c, 0, 255), JsonAt(c, 1, 255), JsonAt(c, 2, 255), JsonAt(c, 3, 255)};
    // The fallback is 4 rather than BmGroup's own 0, which would hide a group that gives no
    // drawMode.
    g.drawMode = JsonInt(jg, "drawMode", 4);
    m.groups.push_back(g);
  }
  m.vertexColours = JsonInt(doc, "vertexColours", 0);
  for (const Json& jm : JsonArrayOf(doc, "motions")) {
    BmMotion motion;
    motion.used = JsonInt(jm, "used", 1);
    if (jm.is_object() && jm.contains("name")) motion.name.set(JsonToText(jm["name"]));
    motion.frameCount = JsonInt(jm, "frames", 60);
    m.motions.push_back(motion);
  }
  for (const Json& jb : JsonArrayOf(doc, "bones")) {
    BmBone b;
    if (jb.is_object() && jb.contains("name")) b.name.set(JsonToText(jb["name"]));
    b.parent = JsonInt(jb, "parent", 0);
    const Json& p = JsonArrayOf(jb, "position");
    b.x = JsonAt(p, 0);
    b.y = JsonAt(p, 1);
    b.angle = JsonFloatOf(jb, "angle", 0);
    const Json& s = JsonArrayOf(jb, "scale");
    // Scale falls back to 1, so a bone without one keeps its size instead of shrinking to nothing.
    b.scaleX = JsonAt(s, 0, 1);
    b.scaleY = JsonAt(s, 1, 1);
    // Needs m.motions to be complete. Every bone gets a list per motion, and lists in the document
    // beyond that number are dropped.
    b.keys.assign(m.motions.size(), {});
    const Json& keys = JsonArrayOf(jb, "keys");
    for (size_t i = 0; i < keys.size() && i < b.keys.size(); ++i)
      if (keys[i].is_array())
        for (const Json& jk : keys[i])
          b.keys[i].push_back({JsonInt(jk, "frame", 0), JsonFloatOf(jk, "x", 0), JsonFloatOf(jk, "y", 0), JsonFloatOf(jk, "angle", 0),
                               JsonFloatOf(jk, "sx", 1), JsonFloatOf(jk, "sy", 1)});
    m.bones.push_back(std::move(b));
  }
  // QzbWrite casts these sizes to 16 bits: 65535 still fits, but 65536 would be written as 0. The
  // skin needs no test, having the length of positions.
  if (m.positions.size() > 0xffff || m.colours.size() > 0xffff || m.uvs.size() > 0xffff || m.faces.size() > 0xffff) {
    if (error) *error = "more than 65535 entries in a list";
    return false;
  }
  return true;
}

}  // namespace qz
