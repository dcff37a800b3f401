/*
 * Checks the MIDI file parser and the synthesizer that plays such files. Parser tests build songs
 * in memory and compare their length, track and note counts, or expect damaged bytes to be
 * refused. Synthesizer tests judge the rendered sound by its loudness; rendering moves the song
 * on, so they do not wait in real time. The fixture's tests are skipped when no synthesizer can be
 * created.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/byte_reader.h"
#include "formats/midi.h"
#include "platform/midi.h"
#include "sound_fixtures.h"

namespace qz {
namespace {

constexpr int32_t kRate = 44100;

using test::kChord;
using test::Smf;

// Takes both channels together; a buffer holding only 100 and -100 gives 100.
double Rms(const std::vector<int16_t>& pcm) {
  double sum = 0;
  for (int16_t s : pcm) sum += static_cast<double>(s) * s;
  return pcm.empty() ? 0.0 : std::sqrt(sum / pcm.size());
}

TEST(MidiParse, WalksTracksAndMeasuresTheSong) {
  // A tempo of 1 s per quarter note in a second track doubles the length.
  const std::vector<uint8_t> tempo = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t tracks;
    double seconds;
    uint32_t notes;
  };
  // The chord lasts one quarter note, 0.5 s at the default tempo of 500,000 microseconds. The
  // tempo bytes 0F 42 40 make that 1,000,000, and a division of 48 spreads the same ticks over
  // twice as many quarters, so both give 1.0 s.
  const Case cases[] = {
      {"one track", Smf({kChord}), 1, 0.5, 3},
      {"tempo in another track", Smf({tempo, kChord}), 2, 1.0, 3},
      {"division of 48", Smf({kChord}, 48), 1, 1.0, 3},
  };
  for (const Case& c : cases) {
    MidiFile song;
    ASSERT_TRUE(MidiParse(c.bytes, song)) << c.what;
    EXPECT_EQ(song.trackCount, c.tracks) << c.what;
    EXPECT_NEAR(song.seconds, c.seconds, 1e-9) << c.what;
    EXPECT_EQ(song.noteCount, c.notes) << c.what;
    EXPECT_EQ(song.smf, c.bytes) << c.what;
  }
}

TEST(MidiParse, UnwrapsRmid) {
  const std::vector<uint8_t> smf = Smf({kChord});
  ByteWriter w;
  w.text("RIFF");
  // The RIFF size counts what follows it: 4 for RMID, 8 + 3 + 1 for the LIST chunk with its pad, 8
  // for the data header, then the song. The LIST size stays 3 because a pad byte is not counted in
  // it.
  w.u32(static_cast<uint32_t>(4 + 8 + 3 + 1 + 8 + smf.size()));
  w.text("RMID");
  w.text("LIST");
  w.u32(3);
  w.bytes("abc", 3);
  w.u8(0);  // pad
  w.text("data");
  w.u32(static_cast<uint32_t>(smf.size()));
  w.bytes(smf.data(), smf.size());
  MidiFile song;
  ASSERT_TRUE(MidiParse(w.data, song));
  EXPECT_EQ(song.smf, smf);
}

TEST(MidiParse, DamagedFilesAreRefused) {
  const std::vector<uint8_t> good = Smf({kChord});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"no track", Smf({})},
      {"data byte with no status", Smf({{0x00, 0x40, 0x40}})},
      {"five-byte delta", Smf({{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}})},
      {"meta longer than its track", Smf({{0x00, 0xFF, 0x01, 0x7F, 'a'}})},
      {"sysex longer than its track", Smf({{0x00, 0xF0, 0x10, 0x01}})},
      {"real-time byte in a file", Smf({{0x00, 0xF8}})},
      {"note cut short", Smf({{0x00, 0x90, 60}})},
      {"RMID without data", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'}},
  };
  std::vector<uint8_t> longTrack = good;
  // Byte 21 is the low byte of the track length: 14 bytes of header chunk, 4 of MTrk, then a
  // big-endian length in bytes 18 to 21.
  longTrack[21] = 0x7F;  // the track claims more bytes than follow
  cases.push_back({"track longer than the file", longTrack});
  for (const Case& c : cases) {
    MidiFile song;
    EXPECT_FALSE(MidiParse(c.bytes, song)) << c.what;
  }
  // Cuts of every length from nothing up to two bytes short of the whole are refused too.
  for (size_t n = 0; n + 1 < good.size(); ++n) {
    MidiFile song;
    EXPECT_FALSE(MidiParse(std::span<const uint8_t>(good.data(), n), song)) << n;
  }
}

class MidiSynthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    synth_ = MidiSynthCreate(kRate, error);
    // Skipping here leaves out the test body but TearDown still runs, so MidiSynthDestroy is then
    // handed null.
    if (!synth_) GTEST_SKIP() << error;
  }
  void TearDown() override { MidiSynthDestroy(synth_); }
  // Renders interleaved stereo, so 0.1 s is 4410 frames in 8820 samples. Each call carries on
  // where the last one stopped, so tests also call it just to let song time pass.
  std::vector<int16_t> Render(double seconds) {
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * kRate) * 2);
    MidiSynthRender(synth_, pcm.data(), static_cast<int32_t>(pcm.size() / 2));
    return pcm;
  }
  MidiSynth* synth_ = nullptr;
};

TEST_F(MidiSynthTest, SmallSongSoundsThenEnds) {
  EXPECT_LT(Rms(Render(0.1)), 1.0);  // nothing plays before a song
  ASSERT_TRUE(MidiSynthPlay(synth_, Smf({kChord}), false));
  EXPECT_TRUE(MidiSynthPlaying(synth_));
  EXPECT_GT(Rms(Render(0.4)), 100.0);
  Render(3.0);  // the chord and its release are over
  EXPECT_FALSE(MidiSynthPlaying(synth_));
  EXPECT_LT(Rms(Render(0.2)), 1.0);
}

TEST_F(MidiSynthTest, LoopingSongKeepsPlaying) {
  ASSERT_TRUE(MidiSynthPlay(synth_, Smf({kChord}), true));
  // Six times the length of the chord, so what is heard afterwards comes from a repeat.
  Render(3.0);
  EXPECT_TRUE(MidiSynthPlaying(synth_));
  EXPECT_GT(Rms(Render(0.5)), 100.0);
  MidiSynthStop(synth_);
  EXPECT_FALSE(MidiSynthPlaying(synth_));
  Render(0.5);  // the release of the stopped notes dies away
  EXPECT_LT(Rms(Render(0.2)), 1.0);
}

TEST_F(MidiSynthTest, DamagedSongEnds) {
  // Handed to the synthesizer without the check, garbage either is refused or ends; rendering
  // stays bounded either way.
  const std::vector<uint8_t> garbage = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                        'M', 'T', 'r', 'k', 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x90};
  if (MidiSynthPlay(synth_, garbage, true)) Render(2.0);
  EXPECT_FALSE(MidiSynthPlaying(synth_));
  EXPECT_FALSE(MidiSynthPlay(synth_, {}, false));
}

TEST(MidiSynth, MissingSoundfontIsReportedAndRendersSilence) {
  const char* old = std::getenv(kSoundfontEnv);
  // Copied before setenv, which may invalidate the pointer from getenv; from then on old only
  // tells whether the variable was set.
  const std::string saved = old ? old : "";
  setenv(kSoundfontEnv, "/nonexistent/none.sf2", 1);
  EXPECT_EQ(MidiSoundfontPath(), "/nonexistent/none.sf2");
  std::string error;
  MidiSynth* synth = MidiSynthCreate(kRate, error);
  EXPECT_EQ(synth, nullptr);
  EXPECT_NE(error.find("/nonexistent/none.sf2"), std::string::npos) << error;
  // Filled with 77 so that the zeros checked below must have been written by the call.
  std::vector<int16_t> pcm(64, 77);
  MidiSynthRender(nullptr, pcm.data(), 32);
  EXPECT_EQ(pcm, std::vector<int16_t>(64, 0));
  EXPECT_FALSE(MidiSynthPlay(nullptr, Smf({kChord}), false));
  if (old) setenv(kSoundfontEnv, saved.c_str(), 1);
  else unsetenv(kSoundfontEnv);
  EXPECT_EQ(MidiSoundfontPath(), old ? saved : std::string(kDefaultSoundfont));
}

}  // namespace
}  // namespace qz
