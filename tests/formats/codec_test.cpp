// Every reader takes any bytes: random data behind each format's magic, cut at every length,
// comes back as a result, never as a crash or a hang. What reads is a description that builds,
// and a file built from it reads back as the same description, built twice as the same bytes.
#include <gtest/gtest.h>

#include <random>

#include "formats/codec.h"

namespace qz {
namespace {

// The content formats: each has a magic and a version before anything else.
bool IsContentFormat(const FormatCodec& codec) { return codec.format[0] == 'Q' && codec.format[1] == 'Z'; }

TEST(CodecRobustness, RandomBytesBehindEachMagic) {
  std::mt19937 rng(12345);
  for (const FormatCodec& codec : FormatCodecs()) {
    if (!codec.inspect) continue;
    SCOPED_TRACE(codec.format);
    for (int round = 0; round < 400; ++round) {
      const std::string_view magic = std::string_view(codec.format).substr(0, 3);
      std::vector<uint8_t> bytes(magic.begin(), magic.end());
      // A plausible version most of the time, so the reader gets past its first checks.
      const int32_t versions[] = {2003000, 2004000, 2004002, 2004020, 2004050, 2005000, 2006000,
                                  2006060, 2008000, 2009000, 2010000, 2020000};
      int32_t version = versions[rng() % (sizeof versions / sizeof versions[0])];
      if (round % 7 == 0) version = static_cast<int32_t>(rng());
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(version >> (8 * k)));
      const size_t extra = rng() % 600;
      for (size_t i = 0; i < extra; ++i) {
        // Small numbers are likelier to be taken as counts.
        bytes.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 4));
      }
      for (size_t cut : {bytes.size(), bytes.size() / 2, size_t{3}, size_t{0}}) {
        Json out;
        std::string error;
        const bool inspected = codec.inspect(std::span<const uint8_t>(bytes.data(), cut), out, error);
        if (IsContentFormat(codec) && cut <= 3) {
          // No version: nothing to read, and the reason is given.
          EXPECT_FALSE(inspected) << round;
          EXPECT_FALSE(error.empty()) << round;
        }
        if (!inspected) continue;
        EXPECT_EQ(out["format"], codec.format) << round;
        if (!codec.build) continue;
        std::vector<uint8_t> built, rebuilt;
        ASSERT_TRUE(codec.build(out, built, error)) << round << " " << error;
        Json first, second;
        ASSERT_TRUE(codec.inspect(built, first, error)) << round << " " << error;
        // A description of a file that ends early, with counts beyond what it lists, builds a
        // file that ends early again.
        if (first.value("truncated", false)) continue;
        ASSERT_TRUE(codec.build(first, rebuilt, error)) << round << " " << error;
        ASSERT_TRUE(codec.inspect(rebuilt, second, error)) << round << " " << error;
        EXPECT_EQ(rebuilt, built) << round;
        // Compared as text: a NaN is never equal to itself, but it is written the same way.
        EXPECT_EQ(second.dump(), first.dump()) << round;
      }
    }
  }
}

TEST(CodecRobustness, OutsideMeshesInspectReadOnly) {
  const FormatCodec* x = FormatCodecFind("X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->build, nullptr);
  const std::string text = "xof 0303txt 0032\nMesh {\n3; 0;0;0;, 2;0;0;, 0;1;0;;\n1; 3;0,1,2;;\n}\n";
  Json out;
  std::string error;
  ASSERT_TRUE(x->inspect({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out, error)) << error;
  EXPECT_EQ(out["format"], "X");
  ASSERT_EQ(out["faces"].size(), 1u);
  EXPECT_EQ(out["positions"][1][0].get<float>(), 2.0f);
  for (const char* ext : {"mqo", "ROK", "lwo", "mx", "dxf"}) {
    const FormatCodec* codec = FormatCodecFind(ext);
    ASSERT_NE(codec, nullptr) << ext;
    EXPECT_NE(codec->inspect, nullptr) << ext;
    codec->inspect({}, out, error);  // an empty file gives a result, never a crash
  }
}

}  // namespace
}  // namespace qz
