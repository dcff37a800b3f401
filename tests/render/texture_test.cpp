// Picture decoding: the size rule, the system's own format, Photoshop documents, the common
// formats with the colour key, and damaged or lying files.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/byte_reader.h"
#include "common/image_io.h"
#include "common/path.h"
#include "core/texture.h"
#include "render_fixture.h"

namespace qz {
namespace {

TEST(TextureRoundSize, PowersOfTwoUpTo512) {
  const int32_t cases[][2] = {{1, 1}, {2, 2}, {3, 4}, {5, 8}, {7, 8}, {8, 8}, {200, 256}, {257, 512},
                              {511, 512}, {512, 512}, {513, 513}, {600, 600}, {1000, 1000}};
  for (const auto& c : cases) EXPECT_EQ(TextureRoundSize(c[0]), c[1]) << c[0];
}

const uint8_t* Texel(const TexturePixels& p, int x, int y) {
  return p.bgra.data() + (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4;
}

TEST(QziDecode, StretchesToRoundedSizeByNearestSampling) {
  // Each source pixel carries its own column and row so the sampling can be checked.
  ByteWriter w;
  w.text("QZI"); w.u8(0);
  w.i32(0);
  w.i32(300);
  w.i32(200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      w.u8(static_cast<uint8_t>(x & 0xFF)); w.u8(static_cast<uint8_t>(x >> 8)); w.u8(static_cast<uint8_t>(y)); w.u8(7);
    }
  TexturePixels p;
  ASSERT_TRUE(QziDecode(w.data, p));
  EXPECT_EQ(p.width, 512);
  EXPECT_EQ(p.height, 256);
  EXPECT_EQ(p.info.width, 300);
  EXPECT_EQ(p.info.height, 200);
  for (const auto& at : {std::pair{0, 0}, {511, 255}, {100, 77}, {256, 128}}) {
    const int sx = static_cast<int>(300.0f / 512.0f * static_cast<float>(at.first));
    const int sy = static_cast<int>(200.0f / 256.0f * static_cast<float>(at.second));
    const uint8_t* t = Texel(p, at.first, at.second);
    EXPECT_EQ(t[0] | (t[1] << 8), sx) << at.first;
    EXPECT_EQ(t[2], sy) << at.second;
    EXPECT_EQ(t[3], 7);
  }
}

TEST(QziDecode, WideSidesAbove512StayAsTheyAre) {
  TexturePixels p;
  ASSERT_TRUE(QziDecode(test::QziBytes(600, 40, 1, 2, 3, 4), p));
  EXPECT_EQ(p.width, 600);
  EXPECT_EQ(p.height, 64);
  EXPECT_EQ(p.info.width, 600);
  EXPECT_EQ(p.info.height, 40);
}

TEST(QziDecode, DamagedOrLyingFilesGiveNothing) {
  std::vector<uint8_t> truncated = test::QziBytes(16, 16, 1, 2, 3, 4);
  truncated.resize(truncated.size() - 1);
  ByteWriter huge;
  huge.text("QZI"); huge.u8(0);
  huge.i32(0);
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
  int channels = 3;
  int width = 2, height = 2;
  int depth = 8, mode = 3, compression = 0;
};

void U16Be(ByteWriter& w, uint32_t v) { w.u8(static_cast<uint8_t>(v >> 8)); w.u8(static_cast<uint8_t>(v)); }
void U32Be(ByteWriter& w, uint32_t v) { U16Be(w, v >> 16); U16Be(w, v & 0xFFFF); }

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
    for (int i = 0; i < s.height * s.channels; ++i) U16Be(w, 0);  // row byte counts, skipped
    for (const auto& plane : planes) {
      // One repeat run for the first value, the rest as literals, and a 128 no-op between.
      w.u8(static_cast<uint8_t>(257 - 2));
      w.u8(plane[0]);
      w.u8(128);
      if (plane.size() > 2) {
        w.u8(static_cast<uint8_t>(plane.size() - 3));
        w.bytes(plane.data() + 2, plane.size() - 2);
      }
    }
  }
  return w.data;
}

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

TEST(PsdDecode, OneChannelFillsTheRestWithDefaults) {
  TexturePixels p;
  ASSERT_TRUE(PsdDecode(PsdBytes({1, 2, 2, 8, 3, 0}, {{50, 60, 70, 80}}), p));
  EXPECT_EQ(Texel(p, 1, 0)[2], 60);
  EXPECT_EQ(Texel(p, 1, 0)[1], 0);
  EXPECT_EQ(Texel(p, 1, 0)[3], 255);
}

TEST(PsdDecode, NonPowerOfTwoPicturesAreStretchedOverTheTexture) {
  std::vector<uint8_t> plane(3 * 3, 10);
  plane[8] = 99;  // bottom-right pixel
  TexturePixels p;
  ASSERT_TRUE(PsdDecode(PsdBytes({1, 3, 3, 8, 3, 0}, {plane}), p));
  EXPECT_EQ(p.width, 4);
  EXPECT_EQ(p.info.width, 3);
  EXPECT_EQ(Texel(p, 3, 3)[2], 99);
}

TEST(PsdDecode, RefusedDocumentsGiveNothing) {
  const std::vector<std::vector<uint8_t>> planes = {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}};
  std::vector<uint8_t> truncatedRaw = PsdBytes({3, 2, 2, 8, 3, 0}, planes);
  truncatedRaw.resize(truncatedRaw.size() - 2);
  std::vector<uint8_t> truncatedRle = PsdBytes({3, 2, 2, 8, 3, 1}, planes);
  truncatedRle.resize(truncatedRle.size() - 3);
  std::vector<uint8_t> badSignature = PsdBytes({3, 2, 2, 8, 3, 0}, planes);
  badSignature[0] = 'X';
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
  std::vector<uint8_t> bytes = PsdBytes({1, 2, 1, 8, 3, 1}, {{5, 5}});
  // Replace the encoded plane (repeat, no-op) with a repeat of 100 values for a plane of 2.
  bytes.resize(bytes.size() - 3);
  bytes.push_back(static_cast<uint8_t>(257 - 100));
  bytes.push_back(42);
  PsdImage image;
  ASSERT_TRUE(PsdRead(bytes, image));
  EXPECT_EQ(image.planes[0], (std::vector<uint8_t>{42, 42}));
}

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
  const uint8_t want[] = {0, 0, 0, 0, 30, 20, 10, 255, 0, 0, 0, 128, 0, 0, 1, 255};
  EXPECT_TRUE(std::equal(std::begin(want), std::end(want), keyed.bgra.begin()));
  TexturePixels plain;
  ASSERT_TRUE(PictureDecode(png, 0, plain));
  EXPECT_EQ(plain.bgra[3], 255);
}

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
  const char* names[] = {"a.qzi", "a.psd", "a.psd"};
  uint32_t random = 12345;
  auto next = [&] { random = random * 1664525u + 1013904223u; return random >> 8; };
  int decoded = 0;
  for (size_t s = 0; s < seeds.size(); ++s) {
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> bytes = seeds[s];
      const int flips = 1 + static_cast<int>(next() % 4);
      for (int f = 0; f < flips; ++f) bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
      if (round % 3 == 0) bytes.resize(next() % (bytes.size() + 1));
      TexturePixels p;
      if (TextureDecode(names[s], bytes, kColourKeyBlack, p)) {
        ++decoded;
        // Whatever decodes is consistent with its own size.
        EXPECT_EQ(p.bgra.size(), static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
      }
    }
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace qz
