/*
 * Exercises the sound path from loaded slots through the voice pool to mixed 16-bit stereo output.
 * Some tests build a WaveSound in memory and hand it straight to VoicePlay, while the slot tests
 * write real files to a scratch directory and load them first. SoundMix then advances the voices
 * in the pool, so a test's expectations depend on the order of the plays and mixes before them.
 * The pool also carries the one-shot turn from play to play, which is why expected voice numbers
 * follow from earlier calls, including failed ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "common/path.h"
#include "sound/mixer.h"
#include "sound/sound.h"
#include "sound/voice.h"
#include "sound_fixtures.h"

namespace qz {
namespace {

// Fills the format fields directly instead of parsing a file, so tests can also build sounds with
// zero channels, 32-bit samples or no data. The block size follows from the arguments: 4 channels
// at 16 bits give 8 bytes per frame.
std::shared_ptr<WaveSound> MakeSound(uint16_t channels, uint32_t rate, uint16_t bits, std::vector<uint8_t> data) {
  auto s = std::make_shared<WaveSound>();
  s->format.channels = channels;
  s->format.samplesPerSecond = rate;
  s->format.bitsPerSample = bits;
  s->format.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  s->data = std::move(data);
  return s;
}

// Owns a temporary directory for the lifetime of one test; whatever was written there is deleted
// with the object, so returned paths must not be used afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    // The process id keeps test processes running at the same time apart. Two objects alive in one
    // process would share the directory, and the first destroyed would delete the other's files.
    path_ = std::filesystem::temp_directory_path() / ("qz_sound_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string p = (path_ / name).string();
    FileWriteAll(p, bytes);
    return p;
  }
  // Builds a path without creating the file, which is how a test gets the name of a missing one.
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

TEST(VoicePool, OneShotPlaysRotateFromVoiceTwo) {
  VoicePool pool;
  auto sound = MakeSound(1, 44100, 16, test::Pcm16({1000, 1000, 1000, 1000}));
  std::vector<int32_t> used;
  for (int i = 0; i < 8; ++i) {
    int32_t voice = -1;
    EXPECT_EQ(VoicePlay(pool, sound, 0, 0, false, &voice), kVoiceOk);
    used.push_back(voice);
  }
  // One-shots start at voice 2, run up to 7 and wrap to 1, never reaching voice 0, so the eighth
  // play lands on voice 2 again.
  EXPECT_EQ(used, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 1, 2}));
  // The eighth play cut the first off and started again from the beginning.
  EXPECT_TRUE(pool.voices[2].playing);
  EXPECT_EQ(pool.voices[2].position, 0u);
  EXPECT_FALSE(pool.voices[0].playing);
  // A looping play takes voice 0 and leaves the turn alone.
  int32_t voice = -1;
  VoicePlay(pool, sound, 0, 0, true, &voice);
  EXPECT_EQ(voice, 0);
  EXPECT_TRUE(pool.voices[0].looping);
  VoicePlay(pool, sound, 0, 0, false, &voice);
  // The last one-shot had voice 2, so 3 here shows that the looping play between them did not
  // advance the turn.
  EXPECT_EQ(voice, 3);
}

TEST(VoicePool, UnplayableSoundsTakeTheirTurnAndPlayNothing) {
  VoicePool pool;
  auto good = MakeSound(1, 8000, 16, test::Pcm16({1, 2}));
  VoicePlay(pool, good, 0, 0, false);  // voice 2
  int32_t voice = -1;
  EXPECT_EQ(VoicePlay(pool, MakeSound(1, 8000, 16, {}), 0, 0, false, &voice), kVoiceNoData);
  EXPECT_EQ(voice, 3);
  EXPECT_EQ(VoicePlay(pool, MakeSound(1, 8000, 32, {0, 0, 0, 0}), 0, 0, false, &voice), kVoiceBadFormat);
  EXPECT_EQ(voice, 4);
  EXPECT_EQ(VoicePlay(pool, MakeSound(0, 8000, 16, {0, 0}), 0, 0, false, &voice), kVoiceBadFormat);
  EXPECT_EQ(VoicePlay(pool, nullptr, 0, 0, false, &voice), kVoiceNoData);
  EXPECT_TRUE(pool.voices[2].playing);
  // Voices 5 and 6 are where the zero-channel and null plays fall in the rotation, after 3 and 4
  // checked above.
  for (int v : {3, 4, 5, 6}) EXPECT_FALSE(pool.voices[v].playing) << v;
}

struct GainCase {
  int32_t balance, volume;
  double wantLeft, wantRight;  // as a fraction of full scale
};

TEST(VoicePool, VolumeAndBalanceInHundredthsOfADecibel) {
  // A gain is 10^(hundredths / 2000), so -600 gives 10^-0.3, about 0.501, and a 2000 balance
  // leaves the left side 10^-1 = 0.1.
  const GainCase cases[] = {
      {0, 0, 1.0, 1.0},
      {0, -600, 0.501, 0.501},     // -6 dB
      {2000, 0, 0.1, 1.0},         // balance right: the left side loses 20 dB
      {-2000, 0, 1.0, 0.1},
      {0, -10000, 0.0, 0.0},       // the bottom of the range is silence
      {10000, 0, 0.0, 1.0},
      {0, 500, 1.0, 1.0},          // louder than full is full
      {-30000, -20000, 0.0, 0.0},  // out of range is clamped
  };
  for (const GainCase& c : cases) {
    int32_t left = -1, right = -1;
    VoiceGains(c.balance, c.volume, left, right);
    // Gains are fixed point with 65536 as full scale.
    EXPECT_NEAR(left / 65536.0, c.wantLeft, 0.002) << c.balance << " " << c.volume;
    EXPECT_NEAR(right / 65536.0, c.wantRight, 0.002) << c.balance << " " << c.volume;
  }
}

// A few output frames of one sound played once at 44100 Hz.
struct MixCase {
  const char* what;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  std::vector<uint8_t> data;
  // Its length also sets how many frames are mixed; the cases run past the end of the sound to
  // show the silence after it.
  std::vector<int16_t> want;  // interleaved left, right
};

TEST(Mixer, ConvertsChannelsRatesAndDepths) {
  // An 8-bit sample s becomes (s - 128) * 256, so 255 gives 32512 and 0 gives -32768. At 22050 Hz
  // each source frame yields two output frames, the second halfway to the next; the last frame has
  // no successor and is repeated. With four channels, 1000 and 2000 add (1000 + 2000) / 2 = 1500
  // to each side, giving 1600 and 1700.
  const MixCase cases[] = {
      {"16-bit stereo at the output rate is copied", 2, 44100, 16, test::Pcm16({100, -100, 200, -200}),
       {100, -100, 200, -200, 0, 0}},
      {"16-bit mono feeds both sides", 1, 44100, 16, test::Pcm16({300, -300}), {300, 300, -300, -300, 0, 0}},
      {"8-bit samples are unsigned around 128", 1, 44100, 8, {128, 255, 0}, {0, 0, 32512, 32512, -32768, -32768, 0, 0}},
      {"8-bit mono at 22050 is doubled with a midpoint", 1, 22050, 8, {128, 192, 128},
       {0, 0, 8192, 8192, 16384, 16384, 8192, 8192, 0, 0, 0, 0, 0, 0}},
      {"16-bit stereo at 22050", 2, 22050, 16, test::Pcm16({0, 1000, 1000, 0}),
       {0, 1000, 500, 500, 1000, 0, 1000, 0, 0, 0}},
      {"extra channels are shared by both sides at half", 4, 44100, 16, test::Pcm16({100, 200, 1000, 2000}),
       {1600, 1700, 0, 0}},
      {"16-bit mono at 88200 takes every other frame", 1, 88200, 16, test::Pcm16({10, 20, 30, 40, 50, 60}),
       {10, 10, 30, 30, 50, 50, 0, 0}},
  };
  for (const MixCase& c : cases) {
    VoicePool pool;
    VoicePlay(pool, MakeSound(c.channels, c.rate, c.bits, c.data), 0, 0, false);
    // The filler value would show up in the comparison if the mixer left any sample unwritten,
    // even where silence is expected.
    std::vector<int16_t> out(c.want.size(), 12345);
    SoundMix(pool, 44100, out);
    EXPECT_EQ(out, c.want) << c.what;
    EXPECT_FALSE(pool.voices[2].playing) << c.what;
  }
}

TEST(Mixer, VoicesAddUpAndClampLoopingVoiceWraps) {
  VoicePool pool;
  auto loud = MakeSound(1, 44100, 16, test::Pcm16({30000, 30000, 30000}));
  auto loop = MakeSound(1, 44100, 16, test::Pcm16({1, 2, 3}));
  VoicePlay(pool, loud, 0, 0, false);
  VoicePlay(pool, loud, 0, 0, false);
  VoicePlay(pool, loop, 0, 0, true);
  std::vector<int16_t> out(2 * 8);
  SoundMix(pool, 44100, out);
  EXPECT_EQ(out[0], 32767);  // 60001 clamped
  EXPECT_EQ(out[5], 32767);
  // From the fourth frame on both loud sounds have ended, leaving the three-sample loop alone,
  // back at its first sample.
  const std::vector<int16_t> tail(out.begin() + 6, out.end());
  EXPECT_EQ(tail, (std::vector<int16_t>{1, 1, 2, 2, 3, 3, 1, 1, 2, 2}));
  EXPECT_TRUE(pool.voices[0].playing);
  EXPECT_FALSE(pool.voices[2].playing);
  // Mixing in pieces gives the same samples as mixing at once.
  VoicePool whole, pieces;
  // Seven samples at half the output rate fill 14 frames, so the 15th is silence. The pieces are 5
  // frames long, so the second begins at source position 2.5 and must give 2250, halfway between
  // 1800 and 2700; this fails if the fraction is lost between calls.
  auto ramp = MakeSound(1, 22050, 16, test::Pcm16({0, 900, 1800, 2700, 3600, 4500, 5400}));
  VoicePlay(whole, ramp, 0, 0, false);
  VoicePlay(pieces, ramp, 0, 0, false);
  std::vector<int16_t> a(2 * 15), b(2 * 15);
  SoundMix(whole, 44100, a);
  for (int i = 0; i < 15; i += 5) SoundMix(pieces, 44100, std::span<int16_t>(b).subspan(2 * i, 10));
  EXPECT_EQ(a, b);
}

TEST(Mixer, BalanceAndVolumeScaleEachSide) {
  VoicePool pool;
  VoicePlay(pool, MakeSound(1, 44100, 16, test::Pcm16({20000})), 2000, -600, false);
  std::vector<int16_t> out(2);
  SoundMix(pool, 44100, out);
  // Volume and balance add up in decibels: 6 + 20 = 26 dB down is a factor of about 0.0501, or
  // roughly 1002.
  EXPECT_NEAR(out[0], 20000 * 0.0501, 20);  // -6 dB and 20 dB more on the left
  EXPECT_NEAR(out[1], 20000 * 0.501, 20);
}

TEST(SoundSlots, MovieSlotsLoadAndPlay) {
  ScratchFolder folder;
  const std::string good = folder.Write("beep.wav", test::MonoWave({1000, 2000}));
  const std::string notWave = folder.Write("text.wav", {'h', 'e', 'l', 'l', 'o'});

  SoundState state;
  // Without an output nothing loads, but the call succeeds.
  EXPECT_TRUE(MovieSoundLoad(state, 3, good));
  EXPECT_EQ(state.movieSlots[3].loaded, 0);
  EXPECT_FALSE(MovieSoundPlay(state, 3));

  state.output = true;
  // Movie slot numbers from 100 up and below 0 are refused by both load and play.
  EXPECT_FALSE(MovieSoundLoad(state, 100, good));
  EXPECT_FALSE(MovieSoundLoad(state, -1, good));
  EXPECT_FALSE(MovieSoundPlay(state, 100));
  EXPECT_FALSE(MovieSoundPlay(state, -5));

  WaveLoadResult result{};
  EXPECT_TRUE(MovieSoundLoad(state, 1, good, &result));
  EXPECT_EQ(result, WaveLoadResult::kLoaded);
  // The return value stays true for a file that cannot be used; only the result tells what
  // happened to it.
  EXPECT_TRUE(MovieSoundLoad(state, 2, notWave, &result));
  EXPECT_EQ(result, WaveLoadResult::kNotWave);
  EXPECT_TRUE(MovieSoundLoad(state, 4, folder.Path("missing.wav"), &result));
  EXPECT_EQ(result, WaveLoadResult::kOpenFailed);
  // Failed loads still count as loaded; their plays take a voice and sound nothing.
  for (int slot : {1, 2, 4}) EXPECT_EQ(state.movieSlots[slot].loaded, 1) << slot;
  int32_t voice = -1;
  EXPECT_TRUE(MovieSoundPlay(state, 1, &voice));
  EXPECT_EQ(voice, 2);
  EXPECT_TRUE(state.pool.voices[2].playing);
  EXPECT_TRUE(MovieSoundPlay(state, 2, &voice));
  EXPECT_EQ(voice, 3);
  EXPECT_FALSE(state.pool.voices[3].playing);
  EXPECT_TRUE(MovieSoundPlay(state, 4, &voice));
  EXPECT_FALSE(state.pool.voices[4].playing);
  // A slot never loaded plays nothing and takes no voice.
  EXPECT_FALSE(MovieSoundPlay(state, 5, &voice));
  // The three plays above took voices 2, 3 and 4, and the refused one left the counter at 4.
  EXPECT_EQ(state.pool.counter, 4);

  // A format tag of 3 still plays as PCM with the file's other fields.
  const std::string tagged = folder.Write("float.wav", test::RiffWave({{"fmt ", test::FmtBody(3, 1, 44100, 16)},
                                                                       {"data", test::Pcm16({1234})}}));
  EXPECT_TRUE(MovieSoundLoad(state, 6, tagged));
  EXPECT_EQ(state.movieSlots[6].sound->format.formatTag, kWaveFormatPcm);
  // Slot 1's sound is still playing on voice 2 because nothing has been mixed yet; without this
  // stop its first sample, 1000, would be added to the 1234 expected below.
  VoicesStop(state.pool);
  EXPECT_TRUE(MovieSoundPlay(state, 6));
  std::vector<int16_t> out(2);
  SoundMix(state.pool, 44100, out);
  EXPECT_EQ(out, (std::vector<int16_t>{1234, 1234}));
}

TEST(SoundSlots, ModelSlotsLoadWithTheirFlagClear) {
  ScratchFolder folder;
  const std::string good = folder.Write("voice.wav", test::MonoWave({5}));
  SoundState state;
  state.output = true;
  EXPECT_FALSE(ModelSoundLoad(state, 256, 0, good));
  EXPECT_FALSE(ModelSoundLoad(state, 0, 100, good));
  EXPECT_FALSE(ModelSoundLoad(state, -1, 0, good));
  // The highest valid pair, as 256 for the first index and 100 for the second are refused above.
  EXPECT_TRUE(ModelSoundLoad(state, 255, 99, good));
  const SoundSlot* slot = ModelSoundSlot(state, 255, 99);
  // These two checks end the test on failure, since the lines after them dereference the slot and
  // its sound.
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(slot->sound);
  EXPECT_EQ(slot->sound->data, test::Pcm16({5}));
  // Unlike a movie slot, which reads 1 after a load, a model slot holds its sound while the flag
  // stays 0, so the flag cannot be used to tell whether a model sound is present.
  EXPECT_EQ(slot->loaded, 0);
}

}  // namespace
}  // namespace qz
