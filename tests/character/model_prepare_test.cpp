// Model preparation for every draw kind, the per-frame refresh, subdivision and displacement,
// and the curved-triangle tessellator, on meshes built in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "character/model_prepare.h"
#include "character/pose.h"
#include "common/math.h"

namespace qz {
namespace {

constexpr float kTol = 1e-5f;
// A quarter turn about z in x, y, z, w order: sin 45° and cos 45° are both 0.70710678.
const Quat kZ90{0, 0, 0.70710678f, 0.70710678f};

// Compares component by component, so a failure names the axis that is off; a tolerance of 0
// demands exact equality.
void ExpectVec(Vec3 got, Vec3 want, float tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

Vec3 PositionOf(const BufferVertex& v) { return {v.x, v.y, v.z}; }
Vec3 NormalOf(const BufferVertex& v) { return {v.nx, v.ny, v.nz}; }

// Each corner uses one index for position, normal, colour and texture coordinate, which fits the
// parallel lists MakeMesh builds. The list must fit the face's corner array, as nothing here
// checks its length; the tests pass two to four corners.
ModelFace Face(std::initializer_list<int32_t> corners, int32_t material = 0) {
  ModelFace f;
  f.cornerCount = static_cast<uint8_t>(corners.size());
  int32_t c = 0;
  for (int32_t index : corners) f.corners[c++] = {index, index, index, index};
  f.material = material;
  return f;
}

// A model whose lists hold one entry per vertex: corners index all lists alike.
std::unique_ptr<Model3> MakeMesh(std::vector<Vec3> positions, std::vector<Vec2> uvs, std::vector<ModelFace> faces,
                                 int32_t materials = 1) {
  // Defaults go in first, since the lines below overwrite some of what they set.
  auto m = std::make_unique<Model3>();
  Model3Default(*m);
  m->materials.assign(static_cast<size_t>(materials), ModelMaterial{});
  ModelVertexList& mesh = m->mesh;
  mesh.positions = std::move(positions);
  mesh.uvs = std::move(uvs);
  // Callers may pass fewer texture coordinates than positions, or none; the missing ones become
  // default values so that a corner index stays valid in this list too.
  mesh.uvs.resize(mesh.positions.size());
  mesh.normals.assign(mesh.positions.size(), Vec3{0, 1, 0});
  mesh.colours.assign(mesh.positions.size(), Vec4{255, 255, 255, 255});
  // Full weight on bone 1, none on bone 0. Tests that pose the model therefore see the whole mesh
  // follow bone 1 unless they edit a record.
  mesh.skin.assign(mesh.positions.size(), SkinRecord{1, 0, 1.0f, 0});
  mesh.faces = std::move(faces);
  // Runs last, once the lists and faces have been filled in.
  ModelNormalsBuild(*m);
  return m;
}

// A unit quad in the xz plane facing +y: corners (0,0,0), (0,0,1), (1,0,1), (1,0,0).
std::unique_ptr<Model3> MakeQuad() {
  return MakeMesh({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {Face({0, 1, 2, 3})});
}

// Widens both index formats to 32 bits, so a test can compare index lists without caring which one
// the part chose. Only the list that wideIndices names is read.
std::vector<uint32_t> Indices(const PreparedPart& part) {
  std::vector<uint32_t> out;
  for (int32_t i = 0; i < IndexCount(part); ++i)
    out.push_back(part.wideIndices ? part.indices32[static_cast<size_t>(i)] : part.indices16[static_cast<size_t>(i)]);
  return out;
}

// Prepares into a fresh PreparedModel. The model is changed as well: its draw kind is set here,
// and ModelPrepare may replace it with a fallback, so tests that care read m.drawKind afterwards.
PreparedModel Prepare(Model3& m, int32_t kind, const TexelView* texels = nullptr, PrepareLimits limits = {}) {
  m.drawKind = kind;
  m.drawKindChanged = 1;
  PreparedModel p;
  ModelPrepare(m, p, limits, texels);
  // Preparation has to clear the change flag raised above; a flag left standing would keep asking
  // for the same work.
  EXPECT_EQ(m.drawKindChanged, 0);
  return p;
}

// Each channel is model * source / 255, cut to an integer, then packed as A, R, G, B from the top
// byte down. In the second case green is 127.5 * 200 / 255 = 100, which is 0x64.
TEST(ModelPrepare, DiffusePacking) {
  struct Case { Vec4 model, source; uint32_t want; };
  const Case cases[] = {
      {{255, 255, 255, 255}, {200, 100, 50, 255}, 0xFFC86432u},
      {{255, 127.5f, 0, 255}, {200, 200, 200, 100}, 0x64C86400u},  // scaled per channel, A on top
      {{255, 255, 255, 255}, {99.9f, 0.9f, 0, 0}, 0x00630000u},     // truncated
      {{255, 255, 255, 255}, {300, 0, 0, 255}, 0xFF2C0000u},        // low 8 bits of each channel
  };
  // Hex stays set on the failure stream, so the wanted value prints in the same form as the table.
  for (const Case& c : cases) EXPECT_EQ(DiffusePack(c.model, c.source), c.want) << std::hex << c.want;
}

TEST(ModelPrepare, WeldedQuadIsTwoFanTriangles) {
  auto m = MakeQuad();
  // Vertex colours in the mesh are white, so red in the result can only have come from the
  // material.
  m->materials[0].colour = {255, 0, 0, 255};
  PreparedModel p = Prepare(*m, kDrawWelded);
  ASSERT_EQ(p.parts.size(), 1u);
  const PreparedPart& part = p.parts[0];
  EXPECT_FALSE(part.wideIndices);
  EXPECT_EQ(part.vertices.size(), 4u);
  EXPECT_EQ(Indices(part), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(part.vertices[0].diffuse, 0xFFFF0000u);  // the material colour when vertex colours are off
  ExpectVec(NormalOf(part.vertices[2]), {0, 1, 0});
}

// Welding compares texture coordinates as well as positions, while the groups join vertices by
// position alone. Six corners give five vertices but four groups, because the two copies of
// (1,0,0) with u = 1 and u = 0.5 share a group.
TEST(ModelPrepare, WeldSplitsOnTextureCoordinateAndSharesEqualCorners) {
  // Two triangles sharing the edge (1,0,0)-(0,0,1); corner (1,0,0) differs in u in the second.
  auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}},
                    {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0}, {0, 1}, {1, 1}}, {Face({0, 2, 1}), Face({3, 4, 5})});
  m->vertexColours = 1;
  // Corner 4 is the second visitor to (0,0,1). Making it green shows whether a differing colour
  // splits the vertex or overwrites the first one; neither may happen.
  m->mesh.colours[4] = {0, 255, 0, 255};
  PreparedModel p = Prepare(*m, kDrawWelded);
  const PreparedPart& part = p.parts[0];
  // (1,0,0) splits in two; (0,0,1) with equal u, v is shared.
  EXPECT_EQ(part.vertices.size(), 5u);
  // Vertices are numbered in order of first use. The first face visits mesh corners 0, 2, 1 and
  // makes vertices 0, 1, 2; the second makes 3, reuses 1 for mesh corner 4, and makes 4.
  EXPECT_EQ(Indices(part), (std::vector<uint32_t>{0, 1, 2, 3, 1, 4}));
  EXPECT_EQ(part.welded.groupCount, 4);
  // Vertices 2 and 3 are the two copies of (1,0,0), kept apart by u but grouped by position.
  EXPECT_EQ(part.welded.groups[2], part.welded.groups[3]);
  // The shared vertex keeps the colour of the corner that made it.
  EXPECT_EQ(part.vertices[1].diffuse, 0xFFFFFFFFu);
}

// The faces are listed with material 1 first, so parts must be ordered by material and not by
// first appearance. Part 1 starts at x = 5 and holds three vertices, as the two-corner face adds
// nothing.
TEST(ModelPrepare, EachMaterialTakesItsOwnFacesInOrder) {
  auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                    {}, {Face({3, 4, 5}, 1), Face({0, 1, 2}, 0), Face({0, 1}, 1)}, 2);
  for (int32_t kind : {kDrawPreparedArray, kDrawTriangleBuffer, kDrawWelded, kDrawWeldedMemory}) {
    PreparedModel p = Prepare(*m, kind);
    ASSERT_EQ(p.parts.size(), 2u);
    const PreparedPart& second = p.parts[1];
    // The prepared-array kind stores its vertices in its own list; the other three kinds tried
    // here use the common one.
    const float x = kind == kDrawPreparedArray ? second.prepared[0].x : second.vertices[0].x;
    EXPECT_EQ(x, 5.0f) << kind;  // a face of two corners is skipped
    const size_t count = kind == kDrawPreparedArray ? second.prepared.size() : second.vertices.size();
    EXPECT_EQ(count, 3u) << kind;
  }
}

// Unwelded vertices record where they came from. A triangle and a quad give 3 + 6 = 9 entries; the
// quad fans into corners 0, 1, 2 and 0, 2, 3, so corner 0 and corner 2 appear twice.
TEST(ModelPrepare, PreparedArrayRemembersFaceAndCorner) {
  auto m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {},
                    {Face({0, 1, 2}), Face({3, 4, 5, 6})});
  PreparedModel p = Prepare(*m, kDrawPreparedArray);
  const std::vector<PreparedVertex>& v = p.parts[0].prepared;
  ASSERT_EQ(v.size(), 9u);
  const int32_t wantFace[9] = {0, 0, 0, 1, 1, 1, 1, 1, 1};
  const int32_t wantCorner[9] = {0, 1, 2, 0, 1, 2, 0, 2, 3};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(v[i].face, wantFace[i]) << i;
    EXPECT_EQ(v[i].corner, wantCorner[i]) << i;
  }
  // The last entry is corner 3 of the second face, which is mesh vertex 6 at (1,0,0).
  EXPECT_EQ(v[8].x, 1.0f);
  EXPECT_EQ(v[8].z, 0.0f);
}

TEST(ModelPrepare, OwnListsTakeFirstThreeCornersAndOldPackagesWeld) {
  auto m = MakeQuad();
  // These lists belong to the material and are separate from m->mesh. Their normals point along -z
  // where the mesh has +y, so the check on b.nz shows which source was read.
  ModelVertexList& own = m->materials[0].own;
  own.positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
  own.normals.assign(4, Vec3{0, 0, -1});
  own.colours.assign(4, Vec4{255, 255, 255, 255});
  own.uvs = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  // The first record puts 0.25 on bone 3 and leaves 0.75 for bone 2. The others sit wholly on bone
  // 1.
  own.skin = {{3, 2, 0.25f, 0}, {1, 0, 1, 0}, {1, 0, 1, 0}, {1, 0, 1, 0}};
  own.faces = {Face({0, 1, 2, 3}), Face({3, 2, 1})};
  for (int32_t kind : {kDrawOwnLists, kDrawBoneShader}) {
    PreparedModel p = Prepare(*m, kind);
    EXPECT_EQ(m->drawKind, kind);
    // No fan here: the four-cornered face yields only 0, 1, 2 and its last corner is dropped. The
    // second face follows with its corners in their own order.
    EXPECT_EQ(Indices(p.parts[0]), (std::vector<uint32_t>{0, 1, 2, 3, 2, 1})) << kind;
  }
  PreparedModel bone = Prepare(*m, kDrawBoneShader);
  const BoneVertex& b = bone.parts[0].boneVertices[0];
  EXPECT_EQ(b.weight, 0.25f);
  EXPECT_EQ(b.bones[0], 3);
  EXPECT_EQ(b.bones[1], 2);  // the second bone takes the rest of the weight
  // A vertex wholly on its first bone names it twice, so the blend by 1 - weight changes nothing.
  EXPECT_EQ(bone.parts[0].boneVertices[1].bones[0], 1);
  EXPECT_EQ(bone.parts[0].boneVertices[1].bones[1], 1);
  EXPECT_EQ(b.nz, -1.0f);
  EXPECT_EQ(bone.parts[0].boneVertices[2].u, 1.0f);

  m->version = 2008000;  // no per-material lists in such packages
  for (int32_t kind : {kDrawOwnLists, kDrawBoneShader}) {
    PreparedModel p = Prepare(*m, kind);
    // The fallback is written back to the model, and the prepared data agrees with it. The indices
    // are now those of the shared mesh, fanned into two triangles.
    EXPECT_EQ(m->drawKind, kDrawWelded);
    EXPECT_EQ(p.kind, kDrawWelded);
    EXPECT_EQ(Indices(p.parts[0]), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  }
}

TEST(ModelPrepare, IndicesWidenPastSixtyFiveThousandVertices) {
  // Material 0: 65535 distinct vertices; material 1: 65536.
  std::vector<Vec3> positions;
  std::vector<ModelFace> faces;
  // Appends separate triangles for one material. The x of each vertex is its own index, so no two
  // corners can weld and the vertex count is known exactly. The base comes from the current list
  // size, which lets later calls continue the numbering.
  auto triangles = [&](int32_t count, int32_t material) {
    for (int32_t t = 0; t < count; ++t) {
      const int32_t base = static_cast<int32_t>(positions.size());
      for (int32_t k = 0; k < 3; ++k) positions.push_back({static_cast<float>(base + k), static_cast<float>(material), 0});
      faces.push_back(Face({base, base + 1, base + 2}, material));
    }
  };
  // 21845 * 3 = 65535 vertices, with 65534 as the highest index: the largest part tested with
  // 16-bit indices.
  triangles(21845, 0);
  triangles(21844, 1);
  const int32_t base = static_cast<int32_t>(positions.size());
  for (int32_t k = 0; k < 4; ++k) positions.push_back({static_cast<float>(base + k), 1, 0});
  // The quad adds four vertices to 21844 * 3 = 65532, for 65536 in total. Its highest index,
  // 65535, would still fit in 16 bits, so the width follows the vertex count and not the largest
  // index.
  faces.push_back(Face({base, base + 1, base + 2, base + 3}, 1));
  auto m = MakeMesh(positions, {}, faces, 2);
  PreparedModel p = Prepare(*m, kDrawWelded);
  EXPECT_EQ(p.parts[0].vertices.size(), 65535u);
  EXPECT_FALSE(p.parts[0].wideIndices);
  EXPECT_EQ(p.parts[0].indices16.back(), 65534);
  EXPECT_EQ(p.parts[1].vertices.size(), 65536u);
  ASSERT_TRUE(p.parts[1].wideIndices);
  EXPECT_TRUE(p.parts[1].indices16.empty());
  EXPECT_EQ(p.parts[1].indices32.back(), 65535u);
  // The quad counts as two triangles, hence six indices for its four vertices.
  EXPECT_EQ(IndexCount(p.parts[1]), 3 * 21844 + 6);
}

// The generation must rise both when a model is prepared again and when it is released, so
// anything that remembers an older number can tell its data is out of date. The assembled kind
// keeps no parts.
TEST(ModelPrepare, ReleaseEmptiesAndMovesTheGeneration) {
  auto m = MakeQuad();
  PreparedModel p = Prepare(*m, kDrawWelded);
  const uint32_t generation = p.generation;
  m->drawKind = kDrawAssembled;
  ModelPrepare(*m, p, {}, nullptr);
  EXPECT_TRUE(p.parts.empty());
  EXPECT_GT(p.generation, generation);
  ModelPrepareRelease(p);
  EXPECT_GT(p.generation, generation + 1);
}

// Two bones: the root and bone 1 at the origin, turned 90 degrees about z.
struct Posed {
  ModelRuntime runtime;
  // Edits the model itself, not a copy. The runtime is sized last because the bone count and
  // motions it goes with must already be set.
  explicit Posed(Model3& m) {
    m.boneCount = 2;
    m.bones[1].basePosition = {0, 0, 0};
    m.bones[1].parent = 0;
    m.motions.assign(1, ModelMotion{});
    // Material tracks follow the number of materials, so the materials must be in place before a
    // Posed is built.
    m.motions[0].tracks.resize(m.materials.size());
    // One motion with one key per bone is the smallest pose the test needs; only bone 1's key is
    // then given a rotation.
    for (int32_t b = 0; b < 2; ++b) m.bones[b].keys.assign(1, std::vector<BoneKey>(1));
    m.bones[1].keys[0][0].rotation = kZ90;
    m.needsUpdate = 1;
    ModelRuntimeSize(m, runtime);
  }
};

// Compares two routes to the same skinned mesh: the welded copy that refresh writes, and the
// model's own lists after evaluation. The second quad rises from y = 0 to 0.5, so the quads have
// different face normals and the seam shows whether normals are summed across it.
TEST(ModelRefresh, WeldedCopySkinsLikeTheModel) {
  // A strip of two quads with a texture seam in the middle, and one vertex half on each bone.
  auto m = MakeMesh({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {2, 0.5f, 1}, {2, 0.5f, 0}},
                    {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 0}},
                    {Face({0, 1, 2, 3}), Face({4, 5, 6, 7})});
  // Vertex 6 takes half its weight from bone 1 and the remaining half from the unturned root,
  // which exercises the blend between two bones.
  m->mesh.skin[6] = {1, 0, 0.5f, 0};
  Posed posed(*m);
  // Kind 0 skins the model's own lists: the reference.
  Model3 reference = *m;
  reference.drawKind = kDrawAssembled;
  ModelWeld(reference);  // the seam positions merge, so its normals are the sum over both quads
  ModelRuntime referenceRuntime;
  // Sized after the weld, which changes how many positions the reference has; the runtime made for
  // the unwelded model belongs to other list lengths.
  ModelRuntimeSize(reference, referenceRuntime);
  ModelEvaluateRecord(reference, referenceRuntime);

  for (int32_t option : {0, 1}) {
    m->normalOption = option;
    reference.normalOption = option;
    // One rest normal per merged position, reset on each pass so that both normal options start
    // from the same values.
    reference.mesh.restNormals.assign(reference.mesh.positions.size(), Vec3{0, 1, 0});
    ModelEvaluateRecord(reference, referenceRuntime);
    PreparedModel p = Prepare(*m, kDrawWelded);
    // The bind pose comes first, then the current pose, then the refresh that reads the result
    // from the runtime.
    ModelBindPose(*m, posed.runtime);
    ModelPose(*m, posed.runtime);
    // Taken after preparation, so the later comparison measures the refresh alone.
    const uint32_t before = p.contentVersion;
    ModelRefresh(*m, posed.runtime, p);
    EXPECT_GT(p.contentVersion, before);
    const PreparedPart& part = p.parts[0];
    ASSERT_EQ(part.vertices.size(), 8u);  // the seam splits (1,0,0) and (1,0,1)
    for (size_t i = 0; i < part.vertices.size(); ++i) {
      // The two meshes number their vertices differently, so each is matched by its rest position.
      // Exact comparison works because both copies come from the same source values.
      const Vec3 base = part.welded.positions[i];
      size_t r = 0;
      while (r < reference.mesh.positions.size() && (reference.mesh.positions[r].x != base.x ||
                                                     reference.mesh.positions[r].y != base.y ||
                                                     reference.mesh.positions[r].z != base.z))
        ++r;
      // Reaching the list size means no match was found; stopping here keeps the lookups below in
      // range.
      ASSERT_LT(r, reference.mesh.positions.size());
      ExpectVec(PositionOf(part.vertices[i]), reference.mesh.skinnedPositions[r]);
      ExpectVec(NormalOf(part.vertices[i]), reference.mesh.skinnedNormals[r]);
    }
  }
  // Turned 90 degrees about z: (1,0,0) goes to (0,-1,0).
  PreparedModel p = Prepare(*m, kDrawWeldedMemory);
  // Uses the pose left by the last pass of the loop. Vertex 3 is the first quad's corner at
  // (1,0,0), wholly on bone 1, so it takes the full turn.
  ModelRefresh(*m, posed.runtime, p);
  ExpectVec(PositionOf(p.parts[0].vertices[3]), {0, -1, 0});
}

TEST(ModelRefresh, UnweldedKindsFollowSkinnedListsAndScroll) {
  auto m = MakeQuad();
  m->materials[0].scroll = 1;
  m->materials[0].scrollOffsetU = 0.25;
  m->materials[0].scrollOffsetV = -0.5;
  // Written by hand, with no pose evaluated, so x = 9 and a normal along x can reach the vertices
  // only through these lists.
  m->mesh.skinnedPositions = {{9, 0, 0}, {9, 0, 1}, {9, 1, 1}, {9, 1, 0}};
  m->mesh.skinnedNormals.assign(4, Vec3{1, 0, 0});
  ModelRuntime runtime;
  ModelRuntimeSize(*m, runtime);
  for (int32_t kind : {kDrawPreparedArray, kDrawTriangleBuffer}) {
    PreparedModel p = Prepare(*m, kind);
    // Set after preparation and before the refresh, so the refresh takes the skinned lists instead
    // of the base values.
    m->needsUpdate = 1;
    ModelRefresh(*m, runtime, p);
    const PreparedPart& part = p.parts[0];
    // Triangle (0, 2, 3): its second vertex is corner 2.
    const float x = kind == kDrawPreparedArray ? part.prepared[4].x : part.vertices[4].x;
    const float nx = kind == kDrawPreparedArray ? part.prepared[4].nx : part.vertices[4].nx;
    const float u = kind == kDrawPreparedArray ? part.prepared[4].u : part.vertices[4].u;
    const float v = kind == kDrawPreparedArray ? part.prepared[4].v : part.vertices[4].v;
    EXPECT_EQ(x, 9.0f) << kind;
    EXPECT_EQ(nx, 1.0f) << kind;
    // Corner 2 has texture coordinate (1,1); the offsets 0.25 and -0.5 give (1.25, 0.5).
    EXPECT_EQ(u, 1.25f) << kind;
    EXPECT_EQ(v, 0.5f) << kind;
    // Not deformed: base values again.
    m->needsUpdate = 0;
    ModelRefresh(*m, runtime, p);
    EXPECT_EQ(kind == kDrawPreparedArray ? part.prepared[4].x : part.vertices[4].x, 1.0f) << kind;
    EXPECT_EQ(kind == kDrawPreparedArray ? part.prepared[4].ny : part.vertices[4].ny, 1.0f) << kind;
  }
}

// With needsUpdate at 0, repeated refreshes leave the content version alone, which spares an
// upload of unchanged vertices. One refresh with the flag set moves it by exactly one.
TEST(ModelRefresh, StillModelIsWrittenOnce) {
  auto m = MakeQuad();
  ModelRuntime runtime;
  ModelRuntimeSize(*m, runtime);
  PreparedModel p = Prepare(*m, kDrawWelded);
  const uint32_t version = p.contentVersion;
  ModelRefresh(*m, runtime, p);
  ModelRefresh(*m, runtime, p);
  EXPECT_EQ(p.contentVersion, version);
  m->needsUpdate = 1;
  ModelRefresh(*m, runtime, p);
  EXPECT_EQ(p.contentVersion, version + 1);
}

TEST(Subdivision, QuadBecomesFourAndTrianglesStay) {
  auto m = MakeMesh({{0, 0, 0}, {0, 0, 2}, {2, 0, 2}, {2, 0, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                    {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {Face({0, 1, 2, 3}, 3), Face({4, 5, 6}, 1)});
  // Corner 2 alone gets a different normal and colour, so the checks below can tell which new quad
  // inherited from it.
  m->mesh.normals[2] = {0, 0, 1};
  m->mesh.colours[2] = {1, 2, 3, 4};
  // Subdivision rewrites the lists it is given, so it works on a copy.
  ModelVertexList mesh = m->mesh;
  ASSERT_TRUE(MeshSubdivide(mesh, {}));
  ASSERT_EQ(mesh.faces.size(), 5u);
  EXPECT_EQ(mesh.faces[0].cornerCount, 3);  // the triangle first, unchanged
  EXPECT_EQ(mesh.faces[0].corners[1].position, 5);
  // The seven old entries stay and each of the four new quads appends four of its own: 7 + 16 =
  // 23.
  EXPECT_EQ(mesh.positions.size(), 7u + 16u);
  // Quad k holds original corner k: (c0, m01, C, m30), (m01, c1, m12, C), (C, m12, c2, m23), ...
  const Vec3 want[4][4] = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}},
                           {{0, 0, 1}, {0, 0, 2}, {1, 0, 2}, {1, 0, 1}},
                           {{1, 0, 1}, {1, 0, 2}, {2, 0, 2}, {2, 0, 1}},
                           {{1, 0, 0}, {1, 0, 1}, {2, 0, 1}, {2, 0, 0}}};
  std::set<int32_t> used;
  for (int32_t q = 0; q < 4; ++q) {
    const ModelFace& f = mesh.faces[static_cast<size_t>(q + 1)];
    EXPECT_EQ(f.cornerCount, 4);
    EXPECT_EQ(f.material, 3);
    for (int32_t c = 0; c < 4; ++c) {
      const ModelCorner& k = f.corners[c];
      used.insert(k.position);
      ExpectVec(mesh.positions[static_cast<size_t>(k.position)], want[q][c]);
      const Vec3 n = mesh.normals[static_cast<size_t>(k.normal)];
      EXPECT_EQ(n.z, q == 2 ? 1.0f : 0.0f);  // copied from the corner the quad holds
      EXPECT_EQ(mesh.colours[static_cast<size_t>(k.colour)].x, q == 2 ? 1.0f : 255.0f);
    }
  }
  EXPECT_EQ(used.size(), 16u);  // nothing shared before the weld
  // Corner 2 of the first new quad is the centre, whose coordinate is the average of the four
  // original corners.
  const Vec2 centre = mesh.uvs[static_cast<size_t>(mesh.faces[1].corners[2].uv)];
  EXPECT_EQ(centre.x, 0.5f);
  EXPECT_EQ(centre.y, 0.5f);
}

TEST(Subdivision, StopsAtThePolygonAndVertexLimits) {
  // A black texel displaces nothing, so the quad stays flat and the counts depend on subdivision
  // alone.
  const uint8_t texel[4] = {0, 0, 0, 255};
  const TexelView flat{1, 1, texel};
  struct Case { PrepareLimits limits; int16_t level; size_t wantFaces, wantPositions; };
  // Each pass multiplies the faces by four, and positions are counted after equal ones merge. A
  // quad at level 2 gives 16 faces on a grid of 5 * 5 = 25 positions. A pass that would exceed
  // either limit is not started, and the result of the previous pass is kept.
  const Case cases[] = {
      {{65000, 260000}, 2, 16, 25},
      {{65000, 260000}, 0, 1, 4},
      {{10, 260000}, 4, 4, 9},     // a second pass would make 16 faces
      {{65000, 4 + 16 + 63}, 4, 4, 9},  // 4 + 16 entries after one pass; the next needs 64 more
  };
  for (const Case& c : cases) {
    auto m = MakeQuad();
    m->tessellationLevel = c.level;
    m->materials[0].displacementFlag = 1;
    m->materials[0].displacementTexture = 1;
    PreparedModel p = Prepare(*m, kDrawDisplaced, &flat, c.limits);
    ASSERT_TRUE(p.hasDisplaced);
    EXPECT_EQ(m->drawKind, kDrawDisplaced);
    EXPECT_EQ(p.displaced.faces.size(), c.wantFaces) << c.limits.polygonLimit << " " << c.limits.vertexLimit;
    EXPECT_EQ(p.displaced.positions.size(), c.wantPositions) << c.limits.polygonLimit << " " << c.limits.vertexLimit;
    EXPECT_EQ(m->mesh.faces.size(), 1u);  // the model itself is untouched
  }
}

// The offset is texel byte * strength / 1000 along the normal, here +y: 10 * 2 / 1000 = 0.02.
// Level 0 keeps the four corners, so each result maps to one texel.
TEST(Displacement, MovesAlongTheFaceNormalByTheTexel) {
  auto m = MakeQuad();
  m->tessellationLevel = 0;
  m->materials[0].displacementStrength = 2.0f;
  m->mesh.uvs[3] = {1, -2};  // wraps to (1, 0)
  // 2 x 2 texels, first byte 10, 20 (top row), 30, 40.
  const uint8_t texels[16] = {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255};
  const TexelView view{2, 2, texels};
  PreparedModel p = Prepare(*m, kDrawDisplaced, &view);
  ASSERT_EQ(p.displaced.positions.size(), 4u);
  // Corner uv (0,0) -> texel (0,0); (0,1) -> (0,1); (1,1) -> (1,1); (1,0) -> (1,0).
  const float want[4] = {0.02f, 0.06f, 0.08f, 0.04f};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(p.displaced.positions[i].y, want[i], 1e-6f) << i;
  EXPECT_EQ(p.displaced.positions[2].x, 1.0f);

  // Without its texture the model falls back to kind 0.
  m->drawKind = kDrawDisplaced;
  // The same PreparedModel is used again, so the failure must also clear the displaced mesh left
  // by the successful call.
  EXPECT_EQ(ModelPrepare(*m, p, {}, nullptr), PrepareResult::DisplacementTextureMissing);
  EXPECT_EQ(m->drawKind, kDrawAssembled);
  EXPECT_FALSE(p.hasDisplaced);
}

CurvedVertex At(Vec3 position, Vec3 normal = {0, 0, -1}) {
  CurvedVertex v;
  v.position = position;
  v.normal = normal;
  return v;
}

class CurvedTriangles : public ::testing::Test {
 protected:
  // Tessellation reads these tables, so they are built before each test body; one test frees them
  // to check the refusal.
  void SetUp() override { CurvedTablesBuild(tables); }
  CurvedTables tables;
  CurvedPatch patch;
};

// A grid with n points per edge has n(n + 1) / 2 points and (n - 1)² triangles. The table omits
// the three corners, since those come straight from the input, hence the - 3.
TEST_F(CurvedTriangles, GridSizesForEveryLevel) {
  for (int32_t n = kCurvedMinPoints; n <= kCurvedMaxPoints; ++n) {
    const CurvedGrid& grid = tables.grids[n - kCurvedMinPoints];
    EXPECT_EQ(grid.pointsPerEdge, n);
    EXPECT_EQ(static_cast<int32_t>(grid.points.size()), n * (n + 1) / 2 - 3);
    EXPECT_EQ(static_cast<int32_t>(grid.indices.size()), 3 * (n - 1) * (n - 1));
    // Indices count the corners too, so the bound is the full point count and not the size of
    // grid.points.
    for (uint16_t i : grid.indices) EXPECT_LT(i, n * (n + 1) / 2);
    for (const CurvedGridPoint& p : grid.points) {
      float sum = 0;
      for (float w : p.weights) sum += w;
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
      EXPECT_NEAR(p.w + p.u + p.v, 1.0f, 1e-6f);
    }
  }
  struct LevelCase { int32_t level, wantTriangles, wantVertices; };
  // Points per edge are level + 2, held between 3 and 10. Level 4 gives 6 points, so 25 triangles
  // and 21 vertices; level 12 gives the same as level 8, and -3 the same as 0.
  const LevelCase cases[] = {{0, 4, 6}, {1, 4, 6}, {4, 25, 21}, {8, 81, 55}, {12, 81, 55}, {-3, 4, 6}};
  const CurvedVertex corners[3] = {At({0, 0, 0}), At({1, 0, 0}), At({0, 1, 0})};
  for (const LevelCase& c : cases) {
    ASSERT_TRUE(CurvedTriangleTessellate(tables, corners, c.level, patch));
    EXPECT_EQ(patch.indexCount, 3 * c.wantTriangles) << c.level;
    EXPECT_EQ(patch.vertexCount, c.wantVertices) << c.level;
  }
  CurvedTablesFree(tables);
  // Once the tables are freed, tessellation reports failure instead of using an empty grid.
  EXPECT_FALSE(CurvedTriangleTessellate(tables, corners, 1, patch));
}

TEST_F(CurvedTriangles, FlatTriangleStaysInItsPlaneAndKeepsItsWinding) {
  // A tilted triangle with every normal equal to its face normal.
  const Vec3 p1{1, 2, 3}, p2{4, 2, 5}, p3{2, 6, 1};
  const Vec3 n = FaceNormal(p1, p2, p3);
  CurvedVertex corners[3] = {{p1, n, {255, 0, 0, 255}, {0, 0}}, {p2, n, {0, 255, 0, 255}, {1, 0}},
                             {p3, n, {0, 0, 255, 255}, {0, 1}}};
  ASSERT_TRUE(CurvedTriangleTessellate(tables, corners, 3, patch));
  // Level 3 means 3 + 2 = 5 points per edge, and grids are stored from the smallest size up.
  const CurvedGrid& grid = tables.grids[3 + 2 - kCurvedMinPoints];
  // Patch vertices 0 to 2 are the input corners, so grid point i - 3 belongs to vertex i.
  for (int32_t i = 3; i < patch.vertexCount; ++i) {
    const CurvedVertex& v = patch.vertices[i];
    const CurvedGridPoint& g = grid.points[static_cast<size_t>(i - 3)];
    EXPECT_NEAR(Vec3Dot(v.position - p1, n), 0.0f, 1e-5f) << i;
    // In the plane the patch is the plain triangle: w P1 + u P2 + v P3.
    ExpectVec(v.position, p1 * g.w + p2 * g.u + p3 * g.v, 1e-5f);
    // Only P2 has green and only P3 has a nonzero v, so each check isolates one interpolation
    // weight.
    EXPECT_NEAR(v.colour.y, 255 * g.u, 1e-3f);
    EXPECT_NEAR(v.uv.y, g.v, 1e-6f);
  }
  // Computed from the corners themselves, so the winding check does not depend on which way
  // FaceNormal points.
  const Vec3 faceNormal = Vec3Cross(p2 - p1, p3 - p1);
  for (int32_t t = 0; t < patch.indexCount; t += 3) {
    const Vec3 a = patch.vertices[patch.indices[t]].position, b = patch.vertices[patch.indices[t + 1]].position,
               c = patch.vertices[patch.indices[t + 2]].position;
    EXPECT_GT(Vec3Dot(Vec3Cross(b - a, c - a), faceNormal), 0.0f) << t;
  }
  ExpectVec(patch.vertices[1].position, p2, 0);
}

TEST_F(CurvedTriangles, SphereOctantBulgesOutward) {
  // Corners on the unit sphere with radial normals: the patch lies outside the flat triangle.
  const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  const CurvedVertex corners[3] = {At(x, x), At(y, y), At(z, z)};
  ASSERT_TRUE(CurvedTriangleTessellate(tables, corners, 1, patch));
  // Level 1: 3 points per edge; grid points are the three edge midpoints.
  ASSERT_EQ(patch.vertexCount, 6);
  for (int32_t i = 3; i < 6; ++i) {
    const float r = Vec3Length(patch.vertices[i].position);
    EXPECT_GT(r, 0.75f) << i;  // the flat midpoint is at 0.7071
    EXPECT_LT(r, 1.05f) << i;
  }
  // Edge P1-P2 midpoint: (P1 + P2) / 8 + 3/8 (b12 + b21); the edge (-1,1,0) less its part along
  // N1 is (0,1,0), so b12 = (1, 1/3, 0) and likewise b21 = (1/3, 1, 0).
  const Vec3 want = (x + y) * 0.125f + (Vec3{1, 1.0f / 3, 0} + Vec3{1.0f / 3, 1, 0}) * 0.375f;
  // The order of the midpoints is not assumed: the one on edge P1-P2 is recognised by z = 0, and
  // the flag makes sure the check really ran.
  bool found = false;
  for (int32_t i = 3; i < 6; ++i)
    if (std::fabs(patch.vertices[i].position.z) < 1e-6f) {
      ExpectVec(patch.vertices[i].position, want);
      ExpectVec(patch.vertices[i].normal, {0.5f, 0.5f, 0});  // interpolated, not renormalised
      found = true;
    }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Meshes as a damaged or hostile file could leave them: indices out of range or negative, corner
// counts outside 3 ... 4, lists of different lengths, bones past the skeleton, NaN and huge
// values. Every kind must prepare, refresh and tessellate without reading outside its lists.
TEST(ModelPrepare, DamagedMeshesAreSafeForEveryKind) {
  uint32_t seed = 12345;
  // A small generator with a fixed seed, so a failing round can be repeated. Unsigned arithmetic
  // wraps by definition, and the low eight bits, the weakest in this kind of generator, are
  // dropped. The result lies in 0 to range - 1.
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((seed >> 8) % range);
  };
  const float odd[] = {0.0f, 1.0f, -1.0f, 1e30f, -1e30f, std::nanf(""), 0.5f, 3.0f};
  auto value = [&]() { return odd[next(8)]; };
  const uint8_t texels[4] = {200, 0, 0, 255};
  const TexelView texture{1, 1, texels};
  CurvedTables tables;
  CurvedTablesBuild(tables);
  CurvedPatch patch;
  for (int32_t round = 0; round < 60; ++round) {
    auto m = std::make_unique<Model3>();
    Model3Default(*m);
    m->materials.assign(static_cast<size_t>(1 + next(3)), ModelMaterial{});
    // About one round in three asks for an extreme level, which only the limits can stop; the rest
    // use -1 to 2.
    m->tessellationLevel = static_cast<int16_t>(next(3) == 0 ? 32767 : next(4) - 1);
    m->vertexColours = next(2);
    m->normalOption = next(2);
    ModelVertexList& mesh = m->mesh;
    // The lists get independent lengths from 0 to 11, so an index valid in one may lie past the
    // end of another.
    const int32_t n = next(12);
    for (int32_t i = 0; i < n; ++i) mesh.positions.push_back({value(), value(), value()});
    for (int32_t i = next(12); i > 0; --i) mesh.normals.push_back({value(), value(), value()});
    for (int32_t i = next(12); i > 0; --i) mesh.colours.push_back({value(), value(), value(), value()});
    for (int32_t i = next(12); i > 0; --i) mesh.uvs.push_back({value(), value()});
    for (int32_t i = next(12); i > 0; --i)
      mesh.skin.push_back({static_cast<uint8_t>(next(256)), static_cast<uint8_t>(next(256)), value(), 0});
    for (int32_t f = next(10); f > 0; --f) {
      ModelFace face;
      face.cornerCount = static_cast<uint8_t>(next(7));
      // Indices run from -2 to 13, beyond both ends of even the longest list.
      for (ModelCorner& c : face.corners) c = {next(16) - 2, next(16) - 2, next(16) - 2, next(16) - 2};
      // Materials run from -1 to 3 while the model has one to three, so some faces name a material
      // that does not exist.
      face.material = next(5) - 1;
      mesh.faces.push_back(face);
    }
    // The skinned lists may be shorter than the rest lists, as if they had not been resized since
    // the mesh changed.
    mesh.skinnedPositions.assign(static_cast<size_t>(next(2) ? n : n / 2), Vec3{});
    mesh.skinnedNormals.assign(static_cast<size_t>(next(2) ? n : 0), Vec3{});
    // Copied after the damage is done, so the kinds that read per-material lists meet the same bad
    // data.
    m->materials[0].own = mesh;
    ModelRuntime runtime;
    ModelRuntimeSize(*m, runtime);
    for (int32_t kind = 0; kind <= 10; ++kind) {
      // Set again on each pass because a fallback in the previous preparation may have replaced
      // it.
      m->drawKind = kind;
      m->needsUpdate = next(2);
      PreparedModel p;
      ModelPrepare(*m, p, {200, 800}, next(2) ? &texture : nullptr);
      ModelRefresh(*m, runtime, p);
      for (const PreparedPart& part : p.parts) {
        // Bone-shader parts keep their vertices in a separate list, so the index bound has to come
        // from that one.
        const size_t vertices = kind == kDrawBoneShader ? part.boneVertices.size() : part.vertices.size();
        for (int32_t i = 0; i < IndexCount(part); ++i)
          ASSERT_LT(part.wideIndices ? part.indices32[static_cast<size_t>(i)] : part.indices16[static_cast<size_t>(i)],
                    vertices);
      }
      // Matches the polygon limit of 200 passed above, whatever level the model asked for.
      EXPECT_LE(p.displaced.faces.size(), 200u);
    }
    CurvedVertex corners[3];
    for (CurvedVertex& c : corners) c = {{value(), value(), value()}, {value(), value(), value()}, {}, {}};
    // NaN and huge corners must still give a patch, and its size depends only on the clamped
    // level.
    ASSERT_TRUE(CurvedTriangleTessellate(tables, corners, m->tessellationLevel, patch));
    EXPECT_LE(patch.vertexCount, kCurvedMaxVertices);
  }
}

}  // namespace
}  // namespace qz
