// The effect file: the three key layouts, the version gate, keys beyond the 16 a player takes,
// and files that end early or claim more than they hold.
#include <gtest/gtest.h>

#include <cstring>

#include "common/byte_reader.h"
#include "formats/codec.h"
#include "formats/qze.h"
#include "formats/qze_json.h"

namespace qz {
namespace {

// A key whose every field differs from the defaults and from the others.
EffectKey DistinctKey(float base) {
  // Position to colour run from base + 1 to base + 16 and no two components are equal, so a reader
  // that swaps two vectors or skips a float is caught by the comparisons.
  EffectKey k;
  k.frame = static_cast<int32_t>(base);
  k.reserved = 7;
  k.visible = 0;
  k.blendMode = 2;
  k.position = {base + 1, base + 2, base + 3};
  k.spare = {base + 4, base + 5, base + 6};
  k.rotation = {base + 7, base + 8, base + 9};
  k.scale = {base + 10, base + 11, base + 12};
  k.colour = {base + 13, base + 14, base + 15, base + 16};
  k.image = 3;
  k.model = 4;
  k.billboard = 1;
  // A negative value checks the sign of the 16-bit field: -3 is stored as 65533 and has to come
  // back as -3.
  k.emissionInterval = -3;
  // 300 does not fit in one byte, so both bytes of the 16-bit count have to be read.
  k.emissionCount = 300;
  // Block values start above the 16 plain values. With base 0 the 24 entries run from 100 to
  // 123.75, and quarters are exact in binary, so the tests can compare floats for equality.
  float v = base + 100;
  for (auto& channel : k.block)
    for (Vec4& entry : channel) {
      entry = {v, v + 0.25f, v + 0.5f, v + 0.75f};
      v += 1;
    }
  return k;
}

// Bytes of one key, written field by field here rather than by the file writer.
void WriteKeyBytes(ByteWriter& w, const EffectKey& k, int32_t version) {
  // The order of these calls is the layout the tests hold the reader and writer to. Moving one
  // changes what all the tests that use FileBytes demand.
  w.i32(k.frame);
  w.i32(k.reserved);
  w.u8(k.visible);
  w.i32(k.blendMode);
  for (float f : {k.position.x, k.position.y, k.position.z, k.spare.x, k.spare.y, k.spare.z, k.rotation.x,
                  k.rotation.y, k.rotation.z, k.scale.x, k.scale.y, k.scale.z, k.colour.x, k.colour.y, k.colour.z,
                  k.colour.w})
    w.f32(f);
  w.i32(k.image);
  // These five bytes, four for model and one for billboard, are the whole difference between a
  // 469-byte and a 474-byte key.
  if (version == kQzeVersion2009110) {
    w.i32(k.model);
    w.u8(k.billboard);
  }
  // The cast keeps the low 16 bits, so a negative interval goes out in two's complement form.
  w.u16(static_cast<uint16_t>(k.emissionInterval));
  w.u16(static_cast<uint16_t>(k.emissionCount));
  // The compact block holds entries 2 and 3 only: the first three channels give x, y and z (3 * 2
  // * 12 = 72 bytes), the last gives all four floats (2 * 16 = 32 bytes). Returning here keeps the
  // full block, 24 entries of 16 bytes, from being written after it.
  if (version == kQzeVersion2009000) {
    for (int c = 0; c < 3; ++c)
      for (int e : {2, 3}) {
        w.f32(k.block[c][e].x);
        w.f32(k.block[c][e].y);
        w.f32(k.block[c][e].z);
      }
    for (int e : {2, 3}) {
      w.f32(k.block[3][e].x);
      w.f32(k.block[3][e].y);
      w.f32(k.block[3][e].z);
      w.f32(k.block[3][e].w);
    }
    return;
  }
  for (const auto& channel : k.block)
    for (const Vec4& entry : channel) {
      w.f32(entry.x);
      w.f32(entry.y);
      w.f32(entry.z);
      w.f32(entry.w);
    }
}

// A whole file of one picture, one model (2009110), and one part with the given keys.
std::vector<uint8_t> FileBytes(int32_t version, const std::vector<EffectKey>& keys, char magicLast = ' ') {
  // Apart from the keys, the bytes depend only on the version and magicLast, so two files made
  // with the same arguments but one key more differ in length by exactly one key.
  ByteWriter w;
  w.text("QZE");
  w.u8(static_cast<uint8_t>(magicLast));
  w.i32(version);
  w.i32(90);  // frame count
  w.i32(1);
  w.counted("fx");
  w.counted("spark.png");
  // The model list exists only in the newest layout. In the other two the part count follows the
  // pictures directly.
  if (version == kQzeVersion2009110) {
    w.i32(1);
    w.counted("models");
    w.counted("ball.qzp");
  }
  w.i32(1);
  w.counted("sparkle");
  w.i32(kEffectPartEmitter);
  w.counted("");
  w.counted("note");
  // The count comes from the vector, so an empty key list gives a well-formed part without keys.
  w.i32(static_cast<int32_t>(keys.size()));
  for (const EffectKey& k : keys) WriteKeyBytes(w, k, version);
  // The origin comes after the keys, so a reader that takes one byte too many or too few per key
  // gets these three values wrong.
  w.f32(1.5f);
  w.f32(-2.5f);
  w.f32(4.0f);
  return w.data;
}

// Samples one component of each plain vector, and x and w of each block entry. It expects the full
// block, so it does not suit keys read from the compact 2009000 layout.
void ExpectSameKey(const EffectKey& a, const EffectKey& b, int32_t version) {
  EXPECT_EQ(a.frame, b.frame);
  EXPECT_EQ(a.reserved, b.reserved);
  EXPECT_EQ(a.visible, b.visible);
  EXPECT_EQ(a.blendMode, b.blendMode);
  EXPECT_EQ(a.position.z, b.position.z);
  EXPECT_EQ(a.spare.x, b.spare.x);
  EXPECT_EQ(a.rotation.y, b.rotation.y);
  EXPECT_EQ(a.scale.z, b.scale.z);
  EXPECT_EQ(a.colour.w, b.colour.w);
  EXPECT_EQ(a.image, b.image);
  EXPECT_EQ(a.emissionInterval, b.emissionInterval);
  EXPECT_EQ(a.emissionCount, b.emissionCount);
  // Older layouts do not store these two fields, so a parsed key cannot match the source there.
  if (version == kQzeVersion2009110) {
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.billboard, b.billboard);
  }
  for (int c = 0; c < kParticleChannels; ++c)
    for (int e = 0; e < kParticleBlockEntries; ++e) {
      EXPECT_EQ(a.block[c][e].x, b.block[c][e].x) << c << "," << e;
      EXPECT_EQ(a.block[c][e].w, b.block[c][e].w) << c << "," << e;
    }
}

// Pairs a version with the number of bytes one key takes in it.
struct LayoutCase {
  int32_t version;
  size_t keyBytes;
};
// All layouts share 85 bytes: 13 up to blendMode, 64 for sixteen floats, 4 for image and 4 for the
// emission pair. Adding the compact block of 104 gives 189, the full block of 384 gives 469, and
// model with billboard gives 474.
const LayoutCase kLayouts[] = {{kQzeVersion2009000, 189}, {kQzeVersion2009100, 469}, {kQzeVersion2009110, 474}};

TEST(QzeFile, EachVersionReadsItsKeyLayout) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.version);
    const std::vector<uint8_t> one = FileBytes(c.version, {DistinctKey(0)});
    const std::vector<uint8_t> two = FileBytes(c.version, {DistinctKey(0), DistinctKey(20)});
    // Checks the hand-written bytes before the reader sees them: subtracting the one-key file from
    // the two-key file leaves the size of a single key.
    ASSERT_EQ(two.size() - one.size(), c.keyBytes);

    QzeFile file;
    ASSERT_EQ(QzeParse(two, file), QzeStatus::Read);
    EXPECT_EQ(file.version, c.version);
    EXPECT_EQ(file.frameCount, 90);
    ASSERT_EQ(file.images.size(), 1u);
    EXPECT_EQ(file.images[0].folder, "fx");
    EXPECT_EQ(file.images[0].file, "spark.png");
    if (c.version == kQzeVersion2009110) {
      ASSERT_EQ(file.models.size(), 1u);
      EXPECT_EQ(file.models[0].file, "ball.qzp");
    } else {
      EXPECT_TRUE(file.models.empty());
    }
    ASSERT_EQ(file.parts.size(), 1u);
    const QzePart& part = file.parts[0];
    EXPECT_EQ(part.name, "sparkle");
    EXPECT_EQ(part.kind, kEffectPartEmitter);
    EXPECT_EQ(part.textA, "");
    EXPECT_EQ(part.textB, "note");
    EXPECT_EQ(part.origin.x, 1.5f);
    EXPECT_EQ(part.origin.y, -2.5f);
    EXPECT_EQ(part.origin.z, 4.0f);
    ASSERT_EQ(part.keys.size(), 2u);
    if (c.version != kQzeVersion2009000) {
      // The second key is compared because it comes out right only if the first was read at its
      // exact length. 2009000 is left out since its keys lose most of the block; the next test
      // covers that layout.
      ExpectSameKey(part.keys[1], DistinctKey(20), c.version);
    }
    // The writer gives back the very bytes.
    EXPECT_EQ(QzeWrite(file), two);
  }
}

TEST(QzeFile, CompactBlockFillsOnlyAccelerationAndSecondJitter) {
  const EffectKey source = DistinctKey(0);
  QzeFile file;
  ASSERT_EQ(QzeParse(FileBytes(kQzeVersion2009000, {source}), file), QzeStatus::Read);
  const EffectKey& k = file.parts.at(0).keys.at(0);
  // This count is the last field before the block, so 300 shows that the reader is in step when
  // the block begins.
  EXPECT_EQ(k.emissionCount, 300);
  for (int c = 0; c < kParticleChannels; ++c) {
    for (int e = 0; e < kParticleBlockEntries; ++e) {
      SCOPED_TRACE(testing::Message() << "block[" << c << "][" << e << "]");
      const Vec4& got = k.block[c][e];
      if (e == kBlockAcceleration || e == kBlockVelocityJitter2) {
        EXPECT_EQ(got.x, source.block[c][e].x);
        EXPECT_EQ(got.y, source.block[c][e].y);
        EXPECT_EQ(got.z, source.block[c][e].z);
        // Only the last channel stores w. For the source key, block[3][2] starts at 100 + 3 * 6 +
        // 2 = 120, so its w is 120.75, while block[0][2].w was 102.75 in the source and has to
        // read as zero.
        EXPECT_EQ(got.w, c == kParticleChannels - 1 ? source.block[c][e].w : 0.0f);
      } else {
        EXPECT_EQ(got.x, 0.0f);
        EXPECT_EQ(got.y, 0.0f);
        EXPECT_EQ(got.z, 0.0f);
        EXPECT_EQ(got.w, 0.0f);
      }
    }
  }
}

TEST(QzeFile, OnlyThreeMagicBytesAreCompared) {
  for (char last : {' ', '\0', 'X', '\xff'}) {
    QzeFile file;
    EXPECT_EQ(QzeParse(FileBytes(kQzeVersion2009110, {DistinctKey(0)}, last), file), QzeStatus::Read);
    // Where char is signed, '\xff' is -1. The cast makes it 255, the same byte FileBytes wrote, so
    // the comparison holds on either kind of platform.
    EXPECT_EQ(file.magicLast, static_cast<uint8_t>(last));
    // The odd fourth byte is kept in the file object and written back, not replaced by a space.
    EXPECT_EQ(QzeWrite(file), FileBytes(kQzeVersion2009110, {DistinctKey(0)}, last));
  }
  std::vector<uint8_t> wrong = FileBytes(kQzeVersion2009110, {});
  // Index 2 is the last of the three compared bytes, so the smallest change that matters already
  // gives NotQze.
  wrong[2] = 'V';
  QzeFile file;
  EXPECT_EQ(QzeParse(wrong, file), QzeStatus::NotQze);
}

// One version number and the status the parser must give for it.
struct VersionCase {
  int32_t version;
  QzeStatus want;
};

// The gate has three outcomes besides Read: below 2009000 is too old, above 2009110 is too new,
// and a number between them that is not one of the three layouts is Unread. The cases sit on both
// sides of each boundary.
TEST(QzeFile, VersionGate) {
  const VersionCase cases[] = {
      {0, QzeStatus::TooOld},
      {2008999, QzeStatus::TooOld},
      {2009000, QzeStatus::Read},
      {2009001, QzeStatus::Unread},
      {2009099, QzeStatus::Unread},
      {2009100, QzeStatus::Read},
      {2009101, QzeStatus::Unread},
      {2009109, QzeStatus::Unread},
      {2009110, QzeStatus::Read},
      {2009111, QzeStatus::TooNew},
      {INT32_MAX, QzeStatus::TooNew},
      {INT32_MIN, QzeStatus::TooOld},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.version);
    // A readable version has its own body; the others are given a 2009110 body.
    std::vector<uint8_t> bytes =
        FileBytes(c.want == QzeStatus::Read ? c.version : kQzeVersion2009110, {DistinctKey(0)});
    // The version fills bytes 4 to 7, after the magic. memcpy uses the byte order of the host, so
    // the test counts on a little-endian machine.
    std::memcpy(&bytes[4], &c.version, 4);
    QzeFile file;
    EXPECT_EQ(QzeParse(bytes, file), c.want);
    // The version is recorded even when the file is refused, so a caller can still report it.
    EXPECT_EQ(file.version, c.version);
    if (c.want != QzeStatus::Read) {
      // Nothing of the body is taken: an empty effect of the default 60 frames.
      EXPECT_EQ(file.frameCount, kEffectDefaultFrames);
      EXPECT_TRUE(file.images.empty());
      EXPECT_TRUE(file.parts.empty());
    }
  }
}

TEST(QzeFile, ShortHeaders) {
  struct Case {
    std::vector<uint8_t> bytes;
    QzeStatus want;
  };
  // The first two inputs end inside the compared magic. The last one has only two version bytes,
  // which with zeros above them make 0xa728, or 42792, still far below 2009000.
  const Case cases[] = {
      {{}, QzeStatus::NotQze},
      {{'Q', 'Z'}, QzeStatus::NotQze},
      {{'Q', 'Z', 'E'}, QzeStatus::TooOld},  // the version reads as zero
      {{'Q', 'Z', 'E', ' ', 0x28, 0xa7}, QzeStatus::TooOld},
  };
  for (const Case& c : cases) {
    QzeFile file;
    EXPECT_EQ(QzeParse(c.bytes, file), c.want) << c.bytes.size();
  }
}

// The player keeps 16 keys a part; the rest are read past in step and set aside, so that a
// description of the file builds it again whole.
TEST(QzeFile, KeysBeyondSixteenAreKeptAndWrittenBack) {
  std::vector<EffectKey> keys;
  // Frames run 0, 10, 20 up to 180, so a key's frame tells its index. Indexes 16, 17 and 18 are
  // the ones past the player's limit.
  for (int i = 0; i < 19; ++i) keys.push_back(DistinctKey(static_cast<float>(i * 10)));
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.version);
    // A second part after the long one must still be read in step.
    std::vector<uint8_t> bytes = FileBytes(c.version, keys);
    ByteWriter tail;
    tail.counted("second");
    tail.i32(kEffectPartSprite);
    tail.counted("");
    tail.counted("");
    tail.i32(1);
    WriteKeyBytes(tail, DistinctKey(500), c.version);
    tail.f32(9);
    tail.f32(8);
    tail.f32(7);
    // The part count sits right after the picture (and model) lists; make it 2.
    const size_t partCountAt = 4 + 4 + 4 + 4 + (4 + 2) + (4 + 9) +
                               (c.version == kQzeVersion2009110 ? 4 + (4 + 6) + (4 + 8) : 0);
    // The offset is 16 for the four leading ints plus 6 and 13 for the two texts, so 35, and 26
    // more for the model list gives 61 in 2009110. The low byte comes first, so setting one byte
    // turns the count from 1 into 2.
    bytes[partCountAt] = 2;
    bytes.insert(bytes.end(), tail.data.begin(), tail.data.end());

    QzeFile file;
    ASSERT_EQ(QzeParse(bytes, file), QzeStatus::Read);
    ASSERT_EQ(file.parts.size(), 2u);
    ASSERT_EQ(file.parts[0].keys.size(), 19u);
    EXPECT_EQ(file.parts[0].keys[18].frame, 180);
    EXPECT_EQ(file.parts[0].keys[15].frame, 150);
    EXPECT_EQ(QzeWrite(file), bytes);
    // The first part's origin lies behind all 19 keys, so it is right only if the three extra keys
    // were stepped over at full size.
    EXPECT_EQ(file.parts[0].origin.y, -2.5f);
    EXPECT_EQ(file.parts[1].name, "second");
    ASSERT_EQ(file.parts[1].keys.size(), 1u);
    EXPECT_EQ(file.parts[1].keys[0].frame, 500);
    EXPECT_EQ(file.parts[1].origin.z, 7.0f);

    Json described;
    std::string error;
    ASSERT_TRUE(QzeInspect(bytes, described, error)) << error;
    EXPECT_EQ(described["parts"][0]["keys"].size(), 19u);
    std::vector<uint8_t> rebuilt;
    ASSERT_TRUE(QzeBuild(described, rebuilt, error)) << error;
    // The same bytes have to come back through the JSON description too, which fails if either
    // direction stops at 16 keys.
    EXPECT_EQ(rebuilt, bytes);
  }
}

TEST(QzeFile, TextsKeepEveryByteAndEmptyOnesTakeOnlyTheirLength) {
  const std::string longName(300, 'n');
  ByteWriter w;
  w.text("QZE ");
  w.i32(kQzeVersion2009100);
  w.i32(60);
  w.i32(2);
  w.counted("");       // 4 bytes
  // This stands for the first picture's file name. The next text must start right after these four
  // bytes, otherwise longName would be read from the wrong place.
  w.i32(-5);           // a negative length stores nothing
  w.counted(longName);
  w.counted("b.png");
  // This is the part count. Version 2009100 has no model list, so it follows the pictures at once
  // and ends a complete file.
  w.i32(0);
  QzeFile file;
  ASSERT_EQ(QzeParse(w.data, file), QzeStatus::Read);
  ASSERT_EQ(file.images.size(), 2u);
  EXPECT_EQ(file.images[0].folder, "");
  EXPECT_EQ(file.images[0].file, "");
  EXPECT_EQ(file.images[1].folder, longName);
  EXPECT_EQ(file.images[1].file, "b.png");
}

TEST(QzeFile, AFileCutAnywhereKeepsWhatWasRead) {
  const std::vector<uint8_t> whole = FileBytes(kQzeVersion2009110, {DistinctKey(0), DistinctKey(30)});
  // Cuts start at 8 because shorter files lose part of the magic or version and are judged by
  // those, as ShortHeaders checks. At 8 the header is whole and the body is missing, which is
  // already damage.
  for (size_t cut = 8; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    QzeFile file;
    const std::span<const uint8_t> bytes(whole.data(), cut);
    ASSERT_EQ(QzeParse(bytes, file), QzeStatus::Damaged);
    EXPECT_LE(file.parts.size(), 1u);
    if (!file.parts.empty()) { EXPECT_LE(file.parts[0].keys.size(), 2u); }
  }
  // Cut inside the second key: the first key is whole, the second is there with zeros at its end.
  const size_t keysAt = whole.size() - 12 - 2 * 474;
  QzeFile file;
  // The last 12 bytes are the origin and the two keys of 474 lie before it, which gives keysAt.
  // The cut leaves the first key and 8 bytes of the second, just its frame and reserved fields.
  ASSERT_EQ(QzeParse(std::span<const uint8_t>(whole.data(), keysAt + 474 + 8), file), QzeStatus::Damaged);
  ASSERT_EQ(file.parts.size(), 1u);
  ASSERT_EQ(file.parts[0].keys.size(), 2u);
  EXPECT_EQ(file.parts[0].keys[0].colour.w, DistinctKey(0).colour.w);
  EXPECT_EQ(file.parts[0].keys[1].frame, 30);
  EXPECT_EQ(file.parts[0].keys[1].reserved, 7);
  // A key's defaults are visible 1 and scale 1, so the zeros here and for scale show that fields
  // past the end are read as zeros and do not keep their defaults.
  EXPECT_EQ(file.parts[0].keys[1].visible, 0);
  EXPECT_EQ(file.parts[0].keys[1].scale.x, 0.0f);
  EXPECT_EQ(file.parts[0].origin.x, 0.0f);
}

TEST(QzeFile, HugeCountsInASmallFileAllocateLittle) {
  // Each round puts the largest count in another place: pictures, then models, then parts together
  // with the keys of the first part.
  for (int which = 0; which < 3; ++which) {
    ByteWriter w;
    w.text("QZE ");
    w.i32(kQzeVersion2009110);
    w.i32(60);
    w.i32(which == 0 ? INT32_MAX : 0);
    if (which != 0) {
      w.i32(which == 1 ? INT32_MAX : 0);
      if (which == 2) {
        w.i32(INT32_MAX);
        w.counted("p");
        w.i32(0);
        w.counted("");
        w.counted("");
        w.i32(INT32_MAX);  // keys
      }
    }
    for (int i = 0; i < 64; ++i) w.u8(0);
    QzeFile file;
    EXPECT_EQ(QzeParse(w.data, file), QzeStatus::Damaged) << which;
    // The limits on capacity check what was reserved, not only what was filled. A reader that
    // trusts the count would ask for over two billion entries here.
    EXPECT_LE(file.images.capacity(), 64u);
    EXPECT_LE(file.models.capacity(), 64u);
    EXPECT_LE(file.parts.capacity(), 64u);
    // The 64 bytes that follow cannot hold even one 474-byte key, so the claimed count must not
    // decide how many keys are made.
    for (const QzePart& p : file.parts) EXPECT_LE(p.keys.size(), 16u);
  }
}

TEST(QzeFile, DamagedBytesNeverBreakTheReaderAndWhatIsReadWritesBackTheSame) {
  const std::vector<uint8_t> whole = FileBytes(kQzeVersion2009110, {DistinctKey(0), DistinctKey(30)});
  // The file is 1056 bytes long, 96 before the keys, 948 of keys and 12 of origin, so this loop
  // parses 3168 damaged variants.
  for (size_t at = 0; at < whole.size(); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xff}}) {
      std::vector<uint8_t> bytes = whole;
      bytes[at] = value;
      QzeFile file;
      const QzeStatus status = QzeParse(bytes, file);
      // The other statuses come from a changed magic or version and leave no body to write back.
      if (status != QzeStatus::Read && status != QzeStatus::Damaged) continue;
      // A patched key count can claim 128 keys or far more while the file holds two, and the
      // reader has to stop adding keys by 16.
      for (const QzePart& p : file.parts) ASSERT_LE(p.keys.size(), 16u);
      const std::vector<uint8_t> again = QzeWrite(file);
      QzeFile back;
      ASSERT_EQ(QzeParse(again, back), QzeStatus::Read) << at;
      file.damaged = false;  // what was read, written whole, reads whole
      // A patched byte can turn a float into NaN: 1.5 is 0x3fc00000, and 0xff in its top byte
      // gives 0xffc00000. NaN is unequal to itself, so the dumped texts are compared, not the
      // values.
      ASSERT_EQ(QzeToJson(back).dump(), QzeToJson(file).dump()) << at;
    }
  }
}

// A part may hold more keys than a player takes: the writer writes them all.
TEST(QzeFile, WriterWritesEveryKey) {
  QzeFile file;
  // Seventeen is the smallest number past the limit of 16. The version is left at its default,
  // which has to be a readable one for the parse below.
  file.parts.emplace_back().keys.resize(17);
  file.parts[0].keys[16].frame = 99;
  QzeFile back;
  ASSERT_EQ(QzeParse(QzeWrite(file), back), QzeStatus::Read);
  ASSERT_EQ(back.parts.size(), 1u);
  ASSERT_EQ(back.parts[0].keys.size(), 17u);
  EXPECT_EQ(back.parts[0].keys[16].frame, 99);
}

TEST(QzeFile, UnreadVersionsWriteTheirHeaderOnly) {
  QzeFile file;
  file.version = 2009050;
  // This part is there to be dropped: no layout is known for 2009050, so the writer cannot put a
  // body out.
  file.parts.emplace_back();
  const std::vector<uint8_t> out = QzeWrite(file);
  // Four bytes of magic and four of version.
  EXPECT_EQ(out.size(), 8u);
  QzeFile back;
  EXPECT_EQ(QzeParse(out, back), QzeStatus::Unread);
  EXPECT_EQ(back.frameCount, 60);
  EXPECT_TRUE(back.parts.empty());
}

TEST(QzeJson, RoundTripsEveryVersion) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.version);
    // The last magic byte is 'Z' and not a space, so the test fails if the description leaves that
    // byte out.
    const std::vector<uint8_t> bytes = FileBytes(c.version, {DistinctKey(0), DistinctKey(40)}, 'Z');
    Json doc;
    std::string error;
    ASSERT_TRUE(QzeInspect(bytes, doc, error)) << error;
    EXPECT_EQ(doc["format"], "QZE");
    EXPECT_EQ(doc["version"], c.version);
    EXPECT_EQ(doc["parts"][0]["textB"], "note");
    std::vector<uint8_t> built;
    // Going through dump and parse checks the text form as well, where the floats have to survive
    // being printed and read.
    ASSERT_TRUE(QzeBuild(Json::parse(doc.dump()), built, error)) << error;
    EXPECT_EQ(built, bytes);
  }
}

TEST(QzeJson, MissingMembersTakeTheDefaults) {
  const Json doc = Json::parse(R"({"format": "QZE", "version": 2009100,
      "images": [{"file": "a.png"}],
      "parts": [{"name": "s", "keys": [{"frame": 5}, {"frame": 9, "block": [[], [[0, 0, 0, 0], [1, 2, 3, 4]]]}]}]})");
  QzeFile file;
  std::string error;
  ASSERT_TRUE(QzeFromJson(doc, file, &error)) << error;
  EXPECT_EQ(file.frameCount, 60);
  EXPECT_EQ(file.magicLast, ' ');
  ASSERT_EQ(file.images.size(), 1u);
  EXPECT_EQ(file.images[0].folder, "");
  const EffectKey& k = file.parts.at(0).keys.at(0);
  EXPECT_EQ(k.frame, 5);
  EXPECT_EQ(k.visible, 1);
  EXPECT_EQ(k.scale.y, 1.0f);
  EXPECT_EQ(k.colour.w, 255.0f);
  // The second channel lists two entries, so its 4 lands in block[1][1].w. The first channel's
  // list is empty and leaves zeros, which shows that short lists are accepted and filled up.
  EXPECT_EQ(file.parts[0].keys[1].block[1][1].w, 4.0f);
  EXPECT_EQ(file.parts[0].keys[1].block[0][0].x, 0.0f);
}

// A description is an object; a part may list more keys than the player keeps, as a file may.
TEST(QzeJson, RefusesANonObjectAndKeepsKeysPastSixteen) {
  QzeFile file;
  std::string error;
  EXPECT_FALSE(QzeFromJson(Json::array(), file, &error));
  // The extra braces matter: the array must hold one object whose "keys" member is an empty list,
  // ready for the 17 pushes below.
  Json doc = {{"format", "QZE"}, {"parts", Json::array({{{"keys", Json::array()}}})}};
  for (int i = 0; i < 17; ++i) doc["parts"][0]["keys"].push_back({{"frame", i}});
  ASSERT_TRUE(QzeFromJson(doc, file, &error)) << error;
  ASSERT_EQ(file.parts[0].keys.size(), 17u);
  EXPECT_EQ(file.parts[0].keys[16].frame, 16);
}

TEST(QzeJson, InspectRefusesWhatThePlayerRefuses) {
  Json doc;
  std::string error;
  EXPECT_FALSE(QzeInspect(std::vector<uint8_t>{'Q', 'Z', 'V', ' ', 0, 0, 0, 0}, doc, error));
  std::vector<uint8_t> tooNew = FileBytes(kQzeVersion2009110, {});
  // Any number above 2009110 would do. The body stays valid, so only the version can be the cause
  // of the refusal.
  const int32_t v = 2010000;
  std::memcpy(&tooNew[4], &v, 4);
  EXPECT_FALSE(QzeInspect(tooNew, doc, error));
  EXPECT_NE(error.find("too new"), std::string::npos);
  std::vector<uint8_t> cut = FileBytes(kQzeVersion2009110, {DistinctKey(0)});
  // Five bytes off the 12-byte origin leave x whole and y one byte short. The key before it is
  // complete, and inspect still succeeds but marks the description as damaged.
  cut.resize(cut.size() - 5);
  ASSERT_TRUE(QzeInspect(cut, doc, error));
  EXPECT_EQ(doc["damaged"], true);
}

}  // namespace
}  // namespace qz
