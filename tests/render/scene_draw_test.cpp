// Model parts drawn on the headless device by every draw kind, the device copies of prepared
// models following a refresh, and the blob and planar shadows, probed pixel by pixel.
#include <gtest/gtest.h>

#include "character/model_prepare.h"
#include "character/pose.h"
#include "render/scene_draw.h"
#include "render_fixture.h"

namespace qz {
namespace {

using test::HeadlessEngine;
using test::Near;
using test::Rgb;

const Rgb kBackground{0, 0, 80};

// The default camera (eye at z = -15 looking at the origin), unlit states, a clear background.
void BeginScene3D(HeadlessEngine& e) {
  Device* d = e->window.device;
  DeviceClear(d, DeviceColour(255, kBackground.r, kBackground.g, kBackground.b), 1.0f);
  ASSERT_TRUE(DeviceBeginScene(d));
  DeviceTransformSet(d, DeviceTransform::View, MatrixLookAtLH({0, 0, -15}, {0, 0, 0}, {0, 1, 0}));
  DeviceTransformSet(d, DeviceTransform::World, MatrixIdentity());
  DeviceStateSet(d, DeviceState::AlphaBlendEnable, 1);
  DeviceStateSet(d, DeviceState::SrcBlend, kBlendSrcAlpha);
  DeviceStateSet(d, DeviceState::DestBlend, kBlendInvSrcAlpha);
}

void EndAndGrab(HeadlessEngine& e) {
  DeviceEndScene(e->window.device);
  e.Grab();
}

void QuadList(ModelVertexList& list) {
  list.positions = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
  list.normals.assign(4, Vec3{0, 0, -1});
  list.colours.assign(4, Vec4{255, 255, 255, 255});
  list.uvs = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  list.skin.assign(4, SkinRecord{1, 0, 1.0f, 0});
  list.skinnedPositions = list.positions;
  list.skinnedNormals = list.normals;
  ModelFace f;
  f.cornerCount = 4;
  for (int32_t c = 0; c < 4; ++c) f.corners[c] = {c, c, c, c};
  list.faces = {f};
}

// A 2 x 2 quad facing the camera, clockwise on screen, unlit, one orange material.
std::unique_ptr<Model3> QuadModel() {
  auto m = std::make_unique<Model3>();
  Model3Default(*m);
  QuadList(m->mesh);
  QuadList(m->materials[0].own);
  ModelNormalsBuild(*m);
  m->lightFlag = 0;
  m->materials[0].colour = {200, 100, 50, 255};
  m->materials[0].doubleSided = 0;
  return m;
}

TEST(ScenePartDraw, EveryKindDrawsTheSameQuad) {
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  SceneDrawState scene;
  CurvedTablesBuild(scene.curved);
  const uint8_t flat[4] = {0, 0, 0, 255};
  const TexelView texels{1, 1, flat};
  struct Case { int32_t kind; bool drawn; };
  const Case cases[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {8, true}, {9, true},
                        {5, false}, {6, false}, {7, false}};
  for (const Case& c : cases) {
    auto m = QuadModel();
    m->drawKind = c.kind;
    m->tessellationLevel = 1;
    PreparedModel prepared;
    ModelPrepare(*m, prepared, {}, &texels);
    ASSERT_EQ(m->drawKind, c.kind);
    PreparedBuffers buffers;
    PreparedBuffersSync(e->window.device, prepared, buffers);
    BeginScene3D(e);
    ScenePartDraw(*e, scene, *m, &prepared, &buffers, {}, 0);
    EndAndGrab(e);
    // Inside the first fan triangle (kind 4 draws only that one of a quad).
    EXPECT_TRUE(Near(e.Pixel(611, 331), c.drawn ? Rgb{200, 100, 50} : kBackground)) << "kind " << c.kind;
    EXPECT_TRUE(Near(e.Pixel(640, 200), kBackground)) << "kind " << c.kind;
    // The states a part sets are reset after it.
    EXPECT_EQ(DeviceStateGet(e->window.device, DeviceState::FillMode), kFillSolid);
    PreparedBuffersRelease(e->window.device, buffers);
  }
}

TEST(ScenePartDraw, FillAndDisplayModes) {
  HeadlessEngine e;
  SceneDrawState scene;
  CurvedTablesBuild(scene.curved);
  struct Case { int32_t kind, fillSetting, displayMode; bool centreFilled; };
  const Case cases[] = {
      {3, 2, 4, true}, {3, 1, 4, false}, {3, 0, 4, false},  // the model's fill setting for buffered kinds
      {0, 1, 4, true}, {0, 2, 2, false}, {0, 2, 1, false},  // the display mode for assembled kinds
      {0, 2, 0, false},                                     // display mode 0: not drawn
      {0, 2, 5, true},
  };
  for (const Case& c : cases) {
    auto m = QuadModel();
    m->drawKind = c.kind;
    m->fillSetting = c.fillSetting;
    m->materials[0].displayMode = c.displayMode;
    PreparedModel prepared;
    ModelPrepare(*m, prepared, {}, nullptr);
    PreparedBuffers buffers;
    PreparedBuffersSync(e->window.device, prepared, buffers);
    BeginScene3D(e);
    ScenePartDraw(*e, scene, *m, &prepared, &buffers, {}, 0);
    EndAndGrab(e);
    // Inside the quad, away from its edges and its diagonal.
    EXPECT_TRUE(Near(e.Pixel(669, 377), c.centreFilled ? Rgb{200, 100, 50} : kBackground))
        << c.kind << " " << c.fillSetting << " " << c.displayMode;
    PreparedBuffersRelease(e->window.device, buffers);
  }
}

TEST(PreparedBuffers, RefreshRewritesAndRebuildRemakes) {
  HeadlessEngine e;
  SceneDrawState scene;
  auto m = QuadModel();
  ModelRuntime runtime;
  ModelRuntimeSize(*m, runtime);
  PreparedModel prepared;
  ModelPrepare(*m, prepared, {}, nullptr);  // kind 3, a new model's
  ASSERT_EQ(prepared.kind, kDrawWelded);
  PreparedBuffers buffers;
  PreparedBuffersSync(e->window.device, prepared, buffers);
  ASSERT_EQ(buffers.parts.size(), 1u);
  const DeviceBuffer first = buffers.parts[0].vertices;
  EXPECT_EQ(buffers.parts[0].indexCount, 6);

  // Bone 1 moves the quad 4 units to the left.
  runtime.poses[1].local = MatrixTranslation(-4, 0, 0);
  m->needsUpdate = 1;
  ModelRefresh(*m, runtime, prepared);
  PreparedBuffersSync(e->window.device, prepared, buffers);
  EXPECT_EQ(buffers.parts[0].vertices, first);  // rewritten in place
  BeginScene3D(e);
  ScenePartDraw(*e, scene, *m, &prepared, &buffers, {}, 0);
  EndAndGrab(e);
  EXPECT_TRUE(Near(e.Pixel(640, 360), kBackground));
  EXPECT_TRUE(Near(e.Pixel(640 - 4 * 58, 360), {200, 100, 50}));

  m->drawKind = kDrawTriangleBuffer;
  ModelPrepare(*m, prepared, {}, nullptr);
  PreparedBuffersSync(e->window.device, prepared, buffers);
  EXPECT_EQ(buffers.parts[0].indices, 0u);
  EXPECT_EQ(buffers.parts[0].vertexCount, 6);
  m->drawKind = kDrawWeldedMemory;  // drawn from memory: no device copy
  ModelPrepare(*m, prepared, {}, nullptr);
  PreparedBuffersSync(e->window.device, prepared, buffers);
  EXPECT_TRUE(buffers.parts.empty());
  PreparedBuffersRelease(e->window.device, buffers);
}

TEST(SceneShadows, PlanarShadowIsFlatBlackAndBlobIsPlainWithoutItsPicture) {
  HeadlessEngine e;
  SceneDrawState scene;
  auto m = QuadModel();
  // A level 2 x 2 quad at y = 1, seen from above: flattened onto y = -2 and moved 3 to the right.
  for (Vec3& p : m->mesh.positions) p = {p.x, 1, p.y};
  m->shadowHeight = -2.0f;
  BeginScene3D(e);
  Device* d = e->window.device;
  DeviceTransformSet(d, DeviceTransform::View, MatrixLookAtLH({0, 15, 0}, {0, 0, 0}, {0, 0, 1}));
  DeviceStateSet(d, DeviceState::CullMode, kCullNone);
  PlanarShadowDraw(*e, scene, MatrixTranslation(3, 0, 0), *m, nullptr);
  EndAndGrab(e);
  // 17 units below the eye one unit is 360 / (17 tan 22.5) = 51 pixels; +x is to the right.
  EXPECT_TRUE(Near(e.Pixel(640 + 3 * 51, 360), {0, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(640 + 3 * 51, 360 - 40), {0, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(640, 360), kBackground));
  EXPECT_EQ(DeviceStateGet(d, DeviceState::Lighting), 0);

  // A welded model casts the shadow of its skinned copy: bone 1 carries it 3 units along z (up
  // on this screen).
  ModelRuntime runtime;
  ModelRuntimeSize(*m, runtime);
  runtime.poses[1].local = MatrixTranslation(0, 0, 3);
  m->needsUpdate = 1;
  PreparedModel prepared;
  ModelPrepare(*m, prepared, {}, nullptr);
  ModelRefresh(*m, runtime, prepared);
  BeginScene3D(e);
  DeviceTransformSet(d, DeviceTransform::View, MatrixLookAtLH({0, 15, 0}, {0, 0, 0}, {0, 0, 1}));
  PlanarShadowDraw(*e, scene, MatrixIdentity(), *m, &prepared);
  EndAndGrab(e);
  EXPECT_TRUE(Near(e.Pixel(640, 360 - 3 * 51), {0, 0, 0}));
  EXPECT_TRUE(Near(e.Pixel(640, 360), kBackground));

  // Without System/shadow2d.png the blob is an untextured white square; it is tried again later.
  m->shadowSize = 0.2f;  // half size 1
  BeginScene3D(e);
  DeviceTransformSet(d, DeviceTransform::View, MatrixLookAtLH({0, 15, 0}, {0, 0, 0}, {0, 0, 1}));
  DeviceStateSet(d, DeviceState::Lighting, 0);
  BlobShadowDraw(*e, scene, MatrixIdentity(), *m, 0);
  EndAndGrab(e);
  EXPECT_EQ(scene.blobTexture, 0u);
  EXPECT_TRUE(Near(e.Pixel(640, 360), {255, 255, 255}));
  EXPECT_TRUE(Near(e.Pixel(640, 360 + 100), kBackground));
}

}  // namespace
}  // namespace qz
