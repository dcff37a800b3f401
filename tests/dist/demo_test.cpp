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
#include "run_command.h"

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
                          extra + " '" + (bin / "Data" / file).string() + "'";
  Played p;
  p.status = test::RunCommand(cmd);
  std::vector<uint8_t> bytes;
  if (FileReadAll((out / "state.json").string(), bytes)) p.dump = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (FileReadAll((out / "shot.png").string(), bytes)) ImageDecode(bytes, p.shot);
  std::error_code ignored;
  fs::remove_all(out, ignored);
  return p;
}

// Pixels of the shot in [x0, x1) x [y0, y1) for which `match` (r, g, b) holds.
template <typename Match>
int CountPixels(const ImageRgba& shot, int x0, int x1, int y0, int y1, Match match) {
  int n = 0;
  for (int y = y0; y < y1 && y < shot.height; ++y)
    for (int x = x0; x < x1 && x < shot.width; ++x) {
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)) * 4];
      n += match(p[0], p[1], p[2]) ? 1 : 0;
    }
  return n;
}
bool Starlight(uint8_t r, uint8_t g, uint8_t b) { return r > 240 && g > 200 && b < 200; }
bool Dust(uint8_t r, uint8_t g, uint8_t b) { return r > g + 5 && g > b + 10 && r > 110 && r < 230; }

TEST(DemoMovie, FiguresOnTheGroundUnderTheSkyWithMusicAndAChime) {
  const Played p = PlayDemo("Movie.QZV", 130);
  ASSERT_EQ(p.status, 0);
  ASSERT_TRUE(p.dump.is_object());
  EXPECT_TRUE(p.dump["messages"].empty()) << p.dump["messages"].dump();
  // Sky, ground, the two figures and the crate are on the draw lists (textured parts are drawn
  // with the translucent ones).
  std::set<int> models;
  for (const char* list : {"opaque", "translucent"})
    for (const Json& e : p.dump["render"][list]) models.insert(e["modelId"].get<int>());
  EXPECT_EQ(models.size(), 5u);
  // The crate is bump-mapped through the demo's effect file, which loaded without a message.
  const Json& slots = p.dump["effectSlots"];
  ASSERT_TRUE(slots.is_array());
  EXPECT_EQ(slots[3]["loaded"], true) << slots.dump();
  EXPECT_EQ(slots[3]["error"], "");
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
  // The 3D dust effect started at frame 96 where the hero crosses the middle of the ground: its
  // instance follows the world origin and its brown puffs are round the hero's feet.
  bool dust = false;
  for (const Json& in : p.dump["effects"]["instances"]) dust = dust || (in["anchor3D"] == 1 && in["frame"] == 68);
  EXPECT_TRUE(dust) << p.dump["effects"]["instances"].dump();
  EXPECT_GT(CountPixels(p.shot, 480, 800, 360, 520, Dust), 2000);
}

// The chime at frame 80 starts the 2D sparkle effect: ten frames on, its stars (additive, yellow
// white) are in the air around the middle picture; before the chime there are none.
TEST(DemoMovie, SparklesBurstWhenTheChimeSounds) {
  const Played before = PlayDemo("Movie.QZV", 78);
  const Played p = PlayDemo("Movie.QZV", 90);
  ASSERT_EQ(p.status, 0);
  ASSERT_TRUE(p.dump.is_object());
  const Json& effects = p.dump["effects"];
  ASSERT_EQ(effects["data"].size(), 2u);
  for (const Json& d : effects["data"]) {
    EXPECT_EQ(d["parts"], 1);
    EXPECT_GE(d["images"][0].get<int>(), 0) << d.dump();
  }
  ASSERT_EQ(effects["instances"].size(), 1u);
  EXPECT_EQ(effects["instances"][0]["anchor3D"], 0);
  EXPECT_EQ(effects["instances"][0]["frame"], 20);  // effects advance twice a step under a movie
  EXPECT_GT(effects["particles"]["count"].get<int>(), 20);
  for (const Json& particle : effects["particles"]["first"]) {
    EXPECT_NEAR(particle["position"][0].get<float>(), 640.0f, 120.0f);
    EXPECT_NEAR(particle["position"][1].get<float>(), 560.0f, 120.0f);
  }
  EXPECT_EQ(CountPixels(before.shot, 480, 800, 420, 680, Starlight), 0);
  EXPECT_GT(CountPixels(p.shot, 480, 800, 420, 680, Starlight), 100);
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
    // The figure is drawn: its red coat is on screen (lit by the bone effect, red however dark).
    int coat = 0;
    for (size_t i = 0; i + 3 < p.shot.pixels.size(); i += 4) {
      const int r = p.shot.pixels[i], g = p.shot.pixels[i + 1], b = p.shot.pixels[i + 2];
      coat += r > 90 && r > 2 * g && r > 2 * b;
    }
    EXPECT_GT(coat, 200);
    // The figure is skinned on the device through the compiled bone effect (the demo ships no
    // source of it) and the ground through the bump-ground effect, both without a message.
    const Json& slots = p.dump["effectSlots"];
    ASSERT_TRUE(slots.is_array());
    EXPECT_EQ(slots[2]["loaded"], true) << slots.dump();
    EXPECT_NE(slots[2]["file"].get<std::string>().find("Bone.fxo"), std::string::npos);
    EXPECT_EQ(slots[2]["error"], "");
    EXPECT_EQ(slots[4]["loaded"], true) << slots.dump();
  }
}

}  // namespace
}  // namespace qz
