// Picture decoding: the size rule, the system's own format, Photoshop documents, the common
// formats with the colour key, and damaged or lying files.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "common/byte_reader.h"
#include "common/image_io.h"
#include "common/path.h"
#include "core/texture.h"
#include "render_fixture.h"

namespace qz {
namespace {

// Pairs are {input, expected}. A side up to 512 goes up to the next power of two, so 257 gives
// 512. A larger side comes back unchanged: 513 stays 513 rather than becoming 1024.
TEST(TextureRoundSize, PowersOfTwoUpTo512) {
  const int32_t cases[][2] = {{1, 1}, {2, 2}, {3, 4}, {5, 8}, {7, 8}, {8, 8}, {200, 256}, {257, 512},
                              {511, 512}, {512, 512}, {513, 513}, {600, 600}, {1000, 1000}};
  for (const auto& c : cases) EXPECT_EQ(TextureRoundSize(c[0]), c[1]) << c[0];
}

// Points at the four bytes B, G, R, A of one texel in rows packed without padding: with a width of
// 4, texel (3, 3) starts at byte (3 * 4 + 3) * 4 = 60. There is no bounds check, so callers assert
// the size first where it matters, and the pointer holds only as long as p.bgra is not resized.
const uint8_t* Texel(const TexturePixels& p, int x, int y) {
  return p.bgra.data() + (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4;
}

TEST(QziDecode, StretchesToRoundedSizeByNearestSampling) {
  // Each source pixel carries its own column and row so the sampling can be checked.
  ByteWriter w;
  // The layout is a four-byte tag ending in zero, a 32-bit zero, width, height, then four bytes
  // per pixel, row by row from the top.
  w.text("QZI"); w.u8(0);
  w.i32(0);
  w.i32(300);
  w.i32(200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      // Columns run to 299 and need two bytes, low first: 299 is stored as 43 and 1. Rows stop at
      // 199 and fit in one. The constant 7 shows that the fourth byte is carried through
      // unchanged.
      w.u8(static_cast<uint8_t>(x & 0xFF)); w.u8(static_cast<uint8_t>(x >> 8)); w.u8(static_cast<uint8_t>(y)); w.u8(7);
    }
  TexturePixels p;
  ASSERT_TRUE(QziDecode(w.data, p));
  // The texture has the rounded size, while info keeps the size of the picture in the file.
  EXPECT_EQ(p.width, 512);
  EXPECT_EQ(p.height, 256);
  EXPECT_EQ(p.info.width, 300);
  EXPECT_EQ(p.info.height, 200);
  for (const auto& at : {std::pair{0, 0}, {511, 255}, {100, 77}, {256, 128}}) {
    // A texel's source column is its own column scaled by source over texture width and truncated.
    // Column 100 gives 58.59, so 58, and the last column, 511, gives 299.4, so 299, which stays
    // inside the source row.
    const int sx = static_cast<int>(300.0f / 512.0f * static_cast<float>(at.first));
    const int sy = static_cast<int>(200.0f / 256.0f * static_cast<float>(at.second));
    const uint8_t* t = Texel(p, at.first, at.second);
    EXPECT_EQ(t[0] | (t[1] << 8), sx) << at.first;
    EXPECT_EQ(t[2], sy) << at.second;
    EXPECT_EQ(t[3], 7);
  }
}

// Each side is rounded on its own: 600 is above 512 and stays, while 40 in the same picture still
// grows to 64.
TEST(QziDecode, WideSidesAbove512StayAsTheyAre) {
  TexturePixels p;
  ASSERT_TRUE(QziDecode(test::QziBytes(600, 40, 1, 2, 3, 4), p));
  EXPECT_EQ(p.width, 600);
  EXPECT_EQ(p.height, 64);
  EXPECT_EQ(p.info.width, 600);
  EXPECT_EQ(p.info.height, 40);
}

// A refusal must also leave the pixel buffer empty, so every case checks both the result and the
// buffer.
TEST(QziDecode, DamagedOrLyingFilesGiveNothing) {
  std::vector<uint8_t> truncated = test::QziBytes(16, 16, 1, 2, 3, 4);
  // One missing byte is enough: the last pixel is then incomplete.
  truncated.resize(truncated.size() - 1);
  ByteWriter huge;
  huge.text("QZI"); huge.u8(0);
  huge.i32(0);
  // Both sides are the largest signed 32-bit value, about 4.6e18 pixels, yet the file ends after
  // its 16 header bytes. The reader has to compare the claimed size with the bytes present before
  // it allocates or copies, without overflowing on the way.
  huge.i32(0x7FFFFFFF);
  huge.i32(0x7FFFFFFF);
  ByteWriter negative;
  negative.text("QZI"); negative.u8(0);
  negative.i32(0);
  negative.i32(-4);
  negative.i32(4);
  const std::vector<uint8_t> cases[] = {{}, {1, 2, 3}, truncated, huge.data, negative.data, test::QziBytes(0, 5, 0, 0, 0, 0)};
  for (const auto& bytes : cases) {
    TexturePixels p;
    EXPECT_FALSE(QziDecode(bytes, p)) << bytes.size();
    EXPECT_TRUE(p.bgra.empty());
  }
}

// A Photoshop document (big-endian) with the given channel planes.
struct PsdSpec {
  // Tests fill this by position as {channels, width, height, depth, mode, compression}, so the
  // order of the fields matters. Width comes before height here, although the file stores height
  // first.
  int channels = 3;
  int width = 2, height = 2;
  // Mode 1 is greyscale, 3 RGB and 4 CMYK; compression 0 is raw and 1 run-length.
  int depth = 8, mode = 3, compression = 0;
};

// Writes the low 16 bits, high byte first; anything above them is dropped. U32Be relies on that
// order and sends its upper half first, so 0x00012345 becomes 00 01 23 45.
void U16Be(ByteWriter& w, uint32_t v) { w.u8(static_cast<uint8_t>(v >> 8)); w.u8(static_cast<uint8_t>(v)); }
void U32Be(ByteWriter& w, uint32_t v) { U16Be(w, v >> 16); U16Be(w, v & 0xFFFF); }

// Writes the header from the spec and the data from the planes without comparing the two. That
// lets a test claim 17 channels, or a huge size, over three small planes. For run-length output
// each plane needs at least one value, its first two values must be equal, and it may hold at most
// 130 values.
std::vector<uint8_t> PsdBytes(const PsdSpec& s, const std::vector<std::vector<uint8_t>>& planes) {
  ByteWriter w;
  w.text("8BPS");
  U16Be(w, 1);
  for (int i = 0; i < 6; ++i) w.u8(0);
  U16Be(w, static_cast<uint32_t>(s.channels));
  U32Be(w, static_cast<uint32_t>(s.height));
  U32Be(w, static_cast<uint32_t>(s.width));
  U16Be(w, static_cast<uint32_t>(s.depth));
  U16Be(w, static_cast<uint32_t>(s.mode));
  U32Be(w, 0);                    // colour-mode data
  U32Be(w, 3); w.text("abc");     // image resources, skipped
  U32Be(w, 0);                    // layers and masks
  U16Be(w, static_cast<uint32_t>(s.compression));
  if (s.compression == 0) {
    for (const auto& plane : planes) w.bytes(plane.data(), plane.size());
  } else {
    // The table has one 16-bit count per row of each channel, 12 bytes for a 2 x 2 picture with
    // three channels. The counts are zero, so a successful decode shows that the reader finds the
    // runs without them.
    for (int i = 0; i < s.height * s.channels; ++i) U16Be(w, 0);  // row byte counts, skipped
    for (const auto& plane : planes) {
      // One repeat run for the first value, the rest as literals, and a 128 no-op between.
      w.u8(static_cast<uint8_t>(257 - 2));
      // The control byte before this one is 257 - 2 = 255, which repeats the next byte twice. Only
      // plane[0] is stored, so a differing plane[1] would be lost.
      w.u8(plane[0]);
      w.u8(128);
      if (plane.size() > 2) {
        // A literal control byte is the count less one. Two values are already covered by the
        // repeat, so a plane of 4 has 2 left and writes 1. The control byte must stay below 128,
        // or it would be read as a no-op or a repeat.
        w.u8(static_cast<uint8_t>(plane.size() - 3));
        w.bytes(plane.data() + 2, plane.size() - 2);
      }
    }
  }
  return w.data;
}

// Without a fourth channel the alpha comes from the colour: 0 where red, green and blue are all 0,
// otherwise 255. Both compressions must give the same texels.
TEST(PsdDecode, ThreeChannelsKeyOutPureBlack) {
  for (int compression : {0, 1}) {
    // Pixels: black, red, (0,0,1), white; the repeat run needs the first two values equal.
    const std::vector<std::vector<uint8_t>> planes = {{0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 1, 255}};
    TexturePixels p;
    ASSERT_TRUE(PsdDecode(PsdBytes({3, 2, 2, 8, 3, compression}, planes), p)) << compression;
    EXPECT_EQ(p.info.width, 2);
    EXPECT_EQ(p.info.height, 2);
    ASSERT_EQ(p.width, 2);
    const uint8_t* black = Texel(p, 0, 0);
    EXPECT_EQ(black[3], 0);
    EXPECT_EQ(Texel(p, 0, 1)[0], 1);    // blue of (0,0,1)
    EXPECT_EQ(Texel(p, 0, 1)[3], 255);  // not pure black: opaque
    EXPECT_EQ(Texel(p, 1, 1)[2], 255);
  }
}

TEST(PsdDecode, FourChannelsTakeAlphaFromTheFile) {
  for (int compression : {0, 1}) {
    // Planes come in the order red, green, blue, alpha, whereas texels are stored B, G, R, A.
    // Pixel 0 is therefore red 9 at byte 2, green 5 at byte 1 and alpha 17 at byte 3.
    const std::vector<std::vector<uint8_t>> planes = {
        {9, 9, 30, 40}, {5, 5, 6, 7}, {0, 0, 0, 0}, {17, 17, 200, 255}};
    TexturePixels p;
    ASSERT_TRUE(PsdDecode(PsdBytes({4, 2, 2, 8, 3, compression}, planes), p)) << compression;
    EXPECT_EQ(Texel(p, 0, 0)[2], 9);
    EXPECT_EQ(Texel(p, 0, 0)[1], 5);
    EXPECT_EQ(Texel(p, 0, 0)[3], 17);
    EXPECT_EQ(Texel(p, 0, 1)[3], 200);
    EXPECT_EQ(Texel(p, 1, 1)[2], 40);
  }
}

// In an RGB document the single plane is red, so pixel (1, 0) has 60 at byte 2. The missing green
// reads as 0 and the missing alpha as 255.
TEST(PsdDecode, OneChannelFillsTheRestWithDefaults) {
  TexturePixels p;
  ASSERT_TRUE(PsdDecode(PsdBytes({1, 2, 2, 8, 3, 0}, {{50, 60, 70, 80}}), p));
  EXPECT_EQ(Texel(p, 1, 0)[2], 60);
  EXPECT_EQ(Texel(p, 1, 0)[1], 0);
  EXPECT_EQ(Texel(p, 1, 0)[3], 255);
}

// A 3 x 3 picture fills a 4 x 4 texture instead of leaving an empty border: the last texel, (3,
// 3), must show the last source pixel, (2, 2), which is value 8 of the plane.
TEST(PsdDecode, NonPowerOfTwoPicturesAreStretchedOverTheTexture) {
  std::vector<uint8_t> plane(3 * 3, 10);
  plane[8] = 99;  // bottom-right pixel
  TexturePixels p;
  ASSERT_TRUE(PsdDecode(PsdBytes({1, 3, 3, 8, 3, 0}, {plane}), p));
  EXPECT_EQ(p.width, 4);
  EXPECT_EQ(p.info.width, 3);
  EXPECT_EQ(Texel(p, 3, 3)[2], 99);
}

// Both entry points must refuse each document. This is the contract of the engine's own reader
// only: 16-bit RGB is refused here, yet TextureDecode accepts it below by way of the picture
// loader.
TEST(PsdDecode, RefusedDocumentsGiveNothing) {
  const std::vector<std::vector<uint8_t>> planes = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
  std::vector<uint8_t> truncatedRaw = PsdBytes({3, 2, 2, 8, 3, 0}, planes);
  truncatedRaw.resize(truncatedRaw.size() - 2);
  std::vector<uint8_t> truncatedRle = PsdBytes({3, 2, 2, 8, 3, 1}, planes);
  // The last plane's final three bytes are its literal run, one control byte and two values.
  // Without them the plane has only the two values from its repeat run.
  truncatedRle.resize(truncatedRle.size() - 3);
  std::vector<uint8_t> badSignature = PsdBytes({3, 2, 2, 8, 3, 0}, planes);
  badSignature[0] = 'X';
  // The oversized document claims 10^10 values per plane but holds little more than its 600,000
  // bytes of row counts.
  const std::vector<uint8_t> cases[] = {
      {},
      badSignature,
      truncatedRaw,
      truncatedRle,
      PsdBytes({17, 2, 2, 8, 3, 0}, planes),        // too many channels
      PsdBytes({0, 2, 2, 8, 3, 0}, {}),              // no channel
      PsdBytes({3, 2, 2, 16, 3, 0}, planes),         // 16-bit depth
      PsdBytes({3, 2, 2, 8, 4, 0}, planes),          // CMYK
      PsdBytes({3, 2, 2, 8, 3, 2}, planes),          // unknown compression
      PsdBytes({3, 100000, 100000, 8, 3, 1}, planes),  // a size the bytes cannot hold
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    PsdImage image;
    EXPECT_FALSE(PsdRead(cases[i], image)) << i;
    TexturePixels p;
    EXPECT_FALSE(PsdDecode(cases[i], p)) << i;
  }
}

TEST(PsdRead, RunsThatOverrunThePlaneAreCut) {
  // A plane of two values is encoded in three bytes, repeat control, value and no-op, with no
  // literal run after them. That is why removing three bytes removes exactly the plane.
  std::vector<uint8_t> bytes = PsdBytes({1, 2, 1, 8, 3, 1}, {{5, 5}});
  // Replace the encoded plane (repeat, no-op) with a repeat of 100 values for a plane of 2.
  bytes.resize(bytes.size() - 3);
  // 257 - 100 = 157 asks for 100 copies. The reader keeps the two that fit and still accepts the
  // document.
  bytes.push_back(static_cast<uint8_t>(257 - 100));
  bytes.push_back(42);
  PsdImage image;
  ASSERT_TRUE(PsdRead(bytes, image));
  EXPECT_EQ(image.planes[0], (std::vector<uint8_t>{42, 42}));
}

// PngWrite works on a path, so the bytes go through a temporary file. The process id keeps test
// programs running side by side apart; within one process the name is reused, so each call reads
// and removes its file before returning. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> PngBytes(int width, int height, const std::vector<uint8_t>& rgba) {
  const std::string path = (std::filesystem::temp_directory_path() / ("qz_png_" + std::to_string(::getpid()) + ".png")).string();
  ImageRgba image{width, height, rgba};
  EXPECT_TRUE(PngWrite(path, image));
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(FileReadAll(path, bytes));
  std::filesystem::remove(path);
  return bytes;
}

TEST(PictureDecode, OpaqueBlackBecomesTransparentBlack) {
  const std::vector<uint8_t> rgba = {0, 0, 0, 255, 10, 20, 30, 255, 0, 0, 0, 128, 1, 0, 0, 255};
  const std::vector<uint8_t> png = PngBytes(2, 2, rgba);
  TexturePixels keyed;
  ASSERT_TRUE(PictureDecode(png, kColourKeyBlack, keyed));
  EXPECT_EQ(keyed.levels, 0);  // a full mip chain
  EXPECT_EQ(keyed.info.width, 2);
  // Texels are in B, G, R, A order, so (10, 20, 30) reads 30, 20, 10. The key matches all four
  // components: black with alpha 128 keeps its alpha, and (1, 0, 0) is not black enough to match.
  const uint8_t want[] = {0, 0, 0, 0, 30, 20, 10, 255, 0, 0, 0, 128, 0, 0, 1, 255};
  EXPECT_TRUE(std::equal(std::begin(want), std::end(want), keyed.bgra.begin()));
  TexturePixels plain;
  // A key of 0 turns keying off, and the opaque black pixel stays opaque.
  ASSERT_TRUE(PictureDecode(png, 0, plain));
  EXPECT_EQ(plain.bgra[3], 255);
}

// The reader is chosen by the text after the last dot, whatever its case, and a backslash counts
// as a folder separator. In "a.qzi.png" only "png" counts, so the QZI bytes reach the picture
// loader and are refused.
TEST(TextureDecode, ExtensionChoosesTheReader) {
  const std::vector<uint8_t> qzi = test::QziBytes(3, 3, 1, 2, 3, 4);
  const std::vector<uint8_t> psd = PsdBytes({1, 2, 2, 8, 3, 0}, {{50, 60, 70, 80}});
  TexturePixels p;
  EXPECT_TRUE(TextureDecode("a.QZI", qzi, kColourKeyBlack, p));
  EXPECT_TRUE(TextureDecode("dir\\b.qzi", qzi, kColourKeyBlack, p));
  EXPECT_EQ(p.width, 4);                                          // the QZI size rule
  EXPECT_FALSE(TextureDecode("a.qzi.png", qzi, kColourKeyBlack, p));  // not a PNG
  EXPECT_FALSE(TextureDecode(".qzi", qzi, kColourKeyBlack, p));       // a leading dot is no extension
  EXPECT_TRUE(TextureDecode("PIC.PSD", psd, kColourKeyBlack, p));
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.bgra[3], 255);  // the Photoshop rules, not the colour key
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Damaged copies of valid pictures (bytes flipped, cut short) never crash a reader.
TEST(TextureDecode, SurvivesDamagedPictures) {
  const std::vector<std::vector<uint8_t>> seeds = {
      test::QziBytes(5, 3, 1, 2, 3, 4),
      PsdBytes({3, 4, 2, 8, 3, 0}, {{1, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}}),
      PsdBytes({4, 4, 2, 8, 3, 1}, {{1, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0},
                                     {9, 9, 9, 9, 9, 9, 9, 9}}),
  };
  // Pairs with seeds by index: the extension sends each seed to its own reader.
  const char* names[] = {"a.qzi", "a.psd", "a.psd"};
  // The fixed start makes every run damage the same bytes, so a failure can be repeated. The low
  // eight bits of each number are dropped because they repeat with a short period in this kind of
  // generator.
  uint32_t random = 12345;
  auto next = [&] { random = random * 1664525u + 1013904223u; return random >> 8; };
  int decoded = 0;
  for (size_t s = 0; s < seeds.size(); ++s) {
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> bytes = seeds[s];
      const int flips = 1 + static_cast<int>(next() % 4);
      // One to four bytes are overwritten; a write may hit the same place twice or store the value
      // already there. This must come before the cut below, which can leave no bytes and would
      // make the remainder a division by zero.
      for (int f = 0; f < flips; ++f) bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
      // Every third round cuts the file to a random length from 0 up to its full size.
      if (round % 3 == 0) bytes.resize(next() % (bytes.size() + 1));
      TexturePixels p;
      if (TextureDecode(names[s], bytes, kColourKeyBlack, p)) {
        ++decoded;
        // Whatever decodes is consistent with its own size.
        EXPECT_EQ(p.bgra.size(), static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
      }
    }
  }
  // Guards the test itself: if nothing decoded, the size check above would never have run.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Documents the engine's own Photoshop reader leaves alone go to the picture loader, which reads
// them as a full loader would, and refuses image data shorter than the header says.
TEST(TextureDecode, PhotoshopKindsTheLoaderReads) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    std::array<uint8_t, 4> texel10;  // B, G, R, A of the pixel (1, 0)
  };
  // Builds a plane of 16-bit samples, high byte first, so 0xABCD becomes AB CD and the plane has
  // two bytes per pixel.
  auto wide = [](std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> plane;
    for (uint16_t v : values) {
      plane.push_back(static_cast<uint8_t>(v >> 8));
      plane.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return plane;
  };
  std::vector<uint8_t> cutGrey = PsdBytes({1, 2, 2, 8, 1, 0}, {{10, 20, 30, 40}});
  cutGrey.resize(cutGrey.size() - 1);
  std::vector<uint8_t> cutGreyRle = PsdBytes({2, 2, 2, 8, 1, 1}, {{10, 10, 30, 40}, {255, 255, 0, 9}});
  // Removes the two literal values at the end of the alpha plane but leaves their control byte,
  // which then promises more data than follows.
  cutGreyRle.resize(cutGreyRle.size() - 2);
  std::vector<uint8_t> cutWide = PsdBytes({3, 2, 1, 16, 3, 0}, {wide({1, 2}), wide({3, 4}), wide({5, 6})});
  cutWide.resize(cutWide.size() - 2);
  std::vector<uint8_t> cutRgb = PsdBytes({3, 2, 2, 8, 3, 0}, {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}});
  cutRgb.resize(cutRgb.size() - 2);
  // Grey is copied to blue, green and red, and 16-bit samples keep their high byte: 0xABCD gives
  // 0xAB and an alpha of 0x8000 gives 0x80. Refused documents leave the expected texel empty
  // because it is not compared.
  const Case cases[] = {
      {"grey", PsdBytes({1, 2, 2, 8, 1, 0}, {{10, 20, 30, 40}}), true, {20, 20, 20, 255}},
      {"grey and alpha", PsdBytes({2, 2, 2, 8, 1, 0}, {{10, 20, 30, 40}, {255, 128, 0, 9}}), true, {20, 20, 20, 128}},
      {"grey and alpha, run-length", PsdBytes({2, 2, 2, 8, 1, 1}, {{10, 10, 30, 40}, {255, 255, 0, 9}}), true,
       {10, 10, 10, 255}},
      {"16-bit RGB", PsdBytes({3, 2, 1, 16, 3, 0}, {wide({0x1234, 0xABCD}), wide({0x0101, 0x7F00}), wide({9, 0xFFFF})}),
       true, {0xFF, 0x7F, 0xAB, 255}},
      {"16-bit RGB and alpha",
       PsdBytes({4, 2, 1, 16, 3, 0}, {wide({1, 0x4000}), wide({1, 0x5000}), wide({1, 0x6000}), wide({0, 0x8000})}), true,
       {0x60, 0x50, 0x40, 0x80}},
      {"grey cut short", cutGrey, false, {}},
      {"grey and alpha cut short", cutGreyRle, false, {}},
      {"16-bit RGB cut short", cutWide, false, {}},
      {"8-bit RGB cut short", cutRgb, false, {}},
      {"CMYK", PsdBytes({4, 2, 2, 8, 4, 0}, {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}), false, {}},
  };
  for (const Case& c : cases) {
    TexturePixels p;
    ASSERT_EQ(TextureDecode("doc.psd", c.bytes, kColourKeyBlack, p), c.ok) << c.name;
    if (!c.ok) continue;
    ASSERT_GE(p.width, 2) << c.name;
    const uint8_t* t = Texel(p, 1, 0);
    EXPECT_EQ((std::array<uint8_t, 4>{t[0], t[1], t[2], t[3]}), c.texel10) << c.name;
  }
}

// A BMP of 2 x 1 pixels in 24 bits: black, then (10, 20, 30).
std::vector<uint8_t> Bmp24() {
  ByteWriter w;
  w.text("BM");
  w.i32(62);  // file size
  w.i32(0);
  w.i32(54);  // pixel data offset
  w.i32(40);  // header size
  w.i32(2);
  w.i32(1);
  w.u8(1); w.u8(0);   // planes
  w.u8(24); w.u8(0);  // bits
  // Compression, image size, two resolutions and two colour counts, 24 bytes in all. They complete
  // the 40-byte header, so the pixels start at 14 + 40 = 54 as stated above.
  for (int i = 0; i < 6; ++i) w.i32(0);
  const uint8_t row[8] = {0, 0, 0, 30, 20, 10, 0, 0};  // B, G, R per pixel, padded to 4 bytes
  w.bytes(row, 8);
  return w.data;
}

// Only the start of a file decides whether its format carries alpha.
std::vector<uint8_t> PngHeader(uint8_t colourType, bool transparencyChunk) {
  // Signature and header chunk of a 1 x 1 picture with 8 bits per channel. The checksums are left
  // zero, so these bytes suit only code that walks the chunks without verifying them.
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            0, 0, 0, 1, 0, 0, 0, 1, 8, colourType, 0, 0, 0, 0, 0, 0, 0};
  // The transparency chunk goes before the image data, where the PNG format requires it.
  if (transparencyChunk) b.insert(b.end(), {0, 0, 0, 2, 't', 'R', 'N', 'S', 0, 0, 0, 0, 0, 0});
  b.insert(b.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0, 0, 0, 0});
  return b;
}
// Only the low byte of bits is stored. The masks are written even for a 40-byte header, where they
// lie past its end at byte 54 and do not belong to it.
std::vector<uint8_t> BmpHeader(uint32_t headerSize, uint16_t bits, uint32_t compression, uint32_t alphaMask) {
  ByteWriter w;
  w.text("BM");
  w.i32(0);
  w.i32(0);
  w.i32(0);
  w.u32(headerSize);
  w.i32(1);
  w.i32(1);
  w.u8(1); w.u8(0);
  w.u8(static_cast<uint8_t>(bits)); w.u8(0);
  w.u32(compression);
  for (int i = 0; i < 8; ++i) w.u32(0);  // image size, resolutions, colour counts, red, green, blue masks
  // Lands at byte 66, after the 14-byte file header and 52 bytes of the picture header.
  w.u32(alphaMask);
  return w.data;
}
// An 18-byte header for a 1 x 1 picture. The low four bits of the descriptor give the number of
// alpha bits per pixel: 8 in the 32-bit case below, 1 in the 16-bit one.
std::vector<uint8_t> TgaHeader(uint8_t type, uint8_t bits, uint8_t descriptor) {
  std::vector<uint8_t> b(18, 0);
  b[2] = type;
  b[12] = 1;
  b[14] = 1;
  b[16] = bits;
  b[17] = descriptor;
  return b;
}

TEST(PictureFileHasAlpha, FollowsTheFileFormatNotThePixels) {
  std::vector<uint8_t> cutPng = PngHeader(6, false);
  // Twenty bytes end after the width, before the colour type at byte 25, so the answer has to be
  // no alpha without reading past the end.
  cutPng.resize(20);
  struct Case { const char* name; std::vector<uint8_t> bytes; bool alpha; };
  const Case cases[] = {
      {"PNG grey", PngHeader(0, false), false},
      {"PNG RGB", PngHeader(2, false), false},
      {"PNG palette", PngHeader(3, false), false},
      {"PNG grey and alpha", PngHeader(4, false), true},
      {"PNG RGBA", PngHeader(6, false), true},
      {"PNG RGB with a transparency chunk", PngHeader(2, true), true},
      {"PNG palette with a transparency chunk", PngHeader(3, true), true},
      {"BMP 24 bits", BmpHeader(40, 24, 0, 0), false},
      {"BMP 32 bits, plain", BmpHeader(40, 32, 0, 0), false},
      {"BMP 32 bits with an alpha mask", BmpHeader(108, 32, 3, 0xFF000000u), true},
      {"BMP 32 bits, bit fields without alpha", BmpHeader(108, 32, 3, 0), false},
      {"TGA 32 bits", TgaHeader(2, 32, 8), true},
      {"TGA 24 bits", TgaHeader(2, 24, 0), false},
      {"TGA 16 bits with one alpha bit", TgaHeader(10, 16, 1), true},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}, false},
      {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"a PNG cut inside its header", cutPng, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(PictureFileHasAlpha(c.bytes), c.alpha) << c.name;
  // A PNG with an alpha channel is recorded as alpha-capable even when every pixel is opaque; a
  // BMP whose black pixel the key made transparent is not.
  TexturePixels p;
  ASSERT_TRUE(PictureDecode(PngBytes(1, 1, {10, 20, 30, 255}), kColourKeyBlack, p));
  EXPECT_EQ(p.info.format, kTextureFormatA8R8G8B8);
  ASSERT_TRUE(PictureDecode(Bmp24(), kColourKeyBlack, p));
  EXPECT_EQ(p.bgra[3], 0);
  EXPECT_EQ(p.info.format, kTextureFormatX8R8G8B8);
}

TEST(TexturePointMips, EachLevelTakesTheTopLeftTexelOfEveryBlock) {
  // A 4 x 2 picture whose texels carry their own column and row.
  std::vector<uint8_t> level0;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) level0.insert(level0.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 255});
  int32_t levels = 0;
  // Levels are joined in one buffer, largest first. Each side halves but stops at 1, so 4 x 2 is
  // followed by 2 x 1 and 1 x 1.
  const std::vector<uint8_t> chain = TexturePointMips(level0, 4, 2, levels);
  ASSERT_EQ(levels, 3);  // 4 x 2, 2 x 1, 1 x 1
  ASSERT_EQ(chain.size(), (8u + 2u + 1u) * 4u);
  EXPECT_TRUE(std::equal(level0.begin(), level0.end(), chain.begin()));
  // Level 1 takes columns 0 and 2 of row 0, and level 2 takes column 0. They start at byte 32,
  // after the eight texels of level 0.
  const std::vector<uint8_t> want = {0, 0, 7, 255, 2, 0, 7, 255, 0, 0, 7, 255};
  EXPECT_TRUE(std::equal(want.begin(), want.end(), chain.begin() + 32));
  // No blend of neighbours: a level never holds a value its picture does not.
  const std::vector<uint8_t> stripes = {255, 255, 255, 255, 0, 0, 0, 255};
  const std::vector<uint8_t> stripeChain = TexturePointMips(stripes, 2, 1, levels);
  ASSERT_EQ(levels, 2);
  // Byte 8 begins the 1 x 1 level. It holds the left texel's 255, where averaging white and black
  // would give about 127.
  EXPECT_EQ(stripeChain[8], 255);
  // A buffer with no texels for a 2 x 2 size yields an empty chain, and levels is reset to 0
  // instead of keeping the 2 from the call before.
  EXPECT_TRUE(TexturePointMips({}, 2, 2, levels).empty());
  EXPECT_EQ(levels, 0);
}

}  // namespace
}  // namespace qz
