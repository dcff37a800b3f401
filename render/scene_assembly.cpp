/*
 * Turns the faces of one material into a triangle list the device can draw. The sources of
 * positions and normals are chosen once per part, then every corner of a face is resolved,
 * coloured and given its uv before the face is fanned into triangles. Emit appends each triangle
 * to the scratch list, either as it is or split into a curved patch. The list belongs to the
 * caller's scratch and holds one part at a time, so it must be used before the next assembly.
 * Choosing the part's texture is a separate lookup that shares no state with this.
 */
#include "render/scene_assembly.h"

#include <algorithm>

namespace qz {
namespace {

constexpr int32_t kDisplayFlat = 3;
constexpr int32_t kDisplayCurved = 5;

// One assembled corner before packing: the curved patches interpolate these values.
struct Corner {
  Vec3 position;
  Vec3 normal;
  Vec4 colour;  // model colour / 255 x source, per channel
  Vec2 uv;
};

// Null for a negative or too large index, so each caller picks its own fallback: a dropped face,
// the material colour or uv 0.
template <typename T>
const T* At(const std::vector<T>& list, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? &list[static_cast<size_t>(index)] : nullptr;
}

LitVertex40 Pack(const Corner& c, uint32_t specular) {
  LitVertex40 v;
  v.x = c.position.x; v.y = c.position.y; v.z = c.position.z;
  v.nx = c.normal.x; v.ny = c.normal.y; v.nz = c.normal.z;
  // The model colour is already multiplied into `c.colour`, so white goes in here; passing the
  // model colour again would apply it twice.
  v.diffuse = DiffusePack({255, 255, 255, 255}, c.colour);
  v.specular = specular;
  v.u = c.uv.x;
  v.v = c.uv.y;
  return v;
}

// Works on a copy, as Mirror does, so the same corners can still serve the other copies of the
// triangle.
Corner Flip(Corner c) {
  c.normal = c.normal * -1.0f;
  return c;
}

// The mirror image in x is a surface of its own: its normals are mirrored with it.
Corner Mirror(Corner c) {
  c.position.x = -c.position.x;
  c.normal.x = -c.normal.x;
  return c;
}

// The order a, b, c is the winding of the result. With null `curved` exactly one triangle is
// added; otherwise the patch's own triangles are, and a failed tessellation adds nothing.
void Emit(const Corner& a, const Corner& b, const Corner& c, uint32_t specular, const CurvedTables* curved,
          int32_t level, AssemblyScratch& scratch) {
  if (!curved) {
    scratch.vertices.push_back(Pack(a, specular));
    scratch.vertices.push_back(Pack(b, specular));
    scratch.vertices.push_back(Pack(c, specular));
    return;
  }
  const CurvedVertex corners[3] = {{a.position, a.normal, a.colour, a.uv},
                                   {b.position, b.normal, b.colour, b.uv},
                                   {c.position, c.normal, c.colour, c.uv}};
  CurvedPatch& patch = scratch.patch;
  if (!CurvedTriangleTessellate(*curved, corners, level, patch)) return;
  for (int32_t i = 0; i < patch.indexCount; ++i) {
    const CurvedVertex& v = patch.vertices[patch.indices[i]];
    scratch.vertices.push_back(Pack({v.position, v.normal, v.colour, v.uv}, specular));
  }
}

}  // namespace

int32_t AssembleModelPart(const Model3& model, const ModelVertexList& mesh, int32_t part, bool deformed,
                          const CurvedTables* curved, AssemblyScratch& scratch, const OwnFramePose* pose) {
  // Cleared before the part is tested, so a rejected part leaves an empty list and not the
  // triangles of the previous one.
  scratch.vertices.clear();
  if (part < 0 || static_cast<size_t>(part) >= model.materials.size()) return 0;
  const ModelMaterial& mat = model.materials[static_cast<size_t>(part)];
  const bool smooth = mat.displayMode != kDisplayFlat;
  const CornerSources from = pose ? CornerSourcesOf(mesh, pose->positions, pose->normals, deformed, smooth)
                                  : CornerSourcesOf(mesh, deformed, smooth);
  // Null here sends every triangle of the part down Emit's flat path.
  const CurvedTables* patches = mat.displayMode == kDisplayCurved && curved && curved->built ? curved : nullptr;
  const Vec4 tint{model.colour.x / 255.0f, model.colour.y / 255.0f, model.colour.z / 255.0f, model.colour.w / 255.0f};
  const uint32_t specular = DeviceColour(255, mat.specularColour[0], mat.specularColour[1], mat.specularColour[2]);
  const Vec2 scroll = mat.scroll == 1 ? Vec2{static_cast<float>(mat.scrollOffsetU), static_cast<float>(mat.scrollOffsetV)}
                                      : Vec2{};
  const int32_t level = model.tessellationLevel;
  for (const ModelFace& f : mesh.faces) {
    // The upper limit keeps the corner loop inside the fixed `corners` array.
    if (f.material != part || f.cornerCount < 3 || f.cornerCount > kMaxCorners) continue;
    Corner corners[kMaxCorners];
    bool ok = true;
    for (int32_t c = 0; c < f.cornerCount && ok; ++c) {
      const ModelCorner& k = f.corners[c];
      Corner& out = corners[c];
      if (!CornerResolve(from, f, k, out.position, out.normal)) {
        ok = false;
        break;
      }
      // A vertex colour replaces the material colour and is not blended with it. Either is scaled
      // by the tint: a model colour of 51 gives 51 / 255 = 0.2, so a source of 0.5 ends as 0.1.
      const Vec4* vertexColour = model.vertexColours == 1 ? At(mesh.colours, k.colour) : nullptr;
      const Vec4 source = vertexColour ? *vertexColour : mat.colour;
      out.colour = {tint.x * source.x, tint.y * source.y, tint.z * source.z, tint.w * source.w};
      const Vec2* uv = At(mesh.uvs, k.uv);
      out.uv = {(uv ? uv->x : 0.0f) + scroll.x, (uv ? uv->y : 0.0f) + scroll.y};
    }
    // Nothing has been emitted yet, so one unresolved corner drops the whole face and never leaves
    // half of it.
    if (!ok) continue;
    // Fan around corner 0: a quad gives (0,1,2) and (0,2,3). Undivided, that is 2 triangles, or 8
    // when the material is both double-sided and mirrored.
    for (int32_t k = 1; k + 1 < f.cornerCount; ++k) {
      const Corner& a = corners[0];
      const Corner& b = corners[k];
      const Corner& c = corners[k + 1];
      Emit(a, b, c, specular, patches, level, scratch);
      // The back side needs both the reversed order and the turned normals, or it would be culled
      // or lit as the front.
      if (mat.doubleSided) Emit(Flip(c), Flip(b), Flip(a), specular, patches, level, scratch);
      if (mat.mirrored) {
        // Mirroring in x turns the winding round, so the order is reversed to keep the outer side
        // facing out. The mirrored back side below needs a second reversal, which brings it back
        // to a, b, c.
        Emit(Mirror(c), Mirror(b), Mirror(a), specular, patches, level, scratch);
        if (mat.doubleSided) Emit(Flip(Mirror(a)), Flip(Mirror(b)), Flip(Mirror(c)), specular, patches, level, scratch);
      }
    }
  }
  return static_cast<int32_t>(scratch.vertices.size() / 3);
}

CornerSources CornerSourcesOf(const ModelVertexList& mesh, bool deformed, bool smooth) {
  return CornerSourcesOf(mesh, mesh.skinnedPositions, mesh.skinnedNormals, deformed, smooth);
}

CornerSources CornerSourcesOf(const ModelVertexList& mesh, const std::vector<Vec3>& skinnedPositions,
                              const std::vector<Vec3>& skinnedNormals, bool deformed, bool smooth) {
  // The skinned copies are taken only when they cover every position.
  const bool positions = deformed && skinnedPositions.size() >= mesh.positions.size();
  // Measured against the positions because skinned normals are looked up by position index, not by
  // the corner's normal index.
  const bool normals = deformed && skinnedNormals.size() >= mesh.positions.size();
  return {mesh, positions ? skinnedPositions.data() : nullptr, normals ? skinnedNormals.data() : nullptr, smooth};
}

bool CornerResolve(const CornerSources& from, const ModelFace& face, const ModelCorner& corner, Vec3& position,
                   Vec3& normal) {
  const ModelVertexList& mesh = from.mesh;
  const Vec3* base = At(mesh.positions, corner.position);
  if (!base) return false;
  const size_t p = static_cast<size_t>(corner.position);
  position = from.skinnedPositions ? from.skinnedPositions[p] : *base;
  const Vec3* vertexNormal = At(mesh.normals, corner.normal);
  // Skinned normals win before `smooth` is looked at, so a deformed part in the flat display mode
  // uses them too.
  if (from.skinnedNormals) normal = from.skinnedNormals[p];
  else if (vertexNormal && from.smooth) normal = *vertexNormal;
  else normal = face.normal;
  return true;
}

int32_t PartTextureIndex(const Model3& model, int32_t part, bool flagTest, const std::vector<int32_t>* materialKeys) {
  if (part < 0 || static_cast<size_t>(part) >= model.materials.size()) return 0;
  const ModelMaterial& mat = model.materials[static_cast<size_t>(part)];
  if (flagTest && mat.textureFlag == 0) return 0;
  const int32_t count = static_cast<int32_t>(model.textures.size());
  // Entry 0 means no texture: with 4 textures, 1 to 3 are kept, while 0, 4 and negative values
  // give 0.
  auto valid = [&](int32_t t) { return t > 0 && t < count ? t : 0; };
  if (model.motion >= 0 && static_cast<size_t>(model.motion) < model.motions.size()) {
    const ModelMotion& motion = model.motions[static_cast<size_t>(model.motion)];
    if (static_cast<size_t>(part) < motion.tracks.size()) {
      const MaterialTrack& track = motion.tracks[static_cast<size_t>(part)];
      const int32_t keys = std::clamp(track.keyCount, 0, kMaxMaterialKeys);
      const int32_t key = materialKeys && static_cast<size_t>(part) < materialKeys->size()
                              ? (*materialKeys)[static_cast<size_t>(part)]
                              : track.keyIndex;
      // Once the track has keys it decides alone: an invalid texture in the key gives 0, not the
      // material's texture. The key is held in range, so key 7 of 3 keys reads the last one, index
      // 2.
      if (keys > 0) return valid(track.keys[std::clamp(key, 0, keys - 1)].texture);
    }
  }
  return valid(mat.texture);
}

}  // namespace qz
