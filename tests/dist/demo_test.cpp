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

// Plays a file of the built demo data headless for `frames` frames; `extra` adds options.
Played PlayDemo(const std::string& file, int frames, const std::string& extra = "") {
  const fs::path bin = QZ_BUILD_DIR "/bin";
  const fs::path out = fs::temp_directory_path() / ("qz_demo_" + std::to_string(::getpid()));
  fs::create_directories(out);
  const std::string cmd = "'" + (bin / "qzplay").string() + "' --headless --frames " + std::to_string(frames) +
                          " --dump-state '" + (out / "state.json").string() + "' --screenshot '" +
                          (out / "shot.png").string() + "' --audio-out '" + (out / "sound.wav").string() + "' " +
                          extra + " '" + (bin / "Data" / file).string() + "' >/dev/null 2>&1";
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
  const Played p = PlayDemo("Movie.QZV", 130);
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

// The demo program: the arrow keys walk the figure (object 0, made for the program's first model)
// and turn it; standing, it waves; the lines of text say which, in Japanese and ASCII.
TEST(DemoProgram, ArrowKeysWalkTheFigureAndTheTextSaysSo) {
  struct Case {
    const char* keys;
    float x, z, heading;
    int motion;
    const char* line;
  };
  // 0.2 units a step while a key is held (35 steps from frame 5 to 40); the ground ends at z = 8.
  const Case cases[] = {
      {"--key 5:RIGHT:down --key 40:RIGHT:up", 7.0f, 0.0f, 90.0f, 1, "手を振っています  waving"},
      {"--key 5:LEFT:down --key 5:UP:down", -11.4f, 8.0f, 0.0f, 0, "歩いています  walking"},
      {"", 0.0f, 0.0f, 0.0f, 1, "手を振っています  waving"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const Played p = PlayDemo("program/Program.QZS", 61, c.keys);
    ASSERT_EQ(p.status, 0);
    ASSERT_TRUE(p.dump.is_object());
    EXPECT_TRUE(p.dump["messages"].empty()) << p.dump["messages"].dump();
    ASSERT_GE(p.dump["objects"].size(), 3u);  // the figure, the ground and the sky
    const Json& figure = p.dump["objects"][0];
    EXPECT_NEAR(figure["position"][0].get<float>(), c.x, 0.3f);
    EXPECT_NEAR(figure["position"][2].get<float>(), c.z, 0.3f);
    EXPECT_EQ(figure["rotation"][0].get<float>(), c.heading);
    EXPECT_EQ(p.dump["models"][0]["currentMotion"].get<int>(), c.motion);
    std::set<std::string> lines;
    for (const Json& t : p.dump["text"]) lines.insert(t["text"].get<std::string>());
    EXPECT_TRUE(lines.count("qzplay プログラムのデモ"));
    EXPECT_TRUE(lines.count(c.line));
    // The figure is drawn: its red coat is on screen.
    int coat = 0;
    for (size_t i = 0; i + 3 < p.shot.pixels.size(); i += 4)
      coat += p.shot.pixels[i] > 150 && p.shot.pixels[i + 1] < 110 && p.shot.pixels[i + 2] < 110;
    EXPECT_GT(coat, 200);
  }
}

}  // namespace
}  // namespace qz
