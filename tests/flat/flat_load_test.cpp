// Flat objects made of flat motion files: what QzaApply takes of a record, and the messages of
// Obj2_Load. The file record itself is tested with the formats.
#include <gtest/gtest.h>

#include <memory>

#include "common/byte_reader.h"
#include "core/engine.h"
#include "flat/flat.h"
#include "flat_fixtures.h"
#include "formats/codec.h"

namespace qz {
namespace {

using test::TempFolder;

// A small 2004050 puppet: two textures, two motions, three parts.
QzaFile SampleFile(int32_t version = kQzaVersion2004050) {
  QzaFile f;
  f.version = version;
  // Each run has as many pivot values as the name has bytes: 8 for body.png, 7 for arm.png.
  f.textures = {{"body.png", {16, 0, 0, 0, 0, 0, 0, 0}, {40, 0, 0, 0, 0, 0, 0, 0}},
                {"arm.png", {4, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0}}};
  // Consistent runs: the first entry's run also holds the second entry's pivot.
  f.textures[0].pivotX[1] = 4;
  f.textures[0].pivotY[1] = 2;
  // The second motion is marked unused, so the file carries both a filled and an empty motion
  // entry.
  f.motions = {{1, "walk", 60}, {0, "", 0}};
  f.partCount = 3;
  QzaPart body;
  body.name = "body";
  body.parent = 0;
  FlatKey k0;
  k0.frame = 0;
  k0.x = 1.5f;
  FlatKey k1;
  k1.frame = 30;
  k1.angle = 45.0f;
  k1.r = 10;
  // One key list per motion: two keys for "walk", none for the unused second motion.
  body.keys = {{k0, k1}, {}};
  QzaPart arm;
  arm.used = 0;
  // The part count includes the root, which has no record of its own, so a count of 3 goes with
  // two entries here.
  f.parts = {body, arm};
  return f;
}

// The record is written by hand so that the two runs can disagree, which shows who wins. Texture i
// stores its x run from pivots[i] and its y run from pivots[32 + i], in file order, so a later
// texture overwrites the tail of an earlier run.
TEST(QzaFile, EightByteNameSuppliesEightPivotValuesOfWhichOnlyTheFirstIsItsOwn) {
  ByteWriter w;
  w.text("QZA");
  w.i32(kQzaVersion2004050);
  w.i32(2);
  w.counted("abcd.png");  // 8 bytes: 8 x values, then 8 y values
  for (int k = 0; k < 8; ++k) w.i32(100 + k);
  for (int k = 0; k < 8; ++k) w.i32(200 + k);
  w.counted("e.png");     // 5 bytes, overwriting entries 1 ... 5 and 33 ... 37
  for (int k = 0; k < 5; ++k) w.i32(300 + k);
  for (int k = 0; k < 5; ++k) w.i32(400 + k);
  w.i32(0);  // motions
  w.i32(1);  // parts: the root only
  QzaFile file;
  ASSERT_EQ(QzaParse(w.data, file), QzaStatus::Ok);
  auto object = std::make_unique<FlatObject>();
  QzaApply(file, *object);
  EXPECT_EQ(object->textureCount, 2);
  EXPECT_EQ(object->pivots[0], 100);
  EXPECT_EQ(object->pivots[32], 200);
  EXPECT_EQ(object->pivots[1], 300);
  EXPECT_EQ(object->pivots[33], 400);
  EXPECT_EQ(object->pivots[6], 106);   // beyond the second run: the first entry's value stays
  EXPECT_EQ(object->pivots[38], 206);
  // The first run ends at index 7 and the second at 5, so index 8 keeps its initial zero.
  EXPECT_EQ(object->pivots[8], 0);
}

// A 2003000 file has no motion or part lists, only one frame count and one row of keys. QzaApply
// turns these into a single motion and a single part below the root. The record goes through
// QzaWrite and QzaParse first, so the old layout is tested both ways.
TEST(QzaFile, OldVersionCountsTexturesFromOneAndBuildsOnePart) {
  QzaFile f;
  f.version = kQzaVersion2003000;
  f.textures = {{"a.png", {}, {}}, {"b.png", {}, {}}};
  f.frameCount = 40;
  FlatKey k0, k1, k2;
  k0.frame = 0;
  k0.texture = 1;
  k1.frame = 10;
  k1.texture = 2;
  k2.frame = 20;
  k2.texture = 0;
  f.keys = {k0, k1, k2};
  QzaFile read;
  ASSERT_EQ(QzaParse(QzaWrite(f), read), QzaStatus::Ok);
  auto object = std::make_unique<FlatObject>();
  // A wrong count set beforehand shows that QzaApply replaces it with 2, the root and the one
  // part.
  object->partCount = 7;
  QzaApply(read, *object);
  EXPECT_EQ(object->version, kQzaVersion2003000);
  EXPECT_EQ(object->textureCount, 2);
  EXPECT_STREQ(object->textureNames[0].c_str(), "a.png");
  EXPECT_EQ(object->partCount, 2);
  EXPECT_EQ(object->parents[1], 0);
  ASSERT_EQ(object->motions.size(), 1u);
  EXPECT_EQ(object->motions[0].frameCount, 40);
  // Names are kept in CP932, so the UTF-8 literal is converted before the comparison.
  EXPECT_EQ(object->motions[0].name.str(), Utf8ToCp932("モーション名"));
  const FlatKeyList& keys = object->parts[1].keyLists[0];
  ASSERT_EQ(keys.count, 3);
  EXPECT_EQ(keys.keys[0].texture, 0);  // number 1 is the first texture
  EXPECT_EQ(keys.keys[1].texture, 1);
  // Number 0 lies below the first texture and is held at 0; plainly subtracting one would give -1.
  EXPECT_EQ(keys.keys[2].texture, 0);
  EXPECT_EQ(keys.keys[1].frame, 10);
  EXPECT_EQ(keys.keys[1].visible, 1);  // the rest are defaults
  EXPECT_FLOAT_EQ(keys.keys[1].sx, 1.0f);
  EXPECT_EQ(keys.keys[1].a, 255);
}

TEST(QzaFile, MotionListKeepsItsFirstEntryWhenTheFileLeavesItUnused) {
  QzaFile f = SampleFile();
  // SampleFile already leaves the second motion unused, so now neither entry is used.
  f.motions[0].used = 0;
  QzaFile read;
  ASSERT_EQ(QzaParse(QzaWrite(f), read), QzaStatus::Ok);
  auto object = std::make_unique<FlatObject>();
  QzaApply(read, *object);
  ASSERT_EQ(object->motions.size(), 2u);
  EXPECT_EQ(object->motions[0].frameCount, 60);  // the default motion stays
  EXPECT_EQ(object->motions[1].frameCount, 0);   // a new entry
  EXPECT_TRUE(object->motions[1].name.empty());
  // Index 2 is the arm, as the root takes index 0 and the body index 1.
  EXPECT_EQ(object->parts[2].keyLists[0].count, 1);  // unused part: its default key
}

// Builds a file that ends right after its version: 3 bytes of magic and 4 of version, enough for
// the loader to accept or reject it.
std::vector<uint8_t> Header(const char* magic, int32_t version) {
  ByteWriter w;
  w.text(magic);
  w.i32(version);
  return w.data;
}

// ---- Obj2_Load ------------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::vector<uint8_t> bytes;  // empty: no file at all
  // A failed load returns -1 although its default object stays in the list at id 0.
  int32_t wantId;
  const char* wantMessage;     // UTF-8, "" for none
};

// Each case gets a fresh engine, so the object is at id 0 and the messages belong to that case
// alone. The 2004020 case is a bare header of an accepted version: it loads with id 0 and no
// message, though nothing follows the header.
TEST(Obj2Load, ReportsEachFailureAndKeepsADefaultObject) {
  const LoadCase kCases[] = {
      {"missing file", {}, -1, ""},
      {"not QZA", Header("QZV", kQzaVersion2004050), -1, "は、QZA形式ではありません。"},
      {"too old", Header("QZA", 2002000), -1, "QZA形式のバージョンが古いので\n読み込むことができません。\n\n"},
      {"too new", Header("QZA", 2005000), -1,
       "QZA形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n"},
      {"version 2004020", Header("QZA", 2004020), 0, ""},
  };
  for (const LoadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    if (!c.bytes.empty()) folder.write("Start.QZA", c.bytes);
    Engine engine;
    EXPECT_EQ(Obj2_Load(engine, folder.path(), "Start.QZA"), c.wantId);
    ASSERT_EQ(FlatObjectCount(engine), 1);  // the object exists whatever happened
    const FlatObject* object = FlatObjectGet(engine, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->textureCount, 0);
    EXPECT_EQ(object->partCount, 2);
    ASSERT_EQ(object->motions.size(), 1u);
    EXPECT_EQ(object->motions[0].frameCount, 60);
    // This holds for the bare 2004020 header too: its version does not reach the object, whereas a
    // complete older file does pass its version on.
    EXPECT_EQ(object->version, kQzaVersion2004050);
    EXPECT_EQ(object->file.str(), "Start.QZA");
    // Folder and name are joined with a backslash on every platform, so the test spells it out
    // instead of using std::filesystem.
    EXPECT_EQ(object->path.str(), folder.path() + "\\Start.QZA");
    const std::string wantMessage = c.wantMessage;
    if (wantMessage.empty()) {
      EXPECT_TRUE(engine.diag.messages.empty());
    } else {
      ASSERT_EQ(engine.diag.messages.size(), 1u);
      // The message also contains the file's path, so the text is searched for rather than
      // compared whole.
      EXPECT_NE(engine.diag.messages[0].find(wantMessage), std::string::npos) << engine.diag.messages[0];
      EXPECT_NE(engine.diag.messages[0].find(folder.path() + "\\Start.QZA"), std::string::npos);
    }
    // A missing file is reported in the log only, not as a message.
    if (c.bytes.empty()) {
      bool logged = false;
      for (const std::string& line : engine.diag.log)
        logged |= line.find("を開くことができませんでした。") != std::string::npos;
      EXPECT_TRUE(logged);
    }
  }
}

// A file that ends early counts as loaded: the caller gets a valid id and no message, and cannot
// tell it from a whole file by the result.
TEST(Obj2Load, FileCutShortKeepsWhatWasReadAndReturnsTheId) {
  std::vector<uint8_t> cut = QzaWrite(SampleFile());
  cut.resize(cut.size() - 3);
  TempFolder folder;
  folder.write("Start.QZA", cut);
  Engine engine;
  EXPECT_EQ(Obj2_Load(engine, folder.path(), "Start.QZA"), 0);
  EXPECT_TRUE(engine.diag.messages.empty());
  const FlatObject* object = FlatObjectGet(engine, 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->textureCount, 2);
  EXPECT_EQ(object->partCount, 3);
  EXPECT_EQ(object->motions[0].frameCount, 60);
  EXPECT_EQ(object->parts[1].keyLists[0].count, 2);
}

TEST(Obj2Load, FileCutAtEveryLengthKeepsRunning) {
  const std::vector<uint8_t> bytes = QzaWrite(SampleFile());
  // Three bytes of magic and four of version.
  constexpr size_t kHeaderBytes = 7;
  TempFolder folder;
  Engine engine;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    folder.write("cut.qza", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
    // The id is 0 on each successful load because the list is emptied at the end of every round.
    const int32_t id = Obj2_Load(engine, folder.path(), "cut.qza");
    // Without a whole header it is not a QZA file; after it, what was read is kept.
    EXPECT_EQ(id, n < kHeaderBytes ? -1 : 0) << n;
    const FlatObject* object = FlatObjectGet(engine, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_LE(object->partCount, 3) << n;
    // Only the whole file pins the count to 3; for shorter ones the upper bound above is the
    // check.
    EXPECT_EQ(object->partCount, n == bytes.size() ? 3 : object->partCount) << n;
    // Stepping and evaluating the half-filled object shows that whatever the cut left behind can
    // be played.
    FlatObjectsAdvance(engine);
    FlatObjectsUpdate(engine);
    FlatObjectsDestroyAll(engine);
  }
  // The lengths 0 to 6 give one message each, seven in all, collected in the one engine. An empty
  // file therefore gets a message, unlike a missing one.
  EXPECT_EQ(engine.diag.messages.size(), kHeaderBytes);
}

TEST(Obj2Load, NewObjectHasTheDocumentedDefaults) {
  Engine engine;
  const int32_t id = Obj2_Create(engine);
  const FlatObject* o = FlatObjectGet(engine, id);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->version, 2004050);
  EXPECT_EQ(o->file.str(), Utf8ToCp932("新規.QZA"));
  EXPECT_TRUE(o->folder.empty());
  EXPECT_EQ(o->partCount, 2);
  EXPECT_EQ(o->active, 1);
  EXPECT_EQ(o->visible, 1);
  EXPECT_EQ(o->frame, 0);
  EXPECT_EQ(o->currentMotion, 0);
  EXPECT_EQ(o->motions[0].loop, 1);
  EXPECT_EQ(o->motions[0].nextMotion, -1);
  for (int32_t p = 0; p < kFlatMaxParts; ++p) {
    EXPECT_EQ(o->parents[p], 0);
    // Even list 99, far beyond the single motion, holds a default key. A list without keys would
    // hide its part.
    EXPECT_EQ(o->parts[p].keyLists[99].count, 1);
  }
  const FlatKey& k = o->parts[5].keyLists[0].keys[0];
  EXPECT_EQ(k.visible, 1);
  EXPECT_FLOAT_EQ(k.sy, 1.0f);
  EXPECT_EQ(k.g, 255);
  // Id 1 is just past the only object, and -1 is what a failed load returns, so looking up a
  // failed id gives null.
  EXPECT_EQ(FlatObjectGet(engine, 1), nullptr);
  EXPECT_EQ(FlatObjectGet(engine, -1), nullptr);
  EXPECT_FALSE(FlatObjectPositionSet(engine, 3, 1, 2));
}

// The picture is never written to the folder, so its size falls back to 32 x 32. The middle is
// then 32 / 2 = 16 for the older versions, while 2004050 keeps the 3 and 4 from the file.
TEST(Obj2Load, MissingPicturesCountAs32AndOlderVersionsPivotInTheMiddle) {
  struct PivotCase { int32_t version; int32_t wantPivotX, wantPivotY; };
  // Files before 2004050 get the middle of the picture, whatever pivots they carry.
  const PivotCase kCases[] = {{kQzaVersion2003000, 16, 16}, {kQzaVersion2004000, 16, 16}, {kQzaVersion2004050, 3, 4}};
  for (const PivotCase& c : kCases) {
    SCOPED_TRACE(c.version);
    QzaFile f = SampleFile(c.version);
    f.textures = {{"gone.png", {3, 0, 0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0, 0, 0}}};
    // The 2003000 layout takes its motion's length from here instead of from a motion list.
    f.frameCount = 10;
    TempFolder folder;
    folder.write("puppet.qza", QzaWrite(f));
    Engine engine;
    const int32_t id = Obj2_Load(engine, folder.path(), "puppet.qza");
    ASSERT_EQ(id, 0);
    const FlatObject* o = FlatObjectGet(engine, id);
    EXPECT_EQ(o->version, c.version);
    EXPECT_EQ(o->pivots[0], c.wantPivotX);
    EXPECT_EQ(o->pivots[32], c.wantPivotY);
    // Loading replaces the bare name from the file with the full path, even when no such picture
    // exists.
    EXPECT_EQ(o->textureNames[0].str(), folder.path() + "\\gone.png");
    const FlatObjectRuntime* runtime = FlatRuntimeGet(engine, id);
    EXPECT_FALSE(runtime->textures[0].loaded);
    EXPECT_EQ(runtime->textures[0].width, 32);
    EXPECT_EQ(runtime->textures[0].height, 32);
    EXPECT_TRUE(engine.diag.messages.empty());
  }
}

}  // namespace
}  // namespace qz
