/*
 * Turns the mesh an outside-format reader produced into JSON. The public inspect functions pass
 * their reader, as a function pointer, to one shared routine, which parses into a fresh mesh,
 * converts it and adds the format's name. Corners and materials are printed as plain indices into
 * the lists beside them; nothing is resolved or range-checked here.
 */
#include "formats/mesh_json.h"

#include "formats/dxf.h"
#include "formats/lwo.h"
#include "formats/mqo.h"
#include "formats/mx.h"
#include "formats/rok.h"
#include "formats/x_mesh.h"

namespace qz {
namespace {

Json Vec2Json(Vec2 v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y)}); }
Json Vec3Json(Vec3 v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y), JsonFloat(v.z)}); }
Json Vec4Json(Vec4 v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y), JsonFloat(v.z), JsonFloat(v.w)}); }

// The list starts as an array rather than a default Json, so an empty vector still prints as an
// empty array.
template <typename T, typename ToJson>
Json ListJson(const std::vector<T>& items, ToJson toJson) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(toJson(item));
  return list;
}

}  // namespace

Json MeshToJson(const MeshFile& mesh) {
  Json doc;
  doc["positions"] = ListJson(mesh.positions, Vec3Json);
  doc["normals"] = ListJson(mesh.normals, Vec3Json);
  doc["colours"] = ListJson(mesh.colours, Vec4Json);
  doc["uvs"] = ListJson(mesh.uvs, Vec2Json);
  doc["faces"] = ListJson(mesh.faces, [](const MeshFace& face) {
    Json corners = Json::array();
    // cornerCount is a byte and can hold up to 255, while corners has kMeshMaxCorners entries; the
    // second bound keeps the read inside the array.
    for (int k = 0; k < face.cornerCount && k < kMeshMaxCorners; ++k) {
      const MeshCorner& c = face.corners[k];
      corners.push_back({{"position", c.position}, {"normal", c.normal}, {"colour", c.colour}, {"uv", c.uv}});
    }
    Json j = {{"cornerCount", face.cornerCount}, {"corners", std::move(corners)}, {"material", face.material}};
    // Texture number 0 is a real one, so only negative values, such as the default -1, leave the
    // key out.
    if (face.textureNumber >= 0) j["textureNumber"] = face.textureNumber;
    return j;
  });
  doc["materials"] = ListJson(mesh.materials, [](const MeshMaterial& m) {
    return Json{{"name", JsonText(m.name)},
                {"colour", Vec4Json(m.colour)},
                {"texture", m.texture},
                {"displayMode", m.displayMode},
                {"doubleSided", m.doubleSided},
                {"specular", m.specular},
                {"specularColour", {m.specularColour[0], m.specularColour[1], m.specularColour[2]}},
                {"reserved0", m.reserved0},
                {"reserved5", m.reserved5},
                {"mirrored", m.mirrored},
                {"textureFlag", m.textureFlag}};
  });
  doc["textures"] = ListJson(mesh.textures, [](const std::string& name) { return JsonText(name); });
  doc["modelColour"] = Vec4Json(mesh.modelColour);
  // The key is absent when no face was cut.
  if (mesh.facesDropped > 0) doc["facesDropped"] = mesh.facesDropped;
  return doc;
}

namespace {

using MeshParseFn = bool (*)(std::span<const uint8_t>, MeshFile&, std::string&);

// On failure out stays as it was and error is never empty, even if the reader gave no reason.
bool MeshInspect(MeshParseFn parse, const char* format, std::span<const uint8_t> bytes, Json& out, std::string& error) {
  MeshFile mesh;
  if (!parse(bytes, mesh, error)) {
    if (error.empty()) error = "the mesh cannot be read";
    return false;
  }
  out = MeshToJson(mesh);
  // The assignment above replaces the whole document, so the format name has to be added after it.
  out["format"] = format;
  return true;
}

}  // namespace

bool XInspect(std::span<const uint8_t> b, Json& out, std::string& e) { return MeshInspect(XMeshParse, "X", b, out, e); }
bool MqoInspect(std::span<const uint8_t> b, Json& out, std::string& e) { return MeshInspect(MqoParse, "MQO", b, out, e); }
bool RokInspect(std::span<const uint8_t> b, Json& out, std::string& e) { return MeshInspect(RokParse, "ROK", b, out, e); }
bool LwoInspect(std::span<const uint8_t> b, Json& out, std::string& e) { return MeshInspect(LwoParse, "LWO", b, out, e); }
bool MxInspect(std::span<const uint8_t> b, Json& out, std::string& e) { return MeshInspect(MxParse, "MX", b, out, e); }
bool DxfInspect(std::span<const uint8_t> b, Json& out, std::string& e) { return MeshInspect(DxfParse, "DXF", b, out, e); }

}  // namespace qz
