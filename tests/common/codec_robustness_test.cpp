// Every reader takes any bytes: random data behind each format's magic, cut at every length,
// must come back as a result, never as a crash or a hang.
#include <gtest/gtest.h>

#include <random>

#include "formats/codec.h"

namespace qz {
namespace {

TEST(CodecRobustness, RandomBytesBehindEachMagic) {
  std::mt19937 rng(12345);
  for (const FormatCodec& codec : FormatCodecs()) {
    if (!codec.inspect) continue;
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> bytes(codec.format, codec.format + 3);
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
        codec.inspect(std::span<const uint8_t>(bytes.data(), cut), out, error);
      }
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace qz
