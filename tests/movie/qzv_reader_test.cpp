/*
 * Checks how movie files are read, built and loaded, from raw bytes up to a running engine. Most
 * tests turn a JSON description into bytes with BuildQzv, parse them into a QzvFile and compare
 * fields; a few write the bytes by hand so that the reader is also held to a layout the builder
 * had no part in. Fields placed after the section under test are checked often, because a reader
 * that consumed too much or too little would get those wrong. The MovieLoad tests come last and
 * put files in a scratch folder for an Engine to load.
 */
#include <gtest/gtest.h>

#include "common/byte_reader.h"
#include "core/engine.h"
#include "movie/movie.h"
#include "movie_test_util.h"

namespace qz {
namespace {

using test::BuildQzv;
using test::FullKey;
using test::ScratchDir;

// QzvParse also returns true for a file that ends early, so callers that care must check truncated
// themselves.
QzvFile Parse(const std::vector<uint8_t>& bytes) {
  QzvFile file;
  EXPECT_TRUE(QzvParse(bytes, file));
  return file;
}

// These versions stand on both sides of each layout change tested below: the quaternion arrives
// with 2006000, the show byte with 2006060 and the payload of effect keys with 2010000.
const int32_t kVersions[] = {2004050, 2006000, 2006060, 2010000};

struct LengthCase {
  int32_t version;
  int32_t written;
  int32_t want;
};

TEST(QzvReader, LengthIsClampedByVersion) {
  // The lower bound is 1 in every version, so 0 and -7 both become 1. The upper bound depends on
  // the version: 500 is cut to 180 in 2004050 but kept in 2006000, and 20000 becomes 18000 in
  // 2010000.
  const LengthCase cases[] = {
      {2004050, 500, 180}, {2004050, 0, 1},       {2004050, 90, 90},      {2006000, 0, 1},
      {2006000, 500, 500}, {2006060, -7, 1},      {2010000, 20000, 18000}, {2010000, 18000, 18000},
  };
  for (const LengthCase& c : cases) {
    const QzvFile file = Parse(BuildQzv({{"version", c.version}, {"length", c.written}}));
    EXPECT_EQ(file.length, c.want) << c.version << " " << c.written;
    // The number as written is kept beside the clamped one, so nothing of the file's own value is
    // lost.
    EXPECT_EQ(file.fileLength, c.written);
    EXPECT_FALSE(file.truncated);
  }
}

TEST(QzvReader, ShowByteOnlyFrom2006060) {
  for (int32_t version : kVersions) {
    // The last argument of FullKey is show, so both keys ask for 0. Before 2006060 the file has no
    // place for it and the reader must fill in 1, or keys of older movies would all come out
    // hidden.
    const Json doc = {{"version", version},
                      {"tracks", {{{"kind", 0}, {"keys", {FullKey(0, 1, 2, 0, 0, 0), FullKey(5, 3, 4, 0, 0, 0)}}}}}};
    const std::vector<uint8_t> bytes = BuildQzv(doc);
    const QzvFile file = Parse(bytes);
    ASSERT_EQ(file.tracks.size(), 1u);
    const QzvTrack& track = file.tracks[0];
    const uint8_t want = version >= 2006060 ? 0 : 1;
    EXPECT_EQ(track.keys[0].show, want) << version;
    EXPECT_EQ(track.keys[1].show, want) << version;
    // The second key is read from the right place whatever the key size.
    EXPECT_EQ(track.keys[1].time, 5) << version;
    EXPECT_FLOAT_EQ(track.keys[1].position.x, 3.0f) << version;
    EXPECT_FLOAT_EQ(track.keys[1].position.y, 4.0f) << version;
  }
}

// Key sizes by version: time 4, show 1 (from 2006060), value 4, full payload 52 or 68.
TEST(QzvReader, FileSizesFollowTheLayout) {
  struct SizeCase {
    int32_t version;
    size_t keyBytes;
  };
  // The payload is position 12, rotation 12, scale 12 and colour 16 bytes, which makes 52; from
  // 2006000 a quaternion of 16 more makes 68.
  const SizeCase cases[] = {{2004050, 8 + 52}, {2006000, 8 + 68}, {2006060, 9 + 68}, {2010000, 9 + 68}};
  for (const SizeCase& c : cases) {
    const size_t empty = BuildQzv({{"version", c.version}}).size();
    // Header 15, music flag 4, sound count 4, caption count 4, spare int 4, next movie 4.
    EXPECT_EQ(empty, 15u + 20u);
    const Json doc = {{"version", c.version}, {"tracks", {{{"kind", 4}, {"keys", {FullKey(0, 0, 0)}}}}}};
    // Track 24 + name, one key, resource texts 3 x 4 + 4, last section name 4 + int 4.
    EXPECT_EQ(BuildQzv(doc).size(), empty + 24 + c.keyBytes + 16 + 8) << c.version;
  }
}

// A hand-written 2004050 file, independent of the builder: every section in order.
TEST(QzvReader, Reads2004050WrittenByHand) {
  // The round-trip tests would pass if builder and reader shared the same mistake. This one would
  // not, so a change to the layout has to be made here by hand as well.
  ByteWriter w;
  w.text("QZV");
  w.i32(2004050);
  w.i32(120);
  w.i32(2);
  // Track 0: picture, two keys of 52-byte payloads.
  w.counted("pic");
  w.i32(2);
  w.i32(0);
  w.i32(7), w.i32(8), w.i32(9);
  for (int k = 0; k < 2; ++k) {
    w.i32(k * 60);  // time
    w.i32(k + 1);   // value
    for (float v : {10.0f * k, 20.0f, 0.0f}) w.f32(v);      // position
    for (float v : {0.0f, 0.0f, 45.0f}) w.f32(v);           // rotation
    for (float v : {1.0f, 2.0f, 1.0f}) w.f32(v);            // scale
    for (float v : {255.0f, 128.0f, 0.0f, 200.0f}) w.f32(v); // colour
  }
  // Track 1: caption, one key without payload.
  w.counted("cap");
  w.i32(1);
  w.i32(9);
  w.i32(0), w.i32(0), w.i32(0);
  w.i32(30);
  w.i32(2);
  // Resource texts of track 0 only.
  w.counted("pics");
  w.counted("a.png");
  w.counted("x");
  // This is the extra int stored with the resource texts. The last section gives 6 for the same
  // track, and 6 is what extraInt must hold in the end, while 5 remains in firstExtraInts.
  w.i32(5);
  // Music, sounds, captions, spare, next movie.
  w.i32(1);
  w.counted("song");
  w.counted("song.mid");
  // The count includes entry zero, which is not stored, so 2 is followed by a single name and file
  // pair. The caption count works the same way: 3 is followed by two texts.
  w.i32(2);
  w.counted("hit");
  w.counted("hit.wav");
  w.i32(3);
  w.counted("one");
  w.counted("two");
  w.i32(77);
  w.counted("Next.QZV");
  // Last section: names and extra ints.
  w.counted("picture");
  w.i32(6);
  w.counted("caption");
  w.i32(0);

  const QzvFile file = Parse(w.data);
  const QzvFile& m = file;
  EXPECT_FALSE(file.truncated);
  EXPECT_EQ(m.version, 2004050);
  EXPECT_EQ(m.length, 120);
  ASSERT_EQ(m.tracks.size(), 2u);
  const QzvTrack& pic = m.tracks[0];
  EXPECT_EQ(pic.name.view(), "picture");
  EXPECT_EQ(pic.keyCount, 2);
  EXPECT_EQ(pic.spareInts[2], 9);
  EXPECT_EQ(pic.keys[1].time, 60);
  EXPECT_EQ(pic.keys[1].show, 1);
  EXPECT_EQ(pic.keys[1].value, 2);
  EXPECT_FLOAT_EQ(pic.keys[1].position.x, 10.0f);
  EXPECT_FLOAT_EQ(pic.keys[1].rotation.z, 45.0f);
  EXPECT_FLOAT_EQ(pic.keys[1].scale.y, 2.0f);
  EXPECT_FLOAT_EQ(pic.keys[1].colour.w, 200.0f);
  // A 2004050 key has no quaternion, and the reader leaves it at zero instead of putting in the
  // identity, whose w would be 1.
  EXPECT_FLOAT_EQ(pic.keys[1].quaternion.w, 0.0f);
  EXPECT_EQ(pic.folder.view(), "pics");
  EXPECT_EQ(pic.file.view(), "a.png");
  EXPECT_EQ(pic.extraText.view(), "x");
  EXPECT_EQ(pic.extraInt, 6);
  EXPECT_EQ(file.firstExtraInts[0], 5);
  const QzvTrack& cap = m.tracks[1];
  EXPECT_EQ(cap.name.view(), "caption");
  EXPECT_EQ(cap.keys[0].time, 30);
  EXPECT_EQ(cap.keys[0].value, 2);
  EXPECT_EQ(m.musicFlag, 1);
  EXPECT_EQ(m.musicName.view(), "song");
  EXPECT_EQ(m.musicFile.view(), "song.mid");
  EXPECT_EQ(m.soundCount, 2);
  // Entry zero exists in memory but stays empty; the first stored pair lands at index 1.
  EXPECT_EQ(m.soundFiles[0].view(), "");
  EXPECT_EQ(m.soundNames[1].view(), "hit");
  EXPECT_EQ(m.soundFiles[1].view(), "hit.wav");
  EXPECT_EQ(m.captionCount, 3);
  EXPECT_EQ(m.captions[0].view(), "");
  EXPECT_EQ(m.captions[2].view(), "two");
  EXPECT_EQ(m.spareInt, 77);
  EXPECT_EQ(m.nextMovie.view(), "Next.QZV");
}

// Kind 10 carries resource texts from 2006060 and a payload from 2010000; kind 11 both from
// 2010000. A character track follows to show the reader stays in step.
TEST(QzvReader, EffectTracksPayloadAndTextsByVersion) {
  struct EffectCase {
    int32_t version;
    int32_t kind;
    bool texts;
    bool payload;
  };
  const EffectCase cases[] = {
      {2004050, 10, false, false}, {2006000, 10, false, false}, {2006060, 10, true, false},
      {2010000, 10, true, true},   {2006060, 11, false, false}, {2010000, 11, true, true},
  };
  for (const EffectCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " kind " << c.kind);
    // The description is the same for every case and always offers a full key and texts for the
    // effect. The builder must drop what the version cannot hold, and the reader must not look for
    // it.
    const Json doc = {{"version", c.version},
                      {"tracks",
                       {{{"kind", c.kind}, {"keys", {FullKey(3, 5, 6, 7, 2)}}, {"folder", "fx"}, {"file", "a.QZE"}},
                        {{"kind", 4}, {"keys", {FullKey(9, 11, 12, 13, 4)}}, {"folder", "ch"}, {"file", "b.QZP"},
                         {"extraInt", 2}}}}};
    std::vector<uint8_t> bytes = BuildQzv(doc);
    // Byte count by hand: the effect key is 9 bytes (8 before 2006060), plus 68 with a payload.
    const size_t keyHead = c.version >= 2006060 ? 9 : 8;
    const size_t fullKey = keyHead + (c.version >= 2006000 ? 68 : 52);
    const size_t effectText = c.texts ? 4 + 2 + 4 + 5 + 4 + 4 : 0;
    // For 2010000 and kind 10 this is 15 + 24 + 77 + 24 + 77 + 23 + 23 + 20 + 16 = 299. The 16 is
    // the last section, an empty name and an int for each of the two tracks.
    EXPECT_EQ(bytes.size(), 15 + 24 + keyHead + (c.payload ? 68 : 0) + 24 + fullKey + effectText +
                                (4 + 2 + 4 + 5 + 4 + 4) + 20 + 16);
    const QzvFile file = Parse(bytes);
    ASSERT_EQ(file.tracks.size(), 2u);
    const QzvTrack& effect = file.tracks[0];
    EXPECT_EQ(effect.keys[0].time, 3);
    EXPECT_EQ(effect.keys[0].value, 2);
    // Without a payload in the file the position stays zero, even though the description gave 5.
    EXPECT_FLOAT_EQ(effect.keys[0].position.x, c.payload ? 5.0f : 0.0f);
    EXPECT_EQ(effect.file.view(), c.texts ? "a.QZE" : "");
    EXPECT_EQ(effect.folder.view(), c.texts ? "fx" : "");
    const QzvTrack& chara = file.tracks[1];
    EXPECT_EQ(chara.keys[0].time, 9);
    EXPECT_EQ(chara.keys[0].value, 4);
    EXPECT_FLOAT_EQ(chara.keys[0].position.z, 13.0f);
    EXPECT_EQ(chara.file.view(), "b.QZP");
    EXPECT_EQ(chara.extraInt, 2);
    EXPECT_FALSE(file.truncated);
  }
}

TEST(QzvReader, CameraAndColourTracksCarryTheirOwnPayloads) {
  const Json doc = {{"version", 2010000},
                    {"tracks",
                     {{{"kind", 5}, {"keys", {test::CameraKey(0, {1, 2, 3}, {4, 5, 6})}}},
                      {{"kind", 6}, {"keys", {{{"time", 1}, {"colour", {9, 8, 7, 6}}}}}},
                      {{"kind", 7}, {"keys", {{{"time", 2}, {"value", 3}}}}},
                      {{"kind", 42}, {"keys", {{{"time", 3}, {"value", 4}}}}}}}};
  const std::vector<uint8_t> bytes = BuildQzv(doc);
  // After the 9-byte key head a camera key holds two vectors (24) and a colour key four floats
  // (16). Kinds 7 and 42 hold the head alone, so an unknown kind is read like one without payload.
  // None of the four has resource texts, and the sum is 239.
  EXPECT_EQ(bytes.size(), 15u + 4 * 24 + (9 + 24) + (9 + 16) + 9 + 9 + 20 + 4 * 8);
  const QzvFile file = Parse(bytes);
  ASSERT_EQ(file.tracks.size(), 4u);
  EXPECT_FLOAT_EQ(file.tracks[0].keys[0].position.z, 3.0f);
  EXPECT_FLOAT_EQ(file.tracks[0].keys[0].target.x, 4.0f);
  EXPECT_FLOAT_EQ(file.tracks[1].keys[0].colour.x, 9.0f);
  EXPECT_EQ(file.tracks[2].keys[0].value, 3);
  EXPECT_EQ(file.tracks[3].keys[0].value, 4);
}

TEST(QzvReader, SoundCountCountsEntryZero) {
  // A count of 1 means entry zero alone, so no pair follows. A reader that took the count as the
  // number of stored pairs would swallow the captions and the next movie's name, which is why
  // nextMovie is checked.
  const Json one = {{"soundCount", 1}, {"sounds", Json::array()}, {"nextMovie", "N.QZV"}};
  const QzvFile a = Parse(BuildQzv(one));
  EXPECT_EQ(a.soundCount, 1);
  EXPECT_EQ(a.soundFiles[1].view(), "");
  EXPECT_EQ(a.nextMovie.view(), "N.QZV");

  const Json three = {{"soundCount", 3},
                      {"sounds", {{{"name", "a"}, {"file", "a.wav"}}, {{"name", "b"}, {"file", "b.wav"}}}},
                      {"nextMovie", "N.QZV"}};
  const QzvFile b = Parse(BuildQzv(three));
  EXPECT_EQ(b.soundCount, 3);
  EXPECT_EQ(b.soundFiles[0].view(), "");
  EXPECT_EQ(b.soundFiles[1].view(), "a.wav");
  EXPECT_EQ(b.soundNames[2].view(), "b");
  EXPECT_EQ(b.soundFiles[2].view(), "b.wav");
  EXPECT_EQ(b.nextMovie.view(), "N.QZV");
  EXPECT_FALSE(b.truncated);
}

TEST(QzvReader, MusicOnlyWithTheFlag) {
  const Json withFlag = {{"musicFlag", 1}, {"musicName", "song"}, {"musicFile", "song.mid"}, {"spareInt", 5}};
  const QzvFile a = Parse(BuildQzv(withFlag));
  EXPECT_EQ(a.musicFile.view(), "song.mid");
  EXPECT_EQ(a.spareInt, 5);
  Json without = withFlag;
  // Only a flag of exactly 1 is followed by the two texts; any other nonzero value must not be
  // treated as true. The spare int after them shows that the reader did not skip ahead.
  without["musicFlag"] = 2;
  const std::vector<uint8_t> bytes = BuildQzv(without);
  EXPECT_EQ(bytes.size(), 35u);  // no texts after a flag other than 1
  const QzvFile b = Parse(bytes);
  EXPECT_EQ(b.musicFlag, 2);
  EXPECT_EQ(b.musicFile.view(), "");
  EXPECT_EQ(b.spareInt, 5);
}

TEST(QzvReader, LastSectionReplacesNamesAndExtraInts) {
  // The builder writes firstName and firstExtraInt in the track itself, and name and extraInt in
  // the last section. The reader lets the later values win and keeps the earlier ones in lists of
  // their own.
  const Json doc = {{"tracks",
                     {{{"kind", 4}, {"firstName", "draft"}, {"name", "final"}, {"firstExtraInt", 3}, {"extraInt", 7},
                       {"keys", {FullKey(0, 0, 0)}}},
                      {{"kind", 9}, {"firstName", "c0"}, {"name", "c1"}, {"extraInt", 4}, {"keys", Json::array()}}}}};
  const QzvFile file = Parse(BuildQzv(doc));
  ASSERT_EQ(file.tracks.size(), 2u);
  EXPECT_EQ(file.tracks[0].name.view(), "final");
  EXPECT_EQ(file.tracks[0].extraInt, 7);
  EXPECT_EQ(file.firstNames[0].view(), "draft");
  EXPECT_EQ(file.firstExtraInts[0], 3);
  // A track without resource texts takes its extra int from the last section alone.
  EXPECT_EQ(file.tracks[1].name.view(), "c1");
  EXPECT_EQ(file.tracks[1].extraInt, 4);
}

TEST(QzvReader, OverLongCountsAreConsumedAndCut) {
  // Each key's time equals its index and each sound and caption carries its number, so a kept
  // entry shows which one it was. Nineteen sounds are listed, which makes a count of 20 with entry
  // zero.
  Json keys = Json::array();
  for (int k = 0; k < 20; ++k) keys.push_back(FullKey(k, static_cast<float>(k), 0));
  Json sounds = Json::array();
  for (int i = 1; i < 20; ++i) sounds.push_back({{"name", "s"}, {"file", "s" + std::to_string(i) + ".wav"}});
  Json captions = Json::array();
  for (int i = 1; i < 20; ++i) captions.push_back("c" + std::to_string(i));
  const std::string longName(300, 'n');
  const Json doc = {{"tracks",
                     {{{"kind", 0}, {"name", longName}, {"keys", keys}, {"file", "a.png"}},
                      {{"kind", 9}, {"name", "after"}, {"keys", {{{"time", 4}, {"value", 2}}}}}}},
                    {"sounds", sounds},
                    {"captions", captions},
                    {"nextMovie", "N.QZV"}};
  const QzvFile file = Parse(BuildQzv(doc));
  EXPECT_FALSE(file.truncated);
  ASSERT_EQ(file.tracks.size(), 2u);
  const QzvTrack& first = file.tracks[0];
  // Sixteen keys are kept, but all 20 must be read past, or the file name and the next track would
  // be taken from the middle of key 16. The name of 300 characters is cut to 255 in the same
  // manner.
  EXPECT_EQ(first.keyCount, 16);
  EXPECT_EQ(file.fileKeyCounts[0], 20);
  EXPECT_EQ(first.keys[15].time, 15);
  EXPECT_EQ(first.name.size(), 255u);
  EXPECT_EQ(first.file.view(), "a.png");
  EXPECT_EQ(file.tracks[1].keys[0].value, 2);
  EXPECT_EQ(file.tracks[1].name.view(), "after");
  EXPECT_EQ(file.soundCount, 16);
  EXPECT_EQ(file.soundFiles[15].view(), "s15.wav");
  EXPECT_EQ(file.captionCount, 16);
  EXPECT_EQ(file.captions[15].view(), "c15");
  EXPECT_EQ(file.nextMovie.view(), "N.QZV");
}

// The player keeps 16 keys and 15 sounds and captions; what it leaves is still the file's, and a
// description read from it builds the same bytes (a rebuilt file once lost the keys past the
// sixteenth but kept their count, so everything after them was read out of place).
TEST(QzvReader, OverLongListsComeBackWholeThroughJson) {
  for (const int version : {2004050, 2006000, 2006060, 2010000}) {
    Json keys = Json::array(), cameraKeys = Json::array(), sounds = Json::array(), captions = Json::array();
    for (int k = 0; k < 20; ++k) {
      keys.push_back(FullKey(k, static_cast<float>(k), 0));
      cameraKeys.push_back({{"time", k}, {"value", k}, {"position", {k, 0, 0}}, {"target", {0, k, 0}}});
    }
    for (int i = 1; i < 20; ++i) sounds.push_back({{"name", "s"}, {"file", "s" + std::to_string(i) + ".wav"}});
    for (int i = 1; i < 20; ++i) captions.push_back("c" + std::to_string(i));
    const Json doc = {{"version", version},
                      {"tracks",
                       {{{"kind", 0}, {"name", "picture"}, {"keys", keys}, {"file", "a.png"}},
                        {{"kind", 5}, {"name", "camera"}, {"keys", cameraKeys}}}},
                      {"sounds", sounds},
                      {"captions", captions},
                      {"nextMovie", "N.QZV"}};
    const std::vector<uint8_t> bytes = BuildQzv(doc);
    Json read;
    std::string error;
    ASSERT_TRUE(QzvInspect(bytes, read, error)) << error;
    // The description holds all 20 keys, where a QzvFile gives a keyCount of 16 for the same
    // bytes.
    EXPECT_EQ(read["tracks"][0]["keys"].size(), 20u) << version;
    // The listed keys already give the count, so none is stated beside them. The camera track is
    // checked as well because its keys have another size.
    EXPECT_FALSE(read["tracks"][1].contains("keyCount")) << version;
    EXPECT_EQ(read["sounds"].size(), 19u) << version;
    EXPECT_EQ(read["captions"].back(), "c19") << version;
    std::vector<uint8_t> rebuilt;
    ASSERT_TRUE(QzvBuild(read, rebuilt, error)) << error;
    EXPECT_EQ(rebuilt, bytes) << version;
  }
}

TEST(QzvReader, NegativeCountsReadNothing) {
  // The builder writes these counts as given instead of taking them from the lists. The reader
  // must treat a negative count as zero and go on with the next section.
  const Json doc = {{"trackCount", -3}, {"soundCount", -1}, {"captionCount", -9}, {"nextMovie", "N.QZV"}};
  const QzvFile file = Parse(BuildQzv(doc));
  EXPECT_TRUE(file.tracks.empty());
  EXPECT_EQ(file.soundCount, 0);
  EXPECT_EQ(file.captionCount, 0);
  EXPECT_EQ(file.nextMovie.view(), "N.QZV");

  // The same for keys: -4 reads as none, and the track's name from the last section is still
  // found.
  const Json negativeKeys = {{"tracks", {{{"kind", 0}, {"keyCount", -4}, {"keys", Json::array()}, {"name", "t"}}}}};
  const QzvFile keys = Parse(BuildQzv(negativeKeys));
  ASSERT_EQ(keys.tracks.size(), 1u);
  EXPECT_EQ(keys.tracks[0].keyCount, 0);
  EXPECT_EQ(keys.tracks[0].name.view(), "t");
  EXPECT_FALSE(keys.truncated);
}

TEST(QzvReader, HugeTrackCountMakesOnlyTheTracksPresent) {
  // The file ends right after the track count, so the list must grow with the tracks actually
  // read. Making room for a billion of them up front would exhaust memory before the end of the
  // file was noticed.
  ByteWriter w;
  w.text("QZV");
  w.i32(2010000);
  w.i32(180);
  w.i32(1000000000);
  const QzvFile file = Parse(w.data);
  EXPECT_TRUE(file.tracks.empty());
  EXPECT_TRUE(file.truncated);
}

TEST(QzvReader, WrongMagicAndUnknownVersionsAreNotRead) {
  QzvFile file;
  EXPECT_FALSE(QzvParse(std::vector<uint8_t>{'Q', 'Z', 'A', 0, 0, 0, 0}, file));
  EXPECT_FALSE(QzvParse(std::vector<uint8_t>{'Q', 'Z'}, file));
  // The magic is right here, but 2005000 lies between known versions and has no layout to read by.
  // MovieLoad treats the same version differently, as a test below shows.
  ByteWriter w;
  w.text("QZV");
  w.i32(2005000);
  EXPECT_FALSE(QzvParse(w.data, file));
}

// Every prefix of a file that uses every section parses without reading past its end.
TEST(QzvReader, TruncatedFilesNeverCrash) {
  for (int32_t version : kVersions) {
    Json keys = Json::array({FullKey(0, 1, 2), FullKey(30, 3, 4)});
    Json tracks = Json::array();
    // Kinds 0 to 12 cover picture, camera, colour and effect tracks and kinds without payload, so
    // the cuts fall inside each sort of key. They also give the limit of 13 tracks checked below.
    for (int kind = 0; kind <= 12; ++kind) tracks.push_back({{"kind", kind}, {"keys", keys}, {"file", "f"}, {"name", "n"}});
    const Json doc = {{"version", version},
                      {"tracks", tracks},
                      {"musicFlag", 1},
                      {"musicFile", "m.mid"},
                      {"sounds", {{{"name", "a"}, {"file", "a.wav"}}}},
                      {"captions", {"hello"}},
                      {"nextMovie", "N.QZV"}};
    const std::vector<uint8_t> full = BuildQzv(doc);
    for (size_t n = 0; n <= full.size(); ++n) {
      // A copy of just n bytes, so that a read beyond the cut cannot quietly find the rest of the
      // full file.
      const std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      QzvFile file;
      const bool read = QzvParse(part, file);
      // Seven bytes are the magic and the version, the least the reader needs to accept a file.
      // From there on each shorter prefix is accepted but marked truncated, and only the full file
      // is not.
      EXPECT_EQ(read, n >= 7) << n;
      if (read) {
        EXPECT_EQ(file.truncated, n < full.size()) << n;
        EXPECT_LE(file.tracks.size(), 13u);
      }
    }
  }
}

TEST(QzvCodec, InspectOfBuildGivesTheDescriptionBack) {
  for (int32_t version : kVersions) {
    // The comparison at the end is exact, so the description may hold only fields that this
    // version stores. Older versions therefore lose show and quaternion from the key.
    Json key = FullKey(0, 1, 2, 3, 4, version >= 2006060 ? 0 : 1);
    if (version < 2006060) key.erase("show");
    if (version < 2006000) key.erase("quaternion");
    // An effect key has a payload only from 2010000; before that it is time and value, with show
    // added from 2006060.
    Json effectKey = version >= 2010000 ? key : Json{{"time", 0}, {"value", 4}};
    if (version >= 2006060) effectKey["show"] = 0;
    Json tracks = Json::array();
    tracks.push_back({{"name", "pic"}, {"kind", 0}, {"spareInts", {1, 2, 3}}, {"keys", {key}}, {"folder", "p"},
                      {"file", "a.png"}, {"extraText", "e"}, {"extraInt", 2}});
    tracks.push_back({{"name", "fx"}, {"kind", 10}, {"spareInts", {0, 0, 0}}, {"keys", {effectKey}}, {"extraInt", 0}});
    if (version >= 2006060) {
      tracks[1]["folder"] = "f";
      tracks[1]["file"] = "x.QZE";
      tracks[1]["extraText"] = "";
    }
    // The name in the track differs from the one in the last section, so firstName must come back
    // too. The other tracks have equal names and come back without it.
    tracks.push_back({{"name", "old"}, {"firstName", "new"}, {"kind", 9}, {"spareInts", {0, 0, 0}},
                      {"keys", Json::array()}, {"keyCount", 0}, {"extraInt", 0}});
    tracks[2].erase("keyCount");
    const Json doc = {{"format", "QZV"},
                      {"version", version},
                      {"length", 300},
                      {"tracks", tracks},
                      {"musicFlag", 1},
                      {"musicName", "\xE6\x9B\xB2"},  // UTF-8 survives through CP932
                      {"musicFile", "song.mid"},
                      {"soundCount", 2},
                      {"sounds", {{{"name", "s"}, {"file", "s.wav"}}}},
                      {"captionCount", 3},
                      {"captions", {"one", "\xE5\xAD\x97\xE5\xB9\x95"}},
                      {"spareInt", 9},
                      {"nextMovie", ""}};
    std::vector<uint8_t> bytes = BuildQzv(doc);
    Json back;
    std::string error;
    ASSERT_TRUE(QzvInspect(bytes, back, error)) << error;
    EXPECT_EQ(back, doc) << back.dump(1);
  }
}

TEST(QzvCodec, BuildRejectsBadDescriptions) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(QzvBuild({{"version", 2005000}}, bytes, error));
  // A kind given as text is the wrong JSON type. The builder must return false with a message
  // rather than let the JSON library's exception escape.
  EXPECT_FALSE(QzvBuild({{"tracks", {{{"kind", "picture"}}}}}, bytes, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(QzvBuild(Json::array(), bytes, error));
  Json out;
  EXPECT_FALSE(QzvInspect(std::vector<uint8_t>{'Q', 'Z', 'A'}, out, error));
}

// MovieLoad's checks and messages, on an engine without a window.
class MovieLoadMessages : public testing::Test {
 protected:
  // Both folders point to the scratch folder, so the plain file names used in the tests resolve
  // there and not in the directory the tests run from.
  void SetUp() override {
    engine.folders.DataDir = dir.path();
    engine.folders.currentDir = dir.path();
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) { dir.Write(name, bytes); }
  // Gives the 15 header bytes with length 180 and no tracks, and nothing after them. An accepted
  // version thus also loads from a file that stops before its music section.
  std::vector<uint8_t> Header(const char* magic, int32_t version) {
    ByteWriter w;
    w.text(magic);
    w.i32(version);
    w.i32(180);
    w.i32(0);
    return w.data;
  }
  // Declared before the engine, so it is destroyed after it and the folder outlives anything the
  // engine still does there.
  ScratchDir dir;
  Engine engine;
};

TEST_F(MovieLoadMessages, VersionMessagesAndWhatIsLeft) {
  struct MessageCase {
    const char* magic;
    int32_t version;
    const char* message;  // "" for none
    bool loaded;
  };
  // A version outside the supported range brings a message but still leaves the movie marked as
  // loaded; only a wrong magic does not. 2005000 gives no message although QzvParse refuses it.
  // The version is shown split before its last three digits, 2003000 as 2003.000.
  const MessageCase cases[] = {
      {"QZA", 2010000, "Movie.QZV\nこのファイルは、QZV形式ではありません。", false},
      {"QZV", 2003000, "QZV形式のバージョンが古いので\n読み込むことができません。\n\nMovie.QZV  Ver 2003.000", true},
      {"QZV", 2011000,
       "QZV形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\nMovie.QZV  Ver 2011.000",
       true},
      {"QZV", 2005000, "", true},
      {"QZV", 2006060, "", true},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.version);
    // A movie with one track plays before each load.
    Write("Before.QZV", BuildQzv({{"tracks", {{{"kind", 5}, {"keys", {test::CameraKey(0, {0, 0, -10}, {0, 0, 0})}}}}}}));
    MovieLoad(engine, "Before.QZV");
    ASSERT_EQ(engine.movie.tracks.size(), 1u);
    // Drops whatever the first load reported, so the count below belongs to the second load alone.
    engine.diag.messages.clear();
    Write("Movie.QZV", Header(c.magic, c.version));
    MovieLoad(engine, "Movie.QZV");
    if (*c.message) {
      ASSERT_EQ(engine.diag.messages.size(), 1u);
      EXPECT_EQ(engine.diag.messages[0], c.message);
    } else {
      EXPECT_TRUE(engine.diag.messages.empty());
    }
    // The previous movie is gone in every case.
    EXPECT_TRUE(engine.movie.tracks.empty());
    EXPECT_EQ(engine.movie.loaded, c.loaded);
    EXPECT_EQ(engine.movie.length, 180);
    if (c.loaded) {
      EXPECT_EQ(engine.movie.path.view(), "Movie.QZV");
      EXPECT_EQ(engine.play.movieState, kMoviePlaying);
    }
  }
}

TEST_F(MovieLoadMessages, EmptyNameKeepsTheMovie) {
  Write("Before.QZV", BuildQzv({{"tracks", {{{"kind", 9}, {"keys", Json::array()}}}}}));
  // An empty name must be turned away before the old movie is removed, unlike a wrong magic or
  // version, which is found only after the old one is gone.
  MovieLoad(engine, "Before.QZV");
  MovieLoad(engine, "");
  ASSERT_EQ(engine.diag.messages.size(), 1u);
  EXPECT_EQ(engine.diag.messages[0], "ファイル名が指定されていません。");
  EXPECT_EQ(engine.movie.tracks.size(), 1u);
  EXPECT_TRUE(engine.movie.loaded);
}

TEST_F(MovieLoadMessages, MissingFileOnlyLogs) {
  MovieLoad(engine, "Gone.QZV");
  EXPECT_TRUE(engine.diag.messages.empty());
  // The check has to stop the test when it fails, because size() - 2 on a shorter log would wrap
  // round to a huge index.
  ASSERT_GE(engine.diag.log.size(), 2u);
  EXPECT_EQ(engine.diag.log[engine.diag.log.size() - 2], "MovieLoad Gone.QZV");
  EXPECT_EQ(engine.diag.log.back(), "Gone.QZV を開くことができませんでした。");
  EXPECT_EQ(engine.play.movieState, kMovieEnded);
  EXPECT_FALSE(engine.movie.loaded);
  EXPECT_EQ(engine.movie.path.view(), "\x90\x56\x8B\x4B.QZV");
}

TEST_F(MovieLoadMessages, NamesResolveWithoutRegardToCase) {
  // The file is stored in capitals and asked for in mixed case. On a case-sensitive file system a
  // plain open would not find it, so the loader has to match the name itself.
  Write("MOVIE.QZV", BuildQzv({{"length", 77}}));
  MovieLoad(engine, "Movie.QZV");
  EXPECT_TRUE(engine.movie.loaded);
  EXPECT_EQ(engine.movie.length, 77);
  EXPECT_EQ(engine.movie.endFrame, 77);
  EXPECT_EQ(engine.movie.loadFolder.view(), dir.path());
}

// Damaged files through the whole load: every prefix of a movie with every kind of track.
TEST_F(MovieLoadMessages, TruncatedMoviesLoadWithoutCrashing) {
  // No none.x or s.wav exists in the scratch folder, so the tracks and sounds also go through the
  // paths for missing resources.
  Json tracks = Json::array();
  for (int kind = 0; kind <= 11; ++kind)
    tracks.push_back({{"kind", kind}, {"keys", {FullKey(0, 1, 2, 0, 1), FullKey(10, 3, 4, 0, 2)}}, {"file", "none.x"}});
  const std::vector<uint8_t> full = BuildQzv({{"tracks", tracks}, {"captions", {"a"}}, {"sounds", {{{"file", "s.wav"}}}}});
  // The first 64 cuts are taken one by one, through the header and into the first track, and later
  // ones in steps of 7, since each pass writes a file and runs a whole load.
  for (size_t n = 0; n <= full.size(); n += (n < 64 ? 1 : 7)) {
    Write("Cut.QZV", std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    MovieLoad(engine, "Cut.QZV");
    engine.play.movieMode = 8;
    engine.play.movieLoop = 1;
    // Stepping makes the engine use what was read from the cut file, so bad keys or counts that
    // loading let through would show here. The same engine serves all passes, and each load must
    // clear away the movie before it.
    for (int step = 0; step < 3; ++step) MovieStep(engine);
    MovieCaptionTexts(engine);
  }
  MovieTracksRemove(engine);
  // After the last tracks are removed no object may still be in use. One left behind by any of the
  // earlier loads would be found here too.
  for (int32_t id = 0; id < ObjectCount(engine); ++id) EXPECT_EQ(ObjectGet(engine, id)->inUse, 0);
}

}  // namespace
}  // namespace qz
