#include "character/mesh_import.h"

#include <algorithm>
#include <string>

#include "character/pose.h"
#include "common/text.h"
#include "formats/dxf.h"
#include "formats/lwo.h"
#include "formats/mqo.h"
#include "formats/mx.h"
#include "formats/rok.h"
#include "formats/x_mesh.h"

namespace qz {
namespace {

constexpr uint8_t kImportedReserved = 10;
constexpr int32_t kFlatDisplayMode = 3;

const std::string& DefaultMaterialName() {
  static const std::string name = Utf8ToCp932("グループ");
  return name;
}

// Faces beyond the polygon limit go, and so do faces naming a position beyond the vertex limit;
// the lists keep at most `vertexLimit` entries.
void CutToLimits(MeshFile& mesh, const MeshImportHooks& hooks) {
  const auto vertexLimit = static_cast<size_t>(std::max(hooks.vertexLimit, 0));
  const auto polygonLimit = static_cast<size_t>(std::max(hooks.polygonLimit, 0));
  if (mesh.faces.size() > polygonLimit) mesh.faces.resize(polygonLimit);
  if (mesh.positions.size() <= vertexLimit && mesh.colours.size() <= vertexLimit && mesh.uvs.size() <= vertexLimit &&
      mesh.normals.size() <= vertexLimit)
    return;
  auto within = [&](const MeshFace& f) {
    for (int k = 0; k < f.cornerCount && k < kMeshMaxCorners; ++k) {
      const MeshCorner& c = f.corners[k];
      if (static_cast<size_t>(c.position) >= vertexLimit || static_cast<size_t>(c.colour) >= vertexLimit ||
          static_cast<size_t>(c.uv) >= vertexLimit || static_cast<size_t>(c.normal) >= vertexLimit)
        return false;
    }
    return true;
  };
  std::erase_if(mesh.faces, [&](const MeshFace& f) { return !within(f); });
  if (mesh.positions.size() > vertexLimit) mesh.positions.resize(vertexLimit);
  if (mesh.normals.size() > vertexLimit) mesh.normals.resize(vertexLimit);
  if (mesh.colours.size() > vertexLimit) mesh.colours.resize(vertexLimit);
  if (mesh.uvs.size() > vertexLimit) mesh.uvs.resize(vertexLimit);
}

ModelFace ToModelFace(const MeshFace& in) {
  ModelFace out;
  out.cornerCount = in.cornerCount;
  for (int k = 0; k < kMaxCorners; ++k) {
    out.corners[k] = {in.corners[k].position, in.corners[k].normal, in.corners[k].colour, in.corners[k].uv};
  }
  out.material = in.material;
  return out;
}

// The mesh's lists become the model's; every position gets a skin record and its skinned copies.
void SetMeshLists(Model3& model, const MeshFile& mesh) {
  ModelVertexList& m = model.mesh;
  m.positions = mesh.positions;
  m.normals = mesh.normals;
  m.colours = mesh.colours;
  m.uvs = mesh.uvs;
  m.faces.clear();
  m.faces.reserve(mesh.faces.size());
  for (const MeshFace& f : mesh.faces) m.faces.push_back(ToModelFace(f));
  m.skin.assign(m.positions.size(), SkinRecord{});
  m.skinnedPositions = m.positions;
  m.restNormals.assign(m.positions.size(), Vec3{});
  m.skinnedNormals = m.restNormals;
}

// Sizes the material list to `count`; materials added take a new material's defaults.
void SizeMaterials(Model3& model, size_t count) {
  const size_t before = model.materials.size();
  model.materials.resize(count);
  for (size_t i = before; i < count; ++i) model.materials[i].name.set(DefaultMaterialName());
}

void LoadTexture(Model3& model, size_t index, const MeshImportHooks& hooks) {
  if (hooks.loadTexture && index < static_cast<size_t>(kMaxTextures)) hooks.loadTexture(model, index);
}

ModelTexture UsedTexture(const std::string& file) {
  ModelTexture t;
  t.used = 1;
  t.file.set(file);
  t.path = t.file.str();
  return t;
}

// The .x import keeps at most this many materials, texture entries and material runs.
constexpr size_t kXMaxMaterials = 256;
constexpr int32_t kXDefaultKeys = 16;

}  // namespace

int32_t ModelImportX(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks) {
  MeshFile mesh;
  std::string error;
  if (!XMeshParse(bytes, mesh, error)) return -1;
  model.file.set(path);

  // Materials and their textures; a material's name is its texture's file name without the
  // extension.
  const size_t materialCount = std::min(mesh.materials.size(), kXMaxMaterials);
  model.materials.assign(materialCount, ModelMaterial{});
  model.textures.assign(1, ModelTexture{});  // entry 0 is the unused one
  for (size_t i = 0; i < materialCount; ++i) {
    const MeshMaterial& in = mesh.materials[i];
    ModelMaterial& out = model.materials[i];
    out.name.set(DefaultMaterialName());
    out.colour = in.colour;
    out.texture = 0;
    out.reserved0 = kImportedReserved;
    if (in.texture < 1 || static_cast<size_t>(in.texture) > mesh.textures.size()) continue;
    const std::string& file = mesh.textures[static_cast<size_t>(in.texture - 1)];
    if (file.empty() || model.textures.size() >= kXMaxMaterials) continue;
    const size_t entry = model.textures.size();
    model.textures.push_back(UsedTexture(file));
    LoadTexture(model, entry, hooks);
    const size_t dot = file.rfind('.');
    out.name.set(dot == std::string::npos ? std::string() : file.substr(0, dot));
    out.texture = static_cast<int32_t>(entry);
  }

  // The runs of faces of one material; faces beyond the 256th run take the first run's material.
  std::vector<int32_t> runMaterial(mesh.faces.size(), 0);
  {
    size_t runs = 0;
    int32_t firstRun = mesh.faces.empty() ? 0 : mesh.faces[0].material;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
      if (f == 0 || mesh.faces[f].material != mesh.faces[f - 1].material) ++runs;
      runMaterial[f] = runs <= kXMaxMaterials ? mesh.faces[f].material : firstRun;
    }
  }

  // Vertices: colours keep R, G, B with alpha 255 where the diffuse alpha is not 0, else white.
  const auto vertexLimit = static_cast<size_t>(std::max(hooks.vertexLimit, 0));
  const size_t vertexCount = std::min(mesh.positions.size(), vertexLimit);
  ModelVertexList& m = model.mesh;
  m.positions.assign(mesh.positions.begin(), mesh.positions.begin() + static_cast<ptrdiff_t>(vertexCount));
  m.normals.assign(mesh.normals.begin(), mesh.normals.begin() + static_cast<ptrdiff_t>(vertexCount));
  m.uvs.assign(mesh.uvs.begin(), mesh.uvs.begin() + static_cast<ptrdiff_t>(vertexCount));
  m.colours.resize(vertexCount);
  for (size_t i = 0; i < vertexCount; ++i) {
    const Vec4 c = mesh.colours[i];
    m.colours[i] = c.w != 0.0f ? Vec4{c.x, c.y, c.z, 255.0f} : Vec4{255.0f, 255.0f, 255.0f, 255.0f};
  }
  SkinRecord autoBound;
  autoBound.autoBind = 1;
  m.skin.assign(vertexCount, autoBound);
  m.skinnedPositions = m.positions;
  m.restNormals.assign(vertexCount, Vec3{});
  m.skinnedNormals = m.restNormals;

  // Faces: over the polygon limit the first `polygonLimit` are kept, with one log line; a face
  // naming a vertex beyond the vertex limit is left out.
  size_t faceCount = mesh.faces.size();
  const auto polygonLimit = static_cast<size_t>(std::max(hooks.polygonLimit, 0));
  if (faceCount > polygonLimit) {
    if (hooks.log)
      hooks.log(StringFormat("%s : ポリゴン数 %zu ( 最大%zuを超えています )", Cp932ToUtf8(path).c_str(), faceCount,
                             polygonLimit));
    faceCount = polygonLimit;
  }
  m.faces.clear();
  m.faces.reserve(faceCount);
  for (size_t f = 0; f < faceCount; ++f) {
    const MeshFace& in = mesh.faces[f];
    ModelFace out;
    out.cornerCount = 3;
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      const int32_t v = in.corners[k].position;
      if (v < 0 || static_cast<size_t>(v) >= vertexCount) inside = false;
      out.corners[k] = {v, v, v, v};
    }
    if (!inside) continue;
    out.material = runMaterial[f];
    m.faces.push_back(out);
  }

  model.colour = {255, 255, 255, 255};
  const int32_t bones = std::clamp<int32_t>(model.boneCount, 0, static_cast<int32_t>(std::size(model.bones)));
  for (int32_t b = 0; b < bones; ++b) model.bones[static_cast<size_t>(b)].keys.assign(1, std::vector<BoneKey>(kXDefaultKeys));
  ModelWeld(model);
  model.drawKindChanged = 1;
  return 1;
}

int32_t ModelImportMqo(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks) {
  MeshFile mesh;
  std::string error;
  MqoParse(bytes, mesh, error);
  model.file.set(path);
  CutToLimits(mesh, hooks);
  SetMeshLists(model, mesh);
  // The material count is the one the Material chunk declares; a document without materials
  // keeps the new model's one material, so its faces still draw.
  if (!mesh.materials.empty()) model.materials.assign(mesh.materials.size(), ModelMaterial{});
  for (size_t i = 0; i < mesh.materials.size(); ++i) {
    const MeshMaterial& in = mesh.materials[i];
    ModelMaterial& out = model.materials[i];
    out.name.set(in.name);
    out.colour = in.colour;
    out.texture = in.texture;
    out.textureFlag = in.textureFlag;
    out.mirrored = in.mirrored;
  }
  for (ModelMaterial& m : model.materials) m.reserved0 = kImportedReserved;
  model.textures.assign(1, ModelTexture{});  // entry 0 is the unused one
  for (const std::string& name : mesh.textures) model.textures.push_back(UsedTexture(name));
  ModelNormalsBuild(model);
  for (size_t i = 1; i < model.textures.size(); ++i) LoadTexture(model, i, hooks);
  model.drawKindChanged = 1;
  return 1;
}

int32_t ModelImportRok(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks) {
  MeshFile mesh;
  std::string error;
  model.file.set(path);
  if (!RokParse(bytes, mesh, error)) return 0;
  CutToLimits(mesh, hooks);
  SetMeshLists(model, mesh);  // no normals are built
  if (model.materials.empty()) SizeMaterials(model, 1);
  for (ModelMaterial& m : model.materials) m.reserved5 = 1;
  model.materials[0].displayMode = kFlatDisplayMode;
  model.drawKindChanged = 1;
  if (hooks.timingReset) hooks.timingReset();
  return 1;
}

int32_t ModelImportLwo(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks) {
  MeshFile mesh;
  std::string error;
  model.file.set(path);
  if (!LwoParse(bytes, mesh, error)) return 0;
  CutToLimits(mesh, hooks);
  SetMeshLists(model, mesh);
  // One material per surface, coloured as the surface; the materials' other fields stay.
  SizeMaterials(model, mesh.materials.size());
  for (size_t i = 0; i < mesh.materials.size(); ++i) model.materials[i].colour = mesh.materials[i].colour;
  model.colour = mesh.modelColour;
  ModelNormalsBuild(model);
  model.drawKindChanged = 1;
  return 1;
}

int32_t ModelImportMx(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks) {
  MeshFile mesh;
  std::string error;
  model.file.set(path);
  if (!MxParse(bytes, mesh, error)) return 0;
  // One material per texture name; the names that are not empty go to image slots 1, 2, ...
  SizeMaterials(model, mesh.materials.size());
  for (size_t i = 0; i < mesh.materials.size(); ++i) model.materials[i].texture = mesh.materials[i].texture;
  int32_t textureCount = 0;
  for (const std::string& name : mesh.textures) {
    if (name.empty()) continue;
    ++textureCount;
    if (hooks.loadImageSlot) hooks.loadImageSlot(textureCount, name + ".bmp");
  }
  // Textures 1 .. count are the first `count` names of the section, empty ones included.
  model.textures.assign(static_cast<size_t>(textureCount) + 2, ModelTexture{});
  for (int32_t i = 1; i <= textureCount; ++i) {
    model.textures[static_cast<size_t>(i)] = UsedTexture(mesh.textures[static_cast<size_t>(i - 1)] + ".bmp");
    LoadTexture(model, static_cast<size_t>(i), hooks);
  }
  // Texture coordinates are divided by the size of the face's texture; 1 when it did not load.
  std::vector<uint8_t> scaled(mesh.uvs.size(), 0);
  for (const MeshFace& face : mesh.faces) {
    float du = 1.0f, dv = 1.0f;
    const int32_t texture = face.textureNumber + 1;
    if (texture >= 1 && texture <= textureCount) {
      const ModelTexture& t = model.textures[static_cast<size_t>(texture)];
      if (t.width > 0 && t.height > 0) {
        du = static_cast<float>(t.width);
        dv = static_cast<float>(t.height);
      }
    }
    for (int k = 0; k < face.cornerCount; ++k) {
      const auto uv = static_cast<size_t>(face.corners[k].uv);
      if (uv >= mesh.uvs.size() || scaled[uv]) continue;
      mesh.uvs[uv] = {mesh.uvs[uv].x / du, mesh.uvs[uv].y / dv};
      scaled[uv] = 1;
    }
  }
  CutToLimits(mesh, hooks);
  SetMeshLists(model, mesh);
  ModelWeld(model);
  model.drawKindChanged = 1;
  return 1;
}

int32_t ModelImportDxf(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks) {
  MeshFile mesh;
  std::string error;
  if (!DxfParse(bytes, mesh, error)) {
    // A drawing without any 3DFACE leaves the model untouched; a broken face keeps only the name.
    if (DxfFaceCount(bytes) > 0) model.file.set(path);
    return 0;
  }
  model.file.set(path);
  // Four positions a face: the vertex limit holds a quarter as many faces.
  MeshImportHooks limits = hooks;
  limits.polygonLimit = std::min(hooks.polygonLimit, std::max(hooks.vertexLimit, 0) / 4);
  CutToLimits(mesh, limits);
  SetMeshLists(model, mesh);
  if (model.materials.empty()) SizeMaterials(model, 1);
  ModelMaterial& m = model.materials[0];
  m.displayMode = kFlatDisplayMode;
  m.colour = {200, 200, 200, 255};
  m.reserved5 = 1;
  ModelNormalsBuild(model);
  model.drawKindChanged = 1;
  if (hooks.timingReset) hooks.timingReset();
  return 1;
}

ModelImportFn ModelImportForExtension(std::string_view extension) {
  struct Entry { const char* extension; ModelImportFn import; };
  static const Entry kImports[] = {
      {"x", ModelImportX}, {"mqo", ModelImportMqo}, {"rok", ModelImportRok}, {"lwo", ModelImportLwo}, {"mx", ModelImportMx}, {"dxf", ModelImportDxf},
  };
  for (const Entry& e : kImports) {
    if (EqualsIgnoreCase(extension, e.extension)) return e.import;
  }
  return nullptr;
}

}  // namespace qz
