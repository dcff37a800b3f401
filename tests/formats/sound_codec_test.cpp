// Sounds and songs built from JSON read back through the player's own readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "formats/codec.h"
#include "formats/midi.h"
#include "formats/wave.h"

namespace qz {
namespace {

TEST(SoundCodec, WaveOfTonesReadsBackWithItsLength) {
  const Json doc = Json::parse(R"({"format": "WAVE", "rate": 22050,
    "tones": [{"frequency": 660, "seconds": 0.1, "volume": 0.5}, {"frequency": 0, "seconds": 0.05},
              {"frequency": 440, "seconds": 0.1, "shape": "square", "fall": false}]})");
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(WaveBuild(doc, bytes, error)) << error;
  WaveFile wave;
  ASSERT_TRUE(WaveParse(bytes, wave));
  EXPECT_EQ(wave.format.samplesPerSecond, 22050u);
  EXPECT_EQ(wave.format.channels, 1);
  EXPECT_EQ(wave.format.bitsPerSample, 16);
  // At 22050 samples a second 0.1 s is 2205 samples and 0.05 s is 1102.5, which rounds up to 1103;
  // each sample takes two bytes.
  EXPECT_EQ(wave.data.size(), (2205u + 1103u + 2205u) * 2);
  // The square tone without a fall holds its volume to the end.
  const auto last = static_cast<int16_t>(wave.data[wave.data.size() - 2] | (wave.data.back() << 8));
  EXPECT_NEAR(std::abs(last), 16383, 1);  // at the default volume of one half
}

TEST(SoundCodec, SongOfNotesReadsBackWithItsNotesAndSeconds) {
  const Json doc = Json::parse(R"({"format": "MID", "division": 480, "tempo": 500000,
    "tracks": [{"channel": 0, "program": 0, "notes": [{"tick": 0, "length": 480, "key": 60, "velocity": 90},
                                                      {"tick": 480, "length": 480, "key": 64}]},
               {"channel": 9, "notes": [{"tick": 960, "length": 960, "key": 36, "velocity": 100}]}]})");
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(MidiBuild(doc, bytes, error)) << error;
  MidiFile song;
  ASSERT_TRUE(MidiParse(bytes, song));
  EXPECT_EQ(song.format, 1);
  EXPECT_EQ(song.trackCount, 2u);
  EXPECT_EQ(song.noteCount, 3u);
  // The song ends where its last note does: the note on channel 9 starts at tick 960 and lasts
  // 960, while the first track is over at 960.
  EXPECT_EQ(song.lengthTicks, 1920u);
  // 1920 ticks at 480 a beat are 4 beats of 500000 microseconds each.
  EXPECT_NEAR(song.seconds, 2.0, 1e-6);  // four beats at 120 per minute
}

TEST(SoundCodec, RefusesWhatCannotBeWritten) {
  const char* waves[] = {R"([])", R"({"rate": 100})", R"({"tones": 3})", R"({"tones": [{"seconds": -1}]})",
                         R"({"tones": [{"seconds": 700}]})", R"({"tones": [{"frequency": 20000, "seconds": 1}]})",
                         R"({"tones": [{"seconds": 1, "volume": 2}]})"};
  for (const char* text : waves) {
    std::vector<uint8_t> bytes;
    // Declared inside the loop: a message left from an earlier case would satisfy the check below
    // that error is not empty.
    std::string error;
    EXPECT_FALSE(WaveBuild(Json::parse(text), bytes, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // Channels run from 0 to 15 and keys from 0 to 127, so 16 and 128 are the first values out of
  // range; a note also needs a length above 0 and a tick that is not negative.
  const char* songs[] = {R"({"tracks": []})", R"({"division": 0, "tracks": [{}]})",
                         R"({"tracks": [{"channel": 16}]})", R"({"tracks": [{"notes": [{"tick": 0, "length": 0, "key": 1}]}]})",
                         R"({"tracks": [{"notes": [{"tick": 0, "length": 1, "key": 128}]}]})",
                         R"({"tracks": [{"notes": [{"tick": -5, "length": 1, "key": 1}]}]})"};
  for (const char* text : songs) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(MidiBuild(Json::parse(text), bytes, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
}  // namespace qz
