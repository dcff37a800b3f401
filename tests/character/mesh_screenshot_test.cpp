// Outside-format meshes on screen: a cube written in the test, shown by a movie's character
// track in a headless run, probed at the pixels it covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell.h"
#include "core/engine.h"
#include "platform/platform.h"
#include "tests/movie/movie_test_util.h"

namespace qz {
namespace {

// Corners of a cube of side 4 about the origin, and its twelve triangles.
constexpr int kCorners[8][3] = {{-2, -2, -2}, {2, -2, -2}, {2, 2, -2}, {-2, 2, -2},
                                {-2, -2, 2},  {2, -2, 2},  {2, 2, 2},  {-2, 2, 2}};
constexpr int kTriangles[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                   {3, 6, 2}, {3, 7, 6}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};

std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// A text .x cube with one red material.
std::vector<uint8_t> CubeX() {
  std::string s = "xof 0303txt 0032\nMesh {\n8;\n";
  for (int i = 0; i < 8; ++i)
    s += std::to_string(kCorners[i][0]) + ";" + std::to_string(kCorners[i][1]) + ";" + std::to_string(kCorners[i][2]) +
         (i == 7 ? ";;\n" : ";,\n");
  s += "12;\n";
  for (int f = 0; f < 12; ++f)
    s += "3;" + std::to_string(kTriangles[f][0]) + "," + std::to_string(kTriangles[f][1]) + "," +
         std::to_string(kTriangles[f][2]) + (f == 11 ? ";;\n" : ";,\n");
  s += " MeshMaterialList {\n  1; 12; 0,0,0,0,0,0,0,0,0,0,0,0;;\n"
       "  Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }\n }\n}\n";
  return Text(s);
}

// The same cube in Metasequoia units (ten to one) with a red material.
std::vector<uint8_t> CubeMqo() {
  std::string s = "Metasequoia Document\nFormat Text Ver 1.0\nMaterial 1 {\n\"red\" col(1.000 0.000 0.000 1.000)\n}\n"
                  "Object \"cube\" {\nvertex 8 {\n";
  for (const auto& c : kCorners)
    s += std::to_string(c[0] * 10) + " " + std::to_string(c[1] * 10) + " " + std::to_string(c[2] * 10) + "\n";
  s += "}\nface 12 {\n";
  for (const auto& t : kTriangles)
    s += "3 V(" + std::to_string(t[0]) + " " + std::to_string(t[1]) + " " + std::to_string(t[2]) + ") M(0)\n";
  return Text(s + "}\n}\nEof\n");
}

struct MeshCase {
  const char* file;
  std::vector<uint8_t> (*bytes)();
};

TEST(MeshScreenshot, ImportedCubeAppearsWhereTheCameraLooks) {
  const MeshCase cases[] = {{"cube.x", CubeX}, {"cube.mqo", CubeMqo}};
  for (const MeshCase& c : cases) {
    SCOPED_TRACE(c.file);
    test::ScratchDir dir;
    dir.Write(c.file, c.bytes());
    const Json tracks = {
        {{"kind", 5}, {"keys", {test::CameraKey(0, {0, 0, -15}, {0, 0, 0})}}},
        {{"kind", 4}, {"keys", {test::FullKey(0, 0, 0, 0)}}, {"file", c.file}},
    };
    dir.Write("Movie.QZV", test::BuildQzv({{"length", 120}, {"tracks", tracks}}));
    Engine engine;
    engine.options.headless = true;
    engine.options.dataDir = dir.path();
    engine.options.maxFrames = 90;
    engine.options.noMessageBoxes = true;
    if (EntryRun(engine) != 0) GTEST_SKIP() << "no headless device";
    ASSERT_EQ(engine.movie.tracks.size(), 2u);
    ASSERT_GE(engine.movie.tracks[1]->modelSlot, 0);

    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    ASSERT_TRUE(PlatformReadPixels(engine.platform, rgba, width, height));
    auto pixel = [&](int x, int y) {
      const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
      return std::vector<int>{rgba[at], rgba[at + 1], rgba[at + 2]};
    };
    const std::vector<int> background = pixel(10, 10);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const std::vector<int> inside = pixel(width / 2 + dx * 40, height / 2 + dy * 40);
        EXPECT_GT(inside[0], inside[1] + 60) << dx << "," << dy;
        EXPECT_GT(inside[0], inside[2] + 60) << dx << "," << dy;
      }
    // The red material, lit, over the grey of the movie's background; nothing beside the cube.
    EXPECT_GT(pixel(width / 2, height / 2)[0], background[0]);
    EXPECT_EQ(pixel(width - 10, height - 10), background);
    EXPECT_EQ(pixel(width / 2 + 250, height / 2), background);
    EXPECT_EQ(pixel(width / 2 - 250, height / 2), background);
    EXPECT_EQ(pixel(width / 2, 10), background);
  }
}

}  // namespace
}  // namespace qz
