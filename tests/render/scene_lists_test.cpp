// The device-free geometry of the scene passes: projection and the visibility test, draw lists
// and their order, billboard and shadow matrices, and the vertex assembly of kinds 0 and 8.
#include <gtest/gtest.h>

#include <cmath>

#include "character/model_prepare.h"
#include "character/pose.h"
#include "common/math.h"
#include "render/scene_assembly.h"
#include "render/scene_lists.h"

namespace qz {
namespace {

constexpr float kTol = 1e-4f;

void ExpectVec(Vec3 got, Vec3 want, float tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// The default camera: eye (0, 0, -15) looking at the origin, 1280 x 720.
ScreenProjection DefaultProjection() {
  ScreenProjection p;
  p.view = MatrixLookAtLH({0, 0, -15}, {0, 0, 0}, {0, 1, 0});
  p.projection = MatrixPerspectiveFovLH(3.14159265f / 4.0f, 1280.0f / 720.0f, 0.1f, 65000.0f);
  return p;
}

TEST(ProjectToScreen, CentreAndDesignScale) {
  ScreenProjection p = DefaultProjection();
  float x = 0, y = 0, depth = 0;
  ASSERT_TRUE(ProjectToScreen(p, {0, 0, 0}, x, y, depth));
  EXPECT_NEAR(x, 640, kTol);
  EXPECT_NEAR(y, 360, kTol);
  EXPECT_NEAR(depth, 15.0f * 65000.0f / (65000.0f - 0.1f) - 0.1f * 65000.0f / (65000.0f - 0.1f), 1e-3f);
  // Up on the screen is a smaller y; a half-size back buffer still reports design units.
  ASSERT_TRUE(ProjectToScreen(p, {0, 1, 0}, x, y, depth));
  EXPECT_LT(y, 360);
  p.viewportWidth = p.backBufferWidth = 640;
  p.viewportHeight = p.backBufferHeight = 360;
  ASSERT_TRUE(ProjectToScreen(p, {0, 0, 0}, x, y, depth));
  EXPECT_NEAR(x, 640, kTol);
  EXPECT_NEAR(y, 360, kTol);
  EXPECT_FALSE(ProjectToScreen(p, {0, 0, -15}, x, y, depth));  // in the camera's own plane
}

TEST(Visibility, ScreenTestAndMovieRule) {
  const ScreenProjection p = DefaultProjection();
  struct Case { Vec3 position; uint8_t screenTest; bool moviePlaying; int32_t movieTrack; bool wantCulled; };
  const Case cases[] = {
      {{0, 0, 0}, 1, false, 0, false},
      {{0, 0, -100}, 1, false, 0, true},   // behind the camera
      {{0, 0, -100}, 0, false, 0, false},  // without the screen test never culled
      {{0, 0, 600}, 1, false, 0, true},    // beyond the depth slab
      {{0, 0, 400}, 1, false, 0, false},
      {{-40, 0, 0}, 1, false, 0, true},    // far to the left
      {{40, 0, 0}, 1, false, 0, true},     // far to the right
      {{0, 12, 0}, 1, false, 0, true},     // above the screen
      {{0, -9, 0}, 1, false, 0, false},    // below, but its head still shows
      {{0, -20, 0}, 1, false, 0, true},    // its head is below the screen too
      {{0, 0, 0}, 0, true, 0, true},       // not the movie's: hidden while it plays
      {{0, 0, 0}, 0, true, 1, false},
      {{0, 0, -100}, 1, true, 1, true},
  };
  for (const Case& c : cases) {
    CharaObject o;
    o.position = c.position;
    o.screenTest = c.screenTest;
    o.movieTrack = c.movieTrack;
    EXPECT_EQ(ObjectCulled(o, c.moviePlaying, p), c.wantCulled)
        << c.position.x << " " << c.position.y << " " << c.position.z << " test " << int(c.screenTest);
  }
}

TEST(DrawLists, TranslucencyRule) {
  const uint8_t hasAlpha[3] = {0, 0, 1};
  struct Case { int32_t texture; float alpha; uint8_t alphaTest; bool want; };
  const Case cases[] = {
      {0, 255, 0, false}, {1, 255, 0, false}, {2, 255, 0, true},  {7, 255, 0, false},
      {-1, 255, 0, false}, {0, 254.5f, 0, true}, {0, 255, 1, true},
  };
  for (const Case& c : cases) {
    ModelMaterial m;
    m.texture = c.texture;
    m.colour.w = c.alpha;
    m.alphaTest = c.alphaTest;
    EXPECT_EQ(PartTranslucent(m, hasAlpha), c.want) << c.texture << " " << c.alpha << " " << int(c.alphaTest);
  }
  // The model colour's alpha plays no part.
  Model3 model;
  Model3Default(model);
  model.colour.w = 10;
  DrawLists lists;
  DrawListsAddModel(lists, 0, 0, {}, model, {}, MatrixIdentity());
  EXPECT_EQ(lists.opaque.count, 1);
  EXPECT_EQ(lists.translucent.count, 0);
}

TEST(DrawLists, EntriesDistancesAndGrowth) {
  Model3 model;
  Model3Default(model);
  model.materials.assign(3, ModelMaterial{});
  model.materials[1].colour.w = 128;
  model.materials[2].centre = {0, 3, 0};
  const Mat4 view = MatrixLookAtLH({0, 0, -15}, {0, 0, 0}, {0, 1, 0});
  DrawLists lists;
  for (int32_t object = 0; object < 4; ++object)
    DrawListsAddModel(lists, object, 7, {0, 0, 5.0f * static_cast<float>(object)}, model, {}, view);
  ASSERT_EQ(lists.opaque.count, 8);
  ASSERT_EQ(lists.translucent.count, 4);
  EXPECT_EQ(lists.opaque.entries.size(), 10u);  // grows ten at a time
  const DrawEntry& e = lists.opaque.entries[3];
  EXPECT_EQ(e.objectIndex, 1);
  EXPECT_EQ(e.modelId, 7);
  EXPECT_EQ(e.partIndex, 2);
  ExpectVec(e.centre, {0, 3, 0});
  EXPECT_NEAR(e.distance, std::sqrt(20.0f * 20.0f + 9.0f), kTol);
  for (int32_t i = 0; i < 3; ++i) DrawListPush(lists.opaque, e);
  EXPECT_EQ(lists.opaque.entries.size(), 20u);
  DrawListsReset(lists);
  EXPECT_EQ(lists.opaque.count, 0);
  EXPECT_EQ(lists.translucent.count, 0);
  EXPECT_EQ(lists.opaque.entries.size(), 20u);  // never shrinks
}

TEST(DrawLists, SortFarFirstKeepsEqualDistancesInOrder) {
  DrawList list;
  const float distances[] = {5, 9, 5, 12, 9, 5};
  for (int32_t i = 0; i < 6; ++i) {
    DrawEntry e;
    e.objectIndex = i;
    e.distance = distances[i];
    DrawListPush(list, e);
  }
  DrawListSortFarFirst(list);
  const int32_t want[] = {3, 1, 4, 0, 2, 5};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(list.entries[static_cast<size_t>(i)].objectIndex, want[i]) << i;
}

TEST(SceneMatrices, BillboardFacesTheCamera) {
  const Vec3 eye{10, 5, -20}, target{0, 0, 0}, up{0, 1, 0};
  const Mat4 objectWorld = MatrixMultiply(MatrixRotationY(1.0f), MatrixTranslation(3, 4, 5));
  const Mat4 w = BillboardWorld(eye, target, up, objectWorld);
  ExpectVec(TransformPoint({0, 0, 0}, w), {3, 4, 5});
  // Local +z points from the target back at the eye; local y stays upright.
  ExpectVec(Vec3Normalize(Vec3TransformNormal({0, 0, 1}, w)), Vec3Normalize(eye - target));
  EXPECT_GT(Vec3TransformNormal({0, 1, 0}, w).y, 0.9f);
}

TEST(SceneMatrices, PlanarShadowAndBlobCorners) {
  const Mat4 world = MatrixTranslation(10, 0, 0);
  ExpectVec(TransformPoint({1, 7, 2}, PlanarShadowWorld(-0.5f, world)), {11, -0.5f, 2});
  ExpectVec(TransformPoint({-3, -9, 4}, PlanarShadowWorld(2.0f, world)), {7, 2, 4});
  Vec3 a[4], b[4];
  BlobShadowCorners(2.0f, -0.01f, 0, a);
  BlobShadowCorners(2.0f, -0.01f, 1, b);
  ExpectVec(a[0], {-10, -0.01f, 10});
  ExpectVec(a[2], {10, -0.01f, -10});
  EXPECT_NEAR(b[0].y - a[0].y, 0.001f, 1e-6f);
  EXPECT_TRUE(ShadowIsBlob(1) && ShadowIsBlob(11) && !ShadowIsBlob(3));
  EXPECT_TRUE(ShadowIsPlanar(3) && ShadowIsPlanar(21) && !ShadowIsPlanar(4));
}

// A quad in the z = 0 plane wound clockwise as seen from the default camera at -z.
Model3 QuadModel() {
  Model3 m;
  Model3Default(m);
  ModelVertexList& mesh = m.mesh;
  mesh.positions = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
  mesh.normals = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
  mesh.colours = {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
  mesh.uvs = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  mesh.skin.assign(4, SkinRecord{});
  ModelFace f;
  f.cornerCount = 4;
  for (int32_t c = 0; c < 4; ++c) f.corners[c] = {c, c, c, c};
  mesh.faces = {f};
  ModelNormalsBuild(m);
  m.materials[0].doubleSided = 0;
  return m;
}

TEST(Assembly, FanColoursAndCopies) {
  Model3 m = QuadModel();
  m.colour = {255, 127.5f, 255, 255};
  m.materials[0].colour = {200, 200, 100, 255};
  m.materials[0].specularColour[0] = 10;
  m.materials[0].scroll = 1;
  m.materials[0].scrollOffsetU = 0.5;
  AssemblyScratch scratch;
  ASSERT_EQ(AssembleModelPart(m, m.mesh, 0, false, nullptr, scratch), 2);
  const std::vector<LitVertex40>& v = scratch.vertices;
  // Fans (0, 1, 2), (0, 2, 3).
  const float wantX[6] = {-1, -1, 1, -1, 1, 1};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(v[static_cast<size_t>(i)].x, wantX[i]) << i;
  EXPECT_EQ(v[0].diffuse, 0xFFC86464u);  // model colour / 255 x material colour
  EXPECT_EQ(v[0].specular, 0xFF0A4040u);
  EXPECT_EQ(v[2].u, 1.5f);
  EXPECT_EQ(v[0].nz, -1.0f);

  m.vertexColours = 1;
  AssembleModelPart(m, m.mesh, 0, false, nullptr, scratch);
  EXPECT_EQ(scratch.vertices[1].diffuse, 0xFF000000u);  // the vertex colour

  m.materials[0].doubleSided = 1;
  m.materials[0].mirrored = 1;
  m.mesh.positions[3].x = 2;  // the mirror image then reaches x = -2
  ASSERT_EQ(AssembleModelPart(m, m.mesh, 0, false, nullptr, scratch), 8);
  const std::vector<LitVertex40>& all = scratch.vertices;
  // Triangle 1: the back of triangle 0, reversed, normals negated.
  EXPECT_EQ(all[3].x, all[2].x);
  EXPECT_EQ(all[3].y, all[2].y);
  EXPECT_EQ(all[3].nz, 1.0f);
  // Triangle 2: the mirror image in x, reversed.
  EXPECT_EQ(all[6].x, -all[2].x);
  EXPECT_EQ(all[8].x, -all[0].x);
  float minX = 0;
  for (const LitVertex40& c : all) minX = std::min(minX, c.x);
  EXPECT_EQ(minX, -2.0f);
}

TEST(Assembly, NormalsDeformationAndCurvedPatches) {
  Model3 m = QuadModel();
  m.mesh.normals[0] = {0, 1, 0};
  AssemblyScratch scratch;
  AssembleModelPart(m, m.mesh, 0, false, nullptr, scratch);
  EXPECT_EQ(scratch.vertices[0].ny, 1.0f);   // the vertex normal when shading is smooth
  m.materials[0].displayMode = 3;             // flat: the face normal
  AssembleModelPart(m, m.mesh, 0, false, nullptr, scratch);
  EXPECT_NEAR(scratch.vertices[0].nz, -1.0f, kTol);
  EXPECT_EQ(scratch.vertices[0].ny, 0.0f);

  m.mesh.skinnedPositions.assign(4, Vec3{5, 5, 5});
  m.mesh.skinnedNormals.assign(4, Vec3{1, 0, 0});
  AssembleModelPart(m, m.mesh, 0, true, nullptr, scratch);
  EXPECT_EQ(scratch.vertices[0].x, 5.0f);
  EXPECT_EQ(scratch.vertices[0].nx, 1.0f);

  CurvedTables tables;
  CurvedTablesBuild(tables);
  m.materials[0].displayMode = 5;
  m.tessellationLevel = 0;  // drawn at level 1: four triangles per triangle
  EXPECT_EQ(AssembleModelPart(m, m.mesh, 0, false, &tables, scratch), 8);
  m.tessellationLevel = 12;
  m.materials[0].doubleSided = 1;
  EXPECT_EQ(AssembleModelPart(m, m.mesh, 0, false, &tables, scratch), 4 * 81);
  m.materials[0].displayMode = 4;
  EXPECT_EQ(AssembleModelPart(m, m.mesh, 0, false, &tables, scratch), 4);
  EXPECT_EQ(AssembleModelPart(m, m.mesh, 1, false, &tables, scratch), 0);  // no such part
}

TEST(Assembly, TextureStageRule) {
  Model3 m = QuadModel();
  m.textures.assign(3, ModelTexture{});
  m.materials[0].texture = 2;
  EXPECT_EQ(PartTextureIndex(m, 0), 0);  // the texture flag is off
  m.materials[0].textureFlag = 1;
  EXPECT_EQ(PartTextureIndex(m, 0), 2);
  m.materials[0].texture = 3;
  EXPECT_EQ(PartTextureIndex(m, 0), 0);  // beyond the texture list
  MaterialTrack& track = m.motions[0].tracks[0];
  track.keyCount = 2;
  track.keys[0].texture = 1;
  track.keys[1].texture = 2;
  track.keyIndex = 1;
  EXPECT_EQ(PartTextureIndex(m, 0), 2);  // the current key's texture
}

}  // namespace
}  // namespace qz
