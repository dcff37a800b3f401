// The flat motion file: the three layouts, the limits, damaged files, the messages of Obj2_Load
// and qztool's JSON.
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
  // Each texture carries one x and one y per byte of its name: 8 values for "body.png", 7 for
  // "arm.png". A name changed to another length needs its runs resized with it.
  f.textures = {{"body.png", {16, 0, 0, 0, 0, 0, 0, 0}, {40, 0, 0, 0, 0, 0, 0, 0}},
                {"arm.png", {4, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0}}};
  // Consistent runs: the first entry's run also holds the second entry's pivot.
  f.textures[0].pivotX[1] = 4;
  f.textures[0].pivotY[1] = 2;
  // The fields are used flag, name and frame count. The second entry is unused, yet it still takes
  // a place in the motion list, so a used part needs a key list for it too.
  f.motions = {{1, "walk", 60}, {0, "", 0}};
  // The count includes the root, which has no record of its own: 3 stands for the root plus the
  // two entries of `parts`. Code that changes `parts` has to keep this one higher.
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
  // One list per motion, in motion order: two keys for "walk", none for the unused motion.
  body.keys = {{k0, k1}, {}};
  QzaPart arm;
  // An unused part is stored as its flag alone, so the arm has neither name nor keys, and its flag
  // forms the last four bytes of the newer layouts.
  arm.used = 0;
  f.parts = {body, arm};
  return f;
}

TEST(QzaFile, WriteThenReadGivesTheSameRecordInBothNewVersions) {
  for (int32_t version : {kQzaVersion2004000, kQzaVersion2004050}) {
    SCOPED_TRACE(version);
    const QzaFile in = SampleFile(version);
    QzaFile out;
    ASSERT_EQ(QzaRead(QzaWrite(in), out), QzaStatus::Ok);
    ASSERT_EQ(out.textures.size(), 2u);
    EXPECT_EQ(out.textures[1].name, "arm.png");
    EXPECT_EQ(out.textures[0].pivotX, in.textures[0].pivotX);
    ASSERT_EQ(out.motions.size(), 2u);
    EXPECT_EQ(out.motions[0].name, "walk");
    EXPECT_EQ(out.motions[1].used, 0);
    ASSERT_EQ(out.parts.size(), 2u);
    // Part names exist only in the 2004050 layout; a file written as 2004000 loses "body" and
    // reads back an empty name.
    EXPECT_EQ(out.parts[0].name, version == kQzaVersion2004050 ? "body" : "");
    ASSERT_EQ(out.parts[0].keys.size(), 2u);
    ASSERT_EQ(out.parts[0].keys[0].size(), 2u);
    EXPECT_EQ(out.parts[0].keys[0][1].frame, 30);
    EXPECT_FLOAT_EQ(out.parts[0].keys[0][1].angle, 45.0f);
    EXPECT_EQ(out.parts[0].keys[0][1].r, 10);
    EXPECT_EQ(out.parts[1].used, 0);
    EXPECT_TRUE(out.parts[1].keys.empty());
  }
}

// The bytes are written by hand to fix how runs overlap. Texture i puts its x run at entry i and
// its y run at entry 32 + i of the shared table, in file order, so a later texture overwrites the
// tail of an earlier one. Entry 1 is first 101, then 300.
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
  ASSERT_EQ(QzaRead(w.data, file), QzaStatus::Ok);
  auto object = std::make_unique<FlatObject>();
  QzaApply(file, *object);
  EXPECT_EQ(object->textureCount, 2);
  EXPECT_EQ(object->pivots[0], 100);
  EXPECT_EQ(object->pivots[32], 200);
  EXPECT_EQ(object->pivots[1], 300);
  EXPECT_EQ(object->pivots[33], 400);
  EXPECT_EQ(object->pivots[6], 106);   // beyond the second run: the first entry's value stays
  EXPECT_EQ(object->pivots[38], 206);
  // The eight x values of the first texture end at entry 7, and no y value lands below 32, so
  // entry 8 keeps its zero.
  EXPECT_EQ(object->pivots[8], 0);
}

TEST(QzaFile, PivotRunsPastTheTableAreDropped) {
  QzaFile file;
  QzaTexture t;
  t.name = std::string(40, 'n');
  t.pivotX.assign(40, 7);
  t.pivotY.assign(40, 9);
  // With 40 values per run, texture 29 would write x to entries 29 ... 68 and y to 61 ... 100;
  // whatever lies above 63 has to be left out.
  file.textures.assign(30, t);  // the last entries run far beyond entry 63
  file.partCount = 1;
  QzaFile read;
  ASSERT_EQ(QzaRead(QzaWrite(file), read), QzaStatus::Ok);
  std::array<int32_t, 64> table{};
  QzaPivotTable(read, table);
  // Entry 0 is reached by the x run of the first texture alone. Entry 63 is covered by both runs
  // of the last texture, so the 9 also shows that y is written after x.
  EXPECT_EQ(table[0], 7);
  EXPECT_EQ(table[63], 9);
}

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
  // This layout has no motion or part records: one frame count and one key list describe the whole
  // puppet, and QzaApply turns them into a single motion and a single part below the root.
  f.keys = {k0, k1, k2};
  QzaFile read;
  ASSERT_EQ(QzaRead(QzaWrite(f), read), QzaStatus::Ok);
  auto object = std::make_unique<FlatObject>();
  // A value that is neither the default nor the expected 2, so the check below proves that
  // QzaApply sets the count itself.
  object->partCount = 7;
  QzaApply(read, *object);
  EXPECT_EQ(object->version, kQzaVersion2003000);
  EXPECT_EQ(object->textureCount, 2);
  EXPECT_STREQ(object->textureNames[0].c_str(), "a.png");
  EXPECT_EQ(object->partCount, 2);
  EXPECT_EQ(object->parents[1], 0);
  ASSERT_EQ(object->motions.size(), 1u);
  EXPECT_EQ(object->motions[0].frameCount, 40);
  EXPECT_EQ(object->motions[0].name.str(), Utf8ToCp932("モーション名"));
  const FlatKeyList& keys = object->parts[1].keyLists[0];
  ASSERT_EQ(keys.count, 3);
  EXPECT_EQ(keys.keys[0].texture, 0);  // number 1 is the first texture
  EXPECT_EQ(keys.keys[1].texture, 1);
  // Number 0 has no texture before it. It becomes index 0 instead of -1, which would be an invalid
  // index.
  EXPECT_EQ(keys.keys[2].texture, 0);
  EXPECT_EQ(keys.keys[1].frame, 10);
  EXPECT_EQ(keys.keys[1].visible, 1);  // the rest are defaults
  EXPECT_FLOAT_EQ(keys.keys[1].sx, 1.0f);
  EXPECT_EQ(keys.keys[1].a, 255);
}

TEST(QzaFile, MotionListKeepsItsFirstEntryWhenTheFileLeavesItUnused) {
  QzaFile f = SampleFile();
  f.motions[0].used = 0;
  QzaFile read;
  ASSERT_EQ(QzaRead(QzaWrite(f), read), QzaStatus::Ok);
  auto object = std::make_unique<FlatObject>();
  QzaApply(read, *object);
  ASSERT_EQ(object->motions.size(), 2u);
  EXPECT_EQ(object->motions[0].frameCount, 60);  // the default motion stays
  // Slot 0 already exists in a new object, so an unused first entry leaves it alone. Slot 1 has to
  // be added, and an added slot starts at 0 frames with no name, not as a copy of the 60-frame
  // default.
  EXPECT_EQ(object->motions[1].frameCount, 0);   // a new entry
  EXPECT_TRUE(object->motions[1].name.empty());
  // File parts are shifted by one because the root is object part 0: the arm, entry 1 in the file,
  // is object part 2.
  EXPECT_EQ(object->parts[2].keyLists[0].count, 1);  // unused part: its default key
}

struct LimitCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*damage)(QzaFile&);
  QzaStatus want;
};

// The cases come in pairs, the largest count that fits and the next one up, so an off-by-one in
// either direction fails. The part limit of 33 includes the root, which is why 32 part records go
// with a `partCount` of 33; both must change together or the file contradicts itself.
const LimitCase kLimitCases[] = {
    {"32 textures fit", [](QzaFile& f) { f.textures.assign(32, {"t", {1}, {1}}); }, QzaStatus::Ok},
    {"33 textures", [](QzaFile& f) { f.textures.assign(33, {"t", {1}, {1}}); }, QzaStatus::Damaged},
    {"100 motions fit", [](QzaFile& f) { f.motions.assign(100, {1, "m", 10}); }, QzaStatus::Ok},
    {"101 motions", [](QzaFile& f) { f.motions.assign(101, {1, "m", 10}); }, QzaStatus::Damaged},
    {"33 parts fit", [](QzaFile& f) { f.parts.resize(32, f.parts[0]); f.partCount = 33; }, QzaStatus::Ok},
    {"34 parts", [](QzaFile& f) { f.parts.resize(33, f.parts[0]); f.partCount = 34; }, QzaStatus::Damaged},
    {"8 keys fit", [](QzaFile& f) { f.parts[0].keys[0].resize(8); }, QzaStatus::Ok},
    {"9 keys", [](QzaFile& f) { f.parts[0].keys[0].resize(9); }, QzaStatus::Damaged},
};

// QzaWrite puts oversized counts into the file as they are, so the rejection comes from QzaRead.
// Each case starts from a fresh sample, and one change cannot affect the next.
TEST(QzaFile, CountsBeyondTheRecordAreRejected) {
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    QzaFile f = SampleFile();
    c.damage(f);
    QzaFile read;
    EXPECT_EQ(QzaRead(QzaWrite(f), read), c.want);
  }
}

TEST(QzaFile, NegativeAndHugeCountsAreRejectedWithoutAllocating) {
  struct RawCase { int32_t textures, motions, parts; };
  // Each row has one bad count, with valid ones before it so that the reader gets that far. The
  // files are 19 bytes long, so Damaged instead of Truncated shows that a count is checked before
  // its entries are read.
  const RawCase kCases[] = {{-1, 0, 1}, {0x7fffffff, 0, 1}, {0, -5, 1}, {0, 0x40000000, 1}, {0, 0, -1}, {0, 0, 1000000}};
  for (const RawCase& c : kCases) {
    ByteWriter w;
    w.text("QZA");
    w.i32(kQzaVersion2004050);
    w.i32(c.textures);
    w.i32(c.motions);
    w.i32(c.parts);
    QzaFile read;
    EXPECT_EQ(QzaRead(w.data, read), QzaStatus::Damaged) << c.textures << " " << c.motions << " " << c.parts;
  }
  ByteWriter huge;  // a name claiming more bytes than the file holds: the file ends first
  huge.text("QZA");
  huge.i32(kQzaVersion2004050);
  huge.i32(1);
  // A name length has no fixed limit, unlike the counts above; it is bounded by the bytes left.
  // These 15 bytes therefore give Truncated, and the half-read texture is not kept.
  huge.i32(0x7ffffff0);
  QzaFile read;
  EXPECT_EQ(QzaRead(huge.data, read), QzaStatus::Truncated);
  EXPECT_TRUE(read.textures.empty());
}

TEST(QzaFile, EveryTruncationKeepsWhatWasReadAndNeverReadsPastTheEnd) {
  constexpr size_t kHeaderBytes = 7;  // magic and version
  for (int32_t version : {kQzaVersion2003000, kQzaVersion2004000, kQzaVersion2004050}) {
    QzaFile f = SampleFile(version);
    // The oldest layout takes its keys from `f.keys`, which SampleFile leaves empty. Two default
    // keys give the cuts some key data to land in.
    if (version == kQzaVersion2003000) f.keys = {FlatKey{}, FlatKey{}};
    const std::vector<uint8_t> bytes = QzaWrite(f);
    size_t previousTextures = 0, previousParts = 0;
    // The full length is left out on purpose: every shorter file must report a failure, and the
    // complete one is checked after the loop.
    for (size_t n = 0; n < bytes.size(); ++n) {
      // A copy of exactly n bytes, so that a read past the end is caught by the sanitizers.
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      QzaFile read;
      const QzaStatus status = QzaRead(cut, read);
      EXPECT_EQ(status, n < kHeaderBytes ? QzaStatus::NotQza : QzaStatus::Truncated) << version << " cut at " << n;
      // What was read only grows as the cut moves on, and never beyond the file.
      EXPECT_GE(read.textures.size(), previousTextures) << version << " cut at " << n;
      EXPECT_GE(read.parts.size(), previousParts) << version << " cut at " << n;
      EXPECT_LE(read.textures.size(), f.textures.size());
      EXPECT_LE(read.parts.size(), f.parts.size());
      previousTextures = read.textures.size();
      previousParts = read.parts.size();
      Json doc;
      std::string error;
      // QzaInspect is more lenient than QzaRead's status: once the header is whole it succeeds and
      // marks the document as truncated. Below seven bytes there is no version to choose a layout
      // by, so it fails.
      EXPECT_EQ(QzaInspect(cut, doc, error), n >= kHeaderBytes) << version << " cut at " << n;
      if (n >= kHeaderBytes) {
        EXPECT_EQ(doc.value("truncated", false), true);
      }
    }
    QzaFile read;
    EXPECT_EQ(QzaRead(bytes, read), QzaStatus::Ok) << version;
    // These are the textures found with only the last byte missing. They are complete because the
    // textures come before the data that byte belongs to.
    EXPECT_EQ(previousTextures, f.textures.size()) << version;
  }
}

TEST(QzaFile, ACutInsideAPartKeepsItsWholeKeyLists) {
  QzaFile f = SampleFile();
  const std::vector<uint8_t> whole = QzaWrite(f);
  // Cut inside the body part's second key list (the unused motion's count is the last int32
  // before the unused arm part's used flag): drop the arm part and that count.
  std::vector<uint8_t> cut(whole.begin(), whole.end() - 8);
  QzaFile read;
  ASSERT_EQ(QzaRead(cut, read), QzaStatus::Truncated);
  ASSERT_EQ(read.parts.size(), 1u);
  EXPECT_EQ(read.parts[0].name, "body");
  // The second list's count was cut off, but the part is still kept with one list per motion. Code
  // that indexes `keys` by motion can rely on that size here.
  ASSERT_EQ(read.parts[0].keys.size(), 2u);
  ASSERT_EQ(read.parts[0].keys[0].size(), 2u);
  EXPECT_EQ(read.parts[0].keys[0][1].frame, 30);
  EXPECT_FLOAT_EQ(read.parts[0].keys[0][1].angle, 45.0f);
  EXPECT_TRUE(read.parts[0].keys[1].empty());
  // `partCount` is the number stated in the file, while `parts` holds what was actually read, so
  // after a cut the two need not agree: 3 stated, 1 record present.
  EXPECT_EQ(read.partCount, 3);
  EXPECT_EQ(read.textures.size(), 2u);
}

// There is no expectation to fail here; the test passes by running to the end. The fixed seed
// makes all 2000 rounds repeatable.
TEST(QzaFile, RandomByteDamageNeverCrashes) {
  const std::vector<uint8_t> bytes = QzaWrite(SampleFile());
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> damaged = bytes;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The lowest bits of such a generator repeat after very few steps, so the position skips the
      // bottom eight and the new value comes from the top eight.
      damaged[(seed >> 8) % damaged.size()] = static_cast<uint8_t>(seed >> 24);
    }
    QzaFile read;
    // Damage that still reads as Ok, such as a changed parent or texture number, is the risky
    // kind: it reaches the object, so the later stages have to cope with it as well.
    if (QzaRead(damaged, read) == QzaStatus::Ok) {
      auto object = std::make_unique<FlatObject>();
      QzaApply(read, *object);
      FlatObjectEvaluate(*object);
      FlatObjectRuntime runtime;
      FlatObjectPose(*object, runtime);
    }
  }
}

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  QzaStatus want;
};

// Gives the seven-byte header and nothing after it, so a version with a known layout runs out of
// data at its first count.
std::vector<uint8_t> Header(const char* magic, int32_t version) {
  ByteWriter w;
  w.text(magic);
  w.i32(version);
  return w.data;
}

TEST(QzaFile, HeaderDecidesBetweenTheLayouts) {
  // 2002999 and 2004051 lie just outside the accepted range. 2004020 lies inside it but matches
  // none of the three layouts, hence a status of its own.
  const HeaderCase kCases[] = {
      {"empty", {}, QzaStatus::NotQza},
      {"magic only", {'Q', 'Z', 'A'}, QzaStatus::NotQza},
      {"wrong magic", Header("QZV", kQzaVersion2004050), QzaStatus::NotQza},
      {"too old", Header("QZA", 2002999), QzaStatus::TooOld},
      {"too new", Header("QZA", 2004051), QzaStatus::TooNew},
      {"in between", Header("QZA", 2004020), QzaStatus::Unreadable},
      {"known but empty", Header("QZA", kQzaVersion2004000), QzaStatus::Truncated},
  };
  for (const HeaderCase& c : kCases) {
    QzaFile read;
    EXPECT_EQ(QzaRead(c.bytes, read), c.want) << c.name;
  }
}

// ---- Obj2_Load ------------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  std::vector<uint8_t> bytes;  // empty: no file at all
  // The id returned, not the object's place: after a -1 the object can still be found under id 0.
  int32_t wantId;
  const char* wantMessage;     // UTF-8, "" for none
};

// A version between the known layouts is the odd case: the load returns a valid id and shows no
// message, yet the object keeps its defaults, including version 2004050 instead of the file's
// 2004020.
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
    EXPECT_EQ(object->version, kQzaVersion2004050);
    EXPECT_EQ(object->file.str(), "Start.QZA");
    EXPECT_EQ(object->path.str(), folder.path() + "\\Start.QZA");
    const std::string wantMessage = c.wantMessage;
    if (wantMessage.empty()) {
      EXPECT_TRUE(engine.diag.messages.empty());
    } else {
      ASSERT_EQ(engine.diag.messages.size(), 1u);
      EXPECT_NE(engine.diag.messages[0].find(wantMessage), std::string::npos) << engine.diag.messages[0];
      EXPECT_NE(engine.diag.messages[0].find(folder.path() + "\\Start.QZA"), std::string::npos);
    }
    // A missing file is reported in the log and not as a message, unlike a file that exists but
    // has the wrong format.
    if (c.bytes.empty()) {
      bool logged = false;
      for (const std::string& line : engine.diag.log)
        logged |= line.find("を開くことができませんでした。") != std::string::npos;
      EXPECT_TRUE(logged);
    }
  }
}

TEST(Obj2Load, FileCutShortKeepsWhatWasReadAndReturnsTheId) {
  std::vector<uint8_t> cut = QzaWrite(SampleFile());
  // Three bytes less cuts into the arm's used flag. The body before it is whole, so object part 1
  // has both its keys, and the part count of 3 was read long before the cut.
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
  constexpr size_t kHeaderBytes = 7;
  TempFolder folder;
  // One engine serves all the cuts, so messages add up over the loop, while destroying the objects
  // at the end of each round makes the next load start at id 0 again.
  Engine engine;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    folder.write("cut.qza", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
    const int32_t id = Obj2_Load(engine, folder.path(), "cut.qza");
    // Without a whole header it is not a QZA file; after it, what was read is kept.
    EXPECT_EQ(id, n < kHeaderBytes ? -1 : 0) << n;
    const FlatObject* object = FlatObjectGet(engine, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_LE(object->partCount, 3) << n;
    // The exact count is pinned for the complete file alone; a shorter one may end before its part
    // count and is held to the upper bound above.
    EXPECT_EQ(object->partCount, n == bytes.size() ? 3 : object->partCount) << n;
    // Running a step on the partly filled object shows that what a cut leaves behind can still be
    // animated.
    FlatObjectsAdvance(engine);
    FlatObjectsUpdate(engine);
    FlatObjectsDestroyAll(engine);
  }
  // One message for each cut of 0 ... 6 bytes. The empty file counts too, since it exists and
  // fails as not being QZA; later cuts add none.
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
  // The loop runs over the full capacity, not just the 2 parts in use, and looks at the last of
  // the 100 motion slots. Raising a count later therefore exposes parts that already have a
  // default key.
  for (int32_t p = 0; p < kFlatMaxParts; ++p) {
    EXPECT_EQ(o->parents[p], 0);
    EXPECT_EQ(o->parts[p].keyLists[99].count, 1);
  }
  const FlatKey& k = o->parts[5].keyLists[0].keys[0];
  EXPECT_EQ(k.visible, 1);
  EXPECT_FLOAT_EQ(k.sy, 1.0f);
  EXPECT_EQ(k.g, 255);
  // Id 0 is the only object here, so the ids on either side of it give null, and setting a
  // position on an id that does not exist returns false.
  EXPECT_EQ(FlatObjectGet(engine, 1), nullptr);
  EXPECT_EQ(FlatObjectGet(engine, -1), nullptr);
  EXPECT_FALSE(FlatObjectPositionSet(engine, 3, 1, 2));
}

TEST(Obj2Load, MissingPicturesCountAs32AndOlderVersionsPivotInTheMiddle) {
  struct PivotCase { int32_t version; int32_t wantPivotX, wantPivotY; };
  // Files before 2004050 get the middle of the picture, whatever pivots they carry.
  const PivotCase kCases[] = {{kQzaVersion2003000, 16, 16}, {kQzaVersion2004000, 16, 16}, {kQzaVersion2004050, 3, 4}};
  for (const PivotCase& c : kCases) {
    SCOPED_TRACE(c.version);
    QzaFile f = SampleFile(c.version);
    f.textures = {{"gone.png", {3, 0, 0, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0, 0, 0}}};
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
    EXPECT_EQ(o->textureNames[0].str(), folder.path() + "\\gone.png");
    const FlatObjectRuntime* runtime = FlatRuntimeGet(engine, id);
    EXPECT_FALSE(runtime->textures[0].loaded);
    EXPECT_EQ(runtime->textures[0].width, 32);
    EXPECT_EQ(runtime->textures[0].height, 32);
    EXPECT_TRUE(engine.diag.messages.empty());
  }
}

// ---- qztool ---------------------------------------------------------------------------------

TEST(QzaCodec, InspectOfBuildGivesTheDescriptionBackInEveryVersion) {
  // The documents have exactly the form QzaInspect writes, because they are compared whole: an
  // unused entry is just its flag, an empty key list is still listed, and 2004000 parts have no
  // name. A pivot is a single number here, though a 2004050 file holds one per name byte, so
  // building has to expand it.
  const Json kDocs[] = {
      Json::parse(R"({"format":"QZA","version":2003000,"textures":[{"name":"a.png"},{"name":"顔.png"}],
                     "frames":30,"keys":[{"frame":0,"texture":1},{"frame":15,"texture":2}]})"),
      Json::parse(R"({"format":"QZA","version":2004000,"textures":[{"name":"a.png","pivotX":3,"pivotY":4}],
                     "motions":[{"name":"m","frames":60},{"used":0}],
                     "parts":[{"parent":0,"keys":[[{"frame":0,"visible":1,"x":1.5,"y":-2.0,"angle":30.0,
                       "sx":1.0,"sy":2.0,"texture":0,"rgba":[1,2,3,4]}],[]]},{"used":0}]})"),
      Json::parse(R"({"format":"QZA","version":2004050,
                     "textures":[{"name":"body.png","pivotX":10,"pivotY":20},{"name":"腕.png","pivotX":5,"pivotY":6}],
                     "motions":[{"name":"歩く","frames":60}],
                     "parts":[{"name":"胴","parent":0,"keys":[[{"frame":0,"visible":1,"x":0.0,"y":0.0,"angle":0.0,
                       "sx":1.0,"sy":1.0,"texture":0,"rgba":[255,255,255,255]}]]},
                              {"name":"腕","parent":1,"keys":[[]]}]})"),
  };
  for (const Json& doc : kDocs) {
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(QzaBuild(doc, bytes, error)) << error;
    Json back;
    ASSERT_TRUE(QzaInspect(bytes, back, error)) << error;
    EXPECT_EQ(back, doc) << back.dump();
  }
  const FormatCodec* codec = FormatCodecFind("qza");
  ASSERT_NE(codec, nullptr);
  // The registered entry is the very function tested above, so these results hold for callers that
  // go through the codec table.
  EXPECT_EQ(codec->build, &QzaBuild);
}

TEST(QzaCodec, BuildRefusesUnknownVersionsAndNonObjects) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(QzaBuild(Json::parse(R"({"format":"QZA","version":2004020})"), bytes, error));
  EXPECT_FALSE(QzaBuild(Json::array(), bytes, error));
  // Building is forgiving about details: a missing version is accepted, and so are entries or
  // names of the wrong type. Only an unknown version or a document that is not an object is
  // refused here.
  EXPECT_TRUE(QzaBuild(Json::parse(R"({"format":"QZA","textures":[1,{"name":5}],"parts":[7]})"), bytes, error));
}

}  // namespace
}  // namespace qz
