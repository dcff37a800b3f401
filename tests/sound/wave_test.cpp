/*
 * Checks the WAVE reader and writer on byte vectors built in memory. The parse tests assemble
 * chunks with RiffWave, hand the bytes to WaveParse and compare the format record and sample bytes
 * it fills in. The refusal test looks at the return value alone, over a table of damaged inputs
 * and over each shorter prefix of a good one. The last test goes the other way: it writes with
 * WaveWrite, reads the result back and then checks the size field directly. Tests share no state,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include "formats/wave.h"
#include "sound_fixtures.h"

namespace qz {
namespace {

using test::Chunk;
using test::FmtBody;
using test::Pcm16;
using test::RiffWave;

// If the walk forgot the pad byte after the 5-byte body, it would read the next chunk header one
// byte off and never find the format.
TEST(WaveParse, OddListChunkBeforeFormatIsSkippedWithItsPad) {
  const std::vector<uint8_t> list = {'I', 'N', 'F', 'O', 'x'};  // 5 bytes, then a pad byte
  const std::vector<uint8_t> bytes =
      RiffWave({{"LIST", list}, {"fmt ", FmtBody(1, 2, 22050, 16)}, {"data", Pcm16({1, -1, 2, -2})}});
  WaveFile file;
  ASSERT_TRUE(WaveParse(bytes, file));
  EXPECT_EQ(file.format.channels, 2);
  EXPECT_EQ(file.format.samplesPerSecond, 22050u);
  EXPECT_EQ(file.format.bitsPerSample, 16);
  EXPECT_EQ(file.format.blockAlign, 4);
  // 2 channels of 16 bits make a block of 4 bytes, and 22050 blocks a second make 88200 bytes.
  EXPECT_EQ(file.format.averageBytesPerSecond, 88200u);
  EXPECT_EQ(file.data, Pcm16({1, -1, 2, -2}));
}

TEST(WaveParse, FormatTagIsAlwaysPcmAndExtraSizeZero) {
  for (uint16_t tag : {1, 3, 0xFFFE, 0}) {
    WaveFile file;
    ASSERT_TRUE(WaveParse(RiffWave({{"fmt ", FmtBody(tag, 1, 8000, 16, 8)}, {"data", Pcm16({5})}}), file))
        << tag;
    EXPECT_EQ(file.format.formatTag, kWaveFormatPcm) << tag;
    EXPECT_EQ(file.format.extraSize, 0) << tag;
    EXPECT_EQ(file.format.samplesPerSecond, 8000u) << tag;
  }
}

// The chunk "fmtX" is taken as a format because its first three characters match, and being the
// later one it replaces the mono 8-bit record.
TEST(WaveParse, FmtPrefixMatchesAndLaterFormatOverrides) {
  WaveFile file;
  ASSERT_TRUE(WaveParse(RiffWave({{"fmt ", FmtBody(1, 1, 8000, 8)},
                                  {"fmtX", FmtBody(1, 2, 11025, 16)},
                                  {"data", Pcm16({1, 2})}}),
                        file));
  EXPECT_EQ(file.format.channels, 2);
  EXPECT_EQ(file.format.samplesPerSecond, 11025u);
  EXPECT_EQ(file.format.bitsPerSample, 16);
}

TEST(WaveParse, DataEndsTheWalk) {
  // Whatever follows "data" is not read: a later format chunk changes nothing and a broken
  // chunk after it does not matter.
  std::vector<uint8_t> bytes = RiffWave({{"fmt ", FmtBody(1, 1, 8000, 16)},
                                         {"data", Pcm16({7, 8, 9})},
                                         {"fmt ", FmtBody(1, 2, 44100, 8)}});
  // The size bytes are little-endian 0x7FFFFFFF, so a walk that went on past "data" would meet a
  // chunk running far beyond the end.
  bytes.insert(bytes.end(), {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0x7F});
  WaveFile file;
  ASSERT_TRUE(WaveParse(bytes, file));
  EXPECT_EQ(file.format.channels, 1);
  EXPECT_EQ(file.data, Pcm16({7, 8, 9}));
}

TEST(WaveParse, OddDataIsKeptWithoutItsPad) {
  WaveFile file;
  ASSERT_TRUE(WaveParse(RiffWave({{"fmt ", FmtBody(1, 1, 8000, 8)}, {"data", {1, 2, 3}}}), file));
  EXPECT_EQ(file.data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(WaveParse, DamagedFilesAreRefused) {
  const std::vector<uint8_t> good = RiffWave({{"fmt ", FmtBody(1, 1, 8000, 16)}, {"data", Pcm16({1, 2, 3, 4})}});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12)},
      {"not RIFF", RiffWave({{"data", Pcm16({1})}}, "AVI ")},
      {"no data chunk", RiffWave({{"fmt ", FmtBody(1, 1, 8000, 16)}, {"LIST", {1, 2}}})},
      {"format too short", RiffWave({{"fmt ", std::vector<uint8_t>(14, 1)}, {"data", Pcm16({1})}})},
      {"data cut short", std::vector<uint8_t>(good.begin(), good.end() - 2)},
      {"chunk claims more than the file", RiffWave({{"LIST", {1, 2}}, {"data", {}}})},
  };
  // The LIST chunk of the last case claims 4 GB.
  std::vector<uint8_t>& huge = cases.back().bytes;
  // Offset 16 is the first chunk's size field: 12 bytes of RIFF header, then the 4-byte chunk id.
  huge[16] = huge[17] = huge[18] = huge[19] = 0xFF;
  std::vector<uint8_t> riffBad = good;
  riffBad[0] = 'X';
  cases.push_back({"wrong magic", riffBad});
  for (const Case& c : cases) {
    WaveFile file;
    EXPECT_FALSE(WaveParse(c.bytes, file)) << c.what;
  }
  // Every truncation of a good file is refused, none reads past its end.
  for (size_t n = 0; n < good.size(); ++n) {
    // "data" is the last chunk and its 8 bytes need no pad, so even a prefix one byte short has
    // lost part of a sample.
    WaveFile file;
    EXPECT_FALSE(WaveParse(std::span<const uint8_t>(good.data(), n), file)) << n;
  }
}

TEST(WaveWrite, WritesWhatTheReaderReads) {
  WaveFile file;
  file.format = WaveFormatPcm16(2, 48000);
  file.data = Pcm16({100, -100, 200, -200, 300, -300});
  const std::vector<uint8_t> bytes = WaveWrite(file);
  // The header is 12 bytes of RIFF and WAVE, 8 + 16 for the format chunk and 8 for the data
  // chunk's own header, 44 in all.
  EXPECT_EQ(bytes.size(), 44u + file.data.size());
  WaveFile back;
  ASSERT_TRUE(WaveParse(bytes, back));
  EXPECT_EQ(back.format.channels, 2);
  EXPECT_EQ(back.format.samplesPerSecond, 48000u);
  EXPECT_EQ(back.format.averageBytesPerSecond, 192000u);
  EXPECT_EQ(back.format.blockAlign, 4);
  EXPECT_EQ(back.data, file.data);
  // The RIFF size counts everything after its own field.
  EXPECT_EQ(bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24), static_cast<int>(bytes.size() - 8));
}

}  // namespace
}  // namespace qz
