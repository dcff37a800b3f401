// Character packages in every version (built from JSON with the package codec), their
// robustness, and the model slots: loading, messages, readiness, the loader hand-over, release.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/engine_life.h"
#include "app/frame_loop.h"
#include "app/state_dump.h"
#include "character/model.h"
#include "character/pose.h"
#include "common/byte_reader.h"
#include "common/path.h"
#include "core/engine.h"
#include "formats/codec.h"
#include "formats/qzp.h"

namespace qz {
namespace {

const int32_t kVersions[] = {2004002, 2005000, 2006000, 2008000, 2009000, 2020000};

Json Vec(std::initializer_list<float> v) {
  Json a = Json::array();
  for (float x : v) a.push_back(x);
  return a;
}

Json Key(int frame, float ox, Json rotation) {
  return {{"frame", frame}, {"offset", Vec({ox, 0, 0})}, {"rotation", rotation}, {"scale", Vec({1, 1, 1})}};
}

// A quad and a triangle in two materials, two textures, two motions and three bones.
Json PackageDoc(int32_t version) {
  Json d;
  d["format"] = "QZP";
  d["version"] = version;
  d["positions"] = {Vec({0, 0, 0}), Vec({2, 0, 0}), Vec({2, 2, 0}), Vec({0, 2, 0}), Vec({5, 5, 5})};
  d["normals"] = Json::array({Vec({0, 0, 1})});
  d["colours"] = Json::array({Vec({255, 128, 0, 255})});
  d["uvs"] = {Vec({0, 0}), Vec({1, 0}), Vec({1, 1}), Vec({0, 1})};
  d["skin"] = {Vec({1, 2, 0.25f, 0}), Vec({1, 0, 1, 0}), Vec({2, 0, 1, 0}), Vec({2, 0, 1, 1}), Vec({0, 0, 1, 0})};
  d["faces"] = {{{"corners", {Vec({0, 0, 0, 0}), Vec({1, 0, 0, 1}), Vec({2, 0, 0, 2}), Vec({3, 0, 0, 3})}}, {"material", 0}},
                {{"corners", {Vec({0, 0, 0, 0}), Vec({4, 0, 0, 1}), Vec({3, 0, 0, 3})}}, {"material", 1}}};
  d["textures"] = {{{"used", 0}}, {{"used", 1}, {"file", "skin.png"}}};
  Json m0 = {{"name", "体"}, {"texture", 1}, {"colour", Vec({200, 100, 50, 255})}, {"displayMode", 4},
             {"specularColour", Vec({1, 2, 3})}, {"blendMode", 1}, {"alphaTest", 1}, {"alphaReference", 77},
             {"depthWrite", 0}, {"scroll", 1}, {"scrollSpeed", Vec({5, -3})}, {"doubleSided", 1}};
  Json m1 = {{"name", "髪"}, {"texture", 0}, {"colour", Vec({10, 20, 30, 40})}};
  if (version >= 2009000) {
    m0["own"] = {{"positions", {Vec({1, 1, 1}), Vec({2, 2, 2}), Vec({3, 3, 3})}},
                 {"normals", {Vec({0, 0, 1}), Vec({0, 0, 1}), Vec({0, 0, 1})}},
                 {"colours", {Vec({1, 1, 1, 1}), Vec({1, 1, 1, 1}), Vec({1, 1, 1, 1})}},
                 {"uvs", {Vec({0, 0}), Vec({0, 0}), Vec({0, 0})}},
                 {"skin", {Vec({1, 0, 1, 0}), Vec({1, 0, 1, 0}), Vec({1, 0, 1, 0})}},
                 {"faces", {{{"corners", {Vec({0, 0, 0, 0}), Vec({1, 1, 1, 1}), Vec({2, 2, 2, 2})}}, {"material", 0}}}}};
  }
  d["materials"] = {m0, m1};
  d["lightFlag"] = 0;
  d["vertexColours"] = 1;
  d["tessellationLevel"] = 6;
  d["motions"] = {{{"name", "立つ"}, {"frames", 40}, {"loop", 1}, {"next", -1}, {"tracks", {Json::array(), Json::array()}}},
                  {{"name", "歩く"}, {"frames", 20}, {"loop", 0}, {"next", 0},
                   {"tracks", {Json::array({{{"frame", 0}, {"texture", 1}}, {{"frame", 10}, {"texture", 0}}}), Json::array()}}}};
  Json bones = Json::array();
  const Json q = Vec({0, 0, 0.70710678f, 0.70710678f});
  bones.push_back({{"name", "親"}, {"parent", 0}, {"position", Vec({0, 0, 0})}, {"rotation", Vec({0, 0, 0, 1})},
                   {"scale", Vec({1, 1, 1})}, {"keys", {Json::array(), Json::array()}}});
  bones.push_back({{"name", "腕"}, {"parent", 0}, {"position", Vec({1, 0, 0})}, {"rotation", Vec({0, 0, 0, 1})},
                   {"scale", Vec({1, 1, 1})}, {"keys", {Json::array({Key(0, 0, Vec({0, 0, 0, 1}))}), Json::array()}}});
  bones.push_back({{"name", "手"}, {"parent", 1}, {"position", Vec({1, 0, 0})}, {"rotation", Vec({0, 0, 0, 1})},
                   {"scale", Vec({2, 2, 2})},
                   {"keys", {Json::array(), Json::array({Key(0, 0, Vec({0, 0, 0, 1})), Key(10, 0.5f, q)})}}});
  d["bones"] = bones;
  if (version == 2004002) d["bones"] = {{{"keyCount", 1}}, {{"keyCount", 3}}, {{"keyCount", 0}}};
  return d;
}

std::vector<uint8_t> Build(const Json& doc) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(QzpBuild(doc, bytes, error)) << error;
  return bytes;
}

std::unique_ptr<Model3> Parse(const std::vector<uint8_t>& bytes, PackageStatus& status) {
  auto m = std::make_unique<Model3>();
  Model3Default(*m);
  status = PackageParse(bytes, PackageLimits{}, *m);
  return m;
}

TEST(PackageFile, EveryVersionLandsWhereTheLayoutSays) {
  for (int32_t version : kVersions) {
    SCOPED_TRACE(version);
    PackageStatus status;
    auto m = Parse(Build(PackageDoc(version)), status);
    ASSERT_EQ(status, PackageStatus::Read);
    EXPECT_EQ(m->version, version);
    ASSERT_EQ(m->mesh.positions.size(), 5u);
    EXPECT_EQ(m->mesh.positions[2].y, 2.0f);
    EXPECT_EQ(m->mesh.normals.size(), 1u);
    EXPECT_EQ(m->mesh.colours[0].y, 128.0f);
    EXPECT_EQ(m->mesh.uvs.size(), 4u);
    EXPECT_EQ(m->mesh.skin[0].bone0, 1);
    EXPECT_EQ(m->mesh.skin[0].bone1, 2);
    EXPECT_EQ(m->mesh.skin[0].weight, 0.25f);
    EXPECT_EQ(m->mesh.skin[3].autoBind, 1);
    ASSERT_EQ(m->mesh.faces.size(), 2u);
    EXPECT_EQ(m->mesh.faces[0].cornerCount, 4);
    EXPECT_EQ(m->mesh.faces[1].corners[1].position, 4);
    EXPECT_EQ(m->mesh.faces[1].material, 1);
    ASSERT_EQ(m->textures.size(), 2u);
    EXPECT_EQ(m->textures[1].used, 1);
    EXPECT_EQ(m->textures[1].file.str(), "skin.png");
    ASSERT_EQ(m->materials.size(), 2u);
    EXPECT_EQ(Cp932ToUtf8(m->materials[0].name.view()), "体");
    EXPECT_EQ(m->materials[0].colour.x, 200.0f);
    EXPECT_EQ(m->materials[0].specularColour[2], 3);
    EXPECT_EQ(m->materials[1].colour.w, 40.0f);
    EXPECT_EQ(m->lightFlag, 0);
    EXPECT_EQ(m->vertexColours, 1);
    EXPECT_EQ(m->tessellationLevel, version >= 2006000 ? 6 : 4);
    EXPECT_EQ(m->materials[0].reserved0, version == 2006000 ? 10 : 0);
    EXPECT_EQ(m->materials[0].blendMode, version >= 2008000 ? 1 : 0);
    EXPECT_EQ(m->materials[0].alphaTest, version >= 2008000 ? 1 : 0);
    EXPECT_EQ(m->materials[0].alphaReference, version >= 2008000 ? 77 : 1);
    EXPECT_EQ(m->materials[0].depthWrite, version >= 2009000 ? 0 : 1);
    EXPECT_EQ(m->materials[0].scroll, version >= 2009000 ? 1 : 0);
    EXPECT_EQ(m->materials[0].scrollSpeedV, version >= 2009000 ? -3 : 0);
    EXPECT_EQ(m->materials[0].own.positions.size(), version >= 2009000 ? 3u : 0u);
    EXPECT_EQ(m->materials[0].own.faces.size(), version >= 2009000 ? 1u : 0u);
    if (version >= 2005000) {
      ASSERT_EQ(m->motions.size(), 2u);
      EXPECT_EQ(Cp932ToUtf8(m->motions[1].name.view()), "歩く");
      EXPECT_EQ(m->motions[1].frameCount, 20);
      EXPECT_EQ(m->motions[1].loop, version >= 2008000 ? 0 : 1);
      EXPECT_EQ(m->motions[1].next, version >= 2008000 ? 0 : -1);
      EXPECT_EQ(m->motions[1].tracks[0].keyCount, version >= 2006000 ? 2 : 0);
      if (version >= 2006000) {
        EXPECT_EQ(m->motions[1].tracks[0].keys[0].texture, 1);
      }
      EXPECT_EQ(m->boneCount, 3);
      EXPECT_EQ(m->bones[2].parent, 1);
      EXPECT_EQ(m->bones[2].baseScale.x, 2.0f);
      ASSERT_EQ(m->bones[2].keys[1].size(), 2u);
      EXPECT_EQ(m->bones[2].keys[1][1].frame, 10);
      EXPECT_EQ(m->bones[2].keys[1][1].offset.x, 0.5f);
      EXPECT_NEAR(m->bones[2].keys[1][1].rotation.z, 0.70710678f, 1e-7);
    } else {
      // The oldest layout has no motions and only key counts: one motion of default keys.
      ASSERT_EQ(m->motions.size(), 1u);
      EXPECT_EQ(m->boneCount, 3);
      EXPECT_EQ(m->bones[1].keys[0].size(), 3u);
      EXPECT_EQ(m->bones[2].keys[0].size(), 0u);
    }
  }
}

TEST(PackageFile, InspectOfBuildGivesTheSameDocument) {
  for (int32_t version : kVersions) {
    SCOPED_TRACE(version);
    const std::vector<uint8_t> bytes = Build(PackageDoc(version));
    Json first, second;
    std::string error;
    ASSERT_TRUE(QzpInspect(bytes, first, error)) << error;
    const std::vector<uint8_t> again = Build(first);
    EXPECT_EQ(again, bytes);
    ASSERT_TRUE(QzpInspect(again, second, error)) << error;
    EXPECT_EQ(first, second);
    EXPECT_EQ(first["materials"][0]["name"], "体");
  }
}

// Values no editor sets (reserved fields, the int before each motion and, in the oldest layout,
// before each face) survive inspect and build, so a package goes through qztool unchanged.
TEST(PackageFile, InspectThenBuildKeepsTheValuesNoEditorSets) {
  for (int32_t version : kVersions) {
    SCOPED_TRACE(version);
    PackageStatus status;
    std::unique_ptr<Model3> m = Parse(Build(PackageDoc(version)), status);
    ASSERT_EQ(status, PackageStatus::Read);
    m->texturesReserved0 = 3;
    m->texturesReserved1 = 0.5f;
    m->switchesReserved0 = 9;
    m->switchesReserved1 = -2.0f;
    for (ModelMaterial& mat : m->materials) {
      mat.reserved0 = 0;  // what the 2006000 reader puts here (10) is its own, not the file's
      mat.reserved1 = 7;
      mat.reserved3 = 0.25f;
      mat.reserved8 = 2;
      mat.reserved9 = 3.5f;
      mat.reserved14 = -1.0f;
    }
    for (ModelMotion& motion : m->motions) {
      motion.reserved0 = 42;
      for (MaterialTrack& track : motion.tracks)
        for (int32_t k = 0; k < track.keyCount; ++k) {
          track.keys[k].reserved1 = 5;
          track.keys[k].reserved2[1] = 1.5f;
        }
    }
    for (ModelFace& f : m->mesh.faces) f.lead = 11;
    std::vector<uint8_t> original, again;
    std::string error;
    ASSERT_TRUE(PackageWrite(*m, original, error)) << error;
    Json doc;
    ASSERT_TRUE(QzpInspect(original, doc, error)) << error;
    ASSERT_TRUE(QzpBuild(doc, again, error)) << error;
    EXPECT_EQ(again, original);
  }
}

TEST(PackageFile, EveryTruncationIsDamageAndLeavesTheDefaults) {
  for (int32_t version : kVersions) {
    const std::vector<uint8_t> bytes = Build(PackageDoc(version));
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      PackageStatus status;
      auto m = Parse(part, status);
      ASSERT_EQ(status, PackageStatus::Damaged) << version << " cut at " << cut;
      EXPECT_EQ(m->materials.size(), 1u);
      EXPECT_TRUE(m->mesh.faces.empty());
    }
  }
}

TEST(PackageFile, HostileCountsAreRefusedBeforeAllocating) {
  struct Case { size_t offset; std::vector<uint8_t> patch; };
  // 2020000: V at 7, N at 11, C at 15, T at 19.
  const Case cases[] = {
      {7, {0xff, 0xff, 0xff, 0x7f}}, {11, {0, 0, 0, 0x40}}, {15, {0xff, 0xff, 0xff, 0xff}}, {19, {0, 0, 0x10, 0}},
  };
  const std::vector<uint8_t> bytes = Build(PackageDoc(2020000));
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = bytes;
    std::copy(c.patch.begin(), c.patch.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.offset));
    PackageStatus status;
    auto m = Parse(bad, status);
    EXPECT_EQ(status, PackageStatus::Damaged) << c.offset;
  }
  // Random damage never reads out of bounds or crashes.
  uint32_t seed = 12345;
  for (int32_t version : kVersions) {
    const std::vector<uint8_t> good = Build(PackageDoc(version));
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> bad = good;
      for (int k = 0; k < 4; ++k) {
        seed = seed * 1664525u + 1013904223u;
        bad[7 + (seed >> 8) % (bad.size() - 7)] = static_cast<uint8_t>(seed >> 24);
      }
      PackageStatus status;
      auto m = Parse(bad, status);
      EXPECT_TRUE(status == PackageStatus::Read || status == PackageStatus::Damaged);
      EXPECT_LE(m->boneCount, kMaxBones);
      EXPECT_LE(m->motions.size(), static_cast<size_t>(kMaxMotions));
    }
  }
}

TEST(PackageFile, LongTextureNameIsDamage) {
  // Names longer than their 255-byte fields are outside the format.
  Json doc = PackageDoc(2020000);
  doc["textures"][1]["file"] = "@";
  const std::vector<uint8_t> bytes = Build(doc);
  const uint8_t marker[] = {1, 0, 0, 0, '@'};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
  ASSERT_NE(at, bytes.end());
  for (int32_t length : {255, 256}) {
    std::vector<uint8_t> patched(bytes.begin(), at);
    ByteWriter w;
    w.counted(std::string(static_cast<size_t>(length), 'a'));
    patched.insert(patched.end(), w.data.begin(), w.data.end());
    patched.insert(patched.end(), at + 5, bytes.end());
    PackageStatus status;
    auto m = Parse(patched, status);
    EXPECT_EQ(status, length == 255 ? PackageStatus::Read : PackageStatus::Damaged) << length;
  }
}

// A fresh engine whose current folder is a scratch folder.
struct ModelEngine {
  Engine e;
  std::filesystem::path dir;
  ModelEngine() {
    dir = std::filesystem::temp_directory_path() /
          ("qz_chars_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    e.folders.currentDir = dir.string();
    e.folders.DataDir = dir.string();
  }
  ~ModelEngine() {
    EngineShutdown(e);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(FileWriteAll((dir / name).string(), bytes));
  }
  void WritePackage(const std::string& name, const Json& doc) { Write(name, Build(doc)); }
  std::vector<uint8_t> Header(int32_t version) {
    ByteWriter w;
    w.text("QZP");
    w.i32(version);
    return w.data;
  }
  bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> guard(e.diag.lock);
    for (const std::string& l : e.diag.log)
      if (l == line) return true;
    return false;
  }
};

TEST(ModelSlots, PackageLoadsIntoANewSlot) {
  ModelEngine t;
  t.WritePackage("chara.qzp", PackageDoc(2020000));
  const int32_t slot = Model3Load(t.e, -1, "chara.qzp");
  ASSERT_EQ(slot, 0);
  const Model3* m = Model3Get(t.e, slot);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(Model3IsLoaded(t.e, slot));
  EXPECT_FALSE(Model3IsActive(t.e, slot));
  ModelsMarkReady(t.e);
  EXPECT_TRUE(Model3IsActive(t.e, slot));
  EXPECT_EQ(m->file.str(), "chara.qzp");
  EXPECT_EQ(m->fillSetting, 2);
  EXPECT_EQ(m->boundsMin.x, 0.0f);
  EXPECT_EQ(m->boundsMax.z, 5.0f);
  EXPECT_EQ(m->materials[0].centre.x, 1.0f);  // the quad spans 0..2
  EXPECT_EQ(m->materials[1].centre.x, 2.5f);  // the triangle spans 0..5
  EXPECT_EQ(m->materials[0].doubleSided, 1);
  EXPECT_EQ(m->materials[0].textureFlag, 0);
  EXPECT_EQ(m->needsUpdate, 1);  // motion 0 was set (and the material scrolls)
  EXPECT_EQ(m->motion, 0);
  EXPECT_EQ(m->textures[1].path, "skin.png");
  EXPECT_EQ(m->mesh.restNormals.size(), 5u);
  // Vertex 3 (0, 2, 0) is bound automatically to the nearest bone marker: bone 1's marker is
  // the middle of its origin and its child's, (1.5, 0, 0), at 3.5; bone 2's (2, 0, 0) is at 4.
  EXPECT_EQ(m->mesh.skin[3].bone0, 1);
  EXPECT_EQ(m->mesh.skin[3].weight, 1.0f);
  // Stepping and posing run once the slot is ready.
  ModelsStep(t.e);
  EXPECT_EQ(Model3Frame(t.e, slot), 1);
  ModelsPoseAll(t.e);
  EXPECT_EQ(Model3MotionFrameCount(t.e, slot, 1), 20);
  EXPECT_EQ(Model3MotionFrameCount(t.e, slot, 2), -1);
  Json doc;
  ModelsDumpState(t.e, doc);
  ASSERT_EQ(doc["models"].size(), 1u);
  EXPECT_EQ(doc["models"][0]["materialCount"], 2);
  EXPECT_EQ(doc["models"][0]["currentFrame"], 1);
}

// A package keeps the new model's sound list: one entry, the empty sound, so loading it loads
// no sound. A longer list goes to the model's sound slots, but only while there is an output.
TEST(ModelSlots, PackageSoundListLoadsIntoTheModelSoundSlots) {
  ModelEngine t;
  t.WritePackage("chara.qzp", PackageDoc(2020000));
  ByteWriter wave;
  wave.text("RIFF");
  wave.u32(40);
  wave.text("WAVE");
  wave.text("fmt ");
  wave.u32(16);
  for (uint16_t v : {1, 1}) wave.u16(v);
  for (uint32_t v : {44100u, 88200u}) wave.u32(v);
  for (uint16_t v : {2, 16}) wave.u16(v);
  wave.text("data");
  wave.u32(4);
  wave.u32(0x7FFF7FFF);
  t.Write("hit.wav", wave.data);

  t.e.sound.recording = true;  // as --audio-out makes it
  t.e.sound.output = true;
  const int32_t slot = Model3Load(t.e, -1, "chara.qzp");
  ASSERT_EQ(slot, 0);
  Model3* m = Model3Get(t.e, slot);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->soundCount, 1);
  ASSERT_EQ(m->sounds.size(), 100u);
  EXPECT_EQ(m->sounds[0].str(), Utf8ToCp932("なし"));
  EXPECT_TRUE(t.e.sound.modelSlots.empty());  // nothing to load

  m->soundCount = 3;
  m->sounds[1].set("hit.wav");
  m->sounds[2].set("gone.wav");
  m->sounds[3].set("hit.wav");  // beyond the count
  ModelSoundsLoad(t.e, slot, *m);
  const SoundSlot* hit = ModelSoundSlot(t.e.sound, slot, 1);
  ASSERT_NE(hit, nullptr);
  ASSERT_NE(hit->sound, nullptr);
  EXPECT_EQ(hit->sound->data.size(), 4u);
  EXPECT_EQ(hit->loaded, 0);  // nothing in the player plays model sounds
  const SoundSlot* gone = ModelSoundSlot(t.e.sound, slot, 2);
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(gone->sound, nullptr);
  EXPECT_TRUE(gone->sound->data.empty());
  EXPECT_TRUE(t.Logged("*** ERROR *** " + (t.dir / "gone.wav").string() + " Loadできませんでした。"));
  EXPECT_EQ(ModelSoundSlot(t.e.sound, slot, 3)->sound, nullptr);
  EXPECT_EQ(ModelSoundSlot(t.e.sound, slot, 0)->sound, nullptr);

  // Without an output the list is not looked at.
  ModelEngine silent;
  silent.Write("hit.wav", wave.data);
  silent.WritePackage("chara.qzp", PackageDoc(2020000));
  ASSERT_EQ(Model3Load(silent.e, -1, "chara.qzp"), 0);
  Model3* quiet = Model3Get(silent.e, 0);
  quiet->soundCount = 2;
  quiet->sounds[1].set("hit.wav");
  ModelSoundsLoad(silent.e, 0, *quiet);
  EXPECT_TRUE(silent.e.sound.modelSlots.empty());
}

TEST(ModelSlots, VersionRulesAndMessages) {
  struct Case { int32_t version; const char* message; size_t materials; };
  const Case cases[] = {
      {2004001, "QZP 2004 以上に対応しています。\n\nold.qzp", 1},
      {2020001, "QZP形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\nold.qzp", 1},
      {2007000, nullptr, 1},
  };
  for (const Case& c : cases) {
    ModelEngine t;
    t.Write("old.qzp", t.Header(c.version));
    const int32_t slot = Model3Load(t.e, -1, "old.qzp");
    ASSERT_EQ(slot, 0) << c.version;
    const Model3* m = Model3Get(t.e, slot);
    EXPECT_TRUE(m->loaded);
    EXPECT_EQ(m->materials.size(), c.materials);
    EXPECT_TRUE(m->mesh.faces.empty());
    if (c.message) {
      ASSERT_EQ(t.e.diag.messages.size(), 1u) << c.version;
      EXPECT_EQ(t.e.diag.messages[0], c.message);
    } else {
      EXPECT_TRUE(t.e.diag.messages.empty());
      EXPECT_EQ(m->needsUpdate, 1);  // motion 0 still set
      EXPECT_EQ(m->materials[0].textureFlag, 1);
    }
  }
}

TEST(ModelSlots, DamagedPackageReportsAndLoadsEmpty) {
  ModelEngine t;
  std::vector<uint8_t> bytes = Build(PackageDoc(2008000));
  bytes.resize(bytes.size() / 2);
  t.Write("bad.qzp", bytes);
  ASSERT_EQ(Model3Load(t.e, -1, "bad.qzp"), 0);
  ASSERT_EQ(t.e.diag.messages.size(), 1u);
  EXPECT_EQ(t.e.diag.messages[0], "bad.qzp は、QZP形式ではありません。");
  EXPECT_TRUE(Model3IsLoaded(t.e, 0));
  EXPECT_TRUE(Model3Get(t.e, 0)->mesh.faces.empty());
}

TEST(ModelSlots, OtherExtensionsMissingFilesAndEmptyNames) {
  ModelEngine t;
  t.Write("notes.txt", {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(Model3Load(t.e, -1, "notes.txt"), 0);
  EXPECT_TRUE(Model3IsLoaded(t.e, 0));
  EXPECT_TRUE(Model3Get(t.e, 0)->mesh.faces.empty());
  EXPECT_TRUE(t.e.diag.messages.empty());

  EXPECT_EQ(Model3Load(t.e, -1, "gone.qzp"), -1);
  EXPECT_TRUE(t.Logged("gone.qzp を開くことができませんでした。"));
  EXPECT_EQ(Model3Get(t.e, 1)->released, 1);

  // An empty name makes no slot (the caller could never release it); a slot it is given stays as it was.
  const int32_t slotsBefore = Model3Count(t.e);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Model3Load(t.e, -1, ""), -1);
  ASSERT_EQ(t.e.diag.messages.size(), 3u);
  EXPECT_EQ(t.e.diag.messages[0], "ファイル名が指定されていません。");
  EXPECT_EQ(Model3Count(t.e), slotsBefore);
  EXPECT_EQ(Model3Load(t.e, 0, ""), -1);
  EXPECT_EQ(t.e.diag.messages.size(), 4u);
  EXPECT_TRUE(Model3IsLoaded(t.e, 0));
  EXPECT_EQ(Model3Load(t.e, 40, "notes.txt"), -1);  // no such slot
}

TEST(ModelSlots, DrawKindAndDoubleSidedRules) {
  struct Case { int32_t version; bool bump, displacement; int32_t wantKind; uint8_t wantDoubleSided; };
  const Case cases[] = {
      {2020000, false, false, 3, 0}, {2020000, true, false, 6, 0}, {2020000, true, true, 8, 0}, {2008000, false, false, 3, 1},
  };
  for (const Case& c : cases) {
    ModelEngine t;
    Json doc = PackageDoc(c.version);
    doc["materials"][1]["doubleSided"] = 0;
    if (c.bump) { doc["materials"][1]["bumpFlag"] = 1; doc["materials"][1]["normalMap"] = 1; }
    if (c.displacement) { doc["materials"][0]["displacementFlag"] = 1; doc["materials"][0]["displacementTexture"] = 1; }
    t.WritePackage("k.qzp", doc);
    ASSERT_EQ(Model3Load(t.e, -1, "k.qzp"), 0);
    const Model3* m = Model3Get(t.e, 0);
    EXPECT_EQ(m->drawKind, c.wantKind) << c.version;
    EXPECT_EQ(m->materials[1].doubleSided, c.wantDoubleSided) << c.version;
  }
}

TEST(ModelSlots, ReleasedSlotIsReusedAfterCollect) {
  ModelEngine t;
  EXPECT_EQ(Model3New(t.e), 0);
  EXPECT_EQ(Model3New(t.e), 1);
  Model3Release(t.e, 0);
  EXPECT_EQ(Model3New(t.e), 2);  // released but not yet collected
  Model3Collect(t.e);
  EXPECT_EQ(Model3Get(t.e, 0), nullptr);
  EXPECT_EQ(Model3New(t.e), 0);
  EXPECT_EQ(Model3Count(t.e), 3);
}

TEST(ModelSlots, SettersAndMotionSet) {
  ModelEngine t;
  t.WritePackage("chara.qzp", PackageDoc(2020000));
  ASSERT_EQ(Model3Load(t.e, -1, "chara.qzp"), 0);
  EXPECT_TRUE(Model3DrawKindSet(t.e, 0, 2));
  EXPECT_EQ(Model3Get(t.e, 0)->drawKindChanged, 1);
  EXPECT_TRUE(Model3LightFlagSet(t.e, 0, false));
  EXPECT_EQ(Model3Get(t.e, 0)->lightFlag, 0);
  EXPECT_FALSE(Model3DrawKindSet(t.e, 5, 2));
  EXPECT_TRUE(MotionSet(t.e, 0, 1, 0.5f));
  EXPECT_EQ(Model3Motion(t.e, 0), 1);
  EXPECT_FALSE(MotionSet(t.e, 0, 9, 0));
  EXPECT_FALSE(MotionSet(t.e, 3, 0, 0));
}

// Package textures come from the model's folder (here the data folder, for a program's own
// load), not from the package's folder, with the opaque-black key; a missing one is logged.
TEST(ModelSlots, PackageTexturesComeFromTheModelsFolder) {
  ModelEngine t;
  std::vector<uint8_t> png;
  std::string error;
  // The right picture is 8 x 4 with an opaque black texel; a decoy of 2 x 2 sits beside the package.
  ASSERT_TRUE(PictureBuild({{"width", 8}, {"height", 4}, {"fill", Json::array({90, 90, 90, 255})},
                            {"rects", {{{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"rgba", Json::array({0, 0, 0, 255})}}}}},
                           png, error)) << error;
  std::filesystem::create_directories(t.dir / "tex");
  std::filesystem::create_directories(t.dir / "chars" / "tex");
  t.Write("tex/skin.png", png);
  ASSERT_TRUE(PictureBuild({{"width", 2}, {"height", 2}, {"fill", Json::array({1, 2, 3, 255})}}, png, error));
  t.Write("chars/tex/skin.png", png);
  Json doc = PackageDoc(2020000);
  doc["textures"] = {{{"used", 0}}, {{"used", 1}, {"file", "tex\\skin.png"}}, {{"used", 1}, {"file", "tex\\gone.png"}}};
  t.WritePackage("chars/hero.qzp", doc);
  const int32_t slot = Model3Load(t.e, -1, "chars\\hero.qzp");
  ASSERT_EQ(slot, 0);
  const Model3* m = Model3Get(t.e, slot);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->textures[1].width, 8);
  EXPECT_EQ(m->textures[1].height, 4);
  EXPECT_EQ(m->textures[2].width, 0);
  const ModelRuntime* r = ModelRuntimeGet(t.e, slot);
  ASSERT_NE(r, nullptr);
  ASSERT_GE(r->pending.size(), 2u);
  ASSERT_FALSE(r->pending[1].bgra.empty());
  EXPECT_EQ(r->pending[1].bgra[3], 0);    // the opaque black texel became transparent
  EXPECT_EQ(r->pending[1].bgra[7], 255);  // its neighbour stays opaque
  EXPECT_TRUE(t.Logged("*** ERROR *** " + ContentPath(t.dir.string(), "tex\\gone.png") + " Loadできませんでした。"));
}

TEST(ModelLoader, QueuedLoadRunsOnTheLoaderThreadAndBecomesReady) {
  ModelEngine t;
  t.WritePackage("chara.qzp", PackageDoc(2009000));
  const int32_t slot = Model3LoadWait(t.e, "chara.qzp");
  ASSERT_EQ(slot, 0);
  EXPECT_TRUE(Model3IsLoaded(t.e, slot));
  ModelsMarkReady(t.e);
  EXPECT_TRUE(Model3IsActive(t.e, slot));
  const Model3* m = Model3Get(t.e, slot);
  EXPECT_EQ(m->mesh.faces.size(), 2u);
  // The loader names the file by folder and file.
  EXPECT_EQ(Cp932ToUtf8(m->file.view()), t.e.folders.currentDir + "\\chara.qzp");
  ModelsStep(t.e);
  ModelsPoseAll(t.e);
  // A missing file is refused at once and its slot given back.
  EXPECT_EQ(Model3LoadWait(t.e, "nothing.qzp"), -1);
  EXPECT_EQ(Model3Get(t.e, 1)->released, 1);
}

TEST(ModelLoader, WaitGivesUpAfterSixHundredIdleRounds) {
  ModelEngine t;
  const int32_t slot = Model3New(t.e);
  Model3Wait(t.e, slot);
  EXPECT_TRUE(t.Logged("*** Error *** Model3 Load TimeOut:0"));
  EXPECT_FALSE(Model3IsLoaded(t.e, slot));
  Model3Wait(t.e, -1);  // returns at once
}

TEST(ModelLoader, CollectWaitsForAnIdleLoader) {
  ModelEngine t;
  t.WritePackage("chara.qzp", PackageDoc(2020000));
  const int32_t doomed = Model3New(t.e);
  int32_t queued = -1;
  {
    // Holding the lock keeps the worker from taking the request.
    std::lock_guard<std::recursive_mutex> hold(t.e.loader.lock);
    queued = Model3LoadQueue(t.e, Utf8ToCp932(t.e.folders.currentDir), "chara.qzp");
    ASSERT_EQ(queued, 1);
    Model3Release(t.e, doomed);
    Model3Collect(t.e);
    EXPECT_NE(Model3Get(t.e, doomed), nullptr);
    EXPECT_EQ(LoaderBusy(t.e), 1);
  }
  Model3Wait(t.e, queued);
  ASSERT_TRUE(Model3IsLoaded(t.e, queued));
  for (int i = 0; i < 2000 && LoaderBusy(t.e) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(LoaderBusy(t.e), 0);
  Model3Collect(t.e);
  EXPECT_EQ(Model3Get(t.e, doomed), nullptr);
  EXPECT_NE(Model3Get(t.e, queued), nullptr);
}

TEST(ModelLoader, FrameLoopMarksAQueuedLoadReadyAndCollectsItsReleasedSlot) {
  ModelEngine t;
  t.WritePackage("chara.qzp", PackageDoc(2020000));
  const int32_t slot = Model3LoadQueue(t.e, Utf8ToCp932(t.e.folders.currentDir), "chara.qzp");
  ASSERT_EQ(slot, 0);
  int frames = 0;
  while (!Model3IsActive(t.e, slot) && frames < 2000) {
    ProduceFrame(t.e);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++frames;
  }
  ASSERT_TRUE(Model3IsActive(t.e, slot));
  // The motion plays on the frame loop's steps once the slot is ready.
  const int32_t frame = Model3Frame(t.e, slot);
  ProduceFrame(t.e);
  EXPECT_GT(Model3Frame(t.e, slot), frame);
  Model3Release(t.e, slot);
  for (int i = 0; i < 2000 && Model3Get(t.e, slot); ++i) {
    ProduceFrame(t.e);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Model3Get(t.e, slot), nullptr);
  EXPECT_EQ(LoaderBusy(t.e), 0);
}

}  // namespace
}  // namespace qz
