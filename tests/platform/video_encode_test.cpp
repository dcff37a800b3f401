// Video files as a player opens them: the frames, their timing and the sound track, read back
// with the ffprobe and ffmpeg tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/video_encode.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Encodes generated pictures and a sine tone through the VideoEncode functions, then reads the
// finished file back with command-line tools and compares the result with what went in. MakeFrame
// supplies the pictures, Capture runs a tool and returns its output, Field picks one value from
// that text, and ExpectNear compares colours. An encoder is opened, fed, finished and closed
// before its file is probed. The tests that read files back skip themselves when their tools are
// missing; the refusal test needs none.
bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The command's standard output, bytes as they come.
std::string Capture(const std::string& cmd) {
  std::string out;
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  // A pipe that cannot be opened gives an empty string, and the command's exit status is dropped,
  // so callers notice a failure only through empty or short output.
  if (!pipe) return out;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// "key=value" lines of ffprobe's default writer.
std::string Field(const std::string& text, const std::string& key) {
  const std::string tag = key + "=";
  size_t at = 0;
  while ((at = text.find(tag, at)) != std::string::npos) {
    // A match counts only at the start of a line, so looking for "width" passes over
    // "coded_width=160" and goes on to the next match.
    if (at == 0 || text[at - 1] == '\n') {
      const size_t end = text.find('\n', at);
      // For "width=160\n" the match is at 0, the tag has 6 characters and the newline is at 9, so
      // 3 characters are taken: "160". A last line without a newline runs to the end of the text.
      return text.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size());
    }
    at += tag.size();
  }
  // Callers that pass this to atof get 0, which then fails their duration check.
  return "";
}

struct Rgb { int r, g, b; };

// Frames before the middle show four quadrants, the rest one colour, so order and timing show.
constexpr Rgb kQuadrants[4] = {{220, 40, 40}, {40, 200, 60}, {40, 60, 220}, {235, 235, 235}};
constexpr Rgb kLater = {230, 200, 30};

std::vector<uint8_t> MakeFrame(int width, int height, bool early) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The lower half adds 2 and the right half adds 1: in a 160x96 frame, pixel (100, 60) gives
      // 2 + 1 = 3, the near-white quadrant.
      const Rgb c = early ? kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)] : kLater;
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
      p[3] = 255;
    }
  }
  return rgba;
}

class VideoEncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs and tests that overlap out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("qz_video_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Runs after a failed ASSERT too, so files of a test that stopped early also go.
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

void ExpectNear(const Rgb& got, const Rgb& want, const std::string& where) {
  constexpr int kTolerance = 10;  // 4:2:0 colour and lossy coding
  EXPECT_NEAR(got.r, want.r, kTolerance) << where;
  EXPECT_NEAR(got.g, want.g, kTolerance) << where;
  EXPECT_NEAR(got.b, want.b, kTolerance) << where;
}

TEST_F(VideoEncodeTest, FramesTimingColoursAndToneSurviveTheFile) {
  if (!HaveTool("ffprobe") || !HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
  // The rate is a fraction so that 60000/1001 can be stated exactly.
  struct Case { int width, height, rateNum, rateDen, frames; };
  // An odd size loses its last column and row; 20 frames a second is the headless 0.05 s frame.
  const Case cases[] = {{160, 96, 60, 1, 60}, {161, 91, 20, 1, 30}, {128, 72, 60000, 1001, 60}};
  for (const Case& c : cases) {
    const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                              std::to_string(c.rateNum) + "/" + std::to_string(c.rateDen);
    const std::string file = path("out.mp4");
    VideoEncodeDesc desc;
    desc.path = file;
    desc.width = c.width;
    desc.height = c.height;
    desc.rateNum = c.rateNum;
    desc.rateDen = c.rateDen;
    std::string error;
    VideoEncoder* enc = VideoEncodeOpen(desc, error);
    ASSERT_NE(enc, nullptr) << error;
    EXPECT_FALSE(VideoEncodeVideoCodec(enc).empty());
    EXPECT_FALSE(VideoEncodeAudioCodec(enc).empty());

    // A 441 Hz tone on the left, silence on the right, handed over frame by frame as a run
    // would (the samples of a frame do not come out even).
    const double seconds = static_cast<double>(c.frames) * c.rateDen / c.rateNum;
    const int64_t totalSamples = std::llround(seconds * desc.audioRate);
    int64_t samplesSent = 0;
    const std::vector<uint8_t> early = MakeFrame(c.width, c.height, true);
    const std::vector<uint8_t> later = MakeFrame(c.width, c.height, false);
    for (int f = 0; f < c.frames; ++f) {
      ASSERT_TRUE(VideoEncodeFrame(enc, (f < c.frames / 2 ? early : later).data(), c.width, c.height, error)) << error;
      // Taken from the total each time, so rounding does not pile up and the last frame ends
      // exactly at totalSamples. With 44144 samples over 60 frames, the first two end at 735 and
      // 1471, which makes runs of 735 and 736.
      const int64_t until = totalSamples * (f + 1) / c.frames;
      std::vector<int16_t> samples;
      for (int64_t s = samplesSent; s < until; ++s) {
        // The phase follows the sample's index in the whole track, so the tone runs on without a
        // jump where one frame's samples end and the next begin.
        samples.push_back(static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * 441.0 * s / desc.audioRate))));
        samples.push_back(0);
      }
      // The vector holds left and right in turn, so half its size is the number of stereo samples.
      ASSERT_TRUE(VideoEncodeAudio(enc, samples.data(), samples.size() / 2, error)) << error;
      samplesSent = until;
    }
    EXPECT_EQ(VideoEncodeFrameCount(enc), c.frames);
    ASSERT_TRUE(VideoEncodeFinish(enc, error)) << error;
    VideoEncodeClose(enc);

    const std::string video = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=codec_name,width,height,nb_read_frames,duration,avg_frame_rate "
                                      "-of default=nw=1 " + file);
    EXPECT_EQ(Field(video, "nb_read_frames"), std::to_string(c.frames)) << where << "\n" << video;
    // Clearing the lowest bit rounds down to even: 161 becomes 160, and 160 stays.
    EXPECT_EQ(Field(video, "width"), std::to_string(c.width & ~1)) << where;
    EXPECT_EQ(Field(video, "height"), std::to_string(c.height & ~1)) << where;
    // Compared as text, which works because each case's rate is already in lowest terms.
    EXPECT_EQ(Field(video, "avg_frame_rate"), std::to_string(c.rateNum) + "/" + std::to_string(c.rateDen)) << where;
    EXPECT_NEAR(std::atof(Field(video, "duration").c_str()), seconds, 0.001) << where << "\n" << video;

    const std::string audio = Capture("ffprobe -v error -select_streams a:0 -show_entries "
                                      "stream=codec_type,channels,duration -of default=nw=1 " + file);
    EXPECT_EQ(Field(audio, "codec_type"), "audio") << where;
    EXPECT_EQ(Field(audio, "channels"), "2") << where;
    EXPECT_NEAR(std::atof(Field(audio, "duration").c_str()), seconds, 0.05) << where << "\n" << audio;

    // Pixels back: the quadrants (the right way up, the channels in order) and the later colour.
    const int w = c.width & ~1, h = c.height & ~1;
    // The select filter counts frames from 0. The backslash keeps the filter parser from taking
    // the comma as the end of the filter.
    auto frameAt = [&](int index) {
      return Capture("ffmpeg -v error -i " + file + " -vf \"select=eq(n\\," + std::to_string(index) +
                     ")\" -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    };
    auto probe = [&](const std::string& rgb, int x, int y) {
      const size_t at = (static_cast<size_t>(y) * w + x) * 3;
      // Missing pixels come back as -1, which is more than the tolerance away from every expected
      // channel (the lowest is 30), so a short read fails the comparison instead of reading past
      // the end.
      if (rgb.size() < at + 3) return Rgb{-1, -1, -1};
      return Rgb{static_cast<uint8_t>(rgb[at]), static_cast<uint8_t>(rgb[at + 1]), static_cast<uint8_t>(rgb[at + 2])};
    };
    const std::string first = frameAt(0);
    ASSERT_EQ(first.size(), static_cast<size_t>(w) * h * 3) << where;
    // Each probe sits in the middle of its quadrant, (40, 24) for 160x96, away from the edges
    // where neighbouring colours blend.
    ExpectNear(probe(first, w / 4, h / 4), kQuadrants[0], where + " top left");
    ExpectNear(probe(first, 3 * w / 4, h / 4), kQuadrants[1], where + " top right");
    ExpectNear(probe(first, w / 4, 3 * h / 4), kQuadrants[2], where + " bottom left");
    ExpectNear(probe(first, 3 * w / 4, 3 * h / 4), kQuadrants[3], where + " bottom right");
    // These two frames lie on either side of the change, 14 and 15 of 30, so a dropped, repeated
    // or swapped frame there shows as the wrong colour.
    const std::string lastEarly = frameAt(c.frames / 2 - 1);
    ExpectNear(probe(lastEarly, w / 4, h / 4), kQuadrants[0], where + " last early frame");
    const std::string firstLater = frameAt(c.frames / 2);
    ExpectNear(probe(firstLater, w / 4, h / 4), kLater, where + " first later frame");

    // Sound back at its own rate: the tone's loudness and pitch on the left, nothing on the right.
    const std::string pcm = Capture("ffmpeg -v error -i " + file + " -f s16le -ac 2 -ar 44100 -");
    // Two channels of 16 bits make 4 bytes per stereo sample.
    const size_t frames = pcm.size() / 4;
    EXPECT_NEAR(static_cast<double>(frames) / 44100.0, seconds, 0.05) << where;
    // Skip the coder's start and end, where the tone fades in and out.
    const size_t from = 4096, to = frames > 8192 ? frames - 4096 : from;
    double left = 0, right = 0;
    int crossings = 0;
    int16_t prev = 0;
    for (size_t i = from; i < to; ++i) {
      int16_t l, r;
      std::memcpy(&l, &pcm[i * 4], 2);
      std::memcpy(&r, &pcm[i * 4 + 2], 2);
      left += static_cast<double>(l) * l;
      right += static_cast<double>(r) * r;
      // The first sample has no predecessor to compare with. Zero counts as positive, so touching
      // it from above is no crossing.
      if (i > from && (prev < 0) != (l < 0)) ++crossings;
      prev = l;
    }
    ASSERT_GT(to, from) << where;
    const double span = static_cast<double>(to - from);
    // A sine's RMS is its peak over the square root of 2, here about 8485.
    EXPECT_NEAR(std::sqrt(left / span), 12000.0 / std::sqrt(2.0), 600.0) << where;
    EXPECT_LT(std::sqrt(right / span), 200.0) << where;
    // A sine changes sign twice per cycle, so 441 Hz gives 882 crossings a second.
    EXPECT_NEAR(crossings / (span / 44100.0), 2 * 441.0, 10.0) << where;
    // The next case writes to the same name and must not find this one's output.
    fs::remove(file);
  }
}

TEST_F(VideoEncodeTest, WithoutSoundThereIsNoAudioStream) {
  if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  VideoEncodeDesc desc;
  desc.path = path("quiet.mp4");
  desc.width = 64;
  desc.height = 64;
  // A rate of 0 asks for a file without sound.
  desc.audioRate = 0;
  std::string error;
  VideoEncoder* enc = VideoEncodeOpen(desc, error);
  ASSERT_NE(enc, nullptr) << error;
  EXPECT_EQ(VideoEncodeAudioCodec(enc), "");
  const std::vector<uint8_t> frame = MakeFrame(64, 64, true);
  const int16_t samples[4] = {1, 2, 3, 4};
  for (int f = 0; f < 10; ++f) {
    ASSERT_TRUE(VideoEncodeFrame(enc, frame.data(), 64, 64, error)) << error;
    // Samples given to a silent encoder are accepted, yet leave no stream behind.
    EXPECT_TRUE(VideoEncodeAudio(enc, samples, 2, error)) << error;
  }
  ASSERT_TRUE(VideoEncodeFinish(enc, error)) << error;
  VideoEncodeClose(enc);
  const std::string streams = Capture("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + desc.path);
  // There is one line per stream, so the exact match also rules out a second video stream.
  EXPECT_EQ(streams, "video\n");
}

TEST_F(VideoEncodeTest, RefusesWhatItCannotWrite) {
  std::string error;
  VideoEncodeDesc desc;
  desc.path = path("no/such/folder/out.mp4");
  EXPECT_EQ(VideoEncodeOpen(desc, error), nullptr);
  EXPECT_FALSE(error.empty());

  struct Bad { int width, height, rateNum, rateDen, audioRate; };
  // Each row spoils one field and keeps the rest valid. A height of 1 would be 0 once rounded down
  // to even, and an audio rate of -1 is an error where 0 means silence.
  const Bad bads[] = {{0, 720, 60, 1, 44100}, {1280, 1, 60, 1, 44100}, {1280, 720, 0, 1, 44100},
                      {1280, 720, 60, 0, 44100}, {1280, 720, 60, 1, -1}};
  for (const Bad& b : bads) {
    VideoEncodeDesc d;
    d.path = path("bad.mp4");
    d.width = b.width;
    d.height = b.height;
    d.rateNum = b.rateNum;
    d.rateDen = b.rateDen;
    d.audioRate = b.audioRate;
    // Otherwise a message left by the previous row could pass the check below.
    error.clear();
    EXPECT_EQ(VideoEncodeOpen(d, error), nullptr) << b.width << "x" << b.height;
    EXPECT_FALSE(error.empty());
  }

  // A frame of another size is refused, and nothing is added after the file is finished.
  desc.path = path("sized.mp4");
  desc.width = 32;
  desc.height = 32;
  VideoEncoder* enc = VideoEncodeOpen(desc, error);
  ASSERT_NE(enc, nullptr) << error;
  const std::vector<uint8_t> small = MakeFrame(16, 16, true);
  // The refusal leaves the encoder usable: the count stays 0 and the next frame, of the right
  // size, is taken.
  EXPECT_FALSE(VideoEncodeFrame(enc, small.data(), 16, 16, error));
  EXPECT_EQ(VideoEncodeFrameCount(enc), 0);
  const std::vector<uint8_t> right = MakeFrame(32, 32, true);
  EXPECT_TRUE(VideoEncodeFrame(enc, right.data(), 32, 32, error)) << error;
  EXPECT_TRUE(VideoEncodeFinish(enc, error)) << error;
  EXPECT_FALSE(VideoEncodeFrame(enc, right.data(), 32, 32, error));
  // Finishing twice reports failure, but the encoder must still be closed.
  EXPECT_FALSE(VideoEncodeFinish(enc, error));
  VideoEncodeClose(enc);
  VideoEncodeClose(nullptr);
}

}  // namespace
}  // namespace qz
