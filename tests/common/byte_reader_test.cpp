/*
 * Writes values with ByteWriter, or lays out raw bytes, and reads them back in order through
 * ByteReader. The values carry no tags, so each read has to match the width and byte order of its
 * write. Reads beyond the end are covered too, where ok() turns false.
 */
#include "common/byte_reader.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

TEST(ByteReader, ReadsLittleEndianValues) {
  ByteWriter w;
  w.i32(-2);
  w.u16(0xBEEF);
  w.f32(1.5f);
  w.u8(7);
  ByteReader r(w.data);
  EXPECT_EQ(r.i32(), -2);
  EXPECT_EQ(r.u16(), 0xBEEF);
  EXPECT_EQ(r.f32(), 1.5f);
  EXPECT_EQ(r.u8(), 7);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.atEnd());
}

TEST(ByteReader, ReadsBigEndianValues) {
  ByteWriter w;
  w.u16be(0xBEEF);
  w.u32be(0x01020304);
  w.f32be(-2.5f);
  w.u16be(0xFFFE);
  EXPECT_EQ(w.data[0], 0xBE);
  EXPECT_EQ(w.data[2], 0x01);
  ByteReader r(w.data);
  EXPECT_EQ(r.peek(), 0xBE);
  EXPECT_EQ(r.u16be(), 0xBEEF);
  EXPECT_EQ(r.u32be(), 0x01020304u);
  EXPECT_EQ(r.f32be(), -2.5f);
  EXPECT_EQ(r.i16be(), -2);
  // At the end peek gives -1, which no byte can equal, and ok() stays true; it is the u32be after
  // it that fails.
  EXPECT_EQ(r.peek(), -1);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.u32be(), 0u);
  EXPECT_FALSE(r.ok());
}

TEST(ByteReader, ReadingPastTheEndIsStickyAndYieldsZero) {
  const uint8_t bytes[] = {1, 2, 3};
  ByteReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.u8(), 0);  // stays failed even though a byte was left
  EXPECT_EQ(r.remaining(), 0u);
}

struct CountedCase {
  int32_t length;
  std::string payload;
  size_t keep;
  std::string want;
  bool wantOk;
};

TEST(ByteReader, CountedStrings) {
  const CountedCase cases[] = {
      {3, "abc", 255, "abc", true},
      {0, "", 255, "", true},
      {-5, "", 255, "", true},            // a negative length is empty
      {5, "abcde", 3, "abc", true},       // longer texts are cut but fully consumed
      {10, "abc", 255, "", false},        // a length past the end fails
  };
  for (const CountedCase& c : cases) {
    ByteWriter w;
    w.i32(c.length);
    w.text(c.payload);
    // A marker behind the text: with length 5 and keep 3, it is read next only if the two cut
    // characters were skipped as well.
    w.u8(0x5A);
    ByteReader r(w.data);
    EXPECT_EQ(r.counted(c.keep), c.want) << c.length;
    EXPECT_EQ(r.ok(), c.wantOk) << c.length;
    if (c.wantOk) {
      EXPECT_EQ(r.u8(), 0x5A) << "the whole text is consumed";
    }
  }
}

TEST(ByteReader, CanHoldGuardsAllocations) {
  std::vector<uint8_t> bytes(100);
  ByteReader r(bytes);
  // 25 * 4 is exactly the 100 bytes left, while 26 * 4 needs 104. The last product below is near
  // 2^51, too large for 32 bits.
  EXPECT_TRUE(r.canHold(25, 4));
  EXPECT_FALSE(r.canHold(26, 4));
  EXPECT_FALSE(r.canHold(-1, 4));
  EXPECT_FALSE(r.canHold(INT32_MAX, 1 << 20));
}

TEST(ByteReader, FixedTextStopsAtZeroAndConsumesTheField) {
  ByteWriter w;
  w.fixedText("ab", 8);
  w.u8(9);
  ByteReader r(w.data);
  EXPECT_EQ(r.fixedText(8), "ab");
  EXPECT_EQ(r.u8(), 9);
}

}  // namespace
}  // namespace qz
