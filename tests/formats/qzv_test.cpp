// The movie file record: reading every section of every version as written, writing it back, and
// the JSON codec over both. What the player keeps of a record is tested with the movie.
#include <gtest/gtest.h>

#include "common/byte_reader.h"
#include "formats/codec.h"
#include "formats/qzv.h"
#include "formats/qzv_json.h"

namespace qz {
namespace {

// EXPECT, since a function that returns a value can't use ASSERT. A description the builder
// refuses fails the test here, with the builder's own message, before any check on the bytes.
std::vector<uint8_t> BuildQzv(const Json& doc) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(QzvBuild(doc, bytes, error)) << error;
  return bytes;
}

// A key of a full-payload track: position, no turn, unit scale, opaque white.
Json FullKey(int time, float x, float y, float z = 0.0f, int value = 0, int show = 1) {
  // One key serves all versions: the builder leaves out the fields a layout has no room for.
  // Position, rotation and scale take 12 bytes each and colour 16, which makes 52; the quaternion
  // adds 16 from 2006000, which makes 68.
  return {{"time", time},
          {"show", show},
          {"value", value},
          {"position", {x, y, z}},
          {"rotation", {0, 0, 0}},
          {"quaternion", {0, 0, 0, 1}},
          {"scale", {1, 1, 1}},
          {"colour", {255, 255, 255, 255}}};
}

// The eye goes under "position", the name other tracks use for their place, and "target" is the
// camera's own field. Together they are a payload of six floats, 24 bytes.
Json CameraKey(int time, Json eye, Json target) {
  return {{"time", time}, {"show", 1}, {"value", 0}, {"position", eye}, {"target", target}};
}

// Expects Ok, so a file that ends early fails here. Tests of short or foreign data call QzvParse
// themselves.
QzvFile Parse(const std::vector<uint8_t>& bytes) {
  QzvFile file;
  EXPECT_EQ(QzvParse(bytes, file), QzvStatus::Ok);
  return file;
}

// Each step changes the layout: 2006000 adds the quaternion, 2006060 the show byte and texts for
// kind 10, and 2010000 payloads for kinds 10 and 11 and texts for kind 11.
const int32_t kVersions[] = {2004050, 2006000, 2006060, 2010000};

TEST(QzvReader, LengthIsKeptAsWritten) {
  struct LengthCase {
    int32_t version;
    int32_t written;
  };
  // Zero, a negative and large lengths are all kept as they stand, so any adjustment of the length
  // belongs to whoever uses the record and not to the reader.
  const LengthCase cases[] = {{2004050, 500}, {2004050, 0}, {2006060, -7}, {2010000, 20000}, {2010000, 18000}};
  for (const LengthCase& c : cases) {
    const QzvFile file = Parse(BuildQzv({{"version", c.version}, {"length", c.written}}));
    EXPECT_EQ(file.version, c.version);
    EXPECT_EQ(file.length, c.written);
    EXPECT_FALSE(file.truncated);
  }
}

TEST(QzvReader, ShowByteOnlyFrom2006060) {
  for (int32_t version : kVersions) {
    const Json doc = {{"version", version},
                      {"tracks", {{{"kind", 0}, {"keys", {FullKey(0, 1, 2, 0, 0, 0), FullKey(5, 3, 4, 0, 0, 0)}}}}}};
    const std::vector<uint8_t> bytes = BuildQzv(doc);
    const QzvFile file = Parse(bytes);
    ASSERT_EQ(file.tracks.size(), 1u);
    const QzvFileTrack& track = file.tracks[0];
    ASSERT_EQ(track.keys.size(), 2u);
    // Both keys ask for show 0, but files before 2006060 have no byte to hold it, and the reader
    // then fills in 1.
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
  // The first part is the key head: time and value make 8, and the show byte makes it 9. The
  // second is the full payload.
  const SizeCase cases[] = {{2004050, 8 + 52}, {2006000, 8 + 68}, {2006060, 9 + 68}, {2010000, 9 + 68}};
  for (const SizeCase& c : cases) {
    // The header's 15 bytes are the 3-byte magic, version, length and track count. The shortest
    // file is thus 35 bytes, and the sum below starts from it.
    const size_t empty = BuildQzv({{"version", c.version}}).size();
    // Header 15, music flag 4, sound count 4, caption count 4, spare int 4, next movie 4.
    EXPECT_EQ(empty, 15u + 20u);
    const Json doc = {{"version", c.version}, {"tracks", {{{"kind", 4}, {"keys", {FullKey(0, 0, 0)}}}}}};
    // Track 24 + name, one key, resource texts 3 x 4 + 4, last section name 4 + int 4.
    EXPECT_EQ(BuildQzv(doc).size(), empty + 24 + c.keyBytes + 16 + 8) << c.version;
  }
}

// A hand-written 2004050 file, independent of the builder: every section in order.
std::vector<uint8_t> HandWritten2004050() {
  ByteWriter w;
  w.text("QZV");
  w.i32(2004050);
  w.i32(120);
  w.i32(2);
  // Track 0: picture, two keys of 52-byte payloads.
  w.counted("pic");
  // After its name a track gives its key count, its kind and three spare integers, and then its
  // keys follow directly.
  w.i32(2);
  w.i32(0);
  w.i32(7), w.i32(8), w.i32(9);
  for (int k = 0; k < 2; ++k) {
    w.i32(k * 60);  // time
    // This version has no show byte between time and value, and no quaternion between rotation and
    // scale.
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
  w.i32(5);
  // Music, sounds, captions, spare, next movie.
  w.i32(1);
  w.counted("song");
  w.counted("song.mid");
  // The count includes entry 0, which is not stored, so 2 is followed by a single name and file
  // pair. The caption count of 3 below is likewise followed by two texts.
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
  return w.data;
}

TEST(QzvReader, Reads2004050WrittenByHand) {
  const std::vector<uint8_t> bytes = HandWritten2004050();
  const QzvFile m = Parse(bytes);
  EXPECT_FALSE(m.truncated);
  EXPECT_EQ(m.version, 2004050);
  EXPECT_EQ(m.length, 120);
  EXPECT_EQ(m.trackCount, 2);
  ASSERT_EQ(m.tracks.size(), 2u);
  const QzvFileTrack& pic = m.tracks[0];
  // The name from the last section wins, and the earlier one is kept beside it. The writer needs
  // both to give the same bytes back.
  EXPECT_EQ(pic.name, "picture");
  EXPECT_EQ(pic.firstName, "pic");
  EXPECT_EQ(pic.keyCount, 2);
  ASSERT_EQ(pic.keys.size(), 2u);
  EXPECT_EQ(pic.spareInts[2], 9);
  EXPECT_EQ(pic.keys[1].time, 60);
  EXPECT_EQ(pic.keys[1].show, 1);
  EXPECT_EQ(pic.keys[1].value, 2);
  EXPECT_FLOAT_EQ(pic.keys[1].position.x, 10.0f);
  EXPECT_FLOAT_EQ(pic.keys[1].rotation.z, 45.0f);
  EXPECT_FLOAT_EQ(pic.keys[1].scale.y, 2.0f);
  EXPECT_FLOAT_EQ(pic.keys[1].colour.w, 200.0f);
  // The file holds no quaternion in this version, and the record shows that as zeros, not as the
  // unit rotation with w = 1.
  EXPECT_FLOAT_EQ(pic.keys[1].quaternion.w, 0.0f);
  EXPECT_EQ(pic.folder, "pics");
  EXPECT_EQ(pic.file, "a.png");
  EXPECT_EQ(pic.extraText, "x");
  EXPECT_EQ(pic.extraInt, 6);
  EXPECT_EQ(pic.firstExtraInt, 5);
  const QzvFileTrack& cap = m.tracks[1];
  EXPECT_EQ(cap.name, "caption");
  EXPECT_EQ(cap.keys[0].time, 30);
  EXPECT_EQ(cap.keys[0].value, 2);
  EXPECT_EQ(m.musicFlag, 1);
  EXPECT_EQ(m.musicName, "song");
  EXPECT_EQ(m.musicFile, "song.mid");
  // Entry 0 of the sound and caption lists is counted but never in the file.
  EXPECT_EQ(m.soundCount, 2);
  ASSERT_EQ(m.sounds.size(), 1u);
  EXPECT_EQ(m.sounds[0].name, "hit");
  EXPECT_EQ(m.sounds[0].file, "hit.wav");
  EXPECT_EQ(m.captionCount, 3);
  ASSERT_EQ(m.captions.size(), 2u);
  EXPECT_EQ(m.captions[1], "two");
  EXPECT_EQ(m.spareInt, 77);
  EXPECT_EQ(m.nextMovie, "Next.QZV");
  // One description of the layout: the record writes the very bytes it was read from.
  EXPECT_EQ(QzvWrite(m), bytes);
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
    // The effect key is given a payload and texts in every case, so what the version can't hold
    // has to be dropped by the builder without disturbing the character track behind it.
    const Json doc = {{"version", c.version},
                      {"tracks",
                       {{{"kind", c.kind}, {"keys", {FullKey(3, 5, 6, 7, 2)}}, {"folder", "fx"}, {"file", "a.QZE"}},
                        {{"kind", 4}, {"keys", {FullKey(9, 11, 12, 13, 4)}}, {"folder", "ch"}, {"file", "b.QZP"},
                         {"extraInt", 2}}}}};
    std::vector<uint8_t> bytes = BuildQzv(doc);
    // Byte count by hand: the effect key is 9 bytes (8 before 2006060), plus 68 with a payload.
    const size_t keyHead = c.version >= 2006060 ? 9 : 8;
    const size_t fullKey = keyHead + (c.version >= 2006000 ? 68 : 52);
    // Folder "fx" is 4 + 2, file "a.QZE" is 4 + 5, and the empty extra text and the integer are 4
    // each: 23 bytes.
    const size_t effectText = c.texts ? 4 + 2 + 4 + 5 + 4 + 4 : 0;
    // Kind 10 in 2010000 gives 15 + 24 + 9 + 68 + 24 + 77 + 23 + 23 + 20 + 16 = 299. In 2004050 it
    // has neither payload nor texts and gives 15 + 24 + 8 + 24 + 60 + 23 + 20 + 16 = 190.
    EXPECT_EQ(bytes.size(), 15 + 24 + keyHead + (c.payload ? 68 : 0) + 24 + fullKey + effectText +
                                (4 + 2 + 4 + 5 + 4 + 4) + 20 + 16);
    const QzvFile file = Parse(bytes);
    ASSERT_EQ(file.tracks.size(), 2u);
    const QzvFileTrack& effect = file.tracks[0];
    EXPECT_EQ(effect.keys[0].time, 3);
    EXPECT_EQ(effect.keys[0].value, 2);
    // Without a payload the position stays zero, even though the description asked for 5.
    EXPECT_FLOAT_EQ(effect.keys[0].position.x, c.payload ? 5.0f : 0.0f);
    EXPECT_EQ(effect.file, c.texts ? "a.QZE" : "");
    EXPECT_EQ(effect.folder, c.texts ? "fx" : "");
    const QzvFileTrack& chara = file.tracks[1];
    EXPECT_EQ(chara.keys[0].time, 9);
    EXPECT_EQ(chara.keys[0].value, 4);
    EXPECT_FLOAT_EQ(chara.keys[0].position.z, 13.0f);
    EXPECT_EQ(chara.file, "b.QZP");
    EXPECT_EQ(chara.extraInt, 2);
    EXPECT_FALSE(file.truncated);
    EXPECT_EQ(QzvWrite(file), bytes);
  }
}

TEST(QzvReader, CameraAndColourTracksCarryTheirOwnPayloads) {
  // Kind 5 stores eye and target, kind 6 a colour alone, and kind 7 just the key head. Kind 42 is
  // read like kind 7, so a kind with no payload of its own doesn't stop the reader.
  const Json doc = {{"version", 2010000},
                    {"tracks",
                     {{{"kind", 5}, {"keys", {CameraKey(0, {1, 2, 3}, {4, 5, 6})}}},
                      {{"kind", 6}, {"keys", {{{"time", 1}, {"colour", {9, 8, 7, 6}}}}}},
                      {{"kind", 7}, {"keys", {{{"time", 2}, {"value", 3}}}}},
                      {{"kind", 42}, {"keys", {{{"time", 3}, {"value", 4}}}}}}}};
  const std::vector<uint8_t> bytes = BuildQzv(doc);
  // No track here has resource texts, so each adds 24 bytes, its key and 8 in the last section: 15
  // + 96 + 33 + 25 + 9 + 9 + 20 + 32 = 239.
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
  // A count of 1 covers entry 0 alone, so no sound follows. The next movie's name is stored after
  // the sounds and would come out wrong if the reader took one sound too many or too few.
  const Json one = {{"soundCount", 1}, {"sounds", Json::array()}, {"nextMovie", "N.QZV"}};
  const QzvFile a = Parse(BuildQzv(one));
  EXPECT_EQ(a.soundCount, 1);
  EXPECT_TRUE(a.sounds.empty());
  EXPECT_EQ(a.nextMovie, "N.QZV");

  const Json three = {{"soundCount", 3},
                      {"sounds", {{{"name", "a"}, {"file", "a.wav"}}, {{"name", "b"}, {"file", "b.wav"}}}},
                      {"nextMovie", "N.QZV"}};
  const QzvFile b = Parse(BuildQzv(three));
  EXPECT_EQ(b.soundCount, 3);
  ASSERT_EQ(b.sounds.size(), 2u);
  EXPECT_EQ(b.sounds[0].file, "a.wav");
  EXPECT_EQ(b.sounds[1].name, "b");
  EXPECT_EQ(b.sounds[1].file, "b.wav");
  EXPECT_EQ(b.nextMovie, "N.QZV");
  EXPECT_FALSE(b.truncated);
}

TEST(QzvReader, MusicOnlyWithTheFlag) {
  const Json withFlag = {{"musicFlag", 1}, {"musicName", "song"}, {"musicFile", "song.mid"}, {"spareInt", 5}};
  const QzvFile a = Parse(BuildQzv(withFlag));
  EXPECT_EQ(a.musicFile, "song.mid");
  EXPECT_EQ(a.spareInt, 5);
  Json without = withFlag;
  // The names stay in the description, but only a flag of exactly 1 gives them a place in the
  // file. The spare integer comes later, so reading 5 again shows the reader skipped nothing.
  without["musicFlag"] = 2;
  const std::vector<uint8_t> bytes = BuildQzv(without);
  EXPECT_EQ(bytes.size(), 35u);  // no texts after a flag other than 1
  const QzvFile b = Parse(bytes);
  EXPECT_EQ(b.musicFlag, 2);
  EXPECT_EQ(b.musicFile, "");
  EXPECT_EQ(b.spareInt, 5);
}

TEST(QzvReader, LastSectionReplacesNamesAndExtraInts) {
  // Kind 4 has resource texts and so an early extra integer, 3, as well as the final 7. Kind 9 has
  // none, which leaves the last section as the one source of its integer.
  const Json doc = {{"tracks",
                     {{{"kind", 4}, {"firstName", "draft"}, {"name", "final"}, {"firstExtraInt", 3}, {"extraInt", 7},
                       {"keys", {FullKey(0, 0, 0)}}},
                      {{"kind", 9}, {"firstName", "c0"}, {"name", "c1"}, {"extraInt", 4}, {"keys", Json::array()}}}}};
  const QzvFile file = Parse(BuildQzv(doc));
  ASSERT_EQ(file.tracks.size(), 2u);
  EXPECT_EQ(file.tracks[0].name, "final");
  EXPECT_EQ(file.tracks[0].extraInt, 7);
  EXPECT_EQ(file.tracks[0].firstName, "draft");
  EXPECT_EQ(file.tracks[0].firstExtraInt, 3);
  // A track without resource texts takes its extra int from the last section alone.
  EXPECT_EQ(file.tracks[1].name, "c1");
  EXPECT_EQ(file.tracks[1].extraInt, 4);
}

// The record holds what the file holds, past the player's 16 keys, 15 sounds and captions and
// 255-byte names too.
TEST(QzvReader, OverLongListsAreKeptWhole) {
  Json keys = Json::array();
  for (int k = 0; k < 20; ++k) keys.push_back(FullKey(k, static_cast<float>(k), 0));
  Json sounds = Json::array();
  // Numbering starts at 1 because entry 0 is never stored. List position and number therefore
  // differ by one: sounds[14] is "s15.wav".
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
  const std::vector<uint8_t> bytes = BuildQzv(doc);
  const QzvFile file = Parse(bytes);
  EXPECT_FALSE(file.truncated);
  ASSERT_EQ(file.tracks.size(), 2u);
  const QzvFileTrack& first = file.tracks[0];
  // The description gives no key count, so the builder takes it from the list.
  EXPECT_EQ(first.keyCount, 20);
  ASSERT_EQ(first.keys.size(), 20u);
  EXPECT_EQ(first.keys[15].time, 15);
  EXPECT_EQ(first.keys[19].time, 19);
  EXPECT_EQ(first.name, longName);
  EXPECT_EQ(first.file, "a.png");
  // This track lies behind all twenty keys of the first, so its values are right only if each of
  // those keys was read.
  EXPECT_EQ(file.tracks[1].keys[0].value, 2);
  EXPECT_EQ(file.tracks[1].name, "after");
  // Nineteen stored sounds plus entry 0.
  EXPECT_EQ(file.soundCount, 20);
  ASSERT_EQ(file.sounds.size(), 19u);
  EXPECT_EQ(file.sounds[14].file, "s15.wav");
  EXPECT_EQ(file.captionCount, 20);
  ASSERT_EQ(file.captions.size(), 19u);
  EXPECT_EQ(file.captions[14], "c15");
  EXPECT_EQ(file.captions[18], "c19");
  EXPECT_EQ(file.nextMovie, "N.QZV");
  EXPECT_EQ(QzvWrite(file), bytes);
}

// A description read from a file builds the same bytes, lists past the player's limits
// included (a rebuilt file once lost the keys past the sixteenth but kept their count, so
// everything after them was read out of place).
TEST(QzvReader, OverLongListsComeBackWholeThroughJson) {
  for (const int version : {2004050, 2006000, 2006060, 2010000}) {
    Json keys = Json::array(), cameraKeys = Json::array(), sounds = Json::array(), captions = Json::array();
    for (int k = 0; k < 20; ++k) {
      keys.push_back(FullKey(k, static_cast<float>(k), 0));
      // Value, eye and target all change with k, so a dropped or swapped key alters the rebuilt
      // bytes.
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
    EXPECT_EQ(read["tracks"][0]["keys"].size(), 20u) << version;
    // The count is left out of the document when the list already gives it, which leaves the
    // builder to count the keys itself.
    EXPECT_FALSE(read["tracks"][1].contains("keyCount")) << version;
    EXPECT_EQ(read["sounds"].size(), 19u) << version;
    EXPECT_EQ(read["captions"].back(), "c19") << version;
    std::vector<uint8_t> rebuilt;
    ASSERT_TRUE(QzvBuild(read, rebuilt, error)) << error;
    EXPECT_EQ(rebuilt, bytes) << version;
  }
}

TEST(QzvReader, NegativeCountsReadNothing) {
  // A count written out in the description is used in place of the one the list would give. This
  // is how a file with an impossible count can be made at all.
  const Json doc = {{"trackCount", -3}, {"soundCount", -1}, {"captionCount", -9}, {"nextMovie", "N.QZV"}};
  const std::vector<uint8_t> bytes = BuildQzv(doc);
  const QzvFile file = Parse(bytes);
  EXPECT_TRUE(file.tracks.empty());
  EXPECT_EQ(file.trackCount, -3);
  EXPECT_TRUE(file.sounds.empty());
  EXPECT_EQ(file.soundCount, -1);
  EXPECT_TRUE(file.captions.empty());
  EXPECT_EQ(file.captionCount, -9);
  EXPECT_EQ(file.nextMovie, "N.QZV");
  // The negative counts go back as they were, not as the zero or one that the empty lists would
  // suggest.
  EXPECT_EQ(QzvWrite(file), bytes);

  const Json negativeKeys = {{"tracks", {{{"kind", 0}, {"keyCount", -4}, {"keys", Json::array()}, {"name", "t"}}}}};
  const QzvFile keys = Parse(BuildQzv(negativeKeys));
  ASSERT_EQ(keys.tracks.size(), 1u);
  EXPECT_EQ(keys.tracks[0].keyCount, -4);
  EXPECT_TRUE(keys.tracks[0].keys.empty());
  EXPECT_EQ(keys.tracks[0].name, "t");
  // A negative count means an empty list, not missing data, so the file is whole and the last
  // section still supplies the name.
  EXPECT_FALSE(keys.truncated);
}

TEST(QzvReader, HugeTrackCountMakesOnlyTheTracksPresent) {
  ByteWriter w;
  w.text("QZV");
  w.i32(2010000);
  w.i32(180);
  // The file ends right after this count. The record keeps the number as read, but it has no
  // bearing on how many tracks are made.
  w.i32(1000000000);
  QzvFile file;
  EXPECT_EQ(QzvParse(w.data, file), QzvStatus::Truncated);
  EXPECT_TRUE(file.tracks.empty());
  EXPECT_EQ(file.trackCount, 1000000000);
  EXPECT_TRUE(file.truncated);
}

TEST(QzvReader, WrongMagicAndVersionsOutsideTheFourAreNotRead) {
  struct StatusCase {
    std::vector<uint8_t> bytes;
    QzvStatus want;
    int32_t version;
  };
  // Writes a complete header with no tracks, so that the status can come from the version alone
  // and not from a lack of bytes.
  auto header = [](int32_t version) {
    ByteWriter w;
    w.text("QZV");
    w.i32(version);
    w.i32(180);
    w.i32(0);
    return w.data;
  };
  const StatusCase cases[] = {
      {{'Q', 'Z', 'A', 0, 0, 0, 0}, QzvStatus::NotQzv, 2010000},
      {{'Q', 'Z'}, QzvStatus::NotQzv, 2010000},
      {{'Q', 'Z', 'V', 1}, QzvStatus::TooOld, 0},  // a version cut short reads as 0
      {header(2003000), QzvStatus::TooOld, 2003000},
      {header(2005000), QzvStatus::OtherVersion, 2005000},
      {header(2011000), QzvStatus::TooNew, 2011000},
  };
  // A fresh record for each case: with a wrong magic no version is read, and the 2010000 expected
  // there is the one a new record starts with.
  for (const StatusCase& c : cases) {
    QzvFile file;
    std::string error;
    EXPECT_EQ(QzvParse(c.bytes, file, &error), c.want) << c.version;
    EXPECT_EQ(file.version, c.version);
    EXPECT_TRUE(file.tracks.empty());
    EXPECT_FALSE(error.empty());
  }
}

// Every prefix of a file that uses every section parses without reading past its end, and what
// a prefix gives is a prefix of the whole: every track and key it holds is the whole file's.
TEST(QzvReader, TruncatedFilesKeepWhatWasRead) {
  for (int32_t version : kVersions) {
    Json keys = Json::array({FullKey(0, 1, 2), FullKey(30, 3, 4)});
    Json tracks = Json::array();
    // Kinds 0 to 12 cover each payload form and tracks with and without resource texts, so the
    // cuts below fall inside all of them.
    for (int kind = 0; kind <= 12; ++kind) tracks.push_back({{"kind", kind}, {"keys", keys}, {"file", "f"}, {"name", "n"}});
    const Json doc = {{"version", version},
                      {"tracks", tracks},
                      {"musicFlag", 1},
                      {"musicFile", "m.mid"},
                      {"sounds", {{{"name", "a"}, {"file", "a.wav"}}}},
                      {"captions", {"hello"}},
                      {"nextMovie", "N.QZV"}};
    const std::vector<uint8_t> full = BuildQzv(doc);
    const QzvFile whole = Parse(full);
    for (size_t n = 0; n <= full.size(); ++n) {
      // Copied into a vector of its own length, so the data really ends at n and the rest of the
      // file doesn't lie behind it.
      const std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      QzvFile file;
      const QzvStatus status = QzvParse(part, file);
      const bool read = status == QzvStatus::Ok || status == QzvStatus::Truncated;
      // Magic and version take 7 bytes. With 0 to 2 the magic is incomplete, and with 3 to 6 the
      // version reads as 0 and counts as too old.
      EXPECT_EQ(read, n >= 7) << n;
      if (!read) continue;
      // n goes up to the full size, so the last round checks that a complete file is not reported
      // as truncated.
      EXPECT_EQ(file.truncated, n < full.size()) << n;
      EXPECT_EQ(status == QzvStatus::Truncated, n < full.size()) << n;
      ASSERT_LE(file.tracks.size(), 13u);
      for (size_t t = 0; t < file.tracks.size(); ++t) {
        EXPECT_EQ(file.tracks[t].kind, whole.tracks[t].kind) << n;
        ASSERT_LE(file.tracks[t].keys.size(), 2u) << n;
      }
    }
  }
}

TEST(QzvCodec, InspectOfBuildGivesTheDescriptionBack) {
  for (int32_t version : kVersions) {
    // The description must hold exactly what the reader gives back, so fields the version doesn't
    // store are taken out. Show is 0 where it is stored, to differ from the default of 1.
    Json key = FullKey(0, 1, 2, 3, 4, version >= 2006060 ? 0 : 1);
    if (version < 2006060) key.erase("show");
    if (version < 2006000) key.erase("quaternion");
    // Kind 10 has a payload only from 2010000, and before that its key comes back with time and
    // value alone.
    Json effectKey = version >= 2010000 ? key : Json{{"time", 0}, {"value", 4}};
    if (version >= 2006060) effectKey["show"] = 0;
    Json tracks = Json::array();
    tracks.push_back({{"name", "pic"}, {"kind", 0}, {"spareInts", {1, 2, 3}}, {"keys", {key}}, {"folder", "p"},
                      {"file", "a.png"}, {"extraText", "e"}, {"extraInt", 2}});
    tracks.push_back({{"name", "fx"}, {"kind", 10}, {"spareInts", {0, 0, 0}}, {"keys", {effectKey}}, {"extraInt", 0}});
    // Texts that the file holds are listed even when empty, hence the "" for extraText.
    if (version >= 2006060) {
      tracks[1]["folder"] = "f";
      tracks[1]["file"] = "x.QZE";
      tracks[1]["extraText"] = "";
    }
    // The first name appears because it differs from the final one. The two tracks above leave it
    // out, since theirs are the same.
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
    // The four entry points agree with the codec's compositions.
    QzvFile file;
    // The record is made straight from the description here and not by way of bytes, so both
    // halves of the codec are checked on their own.
    ASSERT_TRUE(QzvFromJson(doc, file, &error)) << error;
    EXPECT_EQ(QzvWrite(file), bytes);
    EXPECT_EQ(QzvToJson(file), doc);
  }
}

TEST(QzvCodec, BuildRejectsBadDescriptions) {
  std::vector<uint8_t> bytes;
  std::string error;
  // The number lies between two supported versions, but only the four known layouts can be
  // written.
  EXPECT_FALSE(QzvBuild({{"version", 2005000}}, bytes, error));
  // A field of the wrong type is an error here: a kind must be a number, and a name for it is not
  // looked up.
  EXPECT_FALSE(QzvBuild({{"tracks", {{{"kind", "picture"}}}}}, bytes, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(QzvBuild(Json::array(), bytes, error));
  Json out;
  EXPECT_FALSE(QzvInspect(std::vector<uint8_t>{'Q', 'Z', 'A'}, out, error));
}

}  // namespace
}  // namespace qz
