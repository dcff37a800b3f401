// The demo data as the build makes it, played by the player headless: what a new user sees first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/json_util.h"
#include "common/path.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

struct Played {
  int status = -1;
  Json dump;
  ImageRgba shot;
};

Played PlayDemoMovie(int frames) {
  const fs::path bin = QZ_BUILD_DIR "/bin";
  const fs::path out = fs::temp_directory_path() / ("qz_demo_" + std::to_string(::getpid()));
  fs::create_directories(out);
  const std::string cmd = "'" + (bin / "qzplay").string() + "' --headless --frames " + std::to_string(frames) +
                          " --dump-state '" + (out / "state.json").string() + "' --screenshot '" +
                          (out / "shot.png").string() + "' --audio-out '" + (out / "sound.wav").string() + "' '" + (bin / "Data/Movie.QZV").string() + "' >/dev/null 2>&1";
  Played p;
  const int raw = std::system(cmd.c_str());
  p.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::vector<uint8_t> bytes;
  if (FileReadAll((out / "state.json").string(), bytes)) p.dump = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (FileReadAll((out / "shot.png").string(), bytes)) ImageDecode(bytes, p.shot);
  std::error_code ignored;
  fs::remove_all(out, ignored);
  return p;
}

TEST(DemoMovie, FiguresOnTheGroundUnderTheSkyWithMusicAndAChime) {
  const Played p = PlayDemoMovie(130);
  ASSERT_EQ(p.status, 0);
  ASSERT_TRUE(p.dump.is_object());
  EXPECT_TRUE(p.dump["messages"].empty()) << p.dump["messages"].dump();
  // Sky, ground and the two figures are on the draw lists.
  std::set<int> models;
  for (const Json& e : p.dump["render"]["opaque"]) models.insert(e["modelId"].get<int>());
  EXPECT_EQ(models.size(), 4u);
  bool walking = false;
  for (const Json& m : p.dump["models"])
    if (m["boneCount"].get<int>() == 5) walking = m["currentFrame"].get<int>() > 0;
  EXPECT_TRUE(walking);
  // The chime's key at frame 80 played once; the music is the movie's own MIDI song.
  ASSERT_EQ(p.dump["sounds"]["played"].size(), 1u);
  EXPECT_EQ(p.dump["sounds"]["played"][0]["step"], 80);
  EXPECT_NE(p.dump["sounds"]["media"]["name"].get<std::string>().find("music.mid"), std::string::npos);
  ASSERT_EQ(p.shot.width, 1280);
  auto at = [&](int x, int y) { return &p.shot.pixels[(static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)) * 4]; };
  const uint8_t* sky = at(1200, 30);
  EXPECT_NEAR(sky[0], 95, 3);
  EXPECT_NEAR(sky[1], 145, 3);
  EXPECT_NEAR(sky[2], 215, 3);
  const uint8_t* ground = at(100, 600);
  EXPECT_GT(ground[1], ground[0] + 20);
  EXPECT_GT(ground[1], ground[2] + 20);
}

}  // namespace
}  // namespace qz
