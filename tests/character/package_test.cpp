// The model slots over character packages (built from JSON with the package codec): loading,
// messages, readiness, the loader hand-over, release. The package file itself is tested with the
// formats.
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
#include "tests/formats/qzp_doc.h"

namespace qz {
namespace {

using test::BuildPackage;
using test::PackageDoc;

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
  void WritePackage(const std::string& name, const Json& doc) { Write(name, BuildPackage(doc)); }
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
  std::vector<uint8_t> bytes = BuildPackage(PackageDoc(2008000));
  bytes.resize(bytes.size() / 2);
  t.Write("bad.qzp", bytes);
  ASSERT_EQ(Model3Load(t.e, -1, "bad.qzp"), 0);
  ASSERT_EQ(t.e.diag.messages.size(), 1u);
  EXPECT_EQ(t.e.diag.messages[0], "bad.qzp は、QZP形式ではありません。");
  EXPECT_TRUE(Model3IsLoaded(t.e, 0));
  EXPECT_TRUE(Model3Get(t.e, 0)->mesh.faces.empty());
}

// The window's vertex and polygon limits are the player's, not the file's: a package within its
// layout but beyond them is refused as a damaged one is, and one at them loads.
TEST(ModelSlots, PackageBeyondTheVertexOrPolygonLimitReportsAndLoadsEmpty) {
  struct LimitCase {
    int32_t vertexLimit, polygonLimit;
    bool loads;
  };
  // The package has 5 positions and 2 faces (its first material's own lists: 3 and 1).
  const LimitCase cases[] = {{5, 2, true}, {4, 2, false}, {5, 1, false}};
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vertexLimit << " " << c.polygonLimit);
    ModelEngine t;
    t.e.window.vertexLimit = c.vertexLimit;
    t.e.window.polygonLimit = c.polygonLimit;
    t.WritePackage("big.qzp", PackageDoc(2020000));
    ASSERT_EQ(Model3Load(t.e, -1, "big.qzp"), 0);
    EXPECT_TRUE(Model3IsLoaded(t.e, 0));
    if (c.loads) {
      EXPECT_TRUE(t.e.diag.messages.empty());
      EXPECT_EQ(Model3Get(t.e, 0)->mesh.faces.size(), 2u);
    } else {
      ASSERT_EQ(t.e.diag.messages.size(), 1u);
      EXPECT_EQ(t.e.diag.messages[0], "big.qzp は、QZP形式ではありません。");
      EXPECT_TRUE(Model3Get(t.e, 0)->mesh.faces.empty());
    }
  }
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
