/*
 * Turns a QzpFile record into a JSON document and back. QzpToJson and QzpFromJson drive pairs of
 * helpers, one writing and one reading, for mesh lists, faces, materials and bone keys, so a
 * change to one of a pair needs the matching change in its partner. The mesh helpers serve twice:
 * for the package itself, at the root of the document, and for the lists a material owns. Reading
 * starts from defaults and must go from materials to motions to bones, because tracks are sized by
 * the materials and key lists by the motions. It ends with a trial QzpWrite to test the counts.
 */
#include "formats/qzp_json.h"

#include <cstring>


namespace qz {
namespace {

// Gives back a reference to one shared null when doc is not an object or lacks the key, so callers
// can test the type of the result without checking for presence first. A found member is a
// reference into doc and lives no longer than doc does.
const Json& Member(const Json& doc, const char* key) {
  static const Json kNull;
  if (!doc.is_object() || !doc.contains(key)) return kNull;
  return doc[key];
}

// Whether the member is an array; one that is present but is not is noted for the author.
bool HasArray(const Json& doc, const char* key) {
  // Callers index doc[key] directly after a true result; that is sound because Member has by then
  // shown that doc is an object holding the key.
  const Json& member = Member(doc, key);
  if (!member.is_array()) JsonComplain(member, "an array", key);
  return member.is_array();
}

// Floats compared as stored, so that -0 and NaN payloads count as differences.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

Json V2(Vec2 v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y)}); }
Json V4(float x, float y, float z, float w) { return Json::array({JsonFloat(x), JsonFloat(y), JsonFloat(z), JsonFloat(w)}); }

// Corners are written as bare index arrays in the order position, normal, colour, uv, which
// FacesFromJson reads by place. The loop stops at kMaxCorners even if cornerCount claims more,
// since corners has no entries beyond that; a negative count gives an empty array.
Json FacesToJson(const std::vector<ModelFace>& faces) {
  Json out = Json::array();
  for (const ModelFace& f : faces) {
    Json corners = Json::array();
    for (int32_t c = 0; c < f.cornerCount && c < kMaxCorners; ++c) {
      const ModelCorner& k = f.corners[c];
      corners.push_back(Json::array({k.position, k.normal, k.colour, k.uv}));
    }
    Json face = {{"corners", corners}, {"material", f.material}};
    // Left out when zero, which is the value FacesFromJson assumes for a missing member.
    if (f.lead != 0) face["lead"] = f.lead;
    out.push_back(face);
  }
  return out;
}

// Clears the list before looking at j, so anything but an array leaves no faces. Each entry of the
// array makes one face, even one without corners, so face positions are kept.
void FacesFromJson(const Json& j, std::vector<ModelFace>& faces) {
  faces.clear();
  if (!j.is_array()) return;
  for (const Json& jf : j) {
    ModelFace f;
    const Json& corners = Member(jf, "corners");
    // The count doubles as the next free slot in the loop below, so it has to start at zero.
    // Corners past kMaxCorners are dropped and the face is kept.
    f.cornerCount = 0;
    if (corners.is_array())
      for (const Json& c : corners) {
        if (f.cornerCount >= kMaxCorners) break;
        ModelCorner& k = f.corners[f.cornerCount++];
        k.position = static_cast<int32_t>(JsonAt(c, 0));
        k.normal = static_cast<int32_t>(JsonAt(c, 1));
        k.colour = static_cast<int32_t>(JsonAt(c, 2));
        k.uv = static_cast<int32_t>(JsonAt(c, 3));
      }
    f.material = JsonInt(jf, "material", 0);
    f.lead = JsonInt(jf, "lead", 0);
    faces.push_back(f);
  }
}

// Every list is written, empty ones included. The result is a plain object, which lets QzpToJson
// use it as the root of the document and add its other members to it.
Json ListsToJson(const ModelVertexList& m) {
  Json j;
  j["positions"] = Json::array();
  for (const Vec3& v : m.positions) j["positions"].push_back(JsonVec3(v));
  j["normals"] = Json::array();
  for (const Vec3& v : m.normals) j["normals"].push_back(JsonVec3(v));
  j["colours"] = Json::array();
  for (const Vec4& v : m.colours) j["colours"].push_back(V4(v.x, v.y, v.z, v.w));
  j["uvs"] = Json::array();
  for (const Vec2& v : m.uvs) j["uvs"].push_back(V2(v));
  j["skin"] = Json::array();
  for (const SkinRecord& s : m.skin)
    j["skin"].push_back(Json::array({s.bone0, s.bone1, JsonFloat(s.weight), s.autoBind}));
  j["faces"] = FacesToJson(m.faces);
  return j;
}

// Replaces the whole record first, so a list missing from j ends up empty and nothing of the
// earlier contents remains.
void ListsFromJson(const Json& j, ModelVertexList& m) {
  m = ModelVertexList{};
  for (const Json& v : JsonArrayOf(j, "positions"))
    m.positions.push_back(JsonToVec3(v));
  for (const Json& v : JsonArrayOf(j, "normals"))
    m.normals.push_back(JsonToVec3(v));
  for (const Json& v : JsonArrayOf(j, "colours"))
    m.colours.push_back({JsonAt(v, 0), JsonAt(v, 1), JsonAt(v, 2), JsonAt(v, 3)});
  for (const Json& v : JsonArrayOf(j, "uvs")) m.uvs.push_back({JsonAt(v, 0), JsonAt(v, 1)});
  const Json& skin = Member(j, "skin");
  // Skin records run parallel to positions, so the list takes its size from the positions read
  // above and must come after them. With 3 positions, 5 skin entries lose the last two, while a
  // single entry leaves records 1 and 2 at their defaults.
  m.skin.assign(m.positions.size(), SkinRecord{});
  if (skin.is_array())
    for (size_t i = 0; i < skin.size() && i < m.skin.size(); ++i)
      m.skin[i] = {static_cast<uint8_t>(JsonAt(skin[i], 0)), static_cast<uint8_t>(JsonAt(skin[i], 1)), JsonAt(skin[i], 2),
                   static_cast<uint8_t>(JsonAt(skin[i], 3))};
  FacesFromJson(Member(j, "faces"), m.faces);
}

// The place in this array is the only name these values have in the document.
// MaterialReservedFromJson reads the same 15 places, so an entry moved or inserted here must move
// there too.
Json MaterialReservedJson(const ModelMaterial& m) {
  return Json::array({m.reserved0, m.reserved1, m.reserved2, JsonFloat(m.reserved3), JsonFloat(m.reserved4), m.reserved5,
                      m.reserved6, m.reserved7, m.reserved8, JsonFloat(m.reserved9), m.reserved10,
                      JsonFloat(m.reserved11), m.reserved12, m.reserved13, JsonFloat(m.reserved14)});
}

void MaterialReservedFromJson(const Json& r, ModelMaterial& m) {
  // Integers past the end of the array fall back to what the material already holds. For an array
  // of two entries, i(0) and i(1) read the document, while i(2) finds 2 < 2 false and returns the
  // present reserved2.
  auto i = [&r](size_t k, int32_t fallback) { return k < r.size() ? JsonToInt(r[k], fallback) : fallback; };
  m.reserved0 = static_cast<uint8_t>(i(0, m.reserved0));
  m.reserved1 = i(1, m.reserved1);
  m.reserved2 = i(2, m.reserved2);
  m.reserved3 = JsonAt(r, 3, m.reserved3);
  m.reserved4 = JsonAt(r, 4, m.reserved4);
  m.reserved5 = i(5, m.reserved5);
  m.reserved6 = i(6, m.reserved6);
  m.reserved7 = static_cast<int16_t>(i(7, m.reserved7));
  m.reserved8 = static_cast<uint8_t>(i(8, m.reserved8));
  m.reserved9 = JsonAt(r, 9, m.reserved9);
  m.reserved10 = static_cast<uint8_t>(i(10, m.reserved10));
  m.reserved11 = JsonAt(r, 11, m.reserved11);
  m.reserved12 = static_cast<int16_t>(i(12, m.reserved12));
  m.reserved13 = static_cast<uint8_t>(i(13, m.reserved13));
  m.reserved14 = JsonAt(r, 14, m.reserved14);
}

// The version matters for two things here: the caller derives ownLists from it, and one version
// has its first reserved byte replaced before the comparison below.
Json MaterialToJson(const ModelMaterial& m, bool ownLists, int32_t version) {
  Json j = {{"name", JsonText(m.name.view())},
            {"texture", m.texture},
            {"colour", V4(m.colour.x, m.colour.y, m.colour.z, m.colour.w)},
            {"displayMode", m.displayMode},
            {"mirrored", m.mirrored},
            {"specular", m.specular},
            {"specularColour", Json::array({m.specularColour[0], m.specularColour[1], m.specularColour[2]})},
            {"textureFlag", m.textureFlag},
            {"blendMode", m.blendMode},
            {"doubleSided", m.doubleSided},
            {"bumpFlag", m.bumpFlag},
            {"normalMap", m.normalMap},
            {"displacementFlag", m.displacementFlag},
            {"displacementTexture", m.displacementTexture},
            {"displacementStrength", JsonFloat(m.displacementStrength)},
            {"reflective", m.reflective},
            {"alphaTest", m.alphaTest},
            {"alphaReference", m.alphaReference},
            {"depthWrite", m.depthWrite},
            {"scroll", m.scroll},
            {"scrollSpeed", Json::array({m.scrollSpeedU, m.scrollSpeedV})}};
  if (ownLists) j["own"] = ListsToJson(m.own);
  // Values no editor sets are kept only where they differ from a new material's, so that a
  // description builds back into the same bytes.
  static const Json kNewReserved = MaterialReservedJson(ModelMaterial{});
  Json reserved = MaterialReservedJson(m);
  // The reader of that one version puts 10 in the first byte whatever the file holds.
  if (version == 2006000) reserved[0] = ModelMaterial{}.reserved0;
  // One differing entry brings out the whole array, because the reader goes by position and could
  // not place a lone value. The comparison has to follow the replacement above, or that byte alone
  // could make the array appear.
  if (reserved != kNewReserved) j["reserved"] = std::move(reserved);
  return j;
}

// Starts from a new material and passes each member's present value as the fallback, so a
// description needs to name only what differs from the defaults.
ModelMaterial MaterialFromJson(const Json& j) {
  ModelMaterial m;
  m.name.set(JsonToText(Member(j, "name")));
  m.texture = JsonInt(j, "texture", m.texture);
  // The guard keeps the default colour when the member is absent or not an array. Once there is an
  // array, a component it lacks becomes 255 instead of the default, so [10, 20, 30] gets a fourth
  // component of 255.
  if (HasArray(j, "colour")) {
    const Json& c = j["colour"];
    m.colour = {JsonAt(c, 0, 255), JsonAt(c, 1, 255), JsonAt(c, 2, 255), JsonAt(c, 3, 255)};
  }
  m.displayMode = JsonInt(j, "displayMode", m.displayMode);
  m.mirrored = JsonInt(j, "mirrored", m.mirrored);
  m.specular = JsonInt(j, "specular", m.specular);
  if (HasArray(j, "specularColour"))
    for (int i = 0; i < 3; ++i) m.specularColour[i] = static_cast<int32_t>(JsonAt(j["specularColour"], static_cast<size_t>(i), 64));
  m.textureFlag = static_cast<uint8_t>(JsonInt(j, "textureFlag", m.textureFlag));
  m.blendMode = static_cast<int16_t>(JsonInt(j, "blendMode", m.blendMode));
  m.doubleSided = static_cast<uint8_t>(JsonInt(j, "doubleSided", m.doubleSided));
  m.bumpFlag = static_cast<uint8_t>(JsonInt(j, "bumpFlag", m.bumpFlag));
  m.normalMap = static_cast<int16_t>(JsonInt(j, "normalMap", m.normalMap));
  m.displacementFlag = static_cast<uint8_t>(JsonInt(j, "displacementFlag", m.displacementFlag));
  m.displacementTexture = static_cast<int16_t>(JsonInt(j, "displacementTexture", m.displacementTexture));
  m.displacementStrength = JsonFloatOf(j, "displacementStrength", m.displacementStrength);
  m.reflective = static_cast<uint8_t>(JsonInt(j, "reflective", m.reflective));
  m.alphaTest = static_cast<uint8_t>(JsonInt(j, "alphaTest", m.alphaTest));
  m.alphaReference = static_cast<int16_t>(JsonInt(j, "alphaReference", m.alphaReference));
  m.depthWrite = static_cast<uint8_t>(JsonInt(j, "depthWrite", m.depthWrite));
  m.scroll = static_cast<uint8_t>(JsonInt(j, "scroll", m.scroll));
  if (HasArray(j, "scrollSpeed")) {
    m.scrollSpeedU = static_cast<int32_t>(JsonAt(j["scrollSpeed"], 0));
    m.scrollSpeedV = static_cast<int32_t>(JsonAt(j["scrollSpeed"], 1));
  }
  // Presence decides here, not the version: the material does not know which version it is read
  // for. Without the member, the lists stay as a new material has them.
  if (j.is_object() && j.contains("own")) ListsFromJson(j["own"], m.own);
  if (HasArray(j, "reserved")) MaterialReservedFromJson(j["reserved"], m);
  return m;
}

Json KeyToJson(const BoneKey& k) {
  return {{"frame", k.frame},
          {"offset", JsonVec3(k.offset)},
          {"rotation", V4(k.rotation.x, k.rotation.y, k.rotation.z, k.rotation.w)},
          {"scale", JsonVec3(k.scale)}};
}

// Offset, rotation and scale keep the defaults of a new key unless the document gives an array for
// them.
BoneKey KeyFromJson(const Json& j) {
  BoneKey k;
  k.frame = JsonInt(j, "frame", 0);
  if (HasArray(j, "offset")) k.offset = JsonToVec3(j["offset"]);
  if (HasArray(j, "rotation")) {
    const Json& r = j["rotation"];
    // A missing fourth component becomes 1 and the others 0, so a short or empty array still ends
    // in a usable quaternion: [] gives 0, 0, 0, 1, which is no rotation.
    k.rotation = {JsonAt(r, 0), JsonAt(r, 1), JsonAt(r, 2), JsonAt(r, 3, 1)};
  }
  if (HasArray(j, "scale")) k.scale = JsonToVec3(j["scale"]);
  return k;
}

}  // namespace

Json QzpToJson(const QzpFile& m) {
  // Two version thresholds shape the output: from 2009000 on materials carry their own lists, and
  // from 2005000 on bones are written in full. Version 2006000, for example, has full bones but no
  // "own" members.
  const bool ownLists = m.version >= 2009000;
  const bool fullBones = m.version >= 2005000;
  Json out = ListsToJson(m.mesh);
  out["format"] = "QZP";
  out["version"] = m.version;
  out["textures"] = Json::array();
  // Unused slots still get an entry, without a file name, so that every texture keeps its index in
  // the array.
  for (const ModelTexture& t : m.textures) {
    Json jt = {{"used", t.used}};
    if (t.used) jt["file"] = JsonText(t.file.view());
    out["textures"].push_back(jt);
  }
  out["materials"] = Json::array();
  for (const ModelMaterial& mat : m.materials) out["materials"].push_back(MaterialToJson(mat, ownLists, m.version));
  // Serves as the yardstick for the reserved pairs. If either half differs, both are written,
  // since the reader takes them by position; the float half is compared bit by bit.
  const QzpFile fresh;
  if (m.texturesReserved0 != fresh.texturesReserved0 || !SameBits(m.texturesReserved1, fresh.texturesReserved1))
    out["texturesReserved"] = Json::array({m.texturesReserved0, JsonFloat(m.texturesReserved1)});
  if (m.switchesReserved0 != fresh.switchesReserved0 || !SameBits(m.switchesReserved1, fresh.switchesReserved1))
    out["switchesReserved"] = Json::array({m.switchesReserved0, JsonFloat(m.switchesReserved1)});
  out["lightFlag"] = m.lightFlag;
  out["vertexColours"] = m.vertexColours;
  out["tessellationLevel"] = m.tessellationLevel;
  out["motions"] = Json::array();
  for (const ModelMotion& motion : m.motions) {
    Json tracks = Json::array();
    for (const MaterialTrack& track : motion.tracks) {
      Json keys = Json::array();
      // Bounded by kMaxMaterialKeys as well as keyCount, so a count larger than the array cannot
      // lead the loop past its end.
      for (int32_t k = 0; k < track.keyCount && k < kMaxMaterialKeys; ++k)
      {
        const MaterialKey& key = track.keys[k];
        Json jk = {{"frame", key.frame}, {"texture", key.texture}};
        // The five values are left out only if all are zero, bit for bit. A stored -0.0f equals
        // 0.0f as a number but has its sign bit set, so it brings out the array and is not lost.
        if (key.reserved0 != 0 || key.reserved1 != 0 || !SameBits(key.reserved2[0], 0.0f) ||
            !SameBits(key.reserved2[1], 0.0f) || !SameBits(key.reserved2[2], 0.0f))
          jk["reserved"] = Json::array({key.reserved0, key.reserved1, JsonFloat(key.reserved2[0]),
                                        JsonFloat(key.reserved2[1]), JsonFloat(key.reserved2[2])});
        keys.push_back(jk);
      }
      tracks.push_back(keys);
    }
    Json jm = {{"name", JsonText(motion.name.view())},
               {"frames", motion.frameCount},
               {"loop", motion.loop},
               {"next", motion.next},
               {"tracks", tracks}};
    if (motion.reserved0 != 0) jm["reserved"] = motion.reserved0;
    out["motions"].push_back(jm);
  }
  out["bones"] = Json::array();
  for (int32_t b = 0; b < m.boneCount && b < kMaxBones; ++b) {
    const ModelBone& bone = m.bones[b];
    // Before 2005000 a bone is reduced to a number, the length of its first key list, or 0 if it
    // has no list. QzpFromJson makes that many default keys from it.
    if (!fullBones) {
      out["bones"].push_back({{"keyCount", bone.keys.empty() ? 0 : bone.keys[0].size()}});
      continue;
    }
    Json keys = Json::array();
    // The outer array has one entry per key list, empty ones included, because the reader matches
    // entries to motions by index.
    for (const std::vector<BoneKey>& list : bone.keys) {
      Json jl = Json::array();
      for (const BoneKey& k : list) jl.push_back(KeyToJson(k));
      keys.push_back(jl);
    }
    out["bones"].push_back({{"name", JsonText(bone.name.view())},
                            {"parent", bone.parent},
                            {"position", JsonVec3(bone.basePosition)},
                            {"rotation", V4(bone.baseRotation.x, bone.baseRotation.y, bone.baseRotation.z, bone.baseRotation.w)},
                            {"scale", JsonVec3(bone.baseScale)},
                            {"keys", keys}});
  }
  return out;
}

// Fills m step by step and checks the version and counts last, so after a false return m holds
// what was read so far, not its earlier contents. The error pointer may be null.
bool QzpFromJson(const Json& doc, QzpFile& m, std::string* error) {
  QzpFileDefault(m);
  m.version = JsonInt(doc, "version", kPackageNewest);
  ListsFromJson(doc, m.mesh);
  // An array replaces the default textures, even when it is empty; without one the defaults stay.
  // Materials and motions follow the same rule.
  if (HasArray(doc, "textures")) {
    m.textures.clear();
    for (const Json& jt : doc["textures"]) {
      ModelTexture t;
      t.used = JsonInt(jt, "used", 0);
      t.file.set(JsonToText(Member(jt, "file")));
      m.textures.push_back(t);
    }
  }
  if (HasArray(doc, "materials")) {
    m.materials.clear();
    for (const Json& jm : doc["materials"]) m.materials.push_back(MaterialFromJson(jm));
  }
  if (HasArray(doc, "texturesReserved")) {
    // An empty array has no element 0 to index, so a literal 0 stands in for it.
    m.texturesReserved0 = static_cast<int16_t>(JsonToInt(doc["texturesReserved"].empty() ? Json(0) : doc["texturesReserved"][0]));
    m.texturesReserved1 = JsonAt(doc["texturesReserved"], 1, m.texturesReserved1);
  }
  if (HasArray(doc, "switchesReserved")) {
    m.switchesReserved0 = doc["switchesReserved"].empty() ? 0 : JsonToInt(doc["switchesReserved"][0]);
    m.switchesReserved1 = JsonAt(doc["switchesReserved"], 1, m.switchesReserved1);
  }
  m.lightFlag = JsonInt(doc, "lightFlag", m.lightFlag);
  m.vertexColours = JsonInt(doc, "vertexColours", m.vertexColours);
  m.tessellationLevel = static_cast<int16_t>(JsonInt(doc, "tessellationLevel", m.tessellationLevel));
  if (HasArray(doc, "motions")) {
    m.motions.clear();
    for (const Json& jm : doc["motions"]) {
      ModelMotion motion;
      motion.name.set(JsonToText(Member(jm, "name")));
      motion.frameCount = JsonInt(jm, "frames", motion.frameCount);
      motion.loop = static_cast<uint8_t>(JsonInt(jm, "loop", motion.loop));
      motion.next = static_cast<int16_t>(JsonInt(jm, "next", motion.next));
      motion.reserved0 = JsonInt(jm, "reserved", 0);
      // One track per material, made before the document's tracks are looked at. With two
      // materials, a third track is ignored, and a single track leaves the second material with an
      // empty one. Materials must therefore be read already.
      motion.tracks.assign(m.materials.size(), MaterialTrack{});
      const Json& tracks = Member(jm, "tracks");
      if (tracks.is_array())
        for (size_t i = 0; i < tracks.size() && i < motion.tracks.size(); ++i) {
          MaterialTrack& track = motion.tracks[i];
          // Skipping the entry leaves its material with an empty track and keeps the later tracks
          // on their own materials.
          if (!tracks[i].is_array()) continue;
          for (const Json& jk : tracks[i]) {
            if (track.keyCount >= kMaxMaterialKeys) break;
            // The key count is also the index of the next free slot; the check above keeps it
            // within the array.
            MaterialKey& key = track.keys[track.keyCount++];
            key.frame = JsonInt(jk, "frame", 0);
            key.texture = static_cast<int16_t>(JsonInt(jk, "texture", 0));
            if (HasArray(jk, "reserved")) {
              const Json& r = jk["reserved"];
              key.reserved0 = static_cast<int16_t>(r.size() > 0 ? JsonToInt(r[0]) : 0);
              key.reserved1 = r.size() > 1 ? JsonToInt(r[1]) : 0;
              // The floats follow the two integers, so reserved2[0] comes from entry 2 and
              // reserved2[2] from entry 4.
              for (size_t f = 0; f < 3; ++f) key.reserved2[f] = JsonAt(r, 2 + f);
            }
          }
        }
      m.motions.push_back(motion);
    }
  }
  // Motions kept from the defaults have not been through the loop above, so their tracks are
  // fitted to the materials here. For motions read from the document this changes nothing.
  for (ModelMotion& motion : m.motions) motion.tracks.resize(m.materials.size());
  if (HasArray(doc, "bones")) {
    const Json& bones = doc["bones"];
    // Too many bones are refused, not cut off as surplus corners or keys are. The check must come
    // before the loop, which indexes m.bones with b.
    if (bones.size() > static_cast<size_t>(kMaxBones)) {
      if (error) *error = "more than 128 bones";
      return false;
    }
    m.boneCount = static_cast<int32_t>(bones.size());
    for (size_t b = 0; b < bones.size(); ++b) {
      ModelBone& bone = m.bones[b];
      const Json& jb = bones[b];
      // Gives every bone one key list per motion, whatever the document holds, so motions have to
      // be complete by now.
      bone.keys.assign(m.motions.size(), {});
      // The presence of "keyCount" selects the short form, whatever the version says; the bone's
      // other members are then not read.
      if (jb.is_object() && jb.contains("keyCount")) {
        // A negative count is raised to 0 before the cast, since -1 as a size_t would ask for an
        // enormous list. Without motions there is no first list to fill.
        if (!bone.keys.empty()) bone.keys[0].assign(static_cast<size_t>(std::max(JsonInt(jb, "keyCount", 0), 0)), BoneKey{});
        continue;
      }
      bone.name.set(JsonToText(Member(jb, "name")));
      bone.parent = JsonInt(jb, "parent", 0);
      if (HasArray(jb, "position")) bone.basePosition = JsonToVec3(jb["position"]);
      if (HasArray(jb, "rotation")) {
        const Json& r = jb["rotation"];
        bone.baseRotation = {JsonAt(r, 0), JsonAt(r, 1), JsonAt(r, 2), JsonAt(r, 3, 1)};
      }
      if (HasArray(jb, "scale")) bone.baseScale = JsonToVec3(jb["scale"]);
      const Json& keys = Member(jb, "keys");
      // Lists beyond the number of motions are ignored, and an entry that is not an array leaves
      // that motion's list empty.
      if (keys.is_array())
        for (size_t k = 0; k < keys.size() && k < bone.keys.size(); ++k)
          if (keys[k].is_array())
            for (const Json& jk : keys[k]) bone.keys[k].push_back(KeyFromJson(jk));
    }
  }
  // Tested before the trial write, so that an unknown version is reported as such and not as a
  // count that does not fit.
  if (!QzpVersionKnown(m.version)) {
    if (error) *error = "no layout for version " + std::to_string(m.version);
    return false;
  }
  // Builds the complete file only to see whether it can be built; an empty result means failure,
  // and the bytes are thrown away. This keeps the limits of each layout in the writer alone.
  if (QzpWrite(m).empty()) {
    if (error) *error = "a count does not fit the layout of version " + std::to_string(m.version);
    return false;
  }
  return true;
}

}  // namespace qz
