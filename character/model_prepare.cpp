/*
 * Turns a model's mesh and materials into vertex and index arrays laid out for one of several
 * drawing methods, then rewrites them as the model deforms or its textures scroll. ModelPrepare
 * settles the kind and fills one part per material, and ModelRefresh later takes the kind and
 * parts from that result, so it has to come second. The parts keep their source data beside the
 * output, which lets a refresh start from the undeformed model. Displaced drawing gets a
 * subdivided copy of the mesh instead. The curved patch code at the end stands apart: its tables
 * are built once and then serve any number of triangles.
 */
#include "character/model_prepare.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "character/pose.h"

namespace qz {
namespace {

// A 16-bit index list addresses at most this many vertices; larger parts use 32-bit indices.
constexpr size_t kNarrowIndexVertices = 65535;
// Packages older than this carry no per-material vertex lists.
constexpr int32_t kOwnListsVersion = 2009000;
constexpr float kOneThird = 0.33333334f;
constexpr float kOneSixth = 0.16666667f;

// Converting an out-of-range float to an integer is undefined in C++, so NaN becomes 0 and large
// values stop at the integer limits. 2147483520 is the largest float below 2^31.
int32_t SaturateToInt(float x) {
  if (!(x == x)) return 0;
  if (x >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

// Gives nullptr for a negative index or one past the end, so callers can pick a fallback. The
// pointer refers into the list and dies when the list grows.
template <typename T>
const T* At(const std::vector<T>& list, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? &list[static_cast<size_t>(index)] : nullptr;
}

// Welding compares exact bits with no tolerance: two coordinates that differ in the last bit stay
// separate.
uint32_t FloatBits(float f) {
  if (f == 0.0f) f = 0.0f;  // -0 welds with +0
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

using WeldKey = std::array<uint32_t, 5>;
// Mixes the five words in order, so swapping two coordinates normally changes the hash. Equality
// is still decided by the whole array, so a collision costs time and cannot merge vertices.
struct WeldKeyHash {
  size_t operator()(const WeldKey& k) const {
    size_t h = 1469598103934665603ull;
    for (uint32_t x : k) h = (h ^ x) * 1099511628211ull;
    return h;
  }
};

// Only position indices are checked, because those are used without a fallback later. The corner
// count is tested first so that the loop stays inside the corner array.
bool FaceUsable(const ModelFace& f, size_t positions) {
  if (f.cornerCount < 3 || f.cornerCount > kMaxCorners) return false;
  for (int32_t c = 0; c < f.cornerCount; ++c)
    if (f.corners[c].position < 0 || static_cast<size_t>(f.corners[c].position) >= positions) return false;
  return true;
}

// Corner k of fan triangle t of a face: (0, t + 1, t + 2).
int32_t FanCorner(int32_t triangle, int32_t k) { return k == 0 ? 0 : triangle + k; }

// A corner without a valid normal index takes the flat normal of its face.
Vec3 CornerNormal(const ModelVertexList& list, const ModelFace& f, const ModelCorner& c) {
  const Vec3* n = At(list.normals, c.normal);
  return n ? *n : f.normal;
}

Vec2 CornerUv(const ModelVertexList& list, int32_t uv) {
  const Vec2* t = At(list.uvs, uv);
  return t ? *t : Vec2{};
}

// The source colour of the diffuse rule: the vertex colour when the model uses them.
Vec4 ColourSource(const Model3& model, const ModelMaterial& material, const ModelVertexList& list, int32_t colour) {
  // A missing or out-of-range colour index drops through to the material colour, even when vertex
  // colours are on.
  if (model.vertexColours == 1)
    if (const Vec4* c = At(list.colours, colour)) return *c;
  return material.colour;
}

// The offset is added without wrapping, so results may leave the 0 to 1 range. Callers keep the
// unscrolled coordinate and pass that in each time, otherwise offsets would add up from frame to
// frame.
Vec2 Scrolled(Vec2 uv, const ModelMaterial& material) {
  if (material.scroll != 1) return uv;
  return {uv.x + static_cast<float>(material.scrollOffsetU), uv.y + static_cast<float>(material.scrollOffsetV)};
}

// Leaves the diffuse colour alone. A refresh therefore keeps the colour that was packed when the
// part was built.
template <typename V>
void WriteVertex(V& v, Vec3 p, Vec3 n, Vec2 uv) {
  v.x = p.x; v.y = p.y; v.z = p.z;
  v.nx = n.x; v.ny = n.y; v.nz = n.z;
  v.u = uv.x; v.v = uv.y;
}

// Indices gathered as 32-bit, narrowed when every vertex can be addressed with 16 bits.
void IndicesSet(PreparedPart& part, std::vector<uint32_t>&& indices, size_t vertexCount) {
  // With 65535 vertices the highest index is 65534 and the list stays narrow; with 65536 it turns
  // wide. The value 65535 thus never appears in a narrow list, and the cast below cannot lose bits
  // as long as every index is below vertexCount.
  part.wideIndices = vertexCount > kNarrowIndexVertices;
  if (part.wideIndices) {
    part.indices32 = std::move(indices);
    return;
  }
  part.indices16.resize(indices.size());
  for (size_t i = 0; i < indices.size(); ++i) part.indices16[i] = static_cast<uint16_t>(indices[i]);
}

// Reads either width, so code that walks the triangles need not know which list was filled.
uint32_t IndexAt(const PreparedPart& part, size_t i) { return part.wideIndices ? part.indices32[i] : part.indices16[i]; }

// Kinds 1 and 2: three vertices per fan triangle of the material's faces.
template <typename V>
void BuildUnwelded(const Model3& model, int32_t material, PreparedPart& part, std::vector<V>& out) {
  const ModelVertexList& mesh = model.mesh;
  const ModelMaterial& mat = model.materials[static_cast<size_t>(material)];
  for (size_t fi = 0; fi < mesh.faces.size(); ++fi) {
    const ModelFace& f = mesh.faces[fi];
    if (f.material != material || !FaceUsable(f, mesh.positions.size())) continue;
    // A quad runs twice, giving corners 0, 1, 2 and 0, 2, 3: six vertices and no index list.
    for (int32_t t = 0; t + 2 < f.cornerCount; ++t) {
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t c = FanCorner(t, k);
        const ModelCorner& corner = f.corners[c];
        CornerSource s;
        s.position = corner.position;
        s.normal = CornerNormal(mesh, f, corner);
        s.uv = CornerUv(mesh, corner.uv);
        V v;
        WriteVertex(v, mesh.positions[static_cast<size_t>(s.position)], s.normal, Scrolled(s.uv, mat));
        v.diffuse = DiffusePack(model.colour, ColourSource(model, mat, mesh, corner.colour));
        // Only this vertex type records where it came from: the face's index in the whole mesh,
        // not among this material's faces, and the corner within that face.
        if constexpr (std::is_same_v<V, PreparedVertex>) {
          v.face = static_cast<int32_t>(fi);
          v.corner = static_cast<uint8_t>(c);
        }
        out.push_back(v);
        // Pushed in step with the vertex, so sources[i] describes out[i]. RefreshUnwelded depends
        // on this pairing.
        part.sources.push_back(s);
      }
    }
  }
}

// Kinds 3 and 9: corners with the same position and texture coordinate share one vertex.
void BuildWelded(const Model3& model, int32_t material, PreparedPart& part) {
  const ModelVertexList& mesh = model.mesh;
  const ModelMaterial& mat = model.materials[static_cast<size_t>(material)];
  WeldedList& w = part.welded;
  // vertexOf finds a vertex by position and texture coordinate, groupOf finds a group by position
  // alone. Both live only during the build; the refresh uses the stored results.
  std::unordered_map<WeldKey, uint32_t, WeldKeyHash> vertexOf;
  std::unordered_map<WeldKey, int32_t, WeldKeyHash> groupOf;
  std::vector<uint32_t> indices;
  for (const ModelFace& f : mesh.faces) {
    if (f.material != material || !FaceUsable(f, mesh.positions.size())) continue;
    uint32_t local[kMaxCorners];
    for (int32_t c = 0; c < f.cornerCount; ++c) {
      const ModelCorner& corner = f.corners[c];
      const Vec3 p = mesh.positions[static_cast<size_t>(corner.position)];
      const Vec2 uv = CornerUv(mesh, corner.uv);
      const WeldKey key{FloatBits(p.x), FloatBits(p.y), FloatBits(p.z), FloatBits(uv.x), FloatBits(uv.y)};
      // The proposed number is the next free vertex and is used only if the key is new. Normal,
      // skin record and colour are not part of the key, so the first corner to arrive supplies
      // them for all later ones.
      auto [it, added] = vertexOf.try_emplace(key, static_cast<uint32_t>(w.positions.size()));
      if (added) {
        // Zeroing the texture half of the key puts every vertex at one position into one group. A
        // point on a seam with two texture coordinates becomes two vertices with the same group
        // number.
        auto [group, fresh] = groupOf.try_emplace({key[0], key[1], key[2], 0, 0}, w.groupCount);
        if (fresh) ++w.groupCount;
        const SkinRecord* s = At(mesh.skin, corner.position);
        const Vec3 n = CornerNormal(mesh, f, corner);
        // These lists and part.vertices grow together and share one index. Positions, normals and
        // texture coordinates are stored undeformed and unscrolled, as the starting point for each
        // refresh.
        w.positions.push_back(p);
        w.normals.push_back(n);
        w.uvs.push_back(uv);
        w.skin.push_back(s ? *s : SkinRecord{});
        w.groups.push_back(group->second);
        BufferVertex v;
        WriteVertex(v, p, n, Scrolled(uv, mat));
        v.diffuse = DiffusePack(model.colour, ColourSource(model, mat, mesh, corner.colour));
        part.vertices.push_back(v);
      }
      local[c] = it->second;
    }
    for (int32_t t = 0; t + 2 < f.cornerCount; ++t)
      for (int32_t k = 0; k < 3; ++k) indices.push_back(local[FanCorner(t, k)]);
    // Records how many indices the face produced, (corners - 2) * 3, so that
    // WeldedNormalsRecompute can find face borders in the flat index list. Skipped faces must add
    // neither indices nor an entry here.
    w.faceCorners.push_back(f.cornerCount);
  }
  w.groupNormals.assign(static_cast<size_t>(w.groupCount), Vec3{});
  IndicesSet(part, std::move(indices), part.vertices.size());
}

// Kinds 4 and 5: the material's own list as it stands; each own face gives its first three corners.
std::vector<uint32_t> OwnIndices(const ModelVertexList& own) {
  // Corner positions serve directly as vertex numbers, because the own-list builders make one
  // vertex per position in the same order. A face with a bad index among its first three corners
  // is dropped whole, so the result stays a multiple of three.
  std::vector<uint32_t> indices;
  indices.reserve(own.faces.size() * 3);
  for (const ModelFace& f : own.faces) {
    if (f.cornerCount < 3 || f.cornerCount > kMaxCorners) continue;
    bool ok = true;
    for (int32_t c = 0; c < 3; ++c)
      ok = ok && f.corners[c].position >= 0 && static_cast<size_t>(f.corners[c].position) < own.positions.size();
    if (!ok) continue;
    for (int32_t c = 0; c < 3; ++c) indices.push_back(static_cast<uint32_t>(f.corners[c].position));
  }
  return indices;
}

// Vertex i takes entry i of every list; the separate normal, texture and colour indices in the
// face corners are not consulted. Lists shorter than the positions fall back to a zero normal, a
// zero texture coordinate or the material colour.
void BuildOwn(const Model3& model, int32_t material, PreparedPart& part) {
  const ModelMaterial& mat = model.materials[static_cast<size_t>(material)];
  const ModelVertexList& own = mat.own;
  part.vertices.resize(own.positions.size());
  for (size_t i = 0; i < own.positions.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    const Vec3* n = At(own.normals, index);
    BufferVertex& v = part.vertices[i];
    WriteVertex(v, own.positions[i], n ? *n : Vec3{}, Scrolled(CornerUv(own, index), mat));
    v.diffuse = DiffusePack(model.colour, ColourSource(model, mat, own, index));
  }
  IndicesSet(part, OwnIndices(own), part.vertices.size());
}

// Stores undeformed positions together with bone numbers and a weight, leaving the blend to the
// effect. ModelRefresh passes over this kind, so these vertices stay as built, with texture
// coordinates that carry no scroll offset.
void BuildBone(const Model3& model, int32_t material, PreparedPart& part) {
  const ModelMaterial& mat = model.materials[static_cast<size_t>(material)];
  const ModelVertexList& own = mat.own;
  part.boneVertices.resize(own.positions.size());
  for (size_t i = 0; i < own.positions.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    BoneVertex& v = part.boneVertices[i];
    const Vec3 p = own.positions[i];
    const Vec3* n = At(own.normals, index);
    const SkinRecord* s = At(own.skin, index);
    const Vec2 uv = CornerUv(own, index);
    v.x = p.x; v.y = p.y; v.z = p.z;
    // A vertex without a skin record gets weight 0 and bone 0 for both indices, so it follows bone
    // 0 entirely.
    v.weight = s ? s->weight : 0.0f;
    v.bones[0] = s ? s->bone0 : 0;
    // The effect blends the second bone by 1 - weight. Only a weight strictly between 0 and 1
    // blends two bones; any other weight follows the first bone alone, as skinning on the CPU does,
    // so both indices name it.
    v.bones[1] = s && s->weight > 0.0f && s->weight < 1.0f ? s->bone1 : v.bones[0];
    if (n) { v.nx = n->x; v.ny = n->y; v.nz = n->z; }
    v.diffuse = DiffusePack(model.colour, ColourSource(model, mat, own, index));
    v.u = uv.x;
    v.v = uv.y;
  }
  IndicesSet(part, OwnIndices(own), part.boneVertices.size());
}

// Fails before changing anything when there is no usable texture or no material to give the
// strength. The model's own mesh is left as it was, since all the work happens on a copy.
bool BuildDisplaced(const Model3& model, PreparedModel& prepared, const PrepareLimits& limits,
                    const TexelView* texels) {
  if (!texels || !texels->bgra || texels->width <= 0 || texels->height <= 0 || model.materials.empty()) return false;
  // The copy needs only the mesh and the kind (the weld rebuilds the normal list for kind 8).
  auto copy = std::make_unique<Model3>();
  copy->mesh = model.mesh;
  copy->drawKind = kDrawDisplaced;
  // A pass that finds no quads or would exceed the limits ends the loop early, and the mesh keeps
  // the detail reached so far. That still counts as success.
  for (int32_t pass = 0; pass < model.tessellationLevel; ++pass)
    if (!MeshSubdivide(copy->mesh, limits)) break;
  // The weld belongs between the other two steps. Subdivision gives every new corner its own
  // position entry, and displacement moves each entry along the normal of the first face that uses
  // it, so separate entries at one point could drift apart.
  ModelWeld(*copy);
  MeshDisplace(copy->mesh, *texels, model.materials[0].displacementStrength);
  prepared.displaced = std::move(copy->mesh);
  prepared.hasDisplaced = true;
  return true;
}

// The bone number is not checked here. SkinPoint brings it into range before use, and callers need
// at least one pose.
const Mat4& LocalOf(const ModelRuntime& runtime, uint8_t bone) { return runtime.poses[bone].local; }
Vec3 OriginOf(const ModelRuntime& runtime, uint8_t bone) {
  const Mat4& m = runtime.poses[bone].bind;
  return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

// The skinning rule of the pose code, over one vertex of a copy; repairs the record as it goes.
Vec3 SkinPoint(const ModelRuntime& runtime, int32_t bones, SkinRecord& s, Vec3 p) {
  // An unknown bone falls back to bone 0. The record is changed in place, so later readers of the
  // same record, such as the normal pass in RefreshWelded, can index the poses with it.
  if (s.bone0 >= bones) s.bone0 = 0;
  if (s.bone1 >= bones) s.bone1 = 0;
  const float w = s.weight;
  if (w > 0.0f && w < 1.0f) {
    // The origin of each bone is subtracted first, which makes the point relative to that bone
    // before its local matrix applies. With weight 0.75 the result lies a quarter of the way from
    // p0 to p1.
    const Vec3 p0 = TransformPoint(p - OriginOf(runtime, s.bone0), LocalOf(runtime, s.bone0));
    const Vec3 p1 = TransformPoint(p - OriginOf(runtime, s.bone1), LocalOf(runtime, s.bone1));
    return p0 + (p1 - p0) * (1.0f - w);
  }
  // Negative weights and NaN become 0 and weights above 1 become 1. The negated comparison is what
  // catches NaN. Either way the point follows the first bone alone.
  s.weight = !(w >= 0.0f) ? 0.0f : std::min(w, 1.0f);
  return TransformPoint(p - OriginOf(runtime, s.bone0), LocalOf(runtime, s.bone0));
}

// Applies the upper 3x3 of the matrix with row vectors and leaves out the translation row, since a
// direction must not shift. The result is not normalised, so any scale in the matrix stays in it.
Vec3 RotateOnly(Vec3 v, const Mat4& m) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// Opposing face normals can cancel out; a sum that short yields a zero vector instead of a
// division by almost nothing.
Vec3 NormalizedSum(Vec3 v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length < 1e-7f ? Vec3{} : Vec3{v.x / length, v.y / length, v.z / length};
}

Vec3 PositionOf(const BufferVertex& v) { return {v.x, v.y, v.z}; }

// Face normals of the part's own faces from the freshly written positions, summed per position
// group so that a seam of texture coordinates does not split the shading.
void WeldedNormalsRecompute(PreparedPart& part) {
  // Needs every position of the part to be written already, because it reads them back from the
  // vertices. The sums are cleared first so nothing carries over from the previous frame.
  WeldedList& w = part.welded;
  std::fill(w.groupNormals.begin(), w.groupNormals.end(), Vec3{});
  size_t triangle = 0;
  const size_t triangles = static_cast<size_t>(IndexCount(part)) / 3;
  for (uint8_t corners : w.faceCorners) {
    // BuildWelded stores only faces with at least three corners, so this is 1 or more: 1 for a
    // triangle, 2 for a quad.
    const size_t fan = corners - 2u;
    // Stops if the index list holds fewer triangles than the face list calls for, before any read
    // past its end.
    if (triangle + fan > triangles) break;
    const uint32_t c0 = IndexAt(part, triangle * 3), c1 = IndexAt(part, triangle * 3 + 1),
                   c2 = IndexAt(part, triangle * 3 + 2);
    // The first triangle speaks for the whole face, and its normal is added once for each corner.
    // Adding per triangle would count the corners shared inside a fan more than once.
    const Vec3 n = FaceNormal(PositionOf(part.vertices[c0]), PositionOf(part.vertices[c1]), PositionOf(part.vertices[c2]));
    auto add = [&](uint32_t vertex) {
      Vec3& g = w.groupNormals[static_cast<size_t>(w.groups[vertex])];
      g = g + n;
    };
    add(c0);
    add(c1);
    add(c2);
    // Each further fan triangle brings in one new corner, its third index. For a quad, c0 to c2
    // cover corners 0, 1 and 2, and this loop adds corner 3.
    for (size_t k = 1; k < fan; ++k) add(IndexAt(part, (triangle + k) * 3 + 2));
    triangle += fan;
  }
  for (Vec3& g : w.groupNormals) g = NormalizedSum(g);
}

void RefreshWelded(const Model3& model, const ModelRuntime& runtime, const ModelMaterial& mat, PreparedPart& part,
                   bool deformed) {
  WeldedList& w = part.welded;
  // The count is held within the model's bones, kMaxBones and the poses present, so a bone number
  // below it is valid for both the model and the runtime. Zero turns skinning off.
  const int32_t bones = std::min<int32_t>(std::clamp(model.boneCount, 0, kMaxBones),
                                          static_cast<int32_t>(runtime.poses.size()));
  const bool skin = deformed && bones > 0;
  const size_t n = part.vertices.size();
  for (size_t i = 0; i < n; ++i) {
    BufferVertex& v = part.vertices[i];
    // Starts from the stored undeformed position each time, never from last frame's output, so
    // rounding errors do not build up.
    const Vec3 p = skin ? SkinPoint(runtime, bones, w.skin[i], w.positions[i]) : w.positions[i];
    v.x = p.x; v.y = p.y; v.z = p.z;
    const Vec2 uv = Scrolled(w.uvs[i], mat);
    v.u = uv.x;
    v.v = uv.y;
  }
  const bool normalsMove = skin && model.normalsEnabled;
  // Runs between the two loops because one group's normal can depend on faces anywhere in the
  // part, so all positions have to be final first.
  if (normalsMove && model.normalOption != 1) WeldedNormalsRecompute(part);
  for (size_t i = 0; i < n; ++i) {
    Vec3 normal = w.normals[i];
    // Option 1 turns the stored normal by the first bone only, even where two bones blend the
    // position. The bone number is in range here because SkinPoint repaired it in the first loop.
    // Otherwise the vertex takes its group's recomputed normal.
    if (normalsMove)
      normal = model.normalOption == 1 ? RotateOnly(w.normals[i], LocalOf(runtime, w.skin[i].bone0))
                                       : w.groupNormals[static_cast<size_t>(w.groups[i])];
    BufferVertex& v = part.vertices[i];
    v.nx = normal.x; v.ny = normal.y; v.nz = normal.z;
  }
}

template <typename V>
void RefreshUnwelded(const Model3& model, const ModelMaterial& mat, PreparedPart& part, std::vector<V>& out,
                     bool deformed) {
  const ModelVertexList& mesh = model.mesh;
  // The skinned lists are read, not computed, here. If one is too short to cover the positions,
  // the undeformed data is used for the whole part.
  const bool skinnedPositions = deformed && mesh.skinnedPositions.size() >= mesh.positions.size();
  const bool skinnedNormals = deformed && model.normalsEnabled && mesh.skinnedNormals.size() >= mesh.positions.size();
  for (size_t i = 0; i < out.size(); ++i) {
    const CornerSource& s = part.sources[i];
    const size_t p = static_cast<size_t>(s.position);
    // The mesh may hold fewer positions now than when the part was built; such a vertex keeps its
    // last contents.
    if (p >= mesh.positions.size()) continue;
    // Skinned normals are looked up by position index, while the undeformed normal was resolved
    // per corner and saved in the source record.
    WriteVertex(out[i], skinnedPositions ? mesh.skinnedPositions[p] : mesh.positions[p],
                skinnedNormals ? mesh.skinnedNormals[p] : s.normal, Scrolled(s.uv, mat));
  }
}

void RefreshOwn(const Model3& model, const ModelMaterial& mat, PreparedPart& part, bool deformed) {
  const ModelVertexList& own = mat.own;
  // Bounded by both lists, so a change in the material's list since the build cannot lead past
  // either end.
  const size_t n = std::min(part.vertices.size(), own.positions.size());
  const bool skinnedPositions = deformed && own.skinnedPositions.size() >= n;
  const bool skinnedNormals = deformed && model.normalsEnabled && own.skinnedNormals.size() >= n;
  for (size_t i = 0; i < n; ++i) {
    const int32_t index = static_cast<int32_t>(i);
    const Vec3* base = At(own.normals, index);
    WriteVertex(part.vertices[i], skinnedPositions ? own.skinnedPositions[i] : own.positions[i],
                skinnedNormals ? own.skinnedNormals[i] : (base ? *base : Vec3{}), Scrolled(CornerUv(own, index), mat));
  }
}

// Exactly 1 is kept as 1, while -0.25 becomes 0.75 and 2.0 becomes 0. Infinity turns into NaN in
// the subtraction, which SaturateToInt later maps to 0.
float Wrap01(float t) {
  if (!(t == t)) return 0.0f;
  if (t < 0.0f || t > 1.0f) t -= std::floor(t);
  return t;
}

// The clamp handles a coordinate of exactly 1: with 256 texels it gives 256, which becomes 255,
// the last one.
int32_t TexelIndex(float t, int32_t size) { return std::clamp(SaturateToInt(t * static_cast<float>(size)), 0, size - 1); }

}  // namespace

int32_t IndexCount(const PreparedPart& part) {
  return static_cast<int32_t>(part.wideIndices ? part.indices32.size() : part.indices16.size());
}

// Multiplies two colours on a 0 to 255 scale and packs them with w in the top byte, then x, y and
// z. A model value of 51 and a source value of 100 give 0.2 * 100 = 20. The mask stops a channel
// from spilling into its neighbour.
uint32_t DiffusePack(Vec4 modelColour, Vec4 source) {
  auto channel = [](float model, float value) {
    return static_cast<uint32_t>(SaturateToInt(model / 255.0f * value)) & 0xFFu;
  };
  return channel(modelColour.w, source.w) << 24 | channel(modelColour.x, source.x) << 16 |
         channel(modelColour.y, source.y) << 8 | channel(modelColour.z, source.z);
}

// Empties the slot but gives it a fresh generation and a higher content version, so data taken
// from the earlier contents can be told apart.
void ModelPrepareRelease(PreparedModel& prepared) {
  // Generations are unique across models, so a device copy made for a slot's previous model
  // never passes for the current one's.
  static std::atomic<uint32_t> generations{0};
  // Read before the reset below, which would otherwise restart the count.
  const uint32_t content = prepared.contentVersion + 1;
  prepared = PreparedModel{};
  prepared.generation = ++generations;
  prepared.contentVersion = content;
}

// Discards earlier output first, so a second call rebuilds from scratch. It also writes to the
// model: the kind actually chosen goes back into drawKind, and drawKindChanged is cleared.
PrepareResult ModelPrepare(Model3& model, PreparedModel& prepared, const PrepareLimits& limits,
                           const TexelView* displacement) {
  model.drawKindChanged = 0;
  ModelPrepareRelease(prepared);
  int32_t kind = model.drawKind;
  // Both kinds read the materials' own vertex lists, so a package without them is drawn from the
  // shared mesh as welded instead. Version 2008999 is switched and 2009000 is not.
  if ((kind == kDrawOwnLists || kind == kDrawBoneShader) && model.version < kOwnListsVersion) kind = kDrawWelded;
  model.drawKind = kind;
  prepared.kind = kind;
  const int32_t materials = static_cast<int32_t>(model.materials.size());
  switch (kind) {
    case kDrawPreparedArray:
    case kDrawTriangleBuffer:
    case kDrawWelded:
    case kDrawOwnLists:
    case kDrawBoneShader:
    case kDrawWeldedMemory:
      // Part j belongs to material j, even when no face uses that material and the part stays
      // empty. ModelRefresh pairs the two by index.
      prepared.parts.resize(static_cast<size_t>(materials));
      for (int32_t j = 0; j < materials; ++j) {
        PreparedPart& part = prepared.parts[static_cast<size_t>(j)];
        if (kind == kDrawPreparedArray) BuildUnwelded(model, j, part, part.prepared);
        else if (kind == kDrawTriangleBuffer) BuildUnwelded(model, j, part, part.vertices);
        else if (kind == kDrawOwnLists) BuildOwn(model, j, part);
        else if (kind == kDrawBoneShader) BuildBone(model, j, part);
        else BuildWelded(model, j, part);
      }
      break;
    case kDrawDisplaced:
      if (!BuildDisplaced(model, prepared, limits, displacement)) {
        // Model and prepared data must name the same kind, so both fall back together. The caller
        // learns of it through the result, and no parts are left behind.
        model.drawKind = prepared.kind = kDrawAssembled;
        return PrepareResult::DisplacementTextureMissing;
      }
      break;
    default:
      break;  // kinds 0, 6 and 7 need nothing here
  }
  // Marks the buffers as holding the undeformed model, which lets ModelRefresh skip its work while
  // nothing moves.
  prepared.baseWritten = true;
  return PrepareResult::Built;
}

// Rewrites positions, normals and texture coordinates in place; vertex counts, indices and colours
// stay as built. Kinds outside this list return without touching the content version.
void ModelRefresh(const Model3& model, const ModelRuntime& runtime, PreparedModel& prepared) {
  const int32_t kind = prepared.kind;
  if (kind != kDrawPreparedArray && kind != kDrawTriangleBuffer && kind != kDrawWelded && kind != kDrawOwnLists &&
      kind != kDrawWeldedMemory)
    return;
  const bool deformed = model.needsUpdate != 0;
  bool scrolling = false;
  for (const ModelMaterial& m : model.materials) scrolling = scrolling || m.scroll == 1;
  // An undeformed model without scrolling looks the same every frame.
  if (!deformed && !scrolling && prepared.baseWritten) return;
  // If materials were added or removed since the build, only the pairs that still exist are
  // refreshed.
  const size_t parts = std::min(prepared.parts.size(), model.materials.size());
  for (size_t j = 0; j < parts; ++j) {
    PreparedPart& part = prepared.parts[j];
    const ModelMaterial& mat = model.materials[j];
    switch (kind) {
      case kDrawPreparedArray: RefreshUnwelded(model, mat, part, part.prepared, deformed); break;
      case kDrawTriangleBuffer: RefreshUnwelded(model, mat, part, part.vertices, deformed); break;
      case kDrawOwnLists: RefreshOwn(model, mat, part, deformed); break;
      default: RefreshWelded(model, runtime, mat, part, deformed); break;
    }
  }
  // After a deformed frame this is false, so the first frame without deformation still runs once
  // and puts the undeformed shape back. From then on the early return above applies.
  prepared.baseWritten = !deformed;
  // Raised only when the vertices were rewritten, so a holder of a copy can compare versions to
  // see whether it is out of date.
  ++prepared.contentVersion;
}

// Splits each four-cornered face into four and reports whether it did. On false the mesh is
// unchanged, as both checks come before the first write.
bool MeshSubdivide(ModelVertexList& mesh, const PrepareLimits& limits) {
  size_t quads = 0;
  for (const ModelFace& f : mesh.faces) quads += f.cornerCount == 4 ? 1 : 0;
  if (quads == 0) return false;  // nothing left to divide
  const size_t lists = std::max({mesh.positions.size(), mesh.normals.size(), mesh.colours.size(), mesh.uvs.size()});
  // Each quad adds three faces net and sixteen list entries. A mesh of 100 quads with 400 entries
  // needs room for 400 faces and 2000 entries. A negative limit counts as zero.
  if (mesh.faces.size() + 3 * quads > static_cast<size_t>(std::max(limits.polygonLimit, 0)) ||
      lists + 16 * quads > static_cast<size_t>(std::max(limits.vertexLimit, 0)))
    return false;
  // Every new corner gets entries of its own in every list, so the lists grow together.
  mesh.positions.resize(lists);
  mesh.normals.resize(lists);
  mesh.colours.resize(lists, Vec4{255, 255, 255, 255});
  mesh.uvs.resize(lists);
  mesh.skin.resize(lists);
  std::vector<ModelFace> faces;
  faces.reserve(mesh.faces.size() + 3 * quads);
  // Other faces move to the front unchanged, so the order of faces, and any index into them,
  // differs afterwards.
  for (const ModelFace& f : mesh.faces)
    if (f.cornerCount != 4) faces.push_back(f);
  for (const ModelFace& f : mesh.faces) {
    if (f.cornerCount != 4) continue;
    Vec3 p[4];
    Vec2 t[4];
    for (int32_t c = 0; c < 4; ++c) {
      const Vec3* position = At(mesh.positions, f.corners[c].position);
      p[c] = position ? *position : Vec3{};
      t[c] = CornerUv(mesh, f.corners[c].uv);
    }
    auto mid = [](Vec2 a, Vec2 b) { return Vec2{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; };
    // Edge midpoints and the centre are plain averages. For corners (0,0), (2,0), (2,2), (0,2),
    // quad 0 becomes (0,0), (1,0), (1,1), (0,1), turning the same way as the original.
    const Vec3 pm01 = (p[0] + p[1]) * 0.5f, pm12 = (p[1] + p[2]) * 0.5f, pm23 = (p[2] + p[3]) * 0.5f,
               pm30 = (p[3] + p[0]) * 0.5f, pc = (p[0] + p[1] + p[2] + p[3]) * 0.25f;
    const Vec2 tm01 = mid(t[0], t[1]), tm12 = mid(t[1], t[2]), tm23 = mid(t[2], t[3]), tm30 = mid(t[3], t[0]);
    const Vec2 tc{(t[0].x + t[1].x + t[2].x + t[3].x) * 0.25f, (t[0].y + t[1].y + t[2].y + t[3].y) * 0.25f};
    // Quad k holds original corner k; its corners copy that corner's normal and colour.
    const Vec3 quadP[4][4] = {{p[0], pm01, pc, pm30}, {pm01, p[1], pm12, pc}, {pc, pm12, p[2], pm23},
                              {pm30, pc, pm23, p[3]}};
    const Vec2 quadT[4][4] = {{t[0], tm01, tc, tm30}, {tm01, t[1], tm12, tc}, {tc, tm12, t[2], tm23},
                              {tm30, tc, tm23, t[3]}};
    for (int32_t q = 0; q < 4; ++q) {
      const ModelCorner& source = f.corners[q];
      const Vec3* normal = At(mesh.normals, source.normal);
      const Vec4* colour = At(mesh.colours, source.colour);
      const SkinRecord* skin = At(mesh.skin, source.position);
      // Copied out of the lists before the loop below appends to them, because growth may move the
      // storage and leave the three pointers dangling.
      const Vec3 n = normal ? *normal : f.normal;
      const Vec4 k = colour ? *colour : Vec4{255, 255, 255, 255};
      const SkinRecord s = skin ? *skin : SkinRecord{};
      // Starting from the original face keeps its material and flat normal; only the corners are
      // replaced.
      ModelFace out = f;
      for (int32_t c = 0; c < 4; ++c) {
        // One number is valid in every list because they were brought to equal length above and
        // each gains one entry per corner.
        const int32_t index = static_cast<int32_t>(mesh.positions.size());
        mesh.positions.push_back(quadP[q][c]);
        mesh.normals.push_back(n);
        mesh.colours.push_back(k);
        mesh.uvs.push_back(quadT[q][c]);
        mesh.skin.push_back(s);
        out.corners[c] = {index, index, index, index};
      }
      faces.push_back(out);
    }
  }
  mesh.faces = std::move(faces);
  // The skinned lists must match the new length. Positions begin as a copy of the undeformed ones,
  // while the normals are only resized.
  mesh.skinnedPositions = mesh.positions;
  mesh.skinnedNormals.resize(mesh.positions.size());
  return true;
}

void MeshDisplace(ModelVertexList& mesh, const TexelView& texels, float strength) {
  if (!texels.bgra || texels.width <= 0 || texels.height <= 0) return;
  // A position shared by several faces must move only once. The first usable face in list order
  // decides both the direction and the texture coordinate.
  std::vector<uint8_t> visited(mesh.positions.size(), 0);
  for (const ModelFace& f : mesh.faces) {
    if (f.cornerCount < 3 || f.cornerCount > kMaxCorners) continue;
    for (int32_t c = 0; c < f.cornerCount; ++c) {
      const int32_t p = f.corners[c].position;
      if (p < 0 || static_cast<size_t>(p) >= mesh.positions.size() || visited[static_cast<size_t>(p)]) continue;
      visited[static_cast<size_t>(p)] = 1;
      const Vec2 uv = CornerUv(mesh, f.corners[c].uv);
      const int32_t x = TexelIndex(Wrap01(uv.x), texels.width);
      const int32_t y = TexelIndex(Wrap01(uv.y), texels.height);
      // Takes the first of the four bytes of a texel, which is blue, as the height. Rows are read
      // as width * 4 bytes with no padding between them.
      const uint8_t height = texels.bgra[(static_cast<size_t>(y) * static_cast<size_t>(texels.width) + x) * 4];
      Vec3& position = mesh.positions[static_cast<size_t>(p)];
      // Height 200 with strength 50 moves the point 200 * 50 * 0.001 = 10 units along the face
      // normal. Height 0 leaves it in place, and a negative strength pushes it inwards.
      position = position + f.normal * (static_cast<float>(height) * strength * 0.001f);
    }
  }
  mesh.skinnedPositions = mesh.positions;
}

// Precomputes a triangular grid for each supported point count, so tessellating a triangle needs
// only weighted sums. Three points per edge give 6 vertices and 4 triangles; in general n points
// give n(n+1)/2 vertices and (n-1)^2 triangles.
void CurvedTablesBuild(CurvedTables& tables) {
  for (int32_t g = 0; g < kCurvedGridCount; ++g) {
    CurvedGrid& grid = tables.grids[g];
    const int32_t n = kCurvedMinPoints + g, s = n - 1;
    grid.pointsPerEdge = n;
    grid.points.clear();
    grid.indices.clear();
    // Vertex number of grid point (a, b): u = a / s, v = b / s; corners first.
    std::vector<uint16_t> number(static_cast<size_t>(n * n), 0);
    auto at = [&](int32_t a, int32_t b) -> uint16_t& { return number[static_cast<size_t>(a * n + b)]; };
    at(0, 0) = 0;
    at(s, 0) = 1;
    at(0, s) = 2;
    uint16_t next = 3;
    for (int32_t a = 0; a <= s; ++a) {
      for (int32_t b = 0; a + b <= s; ++b) {
        // The corners already have numbers 0 to 2 and get no stored point, because the tessellator
        // copies them straight from its input.
        if ((a == 0 && b == 0) || (a == s && b == 0) || (a == 0 && b == s)) continue;
        CurvedGridPoint point;
        point.u = static_cast<float>(a) / static_cast<float>(s);
        point.v = static_cast<float>(b) / static_cast<float>(s);
        point.w = static_cast<float>(s - a - b) / static_cast<float>(s);
        const float w = point.w, u = point.u, v = point.v;
        // Cubic Bernstein weights, which add up to 1. Their order must match control10 in
        // CurvedTriangleTessellate. Halfway along the first edge, with u = w = 0.5 and v = 0, the
        // two corners get 0.125 each and the two edge points 0.375 each.
        const float weights[10] = {w * w * w,         u * u * u,         v * v * v,         3 * w * w * u, 3 * w * u * u,
                                   3 * u * u * v,     3 * u * v * v,     3 * w * v * v,     3 * w * w * v, 6 * w * u * v};
        std::copy(std::begin(weights), std::end(weights), point.weights);
        grid.points.push_back(point);
        // Point k of the stored list becomes vertex 3 + k, the order in which the tessellator
        // writes its output.
        at(a, b) = next++;
      }
    }
    for (int32_t a = 0; a < s; ++a) {
      for (int32_t b = 0; a + b < s; ++b) {
        grid.indices.insert(grid.indices.end(), {at(a, b), at(a + 1, b), at(a, b + 1)});
        // Fills the other half of the grid cell. Cells along the slanted edge have no second half,
        // hence the tighter bound.
        if (a + b < s - 1) grid.indices.insert(grid.indices.end(), {at(a + 1, b), at(a + 1, b + 1), at(a, b + 1)});
      }
    }
  }
  tables.built = true;
}

void CurvedTablesFree(CurvedTables& tables) { tables = CurvedTables{}; }

int32_t CurvedLevel(int32_t tessellationLevel) { return std::clamp(tessellationLevel, kCurvedMinLevel, kCurvedMaxLevel); }

// Replaces a flat triangle with a cubic patch bent to follow its corner normals. The counts are
// cleared first, so a call before the tables are built returns false with an empty patch.
bool CurvedTriangleTessellate(const CurvedTables& tables, const CurvedVertex corners[3], int32_t tessellationLevel,
                              CurvedPatch& out) {
  out.vertexCount = out.indexCount = 0;
  if (!tables.built) return false;
  // The level is the number of points added inside each edge; the two end points make up the rest.
  // Level 3 means 5 points per edge if the clamp allows it.
  const int32_t n = CurvedLevel(tessellationLevel) + 2;
  const CurvedGrid& grid = tables.grids[n - kCurvedMinPoints];
  const Vec3 p1 = corners[0].position, p2 = corners[1].position, p3 = corners[2].position;
  const Vec3 n1 = corners[0].normal, n2 = corners[1].normal, n3 = corners[2].normal;
  // Edge control point of corner i towards j: a third of the edge, flattened onto i's tangent plane.
  auto control = [](Vec3 pi, Vec3 pj, Vec3 ni) {
    // Expects a unit normal. An edge of (3,0,0) with normal (0,1,0) is already in the tangent
    // plane and gives a control point one unit along it.
    const Vec3 e = pj - pi;
    return pi + (e - ni * Vec3Dot(e, ni)) * kOneThird;
  };
  // Two control points shape each edge, and they depend only on that edge's end positions and
  // normals. Neighbouring triangles that share those values and the level therefore meet without a
  // gap.
  const Vec3 b12 = control(p1, p2, n1), b21 = control(p2, p1, n2), b23 = control(p2, p3, n2),
             b32 = control(p3, p2, n3), b31 = control(p3, p1, n3), b13 = control(p1, p3, n1);
  // The usual centre point of such a patch: the mean of the six edge points, moved away from the
  // mean of the corners by half the distance between them. Written out, that is a quarter of the
  // edge sum less a sixth of the corner sum.
  const Vec3 centre = (b12 + b21 + b23 + b32 + b31 + b13) * 0.25f - (p1 + p2 + p3) * kOneSixth;
  const Vec3 control10[10] = {p1, p2, p3, b12, b21, b23, b32, b31, b13, centre};
  out.vertices[0] = corners[0];
  out.vertices[1] = corners[1];
  out.vertices[2] = corners[2];
  const CurvedVertex& c1 = corners[0];
  const CurvedVertex& c2 = corners[1];
  const CurvedVertex& c3 = corners[2];
  int32_t count = 3;
  for (const CurvedGridPoint& point : grid.points) {
    CurvedVertex& v = out.vertices[count++];
    Vec3 p{};
    for (int32_t k = 0; k < 10; ++k) p = p + control10[k] * point.weights[k];
    v.position = p;
    const float u = point.u, t = point.v;
    // Normal, colour and texture coordinate are blended linearly across the flat triangle; only
    // the position follows the curve. The blended normal is not brought back to unit length.
    v.normal = c1.normal + (c2.normal - c1.normal) * u + (c3.normal - c1.normal) * t;
    v.colour = {c1.colour.x + (c2.colour.x - c1.colour.x) * u + (c3.colour.x - c1.colour.x) * t,
                c1.colour.y + (c2.colour.y - c1.colour.y) * u + (c3.colour.y - c1.colour.y) * t,
                c1.colour.z + (c2.colour.z - c1.colour.z) * u + (c3.colour.z - c1.colour.z) * t,
                c1.colour.w + (c2.colour.w - c1.colour.w) * u + (c3.colour.w - c1.colour.w) * t};
    v.uv = {c1.uv.x + (c2.uv.x - c1.uv.x) * u + (c3.uv.x - c1.uv.x) * t,
            c1.uv.y + (c2.uv.y - c1.uv.y) * u + (c3.uv.y - c1.uv.y) * t};
  }
  out.vertexCount = count;
  // The indices depend on the level alone and are copied unchanged. The patch's fixed arrays must
  // hold the largest grid, since no size is checked here.
  std::copy(grid.indices.begin(), grid.indices.end(), out.indices);
  out.indexCount = static_cast<int32_t>(grid.indices.size());
  return true;
}

}  // namespace qz
