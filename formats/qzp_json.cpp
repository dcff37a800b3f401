// qztool's view of the character package: JSON <-> QZP in every version.
//
// {"format": "QZP", "version": 2020000,
//  "positions": [[x, y, z]], "normals": [[x, y, z]], "colours": [[r, g, b, a]], "uvs": [[u, v]],
//  "skin": [[bone0, bone1, weight, autoBind]],
//  "faces": [{"corners": [[position, normal, colour, uv]], "material": 0}],
//  "textures": [{"used": 1, "file": "skin.png"}],
//  "materials": [{"name", "texture", "colour": [r, g, b, a], "displayMode", "mirrored", "specular",
//                 "specularColour": [r, g, b], "textureFlag", "blendMode", "doubleSided", "bumpFlag",
//                 "normalMap", "displacementFlag", "displacementTexture", "displacementStrength",
//                 "reflective", "alphaTest", "alphaReference", "depthWrite", "scroll", "scrollSpeed": [u, v],
//                 "own": {positions, normals, colours, uvs, skin, faces}}],
//  "lightFlag", "vertexColours", "tessellationLevel",
//  "motions": [{"name", "frames", "loop", "next", "tracks": [[{"frame", "texture"}] per material]}],
//  "bones": [{"name", "parent", "position", "rotation": [x, y, z, w], "scale",
//             "keys": [[{"frame", "offset", "rotation", "scale"}] per motion]}]}
// Members a version does not store are written as they stand and read back as their defaults.
// The oldest layout keeps only a key count per bone: its "bones" are [{"keyCount": n}].
#include "formats/codec.h"
#include "formats/qzp.h"

namespace qz {
namespace {

const Json& Member(const Json& doc, const char* key) {
  static const Json kNull;
  if (!doc.is_object() || !doc.contains(key)) return kNull;
  return doc[key];
}

Json V2(Vec2 v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y)}); }
Json V4(float x, float y, float z, float w) { return Json::array({JsonFloat(x), JsonFloat(y), JsonFloat(z), JsonFloat(w)}); }

Json FacesToJson(const std::vector<ModelFace>& faces) {
  Json out = Json::array();
  for (const ModelFace& f : faces) {
    Json corners = Json::array();
    for (int32_t c = 0; c < f.cornerCount && c < kMaxCorners; ++c) {
      const ModelCorner& k = f.corners[c];
      corners.push_back(Json::array({k.position, k.normal, k.colour, k.uv}));
    }
    out.push_back({{"corners", corners}, {"material", f.material}});
  }
  return out;
}

void FacesFromJson(const Json& j, std::vector<ModelFace>& faces) {
  faces.clear();
  if (!j.is_array()) return;
  for (const Json& jf : j) {
    ModelFace f;
    const Json& corners = Member(jf, "corners");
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
    faces.push_back(f);
  }
}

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

void ListsFromJson(const Json& j, ModelVertexList& m) {
  m = ModelVertexList{};
  for (const Json& v : Member(j, "positions").is_array() ? Member(j, "positions") : Json::array())
    m.positions.push_back(JsonToVec3(v));
  for (const Json& v : Member(j, "normals").is_array() ? Member(j, "normals") : Json::array())
    m.normals.push_back(JsonToVec3(v));
  for (const Json& v : Member(j, "colours").is_array() ? Member(j, "colours") : Json::array())
    m.colours.push_back({JsonAt(v, 0), JsonAt(v, 1), JsonAt(v, 2), JsonAt(v, 3)});
  for (const Json& v : Member(j, "uvs").is_array() ? Member(j, "uvs") : Json::array()) m.uvs.push_back({JsonAt(v, 0), JsonAt(v, 1)});
  const Json& skin = Member(j, "skin");
  m.skin.assign(m.positions.size(), SkinRecord{});
  if (skin.is_array())
    for (size_t i = 0; i < skin.size() && i < m.skin.size(); ++i)
      m.skin[i] = {static_cast<uint8_t>(JsonAt(skin[i], 0)), static_cast<uint8_t>(JsonAt(skin[i], 1)), JsonAt(skin[i], 2),
                   static_cast<uint8_t>(JsonAt(skin[i], 3))};
  FacesFromJson(Member(j, "faces"), m.faces);
}

Json MaterialToJson(const ModelMaterial& m, bool ownLists) {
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
  return j;
}

ModelMaterial MaterialFromJson(const Json& j) {
  ModelMaterial m;
  m.name.set(JsonToText(Member(j, "name")));
  m.texture = JsonInt(j, "texture", m.texture);
  if (Member(j, "colour").is_array()) {
    const Json& c = j["colour"];
    m.colour = {JsonAt(c, 0, 255), JsonAt(c, 1, 255), JsonAt(c, 2, 255), JsonAt(c, 3, 255)};
  }
  m.displayMode = JsonInt(j, "displayMode", m.displayMode);
  m.mirrored = JsonInt(j, "mirrored", m.mirrored);
  m.specular = JsonInt(j, "specular", m.specular);
  if (Member(j, "specularColour").is_array())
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
  if (Member(j, "scrollSpeed").is_array()) {
    m.scrollSpeedU = static_cast<int32_t>(JsonAt(j["scrollSpeed"], 0));
    m.scrollSpeedV = static_cast<int32_t>(JsonAt(j["scrollSpeed"], 1));
  }
  if (j.is_object() && j.contains("own")) ListsFromJson(j["own"], m.own);
  return m;
}

Json KeyToJson(const BoneKey& k) {
  return {{"frame", k.frame},
          {"offset", JsonVec3(k.offset)},
          {"rotation", V4(k.rotation.x, k.rotation.y, k.rotation.z, k.rotation.w)},
          {"scale", JsonVec3(k.scale)}};
}

BoneKey KeyFromJson(const Json& j) {
  BoneKey k;
  k.frame = JsonInt(j, "frame", 0);
  if (Member(j, "offset").is_array()) k.offset = JsonToVec3(j["offset"]);
  if (Member(j, "rotation").is_array()) {
    const Json& r = j["rotation"];
    k.rotation = {JsonAt(r, 0), JsonAt(r, 1), JsonAt(r, 2), JsonAt(r, 3, 1)};
  }
  if (Member(j, "scale").is_array()) k.scale = JsonToVec3(j["scale"]);
  return k;
}

}  // namespace

bool QzpInspect(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  auto model = std::make_unique<QzpFile>();
  QzpFileDefault(*model);
  const PackageStatus status = PackageParse(bytes, PackageLimits{INT32_MAX, INT32_MAX}, *model);
  if (status != PackageStatus::Read) {
    error = status == PackageStatus::Damaged ? "damaged package" : "unsupported version " + std::to_string(model->version);
    return false;
  }
  const QzpFile& m = *model;
  const bool ownLists = m.version >= 2009000;
  const bool fullBones = m.version >= 2005000;
  out = ListsToJson(m.mesh);
  out["format"] = "QZP";
  out["version"] = m.version;
  out["textures"] = Json::array();
  for (const ModelTexture& t : m.textures) {
    Json jt = {{"used", t.used}};
    if (t.used) jt["file"] = JsonText(t.file.view());
    out["textures"].push_back(jt);
  }
  out["materials"] = Json::array();
  for (const ModelMaterial& mat : m.materials) out["materials"].push_back(MaterialToJson(mat, ownLists));
  out["lightFlag"] = m.lightFlag;
  out["vertexColours"] = m.vertexColours;
  out["tessellationLevel"] = m.tessellationLevel;
  out["motions"] = Json::array();
  for (const ModelMotion& motion : m.motions) {
    Json tracks = Json::array();
    for (const MaterialTrack& track : motion.tracks) {
      Json keys = Json::array();
      for (int32_t k = 0; k < track.keyCount && k < kMaxMaterialKeys; ++k)
        keys.push_back({{"frame", track.keys[k].frame}, {"texture", track.keys[k].texture}});
      tracks.push_back(keys);
    }
    out["motions"].push_back({{"name", JsonText(motion.name.view())},
                              {"frames", motion.frameCount},
                              {"loop", motion.loop},
                              {"next", motion.next},
                              {"tracks", tracks}});
  }
  out["bones"] = Json::array();
  for (int32_t b = 0; b < m.boneCount && b < kMaxBones; ++b) {
    const ModelBone& bone = m.bones[b];
    if (!fullBones) {
      out["bones"].push_back({{"keyCount", bone.keys.empty() ? 0 : bone.keys[0].size()}});
      continue;
    }
    Json keys = Json::array();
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
  return true;
}

bool QzpBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  auto model = std::make_unique<QzpFile>();
  QzpFileDefault(*model);
  QzpFile& m = *model;
  m.version = JsonInt(doc, "version", kPackageNewest);
  ListsFromJson(doc, m.mesh);
  if (Member(doc, "textures").is_array()) {
    m.textures.clear();
    for (const Json& jt : doc["textures"]) {
      ModelTexture t;
      t.used = JsonInt(jt, "used", 0);
      t.file.set(JsonToText(Member(jt, "file")));
      m.textures.push_back(t);
    }
  }
  if (Member(doc, "materials").is_array()) {
    m.materials.clear();
    for (const Json& jm : doc["materials"]) m.materials.push_back(MaterialFromJson(jm));
  }
  m.lightFlag = JsonInt(doc, "lightFlag", m.lightFlag);
  m.vertexColours = JsonInt(doc, "vertexColours", m.vertexColours);
  m.tessellationLevel = static_cast<int16_t>(JsonInt(doc, "tessellationLevel", m.tessellationLevel));
  if (Member(doc, "motions").is_array()) {
    m.motions.clear();
    for (const Json& jm : doc["motions"]) {
      ModelMotion motion;
      motion.name.set(JsonToText(Member(jm, "name")));
      motion.frameCount = JsonInt(jm, "frames", motion.frameCount);
      motion.loop = static_cast<uint8_t>(JsonInt(jm, "loop", motion.loop));
      motion.next = static_cast<int16_t>(JsonInt(jm, "next", motion.next));
      motion.tracks.assign(m.materials.size(), MaterialTrack{});
      const Json& tracks = Member(jm, "tracks");
      if (tracks.is_array())
        for (size_t i = 0; i < tracks.size() && i < motion.tracks.size(); ++i) {
          MaterialTrack& track = motion.tracks[i];
          if (!tracks[i].is_array()) continue;
          for (const Json& jk : tracks[i]) {
            if (track.keyCount >= kMaxMaterialKeys) break;
            MaterialKey& key = track.keys[track.keyCount++];
            key.frame = JsonInt(jk, "frame", 0);
            key.texture = static_cast<int16_t>(JsonInt(jk, "texture", 0));
          }
        }
      m.motions.push_back(motion);
    }
  }
  for (ModelMotion& motion : m.motions) motion.tracks.resize(m.materials.size());
  if (Member(doc, "bones").is_array()) {
    const Json& bones = doc["bones"];
    if (bones.size() > static_cast<size_t>(kMaxBones)) {
      error = "more than 128 bones";
      return false;
    }
    m.boneCount = static_cast<int32_t>(bones.size());
    for (size_t b = 0; b < bones.size(); ++b) {
      ModelBone& bone = m.bones[b];
      const Json& jb = bones[b];
      bone.keys.assign(m.motions.size(), {});
      if (jb.is_object() && jb.contains("keyCount")) {
        if (!bone.keys.empty()) bone.keys[0].assign(static_cast<size_t>(std::max(JsonInt(jb, "keyCount", 0), 0)), BoneKey{});
        continue;
      }
      bone.name.set(JsonToText(Member(jb, "name")));
      bone.parent = JsonInt(jb, "parent", 0);
      if (Member(jb, "position").is_array()) bone.basePosition = JsonToVec3(jb["position"]);
      if (Member(jb, "rotation").is_array()) {
        const Json& r = jb["rotation"];
        bone.baseRotation = {JsonAt(r, 0), JsonAt(r, 1), JsonAt(r, 2), JsonAt(r, 3, 1)};
      }
      if (Member(jb, "scale").is_array()) bone.baseScale = JsonToVec3(jb["scale"]);
      const Json& keys = Member(jb, "keys");
      if (keys.is_array())
        for (size_t k = 0; k < keys.size() && k < bone.keys.size(); ++k)
          if (keys[k].is_array())
            for (const Json& jk : keys[k]) bone.keys[k].push_back(KeyFromJson(jk));
    }
  }
  return PackageWrite(m, out, error);
}

}  // namespace qz
