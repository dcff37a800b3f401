/*
 * Checks how a file name decides which player takes it, and how many sound frames belong to each
 * step. The three name rules differ in letter case and in where the extension may stand, so each
 * has its own table of names. The step test adds up frame counts to show that rounding never
 * drifts.
 */
#include <gtest/gtest.h>

#include "sound/mixer.h"
#include "sound/music.h"

namespace qz {
namespace {

TEST(MediaNames, OnlyUpperCaseVideoExtensionsOwnTheWindow) {
  struct Case {
    const char* name;
    bool video;
  };
  const Case cases[] = {
      {"X.AVI", true},  {"movie.MPG", true}, {"a.b.WMV", true}, {"list.ASX", true},
      {"x.avi", false}, {"x.Avi", false},    {"AVI", false},    {"x.AVI.mid", false},
      {"x.MP4", false}, {"song.MID", false}, {"", false},       {"dir.AVI/clip", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MediaNameIsVideo(c.name), c.video) << c.name;
}

TEST(MediaNames, StandardMidiFlagIsInTheFileNameInAnyCase) {
  struct Case {
    const char* name;
    bool midi;
  };
  // The extension may stand anywhere in the last part of the path, so "a.midi" and "x.mid.bak"
  // count, but a folder called "x.mid" does not. Both slash and backslash end a folder name.
  const Case cases[] = {
      {"song.mid", true},        {"song.rmi", true},       {"a.midi", true},      {"x.mid.bak", true},
      {"song.MID", true},        {"song.RMI", true},       {"Song.Mid", true},    {"dir/SONG.MID", true},
      {"song.wav", false},       {"mid", false},           {"x.mid/a.wav", false}, {"x.RMI\\a.wav", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MusicNameIsStandardMidi(c.name), c.midi) << c.name;
}

TEST(MediaNames, MediaWindowTakesMidiByItsExtensionInAnyCase) {
  struct Case {
    const char* name;
    bool midi;
  };
  // Here the name must end in the extension, so "a.midi" and "x.mid.bak" are turned down.
  const Case cases[] = {
      {"song.mid", true},  {"SONG.MID", true},     {"a/b.Rmi", true},      {"song.rmi", true},
      {"a.midi", false},   {"x.mid.bak", false},   {"x.mid/a.wav", false}, {"x.MID\\a.WAV", false},
      {"mid", false},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MediaNameIsMidi(c.name), c.midi) << c.name;
}

TEST(StepClock, StepsOfASecondAddUpToTheRate) {
  for (int32_t rate : {44100, 48000, 22050, 11025, 8000}) {
    int64_t total = 0;
    for (int64_t step = 0; step < 600; ++step) {
      const int32_t frames = SoundStepFrames(step, rate);
      EXPECT_GE(frames, rate / 60) << rate;
      EXPECT_LE(frames, rate / 60 + 1) << rate;
      total += frames;
      // At 11025 a step is 183.75 frames, so steps give 183 or 184 and every 60 of them add up to
      // exactly 11025.
      if ((step + 1) % 60 == 0) {
        EXPECT_EQ(total, rate * (step + 1) / 60) << rate << " " << step;
      }
    }
  }
  EXPECT_EQ(SoundStepFrames(0, 44100), 735);
}

}  // namespace
}  // namespace qz
