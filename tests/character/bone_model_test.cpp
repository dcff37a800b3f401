// Flat bone models: the file (built with the bone-model codec), version messages, stepping, key
// search, skinning, and drawing in the overlay pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "../render/render_fixture.h"
#include "app/state_dump.h"
#include "character/bone_model.h"
#include "common/path.h"
#include "core/engine.h"
#include "formats/codec.h"
#include "render/render.h"

namespace qz {
namespace {

Json P(float x, float y) { return Json::array({x, y}); }

// Scale stays at 1, so the poses made from these keys differ only in position and angle.
Json BmKeyJson(int frame, float x, float y, float angle) {
  return {{"frame", frame}, {"x", x}, {"y", y}, {"angle", angle}, {"sx", 1}, {"sy", 1}};
}

// A 200 x 200 quad at (100, 100) bound to bone 1, one 60-frame motion; bone 1's keys sit at
// frames 0 and 30.
Json BoneDoc(int32_t version, Json keys) {
  Json d;
  d["format"] = "QZB";
  d["version"] = version;
  d["positions"] = {P(100, 100), P(300, 100), P(300, 300), P(100, 300)};
  // The single vertex colour is green and the group's colour below is red, so a drawn pixel tells
  // which of the two was used.
  d["colours"] = Json::array({Json::array({0, 255, 0, 255})});
  d["uvs"] = {P(0, 0), P(1, 0), P(1, 1), P(0, 1)};
  d["skin"] = {Json::array({1, 0, 1.0}), Json::array({1, 0, 1.0}), Json::array({1, 0, 0.0}), Json::array({1, 0, 1.0})};
  // Each corner lists a position, a colour and a texture coordinate index; the middle one is 0
  // throughout because there is only one colour.
  d["faces"] = {{{"enabled", 1}, {"corners", {Json::array({0, 0, 0}), Json::array({1, 0, 1}), Json::array({2, 0, 2}), Json::array({3, 0, 3})}}, {"group", 0}}};
  d["textures"] = {{{"used", 0}}};
  d["groups"] = {{{"name", "体"}, {"texture", 0}, {"colour", Json::array({255, 0, 0, 255})}, {"drawMode", 4}}};
  d["vertexColours"] = 0;
  d["motions"] = {{{"used", 1}, {"name", "動き"}, {"frames", 60}}};
  // A bone holds one key list for each motion. The root's list is empty, so it rests at its base
  // position and only the arm moves.
  d["bones"] = {{{"name", "root"}, {"parent", 0}, {"position", P(0, 0)}, {"angle", 0}, {"scale", P(1, 1)}, {"keys", {Json::array()}}},
                {{"name", "arm"}, {"parent", 0}, {"position", P(0, 0)}, {"angle", 0}, {"scale", P(1, 1)}, {"keys", {keys}}}};
  return d;
}

// EXPECT is used because ASSERT can return only from a void function; after a failed build the
// test goes on with whatever bytes there are.
std::vector<uint8_t> Build(const Json& doc) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(QzbBuild(doc, bytes, error)) << error;
  return bytes;
}

TEST(BoneModelFile, BothVersionsReadAndInspectRoundTrips) {
  for (int32_t version : {2004000, 2004020}) {
    const Json doc = BoneDoc(version, Json::array({BmKeyJson(0, 0, 0, 0), BmKeyJson(30, 10, 0, 0)}));
    const std::vector<uint8_t> bytes = Build(doc);
    BoneModel m;
    ASSERT_EQ(QzbParse(bytes, m), QzbStatus::Read);
    EXPECT_EQ(m.positions.size(), 4u);
    EXPECT_EQ(m.faces[0].cornerCount, 4);
    EXPECT_EQ(m.faces[0].uv[2], 2);
    EXPECT_EQ(m.groups[0].colour.x, 255.0f);
    EXPECT_EQ(m.motions[0].frameCount, 60);
    ASSERT_EQ(m.bones.size(), 2u);
    EXPECT_EQ(m.bones[1].keys[0][1].x, 10.0f);
    Json first, second;
    std::string error;
    ASSERT_TRUE(QzbInspect(bytes, first, error)) << error;
    // Building from the inspected document must give the same bytes again, which shows that
    // inspection loses nothing the file holds.
    EXPECT_EQ(Build(first), bytes);
    ASSERT_TRUE(QzbInspect(Build(first), second, error));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first["groups"][0]["name"], "体");
    // Every truncation is damage, never a read past the end.
    for (size_t cut = 7; cut < bytes.size(); ++cut) {
      // The first 7 bytes are the three of the magic and the four of the version, so each cut
      // keeps a whole header and loses only record data.
      BoneModel part;
      EXPECT_EQ(QzbParse(std::span<const uint8_t>(bytes.data(), cut), part), QzbStatus::Damaged) << cut;
    }
  }
}

TEST(BoneModelFile, LimitsOfTheRecord) {
  Json doc = BoneDoc(2004020, Json::array());
  Json bones = Json::array();
  // The count alone is wrong here: each of the 129 bones is a copy of a valid one.
  for (int i = 0; i < 129; ++i) bones.push_back(doc["bones"][0]);
  doc["bones"] = bones;
  BoneModel m;
  EXPECT_EQ(QzbParse(Build(doc), m), QzbStatus::Damaged);
  doc = BoneDoc(2004020, Json::array());
  std::vector<uint8_t> bytes = Build(doc);
  // The header, four positions of 8 bytes, one colour of 16, four texture coordinates of 8 and
  // four skin rows of 12, with the small terms between, add up to byte 147. The sum holds only for
  // BoneDoc's counts, so a change there moves the byte that has to be patched.
  bytes[7 + 6 + 4 * 8 + 16 + 4 * 8 + 4 * 12 + 2 + 4] = 5;  // five corners in the first face
  EXPECT_EQ(QzbParse(bytes, m), QzbStatus::Damaged);
}

// An engine that is never initialised, with its current folder set to a scratch folder so that
// models load by bare file name. It serves loading, stepping and posing; the drawing tests use
// HeadlessEngine instead.
struct BoneEngine {
  Engine e;
  std::filesystem::path dir;
  BoneEngine() {
    dir = std::filesystem::temp_directory_path() /
          ("qz_bones_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    e.folders.currentDir = dir.string();
  }
  // The error_code form does not throw on a file system error, and an exception leaving a
  // destructor would end the whole test program.
  ~BoneEngine() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // ASSERT leaves only this function, so a failed write is reported and the calling test still
  // goes on.
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(FileWriteAll((dir / name).string(), bytes));
  }
};

TEST(BoneModelLoading, VersionsAndMessages) {
  struct Case { std::string magic; int32_t version; bool ok; const char* message; };
  // 2003999 and 2004021 lie one outside the range from 2004000 to 2004020. 2004010 lies inside it
  // but is not a version that can be read, so it loads nothing and says nothing.
  const Case cases[] = {
      {"QZB", 2003999, false, "QZB形式のバージョンが古いので\n読み込むことができません。\n\nb.qzb"},
      {"QZB", 2004021, false, "QZB形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\nb.qzb"},
      {"QZX", 2004020, false, "b.qzb は、QZB形式ではありません。"},
      {"QZB", 2004010, false, nullptr},
  };
  for (const Case& c : cases) {
    // A new engine for each row, so that slot 3 starts empty and the message list holds only this
    // row's message.
    BoneEngine t;
    ByteWriter w;
    w.text(c.magic);
    // The file ends after the version: the messages must come from the header alone, before any
    // record is read.
    w.i32(c.version);
    t.Write("b.qzb", w.data);
    EXPECT_EQ(BoneModelLoad(t.e, 3, "b.qzb"), c.ok);
    if (c.message) {
      ASSERT_EQ(t.e.diag.messages.size(), 1u);
      EXPECT_EQ(t.e.diag.messages[0], c.message);
    } else {
      EXPECT_TRUE(t.e.diag.messages.empty());
    }
    EXPECT_EQ(BoneModelGet(t.e, 3), nullptr);
  }
  BoneEngine t;
  EXPECT_FALSE(BoneModelLoad(t.e, 0, "missing.qzb"));
  EXPECT_FALSE(BoneModelLoad(t.e, 0, ""));
  EXPECT_EQ(t.e.diag.messages.back(), "ファイル名が指定されていません。");
  // A version between the known ones keeps the model a slot already holds.
  t.Write("good.qzb", Build(BoneDoc(2004020, Json::array())));
  ASSERT_TRUE(BoneModelLoad(t.e, 0, "good.qzb"));
  ByteWriter w;
  w.text("QZB");
  w.i32(2004010);
  t.Write("mid.qzb", w.data);
  // The same kind of file returned false for the empty slot 3 above; here it returns true because
  // slot 0 already holds a model.
  EXPECT_TRUE(BoneModelLoad(t.e, 0, "mid.qzb"));
  ASSERT_NE(BoneModelGet(t.e, 0), nullptr);
  EXPECT_EQ(BoneModelGet(t.e, 0)->positions.size(), 4u);
  // Only the name changes: the four positions still come from good.qzb, while the slot now calls
  // itself mid.qzb.
  EXPECT_EQ(BoneModelGet(t.e, 0)->file.str(), "mid.qzb");
  Json doc;
  BoneModelsDumpState(t.e, doc);
  // Only the slot in use is written to the dump, together with its number.
  ASSERT_EQ(doc["boneModels"].size(), 1u);
  EXPECT_EQ(doc["boneModels"][0]["slot"], 0);
  BoneModelRelease(t.e, 0);
  EXPECT_EQ(BoneModelGet(t.e, 0), nullptr);
}

TEST(BoneModelPose, KeySearchWrapAndChannels) {
  struct Case { Json keys; int32_t frame; int32_t wantIndex; float wantT; float wantX; };
  // The motion has 60 frames, so after the last key the first one counts as frame 60. Frame 45
  // gives t = (45 - 30) / (60 - 30) = 0.5 and x halfway from 40 back to 0; frame 15 gives 15 / 30
  // = 0.5 and x halfway from 0 to 40.
  const Json two = Json::array({BmKeyJson(0, 0, 0, 0), BmKeyJson(30, 40, 0, 0)});
  const Case cases[] = {
      {two, 45, 1, 0.5f, 20.0f},  // from the key at 30 back towards the key at 0
      {two, 15, 0, 0.5f, 20.0f},
      {Json::array({BmKeyJson(10, 7, 0, 0)}), 40, 0, 0.0f, 7.0f},  // one key holds its pose
      {Json::array(), 40, 0, 0.0f, 0.0f},                           // no keys: base position
  };
  for (const Case& c : cases) {
    BoneEngine t;
    t.Write("m.qzb", Build(BoneDoc(2004020, c.keys)));
    ASSERT_TRUE(BoneModelLoad(t.e, 0, "m.qzb"));
    BoneModel* m = BoneModelGet(t.e, 0);
    BoneModelFrameSet(m, c.frame);
    // Setting the frame does not show in the pose checked below until this update has searched the
    // keys and skinned the vertices.
    BoneModelsUpdate(t.e);
    EXPECT_EQ(m->bones[1].keyIndex, c.wantIndex) << c.frame;
    EXPECT_NEAR(m->bones[1].t, c.wantT, 1e-6f) << c.frame;
    EXPECT_NEAR(m->bones[1].value.x, c.wantX, 1e-4f) << c.frame;
    // This holds for the row without keys as well, where the scale comes from the bone's own base
    // values.
    EXPECT_EQ(m->bones[1].value.scaleX, 1.0f);
    // Vertices 0, 1 and 3 have weight 1 and vertex 2 weight 0: all follow bone 1 alone.
    for (size_t v = 0; v < 4; ++v) EXPECT_NEAR(m->skinned[v].x, m->positions[v].x + c.wantX, 1e-3f);
  }
}

// Damaged key times at the ends of the int range load, step and pose without overflow.
TEST(BoneModelPose, KeyTimesAtTheEndsOfTheIntRange) {
  // The distance from the lowest int to key 30 is 2147483678, more than an int32_t can hold, so
  // key distances need a wider type.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  const Json cases[] = {
      Json::array({BmKeyJson(kMin, 0, 0, 0), BmKeyJson(30, 40, 0, 0)}),
      Json::array({BmKeyJson(0, 0, 0, 0), BmKeyJson(kMax, 40, 0, 0)}),
      Json::array({BmKeyJson(kMin, 0, 0, 0), BmKeyJson(kMax, 40, 0, 0)}),
  };
  for (const Json& keys : cases) {
    BoneEngine t;
    t.Write("m.qzb", Build(BoneDoc(2004020, keys)));
    ASSERT_TRUE(BoneModelLoad(t.e, 0, "m.qzb"));
    BoneModel* m = BoneModelGet(t.e, 0);
    // The first, a middle and the last frame of the 60-frame motion, so both sides of the key at
    // 30 and the wrap are reached.
    for (int32_t frame : {0, 15, 59}) {
      BoneModelFrameSet(m, frame);
      BoneModelsUpdate(t.e);
      EXPECT_TRUE(std::isfinite(m->bones[1].t)) << keys.dump();
    }
    // The frame is 59 here, so this step also takes the motion over its end.
    BoneModelsStep(t.e);
  }
}

TEST(BoneModelPose, StepsLoopAndRotationAndPlacement) {
  BoneEngine t;
  Json keys = Json::array({BmKeyJson(0, 0, 0, 90)});
  t.Write("m.qzb", Build(BoneDoc(2004020, keys)));
  ASSERT_TRUE(BoneModelLoad(t.e, 0, "m.qzb"));
  BoneModel* m = BoneModelGet(t.e, 0);
  // Loading leaves the motion at frame 0, so 59 steps reach 59, the last frame, and the next one
  // wraps.
  for (int i = 0; i < 59; ++i) BoneModelsStep(t.e);
  EXPECT_EQ(m->frame, 59);
  BoneModelsStep(t.e);
  EXPECT_EQ(m->frame, 0);  // motions always loop
  BoneModelsUpdate(t.e);
  // RZ(+90) maps (x, y) to (-y, x): (300, 100) -> (-100, 300).
  EXPECT_NEAR(m->skinned[1].x, -100.0f, 1e-3f);
  EXPECT_NEAR(m->skinned[1].y, 300.0f, 1e-3f);
  EXPECT_TRUE(BoneModelPositionSet(m, 10, 20));
  EXPECT_TRUE(BoneModelAngleSet(m, 0));
  EXPECT_TRUE(BoneModelScaleSet(m, 2, 2));
  // A missing model is refused with false, so the result of BoneModelGet can be handed straight to
  // the setters.
  EXPECT_FALSE(BoneModelPositionSet(nullptr, 0, 0));
  BoneModelsUpdate(t.e);
  // Placement is a matrix of its own beside the skinned vertices, and it scales before it moves: 1
  // * 2 + 10 = 12 and 1 * 2 + 20 = 22.
  const Vec3 placed = TransformPoint({1, 1, 0}, t.e.boneModels.slots[0].placement);
  EXPECT_NEAR(placed.x, 12.0f, 1e-5f);
  EXPECT_NEAR(placed.y, 22.0f, 1e-5f);
}

TEST(BoneModelDraw, SkinnedQuadLandsWhereItsBoneMovesIt) {
  test::HeadlessEngine h;
  ASSERT_TRUE(h.created);
  // A full fade level with no rate keeps the fade from changing the colours compared below.
  h->scene.fadeLevel = 1.0f;
  h->scene.fadeRate = 0.0f;
  // The key moves the quad from x 100 .. 300 to 500 .. 700, so (600, 200) is its new centre and
  // (200, 200) its old one, which must show the background.
  h.Write("m.qzb", Build(BoneDoc(2004020, Json::array({BmKeyJson(0, 400, 0, 0)}))));
  ASSERT_TRUE(BoneModelLoad(*h, 0, "m.qzb"));
  BoneModelsUpdate(*h);
  FrameDraw(*h);
  h.Grab();
  EXPECT_TRUE(test::Near(h.Pixel(600, 200), {255, 0, 0}, 8));
  EXPECT_TRUE(test::Near(h.Pixel(200, 200), {0, 0, 0}, 8));
  // Vertex colours when asked for.
  BoneModelGet(*h, 0)->vertexColours = 1;
  FrameDraw(*h);
  h.Grab();
  // The same quad turns from the group's red to the green of its vertices, with no new update of
  // the pose.
  EXPECT_TRUE(test::Near(h.Pixel(600, 200), {0, 255, 0}, 8));
}

TEST(BoneModelDraw, OpaqueBlackTexelsAreTransparent) {
  for (bool black : {false, true}) {
    test::HeadlessEngine h;
    ASSERT_TRUE(h.created);
    h->scene.fadeLevel = 1.0f;
    h->scene.fadeRate = 0.0f;
    // With a blue background a transparent texel can be told from a black one that was drawn.
    h->scene.clearColour = {0, 0, 255};
    std::vector<uint8_t> png;
    std::string error;
    const int v = black ? 0 : 255;
    // Alpha is 255 for both pictures, so it is the black colour and not the alpha that makes the
    // texels transparent.
    ASSERT_TRUE(PictureBuild({{"width", 4}, {"height", 4}, {"fill", Json::array({v, v, v, 255})}}, png, error)) << error;
    h.Write("t.png", png);
    Json doc = BoneDoc(2004020, Json::array());
    // Entry 0 stays unused, so the picture is entry 1, and that is the number the group has to
    // name.
    doc["textures"] = {{{"used", 0}}, {{"used", 1}, {"file", "t.png"}}};
    doc["groups"][0]["texture"] = 1;
    // A white group colour leaves the texture's own colours as they are.
    doc["groups"][0]["colour"] = Json::array({255, 255, 255, 255});
    h.Write("m.qzb", Build(doc));
    ASSERT_TRUE(BoneModelLoad(*h, 0, "m.qzb"));
    // Shows that the picture was really loaded, so the pixel below speaks for its texels.
    EXPECT_EQ(BoneModelGet(*h, 0)->textures[1].width, 4);
    BoneModelsUpdate(*h);
    FrameDraw(*h);
    h.Grab();
    const test::Rgb want = black ? test::Rgb{0, 0, 255} : test::Rgb{255, 255, 255};
    EXPECT_TRUE(test::Near(h.Pixel(200, 200), want, 8)) << black;
  }
}

}  // namespace
}  // namespace qz
