// The 3D scene through whole frames: packages built from JSON as qztool builds them, loaded into
// model slots, shown by scene objects and drawn headless, probed pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "character/model.h"
#include "character/object.h"
#include "common/image_io.h"
#include "core/camera.h"
#include "core/engine.h"
#include "formats/codec.h"
#include "render/draw3d.h"
#include "render/render.h"
#include "render/scene.h"
#include "render/scene_draw.h"
#include "common/text.h"
#include "render/effect_slots.h"
#include "render_fixture.h"
#include "compiled_fx.h"

namespace qz {
namespace {

using test::HeadlessEngine;
using test::Near;
using test::Rgb;

Json V(std::initializer_list<float> values) {
  Json a = Json::array();
  for (float v : values) a.push_back(v);
  return a;
}

struct QuadSpec {
  float x0 = -1, x1 = 1, y0 = -1, y1 = 1, z = 0;
  bool lying = false;             // in the plane y = z instead, facing up
  bool counterClockwise = false;  // as seen from the default camera (or from above)
  Json material = Json::object();
};

// A package of one rectangle per description, each with a material of its own; corners clockwise as seen
// from the camera at -z unless asked otherwise.
Json PackageDoc(const std::vector<QuadSpec>& quads) {
  Json d;
  d["format"] = "QZP";
  d["version"] = 2020000;
  Json positions = Json::array(), faces = Json::array(), materials = Json::array();
  for (size_t q = 0; q < quads.size(); ++q) {
    const QuadSpec& s = quads[q];
    const int base = static_cast<int>(positions.size());
    const float corners2d[4][2] = {{s.x0, s.y0}, {s.x0, s.y1}, {s.x1, s.y1}, {s.x1, s.y0}};
    for (const auto& c : corners2d) positions.push_back(s.lying ? V({c[0], s.z, c[1]}) : V({c[0], c[1], s.z}));
    Json corners = Json::array();
    const int order[2][4] = {{0, 1, 2, 3}, {0, 3, 2, 1}};
    for (int c : order[s.counterClockwise ? 1 : 0]) corners.push_back(V({float(base + c), 0, 0, float(c)}));
    faces.push_back({{"corners", corners}, {"material", static_cast<int>(q)}});
    Json m = {{"name", "面"}, {"colour", V({255, 255, 255, 255})}, {"displayMode", 4}, {"doubleSided", 0}};
    for (auto& [key, value] : s.material.items()) m[key] = value;
    materials.push_back(m);
  }
  d["positions"] = positions;
  d["normals"] = Json::array({V({0, 0, -1})});
  d["colours"] = Json::array({V({255, 255, 255, 255})});
  d["uvs"] = {V({0, 1}), V({0, 0}), V({1, 0}), V({1, 1})};
  Json skin = Json::array();
  for (size_t i = 0; i < positions.size(); ++i) skin.push_back(V({0, 0, 1, 0}));
  d["skin"] = skin;
  d["faces"] = faces;
  d["textures"] = {{{"used", 0}}};
  d["materials"] = materials;
  d["lightFlag"] = 0;
  return d;
}

class Scene {
 public:
  explicit Scene(HeadlessEngine& e) : e_(e) { e_->scene.fadeLevel = 1.0f; }  // no fade over the scene
  // Loads the package as a model and shows it with a new object; the object's id.
  int32_t Add(const Json& doc, Vec3 position = {}) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(QzpBuild(doc, bytes, error)) << error;
    const std::string name = "m" + std::to_string(count_++) + ".qzp";
    e_.Write(name, bytes);
    const int32_t slot = Model3Load(*e_, -1, name);
    EXPECT_GE(slot, 0);
    ModelsMarkReady(*e_);
    const ObjectId id = ObjectCreate(*e_);
    CharaObject* o = ObjectGet(*e_, id);
    o->modelId = slot;
    ObjectPositionSet(o, position.x, position.y, position.z);
    return id;
  }
  Model3& ModelOf(int32_t id) { return *Model3Get(*e_, ObjectGet(*e_, id)->modelId); }
  void Frame() {
    ObjectsWorldUpdateAll(*e_);
    ModelsPoseAll(*e_);
    FrameDraw(*e_);
    e_.Grab();
  }

 private:
  HeadlessEngine& e_;
  int count_ = 0;
};

const Rgb kBlack{0, 0, 0};

TEST(SceneFrame, LitQuadHasTheFixedFunctionColour) {
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  Scene scene(e);
  Json doc = PackageDoc({{.material = {{"colour", V({100, 150, 200, 255})}}}});
  doc["lightFlag"] = 1;
  scene.Add(doc);
  LightsSet(*e, {1, 1, 1}, {0, 0, -15}, {0.125f, 0.125f, 0.125f});
  scene.Frame();
  // ambient 0.125 x material ambient 1, plus vertex diffuse x light diffuse x N.L (1 at the centre).
  auto lit = [](float c) { return static_cast<int>(std::lround(std::min(1.0f, 0.125f + c / 255.0f) * 255.0f)); };
  EXPECT_TRUE(Near(e.Pixel(640, 360), {lit(100), lit(150), lit(200)}));
  EXPECT_TRUE(Near(e.Pixel(640, 100), kBlack));
}

TEST(SceneFrame, CounterClockwiseIsCulledAndItsDoubleSidedTwinIsNot) {
  HeadlessEngine e;
  Scene scene(e);
  const int32_t id = scene.Add(PackageDoc({{.x0 = -4, .x1 = -2, .counterClockwise = true},
                                          {.x0 = 2, .x1 = 4, .counterClockwise = true, .material = {{"doubleSided", 1}}}}));
  // The back copies of double-sided materials belong to the kinds assembled at draw time.
  Model3DrawKindSet(*e, ObjectGet(*e, id)->modelId, 0);
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640 - 3 * 58, 360), kBlack));
  EXPECT_TRUE(Near(e.Pixel(640 + 3 * 58, 360), {255, 255, 255}));
}

TEST(SceneFrame, MirroredMaterialAppearsAtMinusX) {
  HeadlessEngine e;
  Scene scene(e);
  scene.Add(PackageDoc({{.x0 = 2, .x1 = 4, .material = {{"mirrored", 1}, {"colour", V({255, 0, 0, 255})}}}}));
  for (int32_t kind : {0, 3}) {
    Model3DrawKindSet(*e, ObjectGet(*e, 0)->modelId, kind);
    scene.Frame();
    EXPECT_TRUE(Near(e.Pixel(640 + 3 * 58, 360), {255, 0, 0})) << kind;
    // The mirror image is drawn by the vertex assembly of kinds 0 and 8 only.
    EXPECT_TRUE(Near(e.Pixel(640 - 3 * 58, 360), kind == 0 ? Rgb{255, 0, 0} : kBlack)) << kind;
  }
}

TEST(SceneFrame, PointAndWireframeFill) {
  HeadlessEngine e;
  Scene scene(e);
  const int32_t id = scene.Add(PackageDoc({{.x0 = -2, .x1 = 2, .y0 = -2, .y1 = 2}}));
  struct Case { int32_t fill; bool interior, edge; };
  const Case cases[] = {{2, true, true}, {1, false, true}, {0, false, false}};
  for (const Case& c : cases) {
    scene.ModelOf(id).fillSetting = c.fill;
    scene.Frame();
    EXPECT_EQ(e.Pixel(680, 290).r > 128, c.interior) << c.fill;  // inside, off the diagonal
    bool edge = false;
    for (int dx = -2; dx <= 2; ++dx) edge = edge || e.Pixel(640 + 116 + dx, 320).r > 128;
    EXPECT_EQ(edge, c.edge) << c.fill;
  }
}

TEST(SceneFrame, TranslucentPartsFarFirstAndEqualDistancesInOrder) {
  HeadlessEngine e;
  Scene scene(e);
  const Json red = {{"colour", V({255, 0, 0, 128})}};
  const Json green = {{"colour", V({0, 255, 0, 128})}};
  scene.Add(PackageDoc({{.material = red}}));
  scene.Add(PackageDoc({{.material = green}}));
  scene.Add(PackageDoc({{.x0 = 3, .x1 = 5, .material = red}}), {0, 0, 5});  // far: first
  scene.Frame();
  const SceneDrawState& s = *e->render.sceneDraw;
  ASSERT_EQ(s.lists.translucent.count, 3);
  EXPECT_EQ(s.lists.translucent.entries[0].objectIndex, 2);
  EXPECT_EQ(s.lists.translucent.entries[1].objectIndex, 0);
  EXPECT_EQ(s.lists.translucent.entries[2].objectIndex, 1);
  EXPECT_EQ(s.lists.opaque.count, 0);
  // Green drawn last over red: 0.5 green + 0.25 red.
  EXPECT_TRUE(Near(e.Pixel(640, 360), {64, 128, 0}, 4));
}

void WriteBlobPicture(HeadlessEngine& e) {
  // A 16 x 16 picture, black everywhere (the colour key makes it clear) but a grey middle.
  ImageRgba image;
  image.width = image.height = 16;
  image.pixels.assign(16 * 16 * 4, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t* p = &image.pixels[static_cast<size_t>(y * 16 + x) * 4];
      const bool middle = x >= 4 && x < 12 && y >= 4 && y < 12;
      p[0] = p[1] = p[2] = middle ? 60 : 0;
      p[3] = 255;
    }
  std::filesystem::create_directories(e.folder / "System");
  ASSERT_TRUE(PngWrite((e.folder / "System" / "shadow2d.png").string(), image));
}

// Where a world point lands on the 1280 x 720 headless screen.
void Pixel(HeadlessEngine& e, Vec3 world, int& x, int& y) {
  float sx = 0, sy = 0, depth = 0;
  ASSERT_TRUE(ProjectToScreen(*e, world, sx, sy, depth));
  x = static_cast<int>(sx);
  y = static_cast<int>(sy);
}

TEST(SceneFrame, BlobAndPlanarShadowsUnderTheObject) {
  HeadlessEngine e;
  e->folders.DataDir = e.folder.string();
  WriteBlobPicture(e);
  Scene scene(e);
  CameraEyeSet(*e, 0, 10, -15);
  e->scene.clearColour = {0, 0, 80};
  const int32_t blob = scene.Add(PackageDoc({{.x0 = -0.2f, .x1 = 0.2f, .y0 = 2, .y1 = 3}}), {-3, 0, 0});
  const int32_t planar = scene.Add(PackageDoc({{.z = 2, .lying = true}}), {3, 0, 0});
  scene.ModelOf(blob).shadowKind = 1;
  scene.ModelOf(blob).shadowSize = 0.4f;  // half size 2; the grey middle is the inner half
  scene.ModelOf(planar).shadowKind = 3;
  scene.ModelOf(planar).shadowHeight = 0;
  scene.Frame();
  EXPECT_NE(e->render.sceneDraw->blobTexture, 0u);
  int x = 0, y = 0;
  Pixel(e, {-3, 0, 0}, x, y);
  EXPECT_TRUE(Near(e.Pixel(x, y), {60, 60, 60}, 6));
  Pixel(e, {-3, 0, 1.6f}, x, y);
  EXPECT_TRUE(Near(e.Pixel(x, y), {0, 0, 80}));  // the colour-keyed rim is clear
  // The hovering square's shadow lies on y = 0 below it; the square itself stays white.
  Pixel(e, {3, 0, 0}, x, y);
  EXPECT_TRUE(Near(e.Pixel(x, y), kBlack));
  Pixel(e, {3, 2, 0}, x, y);
  EXPECT_TRUE(Near(e.Pixel(x, y), {255, 255, 255}));
}

// A blob shadow is unlit: after a lit model, under a red light straight above it, it keeps its
// picture's grey instead of taking the light's colour.
TEST(SceneFrame, BlobShadowIgnoresTheLights) {
  HeadlessEngine e;
  e->folders.DataDir = e.folder.string();
  WriteBlobPicture(e);
  Scene scene(e);
  CameraEyeSet(*e, 0, 10, -15);
  const int32_t blob = scene.Add(PackageDoc({{.x0 = -0.2f, .x1 = 0.2f, .y0 = 2, .y1 = 3}}));
  Json lit = PackageDoc({{.x0 = -5, .x1 = -4, .y0 = 2, .y1 = 3}});
  lit["lightFlag"] = 1;  // drawn last before the shadows, it leaves the lighting on
  scene.Add(lit);
  scene.ModelOf(blob).shadowKind = 11;
  scene.ModelOf(blob).shadowSize = 0.4f;
  LightsSet(*e, {1, 0, 0}, {0, 20, 0}, {0, 0, 0});
  scene.Frame();
  int x = 0, y = 0;
  Pixel(e, {0, 0, 0}, x, y);
  EXPECT_TRUE(Near(e.Pixel(x, y), {60, 60, 60}, 6));
}

// Which objects cast shadows: a hidden object (not visible, or kept out of a playing movie) casts
// none, while one dropped by the screen test casts its shadow where it reaches the screen.
TEST(SceneFrame, HiddenObjectsCastNoShadowAndScreenCulledOnesDo) {
  enum class Why { NotVisible, MoviePlaying, PastTheRightEdge };
  struct Case {
    Why why;
    Vec3 position;
    Vec3 probe;  // a point of the shadow that lies on the screen
    bool shadowDrawn;
  };
  const Case cases[] = {
      {Why::NotVisible, {0, 0, 0}, {0, 0, 0}, false},
      {Why::MoviePlaying, {0, 0, 0}, {0, 0, 0}, false},
      {Why::PastTheRightEdge, {24, 0, 0}, {8, 0, 0}, true},
  };
  for (const Case& c : cases) {
    for (int32_t shadowKind : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(c.why) << ", shadow kind " << shadowKind);
      HeadlessEngine e;
      Scene scene(e);
      CameraEyeSet(*e, 0, 10, -15);
      e->scene.clearColour = {0, 0, 80};
      // A thin post with a wide flat plate at its foot: the plate's planar shadow is as wide as the blob.
      const Json doc = PackageDoc({{.x0 = -0.1f, .x1 = 0.1f, .y0 = 0, .y1 = 1},
                                   {.x0 = -20, .x1 = 20, .y0 = -1, .y1 = 1, .z = 0.5f, .lying = true}});
      const int32_t id = scene.Add(doc, c.position);
      Model3& m = scene.ModelOf(id);
      m.shadowKind = shadowKind;
      m.shadowSize = 4.0f;  // blob half size 20
      m.shadowHeight = 0;
      CharaObject* o = ObjectGet(*e, id);
      if (c.why == Why::NotVisible) o->visible = 0;
      if (c.why == Why::MoviePlaying) e->play.movieState = kMoviePlaying;
      if (c.why == Why::PastTheRightEdge) o->screenTest = 1;
      scene.Frame();
      EXPECT_EQ(o->culled, c.why == Why::NotVisible ? 0 : 1);
      int x = 0, y = 0;
      Pixel(e, c.probe, x, y);
      ASSERT_TRUE(x >= 0 && x < 1280 && y >= 0 && y < 720) << x << ", " << y;
      const Rgb shadow = shadowKind == 1 ? Rgb{255, 255, 255} : kBlack;  // no blob picture: plain white
      EXPECT_TRUE(Near(e.Pixel(x, y), c.shadowDrawn ? shadow : Rgb{0, 0, 80}));
    }
  }
}

TEST(SceneFrame, BillboardFacesTheCamera) {
  HeadlessEngine e;
  Scene scene(e);
  // Modelled facing +z: a billboard turns its +z towards the camera.
  const int32_t id = scene.Add(PackageDoc({{.counterClockwise = true}}));
  ObjectRotationSet(ObjectGet(*e, id), 90, 0, 0);  // edge-on to the camera
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640 + 30, 360), kBlack));
  scene.ModelOf(id).billboard = 1;
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640 + 30, 360), {255, 255, 255}));
}

TEST(SceneFrame, MovieHidesOtherObjectsAndScreenTestCulls) {
  HeadlessEngine e;
  Scene scene(e);
  const int32_t mine = scene.Add(PackageDoc({{.x0 = -4, .x1 = -2}}));
  const int32_t movie = scene.Add(PackageDoc({{.x0 = 2, .x1 = 4}}));
  ObjectGet(*e, movie)->movieTrack = 1;
  e->play.movieState = kMoviePlaying;
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640 - 3 * 58, 360), kBlack));
  EXPECT_TRUE(Near(e.Pixel(640 + 3 * 58, 360), {255, 255, 255}));
  EXPECT_EQ(ObjectGet(*e, mine)->culled, 1);
  e->play.movieState = kMovieNone;
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640 - 3 * 58, 360), {255, 255, 255}));

  CharaObject* o = ObjectGet(*e, mine);
  ObjectPositionSet(o, 0, 0, -100);  // behind the camera
  scene.Frame();
  EXPECT_EQ(o->culled, 0);
  o->screenTest = 1;
  scene.Frame();
  EXPECT_EQ(o->culled, 1);
}


TEST(SceneFrame, DisplacedKindMovesTheQuadByItsPictureAndFallsBackWithoutIt) {
  HeadlessEngine e;
  Scene scene(e);
  e.Write("d.qzi", test::QziBytes(4, 4, 255, 255, 255, 255));
  Json doc = PackageDoc({{.material = {{"displacementFlag", 1}, {"displacementTexture", 1}, {"displacementStrength", 20}}}});
  doc["textures"] = {{{"used", 0}}, {{"used", 1}, {"file", "d.qzi"}}};
  const int32_t id = scene.Add(doc);
  EXPECT_EQ(scene.ModelOf(id).drawKind, 8);
  scene.Frame();
  // White texels lift every corner 5.1 units towards the camera: the quad looks half as big again.
  EXPECT_TRUE(Near(e.Pixel(640 + 72, 360), {255, 255, 255}));
  EXPECT_EQ(scene.ModelOf(id).drawKind, 8);

  doc["textures"][1]["file"] = "missing.qzi";
  const int32_t plain = scene.Add(doc, {0, 0, 0});
  ObjectGet(*e, id)->visible = 0;
  scene.Frame();  // the fall-back happens while drawing; the next pose skins the kind-0 mesh
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640 + 72, 360), kBlack));
  EXPECT_TRUE(Near(e.Pixel(640, 360), {255, 255, 255}));
  EXPECT_EQ(scene.ModelOf(plain).drawKind, 0);
  bool logged = false;
  for (const std::string& line : e->diag.log) logged = logged || line == "Displacement用Tex == NULL";
  EXPECT_TRUE(logged);
}

// A model of an opaque red square (x -1 ... -0.2) and a half-transparent green one (x 0.2 ... 1),
// both on a bone under the root that stands at rest at frame 0 and 3 units higher at frame 5 of its
// motion (the root itself stays at the model's origin).
Json RisingPairDoc() {
  Json doc = PackageDoc({{.x0 = -1, .x1 = -0.2f, .y0 = -0.5f, .y1 = 0.5f, .material = {{"colour", V({255, 0, 0, 255})}}},
                         {.x0 = 0.2f, .x1 = 1, .y0 = -0.5f, .y1 = 0.5f, .material = {{"colour", V({0, 255, 0, 128})}}}});
  auto key = [](int frame, float y) {
    return Json{{"frame", frame}, {"offset", V({0, y, 0})}, {"rotation", V({0, 0, 0, 1})}, {"scale", V({1, 1, 1})}};
  };
  doc["motions"] = {{{"name", "m"}, {"frames", 10}, {"loop", 1}, {"next", 0}, {"tracks", {Json::array(), Json::array()}}}};
  doc["bones"] = {{{"name", "root"}, {"parent", -1}, {"position", V({0, 0, 0})}, {"rotation", V({0, 0, 0, 1})},
                   {"scale", V({1, 1, 1})}, {"keys", {{key(0, 0), key(5, 0)}}}},
                  {{"name", "lift"}, {"parent", 0}, {"position", V({0, 0, 0})}, {"rotation", V({0, 0, 0, 1})},
                   {"scale", V({1, 1, 1})}, {"keys", {{key(0, 0), key(5, 3)}}}}};
  for (auto& skin : doc["skin"]) skin = V({1, 1, 1, 0});
  return doc;
}

TEST(OwnFrame, TwoObjectsOfOneModelEachDrawTheirOwnPoseTranslucentPartsIncluded) {
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  Scene scene(e);
  const int32_t left = scene.Add(RisingPairDoc(), {-3, 0, 0});
  const int32_t right = ObjectCreate(*e);
  const int32_t slot = ObjectGet(*e, left)->modelId;
  ObjectGet(*e, right)->modelId = slot;
  ObjectPositionSet(ObjectGet(*e, right), 3, 0, 0);
  ASSERT_TRUE(Model3NeedsUpdateSet(*e, slot, true));
  for (int32_t id : {left, right}) ObjectGet(*e, id)->ownFrame = 1;
  ObjectGet(*e, left)->frame = 0;   // at rest
  ObjectGet(*e, right)->frame = 5;  // raised by 3
  scene.Frame();
  const SceneDrawState& s = *e->render.sceneDraw;
  ASSERT_EQ(s.lists.opaque.count, 2);
  ASSERT_EQ(s.lists.translucent.count, 2);
  struct Probe { const char* what; Vec3 world; Rgb want; };
  const Probe probes[] = {
      {"left red at rest", {-3.6f, 0, 0}, {255, 0, 0}},
      {"left green at rest", {-2.4f, 0, 0}, {0, 128, 0}},
      {"nothing above the left object", {-2.4f, 3, 0}, kBlack},
      {"nothing above the left red", {-3.6f, 3, 0}, kBlack},
      {"right red raised", {2.4f, 3, 0}, {255, 0, 0}},
      {"right green raised", {3.6f, 3, 0}, {0, 128, 0}},
      {"nothing where the right object rests", {3.6f, 0, 0}, kBlack},
  };
  auto check = [&](const char* when) {
    for (const Probe& p : probes) {
      int x = 0, y = 0;
      Pixel(e, p.world, x, y);
      EXPECT_TRUE(Near(e.Pixel(x, y), p.want, 4)) << when << ": " << p.what;
    }
  };
  check("first frame");
  // Each counter moves on once per drawn frame, whatever the number of parts.
  EXPECT_EQ(ObjectGet(*e, left)->frame, 1);
  EXPECT_EQ(ObjectGet(*e, right)->frame, 6);
  // Drawing the frame again (a repaint) changes no counter and gives the same picture.
  RenderFrame(std::as_const(*e), e->render);
  e.Grab();
  check("repaint");
  EXPECT_EQ(ObjectGet(*e, left)->frame, 1);
  EXPECT_EQ(ObjectGet(*e, right)->frame, 6);
  // Four frames later the left counter stands at 5 and the right one has wrapped to 0; the next
  // frame shows them the other way round.
  for (int i = 0; i < 4; ++i) scene.Frame();
  EXPECT_EQ(ObjectGet(*e, left)->frame, 5);
  EXPECT_EQ(ObjectGet(*e, right)->frame, 0);
  scene.Frame();
  int x = 0, y = 0;
  Pixel(e, {-2.4f, 3, 0}, x, y);
  EXPECT_TRUE(Near(e.Pixel(x, y), {0, 128, 0}, 4)) << "left green raised";
  Pixel(e, {3.6f, 0, 0}, x, y);
  EXPECT_TRUE(Near(e.Pixel(x, y), {0, 128, 0}, 4)) << "right green at rest";
}

// ---- Parts drawn through effect files (kinds 5, 6 and 7) ----

// Effect files of the test's own: skinning by two palette bones, and plain colours for the bump kinds.
constexpr const char* kBoneFx = R"(float4x4 matWorld[8];
float4x4 mViewProj;
struct VS_IN { float4 position : POSITION; float weight : BLENDWEIGHT; float4 bones : BLENDINDICES;
               float3 normal : NORMAL; float4 diffuse : COLOR0; float2 uv : TEXCOORD0; };
struct VS_OUT { float4 position : POSITION; float4 diffuse : COLOR0; };
VS_OUT BoneVS(VS_IN i)
{
  VS_OUT o;
  float4x4 a = matWorld[(int)i.bones.x];
  float4x4 b = matWorld[(int)i.bones.y];
  float3 p = mul(i.position, a).xyz * i.weight + mul(i.position, b).xyz * (1.0f - i.weight);
  o.position = mul(float4(p, 1.0f), mViewProj);
  o.diffuse = i.diffuse;
  return o;
}
float4 BonePS(VS_OUT i) : COLOR0 { return i.diffuse; }
technique BoneTechnique { pass P0 { VertexShader = compile vs_2_0 BoneVS(); PixelShader = compile ps_2_0 BonePS(); } }
)";

std::string FlatFx(const char* matrix, const char* technique, const char* colour) {
  return StringFormat(R"(float4x4 %s;
struct VS_IN { float4 position : POSITION; };
struct VS_OUT { float4 position : POSITION; };
VS_OUT FlatVS(VS_IN i) { VS_OUT o; o.position = mul(i.position, %s); return o; }
float4 FlatPS(VS_OUT i) : COLOR0 { return float4(%s); }
technique %s { pass P0 { VertexShader = compile vs_2_0 FlatVS(); PixelShader = compile ps_2_0 FlatPS(); } }
)", matrix, matrix, colour, technique);
}

void WriteText(HeadlessEngine& e, const std::string& name, const std::string& text) {
  std::filesystem::create_directories((e.folder / name).parent_path());
  e.Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Each material's own list (what kinds 4 and 5 draw): its rectangle as two triangles.
Json WithOwnLists(Json doc) {
  for (size_t q = 0; q < doc["materials"].size(); ++q) {
    Json positions = Json::array();
    for (int c = 0; c < 4; ++c) positions.push_back(doc["positions"][q * 4 + c]);
    Json faces = Json::array();
    for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
      Json corners = Json::array();
      for (int c : tri) corners.push_back(V({float(c), 0, 0, float(c)}));
      faces.push_back({{"corners", corners}, {"material", static_cast<int>(q)}});
    }
    // An own list keeps one normal, colour, texture pair and skin record per position.
    Json normals = Json::array(), colours = Json::array(), skin = Json::array();
    for (int c = 0; c < 4; ++c) {
      normals.push_back(V({0, 0, -1}));
      colours.push_back(V({255, 255, 255, 255}));
      skin.push_back(V({0, 0, 1, 0}));
    }
    doc["materials"][q]["own"] = {{"positions", positions}, {"normals", normals}, {"colours", colours},
                                  {"uvs", doc["uvs"]}, {"skin", skin}, {"faces", faces}};
  }
  return doc;
}

// A red quad whose root bone stands 2 units right of its rest place in every frame of its motion.
Json MovedQuadDoc() {
  Json doc = WithOwnLists(PackageDoc({{.material = {{"colour", V({255, 0, 0, 255})}}}}));
  const Json key = {{"offset", V({2, 0, 0})}, {"rotation", V({0, 0, 0, 1})}, {"scale", V({1, 1, 1})}};
  Json first = key, last = key;
  first["frame"] = 0;
  last["frame"] = 9;
  doc["motions"] = {{{"name", "m"}, {"frames", 10}, {"loop", 1}, {"next", 0}, {"tracks", {Json::array()}}}};
  doc["bones"] = {{{"name", "root"}, {"parent", -1}, {"position", V({0, 0, 0})}, {"rotation", V({0, 0, 0, 1})},
                   {"scale", V({1, 1, 1})}, {"keys", {{first, last}}}}};
  return doc;
}

TEST(ShaderKinds, BoneEffectDrawsWhereTheCpuSkinnedKindDraws) {
  HeadlessEngine e;
  ASSERT_TRUE(e.created);
  e->folders.DataDir = e.folder.string();
  WriteText(e, "System/HLSL/Bone.fx", kBoneFx);
  Scene scene(e);
  const int32_t id = scene.Add(MovedQuadDoc());
  const int32_t slot = ObjectGet(*e, id)->modelId;
  for (int32_t kind : {3, 5}) {
    SCOPED_TRACE(kind);
    Model3DrawKindSet(*e, slot, kind);
    scene.Frame();
    EXPECT_TRUE(Near(e.Pixel(640 + 2 * 58, 360), {255, 0, 0}));
    EXPECT_TRUE(Near(e.Pixel(640 - 29, 360), kBlack));  // the rest place is empty
  }
  EXPECT_TRUE(e->diag.messages.empty());
  EXPECT_TRUE(e->render.sceneDraw->shaders.slots.slots[kEffectSlotBone].loaded);
}

// A red quad on two bones: the root stands 2 units right of its rest place, the second bone stays.
// Every vertex weighs the root by 0.3 and the second bone by the rest, so the quad lands 0.6 units
// right of its rest place.
Json TwoBoneQuadDoc() {
  Json doc = MovedQuadDoc();
  const Json key = {{"offset", V({0, 0, 0})}, {"rotation", V({0, 0, 0, 1})}, {"scale", V({1, 1, 1})}};
  Json first = key, last = key;
  first["frame"] = 0;
  last["frame"] = 9;
  doc["bones"].push_back({{"name", "still"}, {"parent", -1}, {"position", V({0, 0, 0})},
                          {"rotation", V({0, 0, 0, 1})}, {"scale", V({1, 1, 1})}, {"keys", {{first, last}}}});
  for (Json& s : doc["skin"]) s = V({0, 1, 0.3f, 0});
  for (Json& m : doc["materials"])
    for (Json& s : m["own"]["skin"]) s = V({0, 1, 0.3f, 0});
  return doc;
}

TEST(ShaderKinds, TwoBoneVerticesDrawOnTheDeviceWhereTheCpuSkinsThem) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<uint8_t> bytes;
  };
  const std::string source = kBoneFx;
  const Case cases[] = {
      {"the source effect", "System/HLSL/Bone.fx", std::vector<uint8_t>(source.begin(), source.end())},
      {"the compiled effect", "System/HLSL/Bone.fxo", test::CompiledFx(test::BoneSpec())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessEngine e;
    ASSERT_TRUE(e.created);
    e->folders.DataDir = e.folder.string();
    std::filesystem::create_directories(e.folder / "System/HLSL");
    e.Write(c.file, c.bytes);
    Scene scene(e);
    const int32_t id = scene.Add(TwoBoneQuadDoc());
    const int32_t slot = ObjectGet(*e, id)->modelId;
    std::vector<Rgb> rows[2];
    for (int32_t k = 0; k < 2; ++k) {
      Model3DrawKindSet(*e, slot, k == 0 ? 3 : 5);
      scene.Frame();
      for (int x = 0; x < 1280; x += 2) rows[k].push_back(e.Pixel(x, 360));
    }
    // The quad spans -0.4 .. 1.6 units: left of its rest place's right edge, right of its left edge.
    EXPECT_TRUE(Near(e.Pixel(640 + 35, 360), {255, 0, 0}));
    EXPECT_TRUE(Near(e.Pixel(640 - 40, 360), kBlack));
    EXPECT_TRUE(Near(e.Pixel(640 + 100, 360), kBlack));
    int differing = 0;
    for (size_t i = 0; i < rows[0].size(); ++i) differing += Near(rows[0][i], rows[1][i]) ? 0 : 1;
    EXPECT_LE(differing, 2);  // at most the two edge pixels round differently
    EXPECT_TRUE(e->diag.messages.empty());
    EXPECT_TRUE(e->render.sceneDraw->shaders.slots.slots[kEffectSlotBone].loaded);
  }
}

TEST(ShaderKinds, TimeAdvancesPerDrawnPartAndMissingFilesShowTheBoxOncePerReset) {
  HeadlessEngine e;
  e->folders.DataDir = e.folder.string();
  Scene scene(e);
  const int32_t id = scene.Add(WithOwnLists(PackageDoc({{.x0 = -4, .x1 = -2}, {.x0 = -1, .x1 = 1}, {.x0 = 2, .x1 = 4}})));
  Model3DrawKindSet(*e, ObjectGet(*e, id)->modelId, 5);
  scene.Frame();
  scene.Frame();
  // Neither file: the box names the compiled file, the last one tried, and only once.
  ASSERT_EQ(e->diag.messages.size(), 1u);
  EXPECT_NE(e->diag.messages[0].find("System/HLSL/Bone.fxo"), std::string::npos) << e->diag.messages[0];
  EXPECT_FLOAT_EQ(e->render.sceneDraw->shaders.boneTime, 0.0f);

  WriteText(e, "System/HLSL/Bone.fx", kBoneFx);
  scene.Frame();
  EXPECT_EQ(e->diag.messages.size(), 1u);  // not tried again before a reset
  EXPECT_TRUE(Near(e.Pixel(640, 360), kBlack));
  RenderDeviceReset(*e);
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640, 360), {255, 255, 255}));
  EXPECT_NEAR(e->render.sceneDraw->shaders.boneTime, 0.03f, 1e-6f);  // three parts, 0.01 each
  Json dump;
  SceneDumpState(*e, dump);
  EXPECT_NEAR(dump["fTime"].get<float>(), 0.03f, 1e-6f);
  EXPECT_EQ(dump["effectSlots"].size(), 6u);
  EXPECT_EQ(dump["effectSlots"][2]["loaded"], true);
  EXPECT_EQ(dump["effectSlots"][2]["needsLoad"], false);
}

TEST(ShaderKinds, BoneEffectLoadTracesGoToTheLog) {
  HeadlessEngine e;
  e->folders.DataDir = e.folder.string();
  Scene scene(e);
  const int32_t id = scene.Add(WithOwnLists(PackageDoc({{}})));
  Model3DrawKindSet(*e, ObjectGet(*e, id)->modelId, 5);
  scene.Frame();
  scene.Frame();
  std::vector<std::string> traces;
  for (const std::string& line : e->diag.log)
    if (line.rfind("*** ERROR *** Bone", 0) == 0) traces.push_back(line);
  // Once per reset: the source file failed, then the compiled one.
  EXPECT_EQ(traces, (std::vector<std::string>{"*** ERROR *** Bone.fx", "*** ERROR *** Bone.fxo"}));
}

TEST(ShaderKinds, BumpKindsDrawFromTheSecondFrameOn) {
  HeadlessEngine e;
  e->folders.DataDir = e.folder.string();
  WriteText(e, "System/HLSL/BumpMap.fx", FlatFx("mWVP", "BumpMapDraw", "0, 1, 0, 1"));
  WriteText(e, "System/HLSL/BumpGround.fx", FlatFx("g_mWorldViewProjection", "RenderScene", "0, 0, 1, 1"));
  ImageRgba white{2, 2, std::vector<uint8_t>(16, 255)};
  std::filesystem::create_directories(e.folder / "BumpGround");
  ASSERT_TRUE(PngWrite((e.folder / "BumpGround/BumpGround.jpg").string(), white));
  ASSERT_TRUE(PngWrite((e.folder / "BumpGround/BumpGroundNormal.tga").string(), white));
  WriteText(e, "BumpGround/BumpGround.x", R"(xof 0303txt 0032
Mesh Ground {
 4;
 -1.0;-1.0;0.0;, -1.0;1.0;0.0;, 1.0;1.0;0.0;, 1.0;-1.0;0.0;;
 1;
 4;0,1,2,3;;
}
)");
  Scene scene(e);
  const int32_t model = scene.Add(PackageDoc({{}}), {-3, 0, 0});
  const int32_t ground = scene.Add(PackageDoc({{}}), {3, 0, 0});
  Model3DrawKindSet(*e, ObjectGet(*e, model)->modelId, 6);
  Model3DrawKindSet(*e, ObjectGet(*e, ground)->modelId, 7);
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640 - 3 * 58, 360), kBlack));
  EXPECT_TRUE(Near(e.Pixel(640 + 3 * 58, 360), kBlack));
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640 - 3 * 58, 360), {0, 255, 0}));
  EXPECT_TRUE(Near(e.Pixel(640 + 3 * 58, 360), {0, 0, 255}));
  EXPECT_TRUE(e->diag.messages.empty());
  // After a reset the bump-map effect loads again on its first call, which draws nothing.
  RenderDeviceReset(*e);
  scene.Frame();
  EXPECT_TRUE(Near(e.Pixel(640 - 3 * 58, 360), kBlack));
  EXPECT_TRUE(Near(e.Pixel(640 + 3 * 58, 360), {0, 0, 255}));
}

TEST(ShaderKinds, CompiledEffectsDrawWhereTheSourceFailsOrIsMissing) {
  struct Case {
    const char* name;
    std::string source;  // empty: no source file
  };
  const Case cases[] = {{"a broken source beside it", "float4x4 mWVP;\nthis is not HLSL\n"}, {"alone", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessEngine e;
    e->folders.DataDir = e.folder.string();
    std::filesystem::create_directories(e.folder / "System/HLSL");
    if (!c.source.empty()) WriteText(e, "System/HLSL/BumpMap.fx", c.source);
    e.Write("System/HLSL/BumpMap.fxo", test::CompiledFx(test::FlatDescription("mWVP", "BumpMapDraw", {0, 1, 0, 1})));
    Scene scene(e);
    Model3DrawKindSet(*e, ObjectGet(*e, scene.Add(PackageDoc({{}})))->modelId, 6);
    scene.Frame();
    scene.Frame();
    EXPECT_TRUE(Near(e.Pixel(640, 360), {0, 255, 0}));
    EXPECT_TRUE(e->diag.messages.empty());
    const EffectSlot& slot = e->render.sceneDraw->shaders.slots.slots[kEffectSlotBumpMap];
    EXPECT_TRUE(slot.loaded);
    EXPECT_NE(slot.file.find("BumpMap.fxo"), std::string::npos) << slot.file;
  }
}

// The bump kind takes a corner's normal by the rule of the other kinds: on a model that is not
// deformed, the vertex normal where the corner has one and the material is not flat, else the
// face's; the normals switch does not decide it. The test's effect shows the normal as a colour.
TEST(ShaderKinds, BumpKindTakesNormalsByTheRuleOfTheOtherKinds) {
  constexpr const char* kNormalFx = R"(float4x4 mWVP;
struct VS_IN { float4 position : POSITION; float3 normal : NORMAL; };
struct VS_OUT { float4 position : POSITION; float4 colour : COLOR0; };
VS_OUT NormalVS(VS_IN i) { VS_OUT o; o.position = mul(i.position, mWVP); o.colour = float4(i.normal * 0.5f + 0.5f, 1.0f); return o; }
float4 NormalPS(VS_OUT i) : COLOR0 { return i.colour; }
technique BumpMapDraw { pass P0 { VertexShader = compile vs_2_0 NormalVS(); PixelShader = compile ps_2_0 NormalPS(); } }
)";
  struct Case {
    int32_t normalsEnabled;
    int32_t displayMode;
    Rgb want;
  };
  const Rgb vertexNormal{255, 128, 128}, faceNormal{128, 128, 0};  // (1, 0, 0) and (0, 0, -1)
  const Case cases[] = {{1, 4, vertexNormal}, {0, 4, vertexNormal}, {1, 3, faceNormal}, {0, 3, faceNormal}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "normals " << c.normalsEnabled << ", display mode " << c.displayMode);
    HeadlessEngine e;
    e->folders.DataDir = e.folder.string();
    WriteText(e, "System/HLSL/BumpMap.fx", kNormalFx);
    Scene scene(e);
    Json doc = PackageDoc({{.material = {{"displayMode", c.displayMode}}}});
    doc["normals"] = Json::array({V({1, 0, 0})});
    const int32_t id = scene.Add(doc);
    scene.ModelOf(id).normalsEnabled = c.normalsEnabled;
    scene.ModelOf(id).needsUpdate = 0;  // not deformed: skinned normals are not used
    Model3DrawKindSet(*e, ObjectGet(*e, id)->modelId, 6);
    scene.Frame();
    scene.Frame();
    EXPECT_TRUE(Near(e.Pixel(640, 360), c.want, 4));
    EXPECT_TRUE(e->diag.messages.empty());
  }
}

TEST(ShaderKinds, GroundFilesMissingAreLoggedAndLookedForAgain) {
  HeadlessEngine e;
  e->folders.DataDir = e.folder.string();
  WriteText(e, "System/HLSL/BumpGround.fx", FlatFx("g_mWorldViewProjection", "RenderScene", "0, 0, 1, 1"));
  Scene scene(e);
  Model3DrawKindSet(*e, ObjectGet(*e, scene.Add(PackageDoc({{}})))->modelId, 7);
  scene.Frame();
  scene.Frame();
  int loadErrors = 0;
  for (const std::string& line : e->diag.log) loadErrors += line == "*** Load Error *** BumpGround\\BumpGround.jpg";
  EXPECT_EQ(loadErrors, 2);
  EXPECT_FALSE(e->render.sceneDraw->shaders.groundPrepared);
}

}  // namespace
}  // namespace qz
