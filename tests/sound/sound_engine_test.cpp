// Sound in the engine: movie sound keys, the recording of --audio-out, music and the media window
// on the synthesizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/sound_shell.h"
#include "common/image_io.h"
#include "common/json_util.h"
#include "common/path.h"
#include "run_command.h"
#include "core/engine.h"
#include "formats/codec.h"
#include "formats/wave.h"
#include "movie/movie.h"
#include "sound/mixer.h"
#include "sound/sound.h"
#include "sound_fixtures.h"

namespace qz {
namespace {

using test::Chunk;
using test::FmtBody;
using test::Pcm16;
using test::RiffWave;

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qz_sound_engine_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    EXPECT_TRUE(FileWriteAll(Path(name), bytes));
    return Path(name);
  }
  std::filesystem::path folder_;
};

// A 16-bit mono sound at the output rate holding one value, `frames` long.
std::vector<uint8_t> Constant(int16_t value, size_t frames) {
  return RiffWave({{"fmt ", FmtBody(1, 1, 44100, 16)}, {"data", Pcm16(std::vector<int16_t>(frames, value))}});
}

// Frames recorded before step `step`.
int64_t FramesBefore(int64_t step) {
  int64_t n = 0;
  for (int64_t s = 0; s < step; ++s) n += SoundStepFrames(s, 44100);
  return n;
}

// A movie of 60 frames with one sound track: a silent key at frame 10 and a sounding one at 30.
Json SoundKeyMovie() {
  auto key = [](int time, int show) {
    Json k = Json::object();
    k["time"] = time;
    k["show"] = show;
    k["value"] = 1;
    return k;
  };
  Json track = Json::object();
  track["name"] = "beep";
  track["kind"] = 8;
  track["keys"] = Json::array({key(10, 0), key(30, 1)});
  Json sound = Json::object();
  sound["name"] = "beep";
  sound["file"] = "beep.wav";
  Json doc = Json::object();
  doc["format"] = "QZV";
  doc["version"] = 2010000;
  doc["length"] = 60;
  doc["tracks"] = Json::array({track});
  doc["soundCount"] = 2;
  doc["sounds"] = Json::array({sound});
  return doc;
}

TEST_F(Scratch, SoundKeyAtFrameThirtyPlaysOncePerPassInDumpAndRecording) {
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(QzvBuild(SoundKeyMovie(), movie, error)) << error;
  Write("Movie.QZV", movie);
  Write("beep.wav", Constant(1000, 100));
  const std::string cmd = std::string(QZ_TEST_BIN_DIR) + "/qzplay --headless --data " + folder_.string() +
                          " --frames 150 --audio-out " + Path("out.wav") + " --dump-state " + Path("s.json");
  ASSERT_EQ(test::RunCommand(cmd), 0);

  std::ifstream in(Path("s.json"));
  const Json doc = Json::parse(in);
  const Json& sounds = doc["sounds"];
  EXPECT_TRUE(sounds["output"].get<bool>());
  ASSERT_EQ(sounds["movieSlots"].size(), 1u);
  EXPECT_EQ(sounds["movieSlots"][0]["slot"], 1);
  EXPECT_EQ(sounds["movieSlots"][0]["bytes"], 200);
  const Json& played = sounds["played"];
  ASSERT_GE(played.size(), 2u) << doc["lib"].dump() << doc["log"].dump();
  EXPECT_EQ(played[0]["slot"], 1);
  EXPECT_EQ(played[0]["voice"], 2);
  EXPECT_EQ(played[1]["voice"], 3);
  const int64_t first = played[0]["step"].get<int64_t>();
  EXPECT_EQ(played[1]["step"].get<int64_t>() - first, 60);

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(FileReadAll(Path("out.wav"), bytes));
  WaveFile wav;
  ASSERT_TRUE(WaveParse(bytes, wav));
  EXPECT_EQ(wav.format.channels, 2);
  EXPECT_EQ(wav.format.samplesPerSecond, 44100u);
  const int64_t steps = doc["steps"].get<int64_t>();
  ASSERT_EQ(static_cast<int64_t>(wav.data.size()), FramesBefore(steps) * 4);
  // The sound starts exactly at the first frame of the step that played it, and nothing sounds
  // before: the silent key at frame 10 stayed silent.
  auto left = [&](int64_t frame) {
    return static_cast<int16_t>(wav.data[frame * 4] | (wav.data[frame * 4 + 1] << 8));
  };
  for (const Json& p : played) {
    const int64_t at = FramesBefore(p["step"].get<int64_t>());
    if (at + 100 > static_cast<int64_t>(wav.data.size() / 4)) continue;
    EXPECT_EQ(left(at - 1), 0) << at;
    EXPECT_EQ(left(at), 1000) << at;
    EXPECT_EQ(left(at + 99), 1000) << at;
    EXPECT_EQ(left(at + 100), 0) << at;
  }
  for (int64_t f = 0; f < FramesBefore(first); ++f) ASSERT_EQ(left(f), 0) << f;
}

// An engine that records its sound, with the synthesizer lent as the shell lends it.
class RecordingEngine : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    engine_.options.headless = true;
    engine_.options.audioOut = Path("unused.wav");
    ShellSoundOpen(engine_);
    SoundInit(engine_);
  }
  void TearDown() override {
    SoundShutdown(engine_);  // the synthesizers hold their soundfont open
    Scratch::TearDown();
  }
  // Mixes `steps` steps and returns the loudest sample of them.
  int32_t Run(int32_t steps) {
    const size_t from = engine_.sound.recorded.size();
    for (int32_t i = 0; i < steps; ++i) SoundStep(engine_);
    int32_t peak = 0;
    for (size_t i = from; i < engine_.sound.recorded.size(); ++i)
      peak = std::max(peak, std::abs(static_cast<int32_t>(engine_.sound.recorded[i])));
    return peak;
  }
  bool HaveSynth() const { return engine_.sound.musicSynth != nullptr && engine_.sound.mediaSynth != nullptr; }
  Engine engine_;
};

TEST_F(RecordingEngine, MovieSlotsFollowTheOutputAndSlotHundredIsRefused) {
  EXPECT_TRUE(engine_.sound.output);
  const std::string wav = Write("a.wav", Constant(500, 10));
  EXPECT_FALSE(MovieSoundLoad(engine_, 100, wav));
  EXPECT_TRUE(MovieSoundLoad(engine_, 3, wav));
  EXPECT_TRUE(MovieSoundLoad(engine_, 4, Path("missing.wav")));
  EXPECT_EQ(engine_.sound.movieSlots[4].loaded, 1);  // loaded, without data
  int32_t voice = -1;
  EXPECT_TRUE(MovieSoundPlay(engine_.sound, 4, &voice));
  EXPECT_EQ(Run(1), 0);  // a file that could not be read plays nothing
  EXPECT_TRUE(MovieSoundPlay(engine_.sound, 3, &voice));
  EXPECT_EQ(Run(1), 500);
  bool logged = false;
  for (const std::string& line : engine_.diag.log) logged |= line.find("Loadできませんでした") != std::string::npos;
  EXPECT_TRUE(logged);

  Engine silent;  // no device and no recording: loads do nothing
  SoundInit(silent);
  EXPECT_FALSE(silent.sound.output);
  EXPECT_TRUE(MovieSoundLoad(silent, 3, wav));
  EXPECT_EQ(silent.sound.movieSlots[3].loaded, 0);
  EXPECT_FALSE(MovieSoundPlay(silent.sound, 3));
}

TEST_F(RecordingEngine, MidiMusicLoopsAndTheTwoPathsSwitch) {
  if (!HaveSynth()) GTEST_SKIP() << "no soundfont";
  const std::string song = Write("song.mid", test::Smf({test::kChord}));
  ASSERT_TRUE(MusicPlay(engine_, song, true));
  EXPECT_GT(Run(20), 100);
  // The song lasts half a second; with loop it is heard again two and three seconds on.
  Run(100);
  EXPECT_GT(Run(60), 100);
  EXPECT_TRUE(engine_.sound.music.playing);
  EXPECT_TRUE(MusicPlay(engine_, song, true));  // the same name: not restarted

  // "MID ( MCI )": the music stops and the media window plays the file.
  MusicStop(engine_);
  ASSERT_TRUE(MediaPlay(engine_, song, true));
  EXPECT_FALSE(engine_.sound.music.playing);
  EXPECT_TRUE(engine_.sound.media.open);
  EXPECT_FALSE(engine_.window.mediaPlaying);  // not a video
  EXPECT_GT(Run(20), 100);
  Run(100);
  EXPECT_GT(Run(60), 100);  // repeat starts it again when it stops
  EXPECT_TRUE(engine_.sound.media.open);

  // "MID ( DirectMusic )": the media window closes and the synthesizer path plays the same file.
  MediaClose(engine_);
  EXPECT_FALSE(engine_.sound.media.open);
  ASSERT_TRUE(MusicPlay(engine_, song, true));
  EXPECT_GT(Run(20), 100);
}

TEST_F(RecordingEngine, UnplayableMusicAndMediaStaySilent) {
  const std::string junk = Write("junk.mid", {'M', 'T', 'h', 'd', 0, 0});
  EXPECT_FALSE(MusicPlay(engine_, junk, true));
  EXPECT_FALSE(engine_.sound.music.playing);
  EXPECT_EQ(engine_.sound.music.name, junk);  // a second attempt with the name does nothing
  EXPECT_FALSE(MediaPlay(engine_, junk, true));
  EXPECT_FALSE(engine_.sound.media.open);
  EXPECT_TRUE(engine_.sound.media.name.empty());
  EXPECT_FALSE(engine_.window.mediaPlaying);
  EXPECT_FALSE(MusicPlay(engine_, Write("song.txt", test::Smf({test::kChord})), true));  // not ".mid"/".rmi"
  EXPECT_EQ(Run(30), 0);
}

bool HaveFfmpegTool() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// Half a second of a red picture at 10 frames a second with a tone, made by the tool.
std::string MakeRedClip(const std::string& path) {
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=red:s=64x48:d=0.5:r=10 "
                          "-f lavfi -i sine=frequency=440:duration=0.5 -c:a pcm_s16le -shortest -c:v mjpeg -q:v 2 '" +
                          path + "'";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

TEST_F(RecordingEngine, VideoOwnsTheWindowOnlyForUpperCaseNamesAndRepeats) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "no ffmpeg tool";
  const std::string upper = MakeRedClip(Path("X.AVI"));
  const std::string lower = MakeRedClip(Path("x.avi"));
  ASSERT_FALSE(upper.empty());
  ASSERT_FALSE(lower.empty());

  ASSERT_TRUE(MediaPlay(engine_, lower, false));
  EXPECT_FALSE(engine_.window.mediaPlaying);
  EXPECT_FALSE(engine_.sound.media.video);

  ASSERT_TRUE(MediaPlay(engine_, upper, true));
  EXPECT_TRUE(engine_.window.mediaPlaying);
  EXPECT_TRUE(engine_.sound.media.video);
  EXPECT_GT(Run(5), 100);  // its tone is heard
  ASSERT_EQ(engine_.sound.mediaWidth, 64);
  const uint8_t* px = &engine_.sound.mediaRgba[(24 * 64 + 32) * 4];
  EXPECT_GT(px[0], 200);
  EXPECT_LT(px[1], 60);
  // Half a second on it has ended and started again: still open, played from its start.
  const uint64_t serial = engine_.sound.mediaSerial;
  Run(40);
  EXPECT_TRUE(engine_.sound.media.open);
  EXPECT_TRUE(engine_.window.mediaPlaying);
  EXPECT_LT(engine_.sound.mediaSeconds, 0.4);
  EXPECT_GT(engine_.sound.mediaSerial, serial);
  EXPECT_TRUE(MediaPlay(engine_, upper, true));  // already the current media: not restarted

  // Without repeat it closes at its end and gives the window back.
  MediaClose(engine_);
  ASSERT_TRUE(MediaPlay(engine_, upper, false));
  Run(60);
  EXPECT_FALSE(engine_.sound.media.open);
  EXPECT_FALSE(engine_.window.mediaPlaying);

  // A damaged file closes the window again, silently.
  const std::string junk = Write("BAD.AVI", {'R', 'I', 'F', 'F', 1, 2, 3});
  EXPECT_FALSE(MediaPlay(engine_, junk, true));
  EXPECT_FALSE(engine_.window.mediaPlaying);
  EXPECT_TRUE(engine_.sound.media.name.empty());
}

TEST(AsxEntries, LocalFilesOnlyInOrder) {
  const std::string text =
      "<ASX version=\"3.0\"><Entry><Ref HREF = \"a.avi\"/></Entry>"
      "<Entry><ref href='http://example.invalid/b.wmv'/></Entry>"
      "<Entry><ref href=\"file://c.mpg\"/><ref href=\"\\\\server\\d.avi\"/></Entry><ref href=\"broken";
  EXPECT_EQ(AsxEntries(text), (std::vector<std::string>{"a.avi", "c.mpg"}));
  EXPECT_TRUE(AsxEntries("").empty());
}

TEST_F(Scratch, MovieMusicVideoFreezesTheSceneAndShowsItsPicture) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "no ffmpeg tool";
  ASSERT_FALSE(MakeRedClip(Path("CLIP.AVI")).empty());
  // The ASX playlist names the clip; the music flag plays it with repeat.
  Write("LIST.ASX", {'<', 'r', 'e', 'f', ' ', 'h', 'r', 'e', 'f', '=', '"', 'C', 'L', 'I', 'P', '.', 'A', 'V', 'I', '"', '>'});
  Json doc = {{"format", "QZV"}, {"version", 2010000}, {"length", 60}, {"tracks", Json::array()},
              {"musicFlag", 1}, {"musicName", "clip"}, {"musicFile", "LIST.ASX"}};
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(QzvBuild(doc, movie, error)) << error;
  Write("Movie.QZV", movie);
  const std::string cmd = std::string(QZ_TEST_BIN_DIR) + "/qzplay --headless --data " + folder_.string() +
                          " --frames 40 --screenshot " + Path("shot.png") + " --dump-state " + Path("s.json");
  ASSERT_EQ(test::RunCommand(cmd), 0);
  std::ifstream in(Path("s.json"));
  const Json state = Json::parse(in);
  EXPECT_TRUE(state["lib"]["mediaPlaying"].get<bool>());
  EXPECT_EQ(state["lib"]["movieFrame"], 0);  // the scene stands still while the video plays
  EXPECT_TRUE(state["sounds"]["media"]["open"].get<bool>());
  EXPECT_TRUE(state["sounds"]["media"]["repeat"].get<bool>());
  EXPECT_TRUE(state["sounds"]["media"]["video"].get<bool>());

  std::vector<uint8_t> png;
  ASSERT_TRUE(FileReadAll(Path("shot.png"), png));
  ImageRgba shot;
  ASSERT_TRUE(ImageDecode(png, shot));
  const uint8_t* px = &shot.pixels[(static_cast<size_t>(shot.height / 2) * shot.width + shot.width / 2) * 4];
  EXPECT_NEAR(px[0], 254, 20);
  EXPECT_NEAR(px[1], 0, 30);
  EXPECT_NEAR(px[2], 0, 30);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(RecordingEngine, SoundKeyPlaysAtItsFrameEveryPass) {
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(QzvBuild(SoundKeyMovie(), movie, error)) << error;
  Write("Movie.QZV", movie);
  Write("beep.wav", Constant(1000, 100));
  engine_.folders.DataDir = folder_.string();
  engine_.folders.currentDir = folder_.string();
  MovieLoad(engine_, "Movie.QZV");
  engine_.play.movieMode = 8;
  engine_.play.movieLoop = 1;
  for (int i = 0; i < 125; ++i) {
    MovieStep(engine_);
    ++engine_.steps;
  }
  const MovieTrack& t = *engine_.movie.tracks.at(0);
  ASSERT_EQ(engine_.sound.played.size(), 2u) << t.kind << " " << t.keyCount << " " << t.keys[1].time << " " << int(t.keys[1].show) << " " << engine_.play.movieState << " " << engine_.sound.movieSlots[1].loaded;
  EXPECT_EQ(engine_.sound.played[1].step - engine_.sound.played[0].step, 60);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Loudness (RMS) of mono 16-bit samples between two times.
double Loudness(const std::vector<uint8_t>& raw, double from, double to) {
  const size_t total = raw.size() / 2;
  const size_t a = std::min(total, static_cast<size_t>(from * 44100));
  const size_t b = std::min(total, static_cast<size_t>(to * 44100));
  if (b <= a) return -1.0;
  double sum = 0;
  for (size_t i = a; i < b; ++i) {
    const double v = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(b - a));
}

struct LoudnessCase {
  double from, to;
  bool loud;
};

TEST_F(Scratch, RenderedVideoCarriesTheSoundKeysAtTheirTimes) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "no ffmpeg tool";
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(QzvBuild(SoundKeyMovie(), movie, error)) << error;
  Write("Movie.QZV", movie);
  // A quarter of a second of 1 kHz: the key at frame 30 of a one-second movie sounds at 0.5 s
  // and 1.5 s of the video.
  std::vector<int16_t> tone(11025);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265358979 * 1000.0 * static_cast<double>(i) / 44100.0));
  Write("beep.wav", test::MonoWave(tone));
  const std::string cmd = std::string(QZ_TEST_BIN_DIR) + "/qzplay --data " + folder_.string() +
                          " --frames 120 --render-video " + Path("run.mp4");
  ASSERT_EQ(test::RunCommand(cmd), 0);
  const std::string decode = "ffmpeg -hide_banner -loglevel error -y -i '" + Path("run.mp4") +
                             "' -vn -f s16le -ac 1 -ar 44100 '" + Path("run.raw") + "'";
  ASSERT_EQ(std::system(decode.c_str()), 0);
  std::vector<uint8_t> raw;
  ASSERT_TRUE(FileReadAll(Path("run.raw"), raw));
  EXPECT_NEAR(static_cast<double>(raw.size() / 2) / 44100.0, 2.0, 0.05);
  const LoudnessCase cases[] = {
      {0.05, 0.45, false}, {0.55, 0.70, true}, {0.80, 1.45, false}, {1.55, 1.70, true}, {1.80, 1.95, false}};
  for (const LoudnessCase& c : cases) {
    SCOPED_TRACE(c.from);
    const double rms = Loudness(raw, c.from, c.to);
    if (c.loud) EXPECT_GT(rms, 3000.0);
    else EXPECT_LT(rms, 200.0);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// How often the synthesizer was asked to start a song, passed on to the real one.
int gSynthStarts = 0;
bool (*gSynthPlay)(void*, const std::vector<uint8_t>&, bool) = nullptr;
bool CountingSynthPlay(void* synth, const std::vector<uint8_t>& smf, bool loop) {
  ++gSynthStarts;
  return gSynthPlay(synth, smf, loop);
}

TEST_F(RecordingEngine, LoopingMovieKeepsItsMusicPlayingAcrossTheWrap) {
  if (!HaveSynth()) GTEST_SKIP() << "no soundfont";
  // One chord held for eight beats (four seconds): longer than the whole run.
  const std::vector<uint8_t> held = {0x00, 0xC0, 0x00, 0x00, 0x90, 60, 100, 0x00, 64, 100,
                                     0x86, 0x00, 0x80, 60, 0, 0x00, 64, 0, 0x00, 0xFF, 0x2F, 0x00};
  Write("song.mid", test::Smf({held}));
  const Json doc = {{"format", "QZV"}, {"version", 2010000}, {"length", 30}, {"tracks", Json::array()},
                    {"musicFlag", 1}, {"musicName", "song"}, {"musicFile", "song.mid"}};
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(QzvBuild(doc, movie, error)) << error;
  Write("Movie.QZV", movie);
  gSynthStarts = 0;
  gSynthPlay = engine_.sound.services.synthPlay;
  engine_.sound.services.synthPlay = CountingSynthPlay;
  engine_.folders.DataDir = folder_.string();
  engine_.folders.currentDir = folder_.string();
  MovieLoad(engine_, "Movie.QZV");
  engine_.play.movieMode = 8;
  engine_.play.movieLoop = 1;
  EXPECT_EQ(gSynthStarts, 1);
  EXPECT_TRUE(engine_.sound.media.open);
  EXPECT_TRUE(engine_.sound.media.repeat);
  // Five passes of the half-second movie: the frame wraps, the song goes on.
  int wraps = 0;
  int32_t quietest = 1 << 20;
  for (int i = 0; i < 150; ++i) {
    MovieStep(engine_);
    if (engine_.play.movieFrame == 0) ++wraps;
    const int32_t peak = Run(1);
    if (i >= 5) quietest = std::min(quietest, peak);
  }
  EXPECT_EQ(wraps, 5);
  EXPECT_EQ(gSynthStarts, 1);
  EXPECT_TRUE(engine_.sound.media.open);
  EXPECT_GT(quietest, 30);  // heard in every step: never cut off and begun again
  engine_.sound.services.synthPlay = gSynthPlay;
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// An engine recording its sound, made apart from the fixture's own to compare runs.
std::unique_ptr<Engine> RecordingRun(const std::string& folder) {
  auto engine = std::make_unique<Engine>();
  engine->options.headless = true;
  engine->options.audioOut = folder + "/unused.wav";
  engine->folders.DataDir = folder;
  engine->folders.currentDir = folder;
  ShellSoundOpen(*engine);
  SoundInit(*engine);
  return engine;
}

TEST_F(RecordingEngine, RmiAndUpperCaseMidiPlayOnBothPaths) {
  if (!HaveSynth()) GTEST_SKIP() << "no soundfont";
  const std::vector<uint8_t> smf = test::Smf({test::kChord});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{"song.rmi", test::Rmid(smf)}, {"SONG.MID", smf}, {"Wrapped.RMI", test::Rmid(smf)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.bytes);
    // "MID ( DirectMusic )"
    MediaClose(engine_);
    ASSERT_TRUE(MusicPlay(engine_, path, true));
    EXPECT_GT(Run(20), 100);
    // "MID ( MCI )"
    MusicStop(engine_);
    ASSERT_TRUE(MediaPlay(engine_, path, true));
    EXPECT_TRUE(engine_.sound.media.midi);
    EXPECT_GT(Run(20), 100);
    MediaClose(engine_);
    Run(30);
    EXPECT_EQ(Run(5), 0);  // both stopped: silence
  }
}

TEST_F(RecordingEngine, MciTwiceOnOneFileKeepsPlaying) {
  if (!HaveSynth()) GTEST_SKIP() << "no soundfont";
  const std::string a = Write("a.mid", test::Smf({test::kChord}));
  const std::string b = Write("b.mid", test::Smf({test::kChord}));
  MusicStop(engine_);
  ASSERT_TRUE(MediaPlay(engine_, a, true));
  EXPECT_GT(Run(20), 100);
  // The same file again: the music path stops, the media window goes on with its song.
  MusicStop(engine_);
  EXPECT_TRUE(MediaPlay(engine_, a, true));
  EXPECT_GT(Run(10), 100);
  Run(100);
  EXPECT_GT(Run(60), 100);  // and repeats it
  // A with the media window, B with the music path, A with the media window again: A plays again.
  MediaClose(engine_);
  ASSERT_TRUE(MusicPlay(engine_, b, true));
  MusicStop(engine_);
  ASSERT_TRUE(MediaPlay(engine_, a, true));
  Run(30);
  EXPECT_GT(Run(20), 100);
  EXPECT_TRUE(engine_.sound.media.open);
  EXPECT_FALSE(engine_.sound.music.playing);
}

TEST_F(RecordingEngine, MusicSongAndMovieMusicSoundTogether) {
  if (!HaveSynth()) GTEST_SKIP() << "no soundfont";
  // The music path plays the chord; the looping movie plays a low fifth held for four seconds.
  const std::string song = Write("song.mid", test::Smf({test::kChord}));
  const std::vector<uint8_t> low = {0x00, 0xC0, 0x00, 0x00, 0x90, 43, 100, 0x00, 50, 100,
                                    0x86, 0x00, 0x80, 43, 0, 0x00, 50, 0, 0x00, 0xFF, 0x2F, 0x00};
  Write("low.mid", test::Smf({low}));
  const Json doc = {{"format", "QZV"}, {"version", 2010000}, {"length", 30}, {"tracks", Json::array()},
                    {"musicFlag", 1}, {"musicName", "low"}, {"musicFile", "low.mid"}};
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(QzvBuild(doc, movie, error)) << error;
  Write("Movie.QZV", movie);
  // Three runs: the song alone, the movie alone, and the song with the movie loaded after it.
  auto record = [&](bool withSong, bool withMovie) {
    std::unique_ptr<Engine> e = RecordingRun(folder_.string());
    if (withSong) {
      EXPECT_TRUE(MusicPlay(*e, song, true));
    }
    if (withMovie) {
      MovieLoad(*e, "Movie.QZV");
      e->play.movieMode = 8;
      e->play.movieLoop = 1;
    }
    for (int i = 0; i < 90; ++i) {  // three passes of the movie: its music is asked for at each wrap
      if (withMovie) MovieStep(*e);
      SoundStep(*e);
    }
    EXPECT_EQ(e->sound.music.playing, withSong);
    EXPECT_EQ(e->sound.media.open, withMovie);
    std::vector<int16_t> out = e->sound.recorded;
    SoundShutdown(*e);
    return out;
  };
  const std::vector<int16_t> songAlone = record(true, false);
  const std::vector<int16_t> movieAlone = record(false, true);
  const std::vector<int16_t> both = record(true, true);
  ASSERT_EQ(songAlone.size(), both.size());
  ASSERT_EQ(movieAlone.size(), both.size());
  int32_t songPeak = 0, moviePeak = 0, worst = 0;
  for (size_t i = 0; i < both.size(); ++i) {
    songPeak = std::max(songPeak, std::abs(static_cast<int32_t>(songAlone[i])));
    moviePeak = std::max(moviePeak, std::abs(static_cast<int32_t>(movieAlone[i])));
    const int32_t sum = std::clamp(songAlone[i] + movieAlone[i], -32768, 32767);
    worst = std::max(worst, std::abs(sum - both[i]));
  }
  EXPECT_GT(songPeak, 100);
  EXPECT_GT(moviePeak, 100);
  EXPECT_LE(worst, 4);  // both heard at once, neither cut off by the other
}

TEST_F(RecordingEngine, MediaWindowChoosesTheSynthesizerByTheFileNotItsFolder) {
  std::filesystem::create_directories(Path("x.mid"));
  const std::string wav = Write("x.mid/a.wav", Constant(1000, 44100));
  ASSERT_TRUE(MediaPlay(engine_, wav, false));
  EXPECT_FALSE(engine_.sound.media.midi);
  EXPECT_GT(Run(5), 600);  // the decoder spreads a mono wave over both sides at -3 dB
}

TEST_F(Scratch, LowerCaseVideoShowsItsPictureAtItsOwnSizeOverTheScene) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "no ffmpeg tool";
  ASSERT_FALSE(MakeRedClip(Path("clip.avi")).empty());
  Json doc = {{"format", "QZV"}, {"version", 2010000}, {"length", 60}, {"tracks", Json::array()},
              {"musicFlag", 1}, {"musicName", "clip"}, {"musicFile", "clip.avi"}};
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(QzvBuild(doc, movie, error)) << error;
  Write("Movie.QZV", movie);
  const std::string cmd = std::string(QZ_TEST_BIN_DIR) + "/qzplay --headless --data " + folder_.string() +
                          " --frames 20 --screenshot " + Path("shot.png") + " --dump-state " + Path("s.json");
  ASSERT_EQ(test::RunCommand(cmd), 0);
  std::ifstream in(Path("s.json"));
  const Json state = Json::parse(in);
  EXPECT_FALSE(state["lib"]["mediaPlaying"].get<bool>());
  EXPECT_GT(state["lib"]["movieFrame"].get<int>(), 0);  // the scene goes on
  EXPECT_TRUE(state["sounds"]["media"]["open"].get<bool>());
  EXPECT_FALSE(state["sounds"]["media"]["video"].get<bool>());

  std::vector<uint8_t> png;
  ASSERT_TRUE(FileReadAll(Path("shot.png"), png));
  ImageRgba shot;
  ASSERT_TRUE(ImageDecode(png, shot));
  ASSERT_EQ(shot.width, 1280);
  auto pixel = [&](int x, int y) { return &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 4]; };
  // The 64 x 48 picture in the top left corner, one pixel to a pixel; the scene around it.
  for (const auto& [x, y] : {std::pair{2, 2}, std::pair{32, 24}, std::pair{61, 45}}) {
    SCOPED_TRACE(x * 1000 + y);
    EXPECT_NEAR(pixel(x, y)[0], 254, 20);
    EXPECT_NEAR(pixel(x, y)[1], 0, 30);
  }
  for (const auto& [x, y] : {std::pair{66, 24}, std::pair{32, 50}, std::pair{640, 360}}) {
    SCOPED_TRACE(x * 1000 + y);
    EXPECT_LT(pixel(x, y)[0], 100);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// An engine whose sound device pulls the mix itself (a device and no recording), the device being
// played by the test: sound goes on whether the steps run or not.
class DeviceClock : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    engine_.options.headless = true;  // the shell lends the services and opens no device
    ShellSoundOpen(engine_);
    engine_.sound.device = true;
    SoundInit(engine_);
  }
  void TearDown() override {
    SoundShutdown(engine_);
    Scratch::TearDown();
  }
  // What the device takes next, `frames` frames of it: the loudest sample.
  int32_t Pull(int32_t frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 1);
    SoundDevicePull(engine_.sound, out.data(), frames);
    int32_t peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
    return peak;
  }
  bool HaveSynth() const { return engine_.sound.musicSynth != nullptr && engine_.sound.mediaSynth != nullptr; }
  Engine engine_;
};

TEST_F(DeviceClock, VoicesMusicAndMediaSoundWithoutSteps) {
  ASSERT_TRUE(engine_.sound.output);
  ASSERT_TRUE(engine_.sound.deviceClock);
  ASSERT_TRUE(MovieSoundLoad(engine_, 3, Write("a.wav", Constant(700, 2000))));
  ASSERT_TRUE(MovieSoundPlay(engine_.sound, 3));
  EXPECT_EQ(Pull(2000), 700);
  EXPECT_EQ(Pull(1024), 0);  // 2000 frames, all played by the device, no step run
  // Steps mix nothing on this clock: a step between pulls does not eat the sound.
  ASSERT_TRUE(MovieSoundPlay(engine_.sound, 3));
  for (int i = 0; i < 10; ++i) SoundStep(engine_);
  EXPECT_TRUE(engine_.sound.recorded.empty());
  EXPECT_EQ(Pull(1000), 700);
  EXPECT_EQ(Pull(1000), 700);
  EXPECT_EQ(Pull(1000), 0);

  // A wave in the media window without repeat plays to its end; the next step closes the window.
  ASSERT_TRUE(MediaPlay(engine_, Write("m.wav", Constant(400, 3000)), false));
  EXPECT_NEAR(Pull(2000), 283, 3);  // the decoder spreads a mono wave over both sides at -3 dB
  Pull(2000);
  EXPECT_TRUE(engine_.sound.media.open);
  SoundStep(engine_);
  EXPECT_FALSE(engine_.sound.media.open);

  if (!HaveSynth()) GTEST_SKIP() << "no soundfont";
  ASSERT_TRUE(MusicPlay(engine_, Write("song.mid", test::Smf({test::kChord})), true));
  EXPECT_GT(Pull(4096), 100);
  MusicStop(engine_);
  Pull(4096);
  EXPECT_EQ(Pull(1024), 0);
}

TEST_F(DeviceClock, VideoPictureFollowsTheSoundTheDevicePlayed) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "no ffmpeg tool";
  const std::string clip = MakeRedClip(Path("clip.avi"));
  ASSERT_FALSE(clip.empty());
  ASSERT_TRUE(MediaPlay(engine_, clip, false));
  EXPECT_FALSE(engine_.window.mediaPlaying);  // lower case: the scene goes on
  EXPECT_GT(Pull(4410), 100);                 // its tone
  EXPECT_NEAR(engine_.sound.mediaSeconds, 0.1, 1e-9);
  SoundStep(engine_);
  ASSERT_EQ(engine_.sound.mediaWidth, 64);
  EXPECT_GT(engine_.sound.mediaRgba[(24 * 64 + 32) * 4], 200);
}

// Checked under ThreadSanitizer: the device thread mixes while the main thread plays, stops,
// opens and closes, and steps.
TEST_F(DeviceClock, MainThreadChangesWhatTheDeviceThreadMixes) {
  const std::string wav = Write("a.wav", Constant(300, 44100));
  const std::string media = Write("m.wav", Constant(200, 500));
  const std::string song = Write("song.mid", test::Smf({test::kChord}));
  ASSERT_TRUE(MovieSoundLoad(engine_, 1, wav));
  ASSERT_TRUE(MovieSoundPlay(engine_.sound, 1));
  std::atomic<bool> done{false};
  int32_t loudest = 0;
  std::thread device([&] {
    std::vector<int16_t> out(512 * 2);
    for (int i = 0; i < 300; ++i) {
      SoundDevicePull(engine_.sound, out.data(), 512);
      for (int16_t v : out) loudest = std::max(loudest, static_cast<int32_t>(v));
    }
    done = true;
  });
  for (int round = 0; !done; ++round) {
    MovieSoundPlay(engine_.sound, 1);
    if (round % 3 == 0) MusicPlay(engine_, song, round % 2 == 0);
    if (round % 3 == 1) MusicStop(engine_);
    if (round % 4 == 0) MediaPlay(engine_, media, round % 8 == 0);
    if (round % 4 == 2) MediaClose(engine_);
    SoundStep(engine_);
    EXPECT_LE(SoundVoices(engine_.sound).size(), static_cast<size_t>(kVoiceCount));
  }
  device.join();
  EXPECT_GE(loudest, 300);
}

}  // namespace
}  // namespace qz
