// The flat motion file: the three layouts, the limits, damaged files and qztool's JSON. What a
// flat object makes of a record is tested with the flat objects.
#include <gtest/gtest.h>

#include <array>

#include "common/byte_reader.h"
#include "formats/codec.h"
#include "formats/qza.h"
#include "formats/qza_json.h"

namespace qz {
namespace {

// A small 2004050 puppet: two textures, two motions, three parts.
QzaFile SampleFile(int32_t version = kQzaVersion2004050) {
  QzaFile f;
  f.version = version;
  f.textures = {{"body.png", {16, 0, 0, 0, 0, 0, 0, 0}, {40, 0, 0, 0, 0, 0, 0, 0}},
                {"arm.png", {4, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0}}};
  // Consistent runs: the first entry's run also holds the second entry's pivot.
  f.textures[0].pivotX[1] = 4;
  // The values 4 and 2 are the first pivots of arm.png, so the overlapping runs agree on that
  // entry whichever is applied last.
  f.textures[0].pivotY[1] = 2;
  // The second motion is unused, yet it keeps its place, and parts still carry a key list for it.
  f.motions = {{1, "walk", 60}, {0, "", 0}};
  // One more than the parts listed: body and arm make 3. The limit cases below keep to the same
  // rule, with 33 for a list of 32.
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
  // One key list per motion, in the order of the motions: two keys for "walk" and an empty list
  // for the unused one.
  body.keys = {{k0, k1}, {}};
  QzaPart arm;
  // An unused part is written as its used flag alone, which the cut test further down relies on.
  arm.used = 0;
  f.parts = {body, arm};
  return f;
}

TEST(QzaFile, WriteThenReadGivesTheSameRecordInBothNewVersions) {
  for (int32_t version : {kQzaVersion2004000, kQzaVersion2004050}) {
    SCOPED_TRACE(version);
    const QzaFile in = SampleFile(version);
    QzaFile out;
    ASSERT_EQ(QzaParse(QzaWrite(in), out), QzaStatus::Ok);
    ASSERT_EQ(out.textures.size(), 2u);
    EXPECT_EQ(out.textures[1].name, "arm.png");
    EXPECT_EQ(out.textures[0].pivotX, in.textures[0].pivotX);
    ASSERT_EQ(out.motions.size(), 2u);
    EXPECT_EQ(out.motions[0].name, "walk");
    EXPECT_EQ(out.motions[1].used, 0);
    ASSERT_EQ(out.parts.size(), 2u);
    // Part names are stored from 2004050 on; in a 2004000 file the name is lost and reads back
    // empty.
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

TEST(QzaFile, PivotRunsPastTheTableAreDropped) {
  QzaFile file;
  QzaTexture t;
  t.name = std::string(40, 'n');
  t.pivotX.assign(40, 7);
  t.pivotY.assign(40, 9);
  // Thirty textures with runs of 40 values are within the texture limit, so the file itself reads
  // Ok; it is filling the table that has to cut the runs off.
  file.textures.assign(30, t);  // the last entries run far beyond entry 63
  file.partCount = 1;
  QzaFile read;
  ASSERT_EQ(QzaParse(QzaWrite(file), read), QzaStatus::Ok);
  std::array<int32_t, 64> table{};
  QzaPivotTable(read, table);
  // x values are 7 and y values 9, so the first and last entries show that both kinds arrived in a
  // table of 64.
  EXPECT_EQ(table[0], 7);
  EXPECT_EQ(table[63], 9);
}

// The damage member is a plain function pointer, so a case's lambda cannot capture anything.
struct LimitCase {
  const char* name;
  void (*damage)(QzaFile&);
  QzaStatus want;
};

// The cases come in pairs on either side of a limit: 32 textures, 100 motions, a partCount of 33
// and 8 keys in one list. The part cases change list and count together, since one is always one
// more than the other. With 100 motions the body still has just two key lists, and the file must
// read Ok all the same.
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

TEST(QzaFile, CountsBeyondTheRecordAreRejected) {
  for (const LimitCase& c : kLimitCases) {
    SCOPED_TRACE(c.name);
    // A fresh sample for each case, so that one case's change does not carry over into the next.
    QzaFile f = SampleFile();
    c.damage(f);
    QzaFile read;
    EXPECT_EQ(QzaParse(QzaWrite(f), read), c.want);
  }
}

TEST(QzaFile, NegativeAndHugeCountsAreRejectedWithoutAllocating) {
  struct RawCase { int32_t textures, motions, parts; };
  // The header is written by hand because a list cannot have a negative size. Nothing follows the
  // three counts, so an answer of Damaged, not Truncated, shows that a count is judged before its
  // entries are looked for.
  const RawCase kCases[] = {{-1, 0, 1}, {0x7fffffff, 0, 1}, {0, -5, 1}, {0, 0x40000000, 1}, {0, 0, -1}, {0, 0, 1000000}};
  for (const RawCase& c : kCases) {
    ByteWriter w;
    w.text("QZA");
    w.i32(kQzaVersion2004050);
    w.i32(c.textures);
    w.i32(c.motions);
    w.i32(c.parts);
    QzaFile read;
    EXPECT_EQ(QzaParse(w.data, read), QzaStatus::Damaged) << c.textures << " " << c.motions << " " << c.parts;
  }
  ByteWriter huge;  // a name claiming more bytes than the file holds: the file ends first
  huge.text("QZA");
  huge.i32(kQzaVersion2004050);
  // With one texture announced, the next number is the length of its name; in the cases with 0
  // textures above it is already the motion count.
  huge.i32(1);
  huge.i32(0x7ffffff0);
  QzaFile read;
  EXPECT_EQ(QzaParse(huge.data, read), QzaStatus::Truncated);
  // A texture whose name could not be read is not added half filled.
  EXPECT_TRUE(read.textures.empty());
}

TEST(QzaFile, EveryTruncationKeepsWhatWasReadAndNeverReadsPastTheEnd) {
  constexpr size_t kHeaderBytes = 7;  // magic and version
  for (int32_t version : {kQzaVersion2003000, kQzaVersion2004000, kQzaVersion2004050}) {
    QzaFile f = SampleFile(version);
    // The oldest layout has a single key list for the whole file instead of lists per part, so it
    // gets two keys of its own.
    if (version == kQzaVersion2003000) f.keys = {FlatKey{}, FlatKey{}};
    const std::vector<uint8_t> bytes = QzaWrite(f);
    size_t previousTextures = 0, previousParts = 0;
    // Stops one byte short of the whole file, which is read separately after the loop and must be
    // Ok.
    for (size_t n = 0; n < bytes.size(); ++n) {
      // A copy of exactly n bytes, so that a read past the end is caught by the sanitizers.
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      QzaFile read;
      const QzaStatus status = QzaParse(cut, read);
      // Below 7 bytes the version is incomplete, so the file cannot be recognised at all. From 7
      // on the layout is known and whatever is absent counts as truncation.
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
      // Inspecting a cut file succeeds as soon as its header is whole, and the flag checked below
      // tells the reader of the JSON that the rest is absent.
      EXPECT_EQ(QzaInspect(cut, doc, error), n >= kHeaderBytes) << version << " cut at " << n;
      if (n >= kHeaderBytes) {
        EXPECT_EQ(doc.value("truncated", false), true);
      }
    }
    QzaFile read;
    EXPECT_EQ(QzaParse(bytes, read), QzaStatus::Ok) << version;
    // The longest cut already held all the textures. Without this check, a reader that kept
    // nothing would pass the comparisons in the loop.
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
  ASSERT_EQ(QzaParse(cut, read), QzaStatus::Truncated);
  ASSERT_EQ(read.parts.size(), 1u);
  EXPECT_EQ(read.parts[0].name, "body");
  // The second count is gone from the file, but the part still gets one list per motion, the last
  // one empty, so a motion number remains a valid index.
  ASSERT_EQ(read.parts[0].keys.size(), 2u);
  ASSERT_EQ(read.parts[0].keys[0].size(), 2u);
  EXPECT_EQ(read.parts[0].keys[0][1].frame, 30);
  EXPECT_FLOAT_EQ(read.parts[0].keys[0][1].angle, 45.0f);
  EXPECT_TRUE(read.parts[0].keys[1].empty());
  // The count stays as the file states it, so after a cut it can exceed what the parts list holds;
  // loops over parts must go by the list.
  EXPECT_EQ(read.partCount, 3);
  EXPECT_EQ(read.textures.size(), 2u);
}

// A damaged file that still reads whole gives a record that writes a file reading back to the
// same record: what the reader accepts, the writer can say again.
TEST(QzaFile, RandomByteDamageReadsWholeOrSaysWhy) {
  const std::vector<uint8_t> bytes = QzaWrite(SampleFile());
  uint32_t seed = 12345;
  int whole = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> damaged = bytes;
    for (int k = 0; k < 4; ++k) {
      // Unsigned arithmetic wraps round, and with the fixed starting value the same 2000 damaged
      // files come up on each run.
      seed = seed * 1103515245u + 12345u;
      // The place comes from the bits above the lowest eight and the new value from the top byte.
      // Bytes are replaced, never added or removed, so the length stays the same.
      damaged[(seed >> 8) % damaged.size()] = static_cast<uint8_t>(seed >> 24);
    }
    QzaFile read;
    std::string error;
    const QzaStatus status = QzaParse(damaged, read, &error);
    if (status != QzaStatus::Ok) {
      // The error text is an optional third argument; when it is given, any status other than Ok
      // must fill it.
      EXPECT_FALSE(error.empty()) << round;
      continue;
    }
    ++whole;
    const std::vector<uint8_t> rewritten = QzaWrite(read);
    QzaFile again;
    ASSERT_EQ(QzaParse(rewritten, again), QzaStatus::Ok) << round;
    EXPECT_EQ(QzaToJson(again), QzaToJson(read)) << round;
    // The comparison is with the first rewriting, not with the damaged bytes: the writer need not
    // reproduce those, but writing what it wrote itself must change nothing.
    EXPECT_EQ(QzaWrite(again), rewritten) << round;
  }
  EXPECT_GT(whole, 0);  // some damage lands in values, not counts
}

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  QzaStatus want;
};

// Gives 7 bytes for a three-letter magic, the shortest input whose version can be judged.
std::vector<uint8_t> Header(const char* magic, int32_t version) {
  ByteWriter w;
  w.text(magic);
  w.i32(version);
  return w.data;
}

TEST(QzaFile, HeaderDecidesBetweenTheLayouts) {
  // 2002999 and 2004051 lie just outside the oldest and newest layouts. 2004020 is within the
  // range but is none of the three, which gets a status of its own. A known version with nothing
  // behind it counts as Truncated, so the header was accepted.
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
    EXPECT_EQ(QzaParse(c.bytes, read), c.want) << c.name;
  }
}

TEST(QzaCodec, InspectOfBuildGivesTheDescriptionBackInEveryVersion) {
  // One document per layout: the first has frames and keys at the top level, the second has
  // motions and parts without part names, the third adds the names. Unused motions and parts are
  // described by "used":0 alone.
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
    // The whole documents are compared, so inspecting may neither lose a key nor add one, such as
    // a default value or a truncated mark. A new key in the output has to be added to these
    // documents too.
    EXPECT_EQ(back, doc) << back.dump();
  }
  const FormatCodec* codec = FormatCodecFind("qza");
  ASSERT_NE(codec, nullptr);
  // Checks that the codec registered under "qza" builds with this same function, since the calls
  // above went to it directly.
  EXPECT_EQ(codec->build, &QzaBuild);
}

TEST(QzaCodec, BuildRefusesUnknownVersionsAndNonObjects) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(QzaBuild(Json::parse(R"({"format":"QZA","version":2004020})"), bytes, error));
  EXPECT_FALSE(QzaBuild(Json::array(), bytes, error));
  // Accepted although the version is left out and the entries have the wrong types: numbers in
  // place of objects, and a name that is a number. Such values must neither throw nor fail the
  // build.
  EXPECT_TRUE(QzaBuild(Json::parse(R"({"format":"QZA","textures":[1,{"name":5}],"parts":[7]})"), bytes, error));
}

}  // namespace
}  // namespace qz
