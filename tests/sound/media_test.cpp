#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/path.h"
#include "platform/media.h"

namespace qz {
namespace {

constexpr int32_t kRate = 44100;

bool HaveFfmpegTool() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("qz_media_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // One second of a coloured picture at 10 frames a second with a 440 Hz tone, made by the tool.
  std::string MakeClip(const char* colour, const char* name, bool withSound = true) {
    const std::string path = (folder_ / name).string();
    std::string cmd = std::string("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=") + colour +
                      ":s=64x48:d=1:r=10 ";
    if (withSound) cmd += "-f lavfi -i sine=frequency=440:duration=1 -c:a pcm_s16le -shortest ";
    cmd += "-c:v mjpeg -q:v 2 '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return path;
  }

  std::filesystem::path folder_;
};

TEST_F(MediaTest, ShortAviDecodesToPicturesAndSound) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "no ffmpeg tool";
  const std::string path = MakeClip("red", "clip.avi");
  ASSERT_FALSE(path.empty());
  MediaFile* media = MediaFileOpen(path, kRate);
  ASSERT_NE(media, nullptr);
  const MediaInfo info = MediaFileInfo(media);
  EXPECT_TRUE(info.hasVideo);
  EXPECT_TRUE(info.hasAudio);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  EXPECT_NEAR(info.seconds, 1.0, 0.15);

  std::vector<uint8_t> rgba;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(MediaFileVideoAt(media, 0.0, rgba, w, h));
  ASSERT_EQ(rgba.size(), 64u * 48u * 4u);
  const uint8_t* px = &rgba[(24 * 64 + 32) * 4];
  EXPECT_NEAR(px[0], 254, 8);
  EXPECT_NEAR(px[1], 0, 8);
  EXPECT_NEAR(px[2], 0, 8);
  EXPECT_EQ(px[3], 255);
  // The same time gives no new picture; a later time does.
  EXPECT_FALSE(MediaFileVideoAt(media, 0.0, rgba, w, h));
  EXPECT_TRUE(MediaFileVideoAt(media, 0.25, rgba, w, h));

  // Pictures and sound are taken on one clock, a sixtieth of a second at a time, to the end.
  std::vector<int16_t> pcm(2 * kRate / 60);
  int64_t soundFrames = 0;
  int pictures = 2;
  double loudest = 0;
  int step = 15;
  for (; step < 600 && !MediaFileEnded(media); ++step) {
    if (MediaFileVideoAt(media, step / 60.0, rgba, w, h)) ++pictures;
    soundFrames += MediaFileAudio(media, pcm.data(), kRate / 60);
    for (int16_t s : pcm) loudest = std::max(loudest, std::abs(static_cast<double>(s)));
  }
  EXPECT_TRUE(MediaFileEnded(media));
  EXPECT_LT(step, 100);
  EXPECT_EQ(pictures, 9);  // the pictures at 0.1 and 0.2 s were both due at 0.25 s: one was shown
  EXPECT_NEAR(static_cast<double>(soundFrames), kRate, kRate * 0.05);  // sound is handed out as taken
  EXPECT_GT(loudest, 1000.0);

  // Rewound, it starts again from its first picture; taking only its pictures, it still ends.
  ASSERT_TRUE(MediaFileRewind(media));
  EXPECT_FALSE(MediaFileEnded(media));
  EXPECT_TRUE(MediaFileVideoAt(media, 0.0, rgba, w, h));
  for (step = 1; step < 600 && !MediaFileEnded(media); ++step) MediaFileVideoAt(media, step / 60.0, rgba, w, h);
  EXPECT_LT(step, 100);
  MediaFileClose(media);
}

TEST_F(MediaTest, PictureOnlyClipHasNoSound) {
  if (!HaveFfmpegTool()) GTEST_SKIP() << "no ffmpeg tool";
  const std::string path = MakeClip("blue", "still.avi", false);
  ASSERT_FALSE(path.empty());
  MediaFile* media = MediaFileOpen(path, kRate);
  ASSERT_NE(media, nullptr);
  EXPECT_FALSE(MediaFileInfo(media).hasAudio);
  std::vector<int16_t> pcm(8, 5);
  EXPECT_EQ(MediaFileAudio(media, pcm.data(), 4), 0);
  EXPECT_EQ(pcm, std::vector<int16_t>(8, 0));
  std::vector<uint8_t> rgba;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(MediaFileVideoAt(media, 0.0, rgba, w, h));
  EXPECT_GT(rgba[(24 * 64 + 32) * 4 + 2], 240);
  MediaFileClose(media);
}

TEST_F(MediaTest, UndecodableFilesFailQuietly) {
  const std::string text = (folder_ / "text.avi").string();
  FileWriteAll(text, std::vector<uint8_t>(300, 'x'));
  EXPECT_EQ(MediaFileOpen(text, kRate), nullptr);
  EXPECT_EQ(MediaFileOpen((folder_ / "missing.avi").string(), kRate), nullptr);
  if (!HaveFfmpegTool()) return;
  // A clip cut off in the middle plays what is there and ends.
  const std::string path = MakeClip("green", "cut.avi");
  ASSERT_FALSE(path.empty());
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(FileReadAll(path, bytes));
  bytes.resize(bytes.size() / 2);
  const std::string cut = (folder_ / "half.avi").string();
  FileWriteAll(cut, bytes);
  MediaFile* media = MediaFileOpen(cut, kRate);
  if (!media) return;  // refusing it is fine too
  std::vector<uint8_t> rgba;
  std::vector<int16_t> pcm(2 * 735);
  int32_t w = 0, h = 0;
  int step = 0;
  for (; step < 600 && !MediaFileEnded(media); ++step) {
    MediaFileVideoAt(media, step / 60.0, rgba, w, h);
    MediaFileAudio(media, pcm.data(), 735);
  }
  EXPECT_TRUE(MediaFileEnded(media));
  MediaFileClose(media);
}

}  // namespace
}  // namespace qz
