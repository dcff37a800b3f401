/*
 * Checks the ROK reader by building small files as text and parsing them into a MeshFile.
 * RokFixture starts out as a valid file with one triangle; a test changes the fields it cares
 * about, Text() turns them into lines, and Parse() or ParseOk() hands the bytes to RokParse. In
 * the file edges name points and faces name edges by numbers from 1, while the mesh counts from 0.
 * The last test edits the generated text itself, because the fixture has no setting for line
 * length.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "formats/rok.h"
#include "tests/formats/mesh_test_util.h"

namespace qz {
namespace {

struct RokFaceSpec {
  // Written as given, not taken from edges.size(), so a face that should be valid needs both kept
  // in step.
  int corners = 3;
  int palette = 1;
  std::vector<int> edges;
  int number = 0;  // 0: the right running number
};

// A ROK file in the test's own terms; Text() writes it one value per line.
struct RokFixture {
  std::vector<std::array<float, 3>> points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<int> pointNumbers;  // empty: 1, 2, 3, ...
  std::vector<std::array<int, 2>> edges{{1, 2}, {2, 3}, {3, 1}};
  std::vector<RokFaceSpec> faces{{3, 1, {1, 2, 3}}};
  int paletteHead = 13;
  std::vector<std::array<int, 7>> palette = std::vector<std::array<int, 7>>(13, std::array<int, 7>{10, 20, 30, 10, 20, 30, 1});
  std::string lineEnd = "\n";
  bool withEnd00 = true, withPalc = true, withEndp = true;

  std::string Text() const {
    std::string t;
    auto line = [&](const std::string& s) { t += s + lineEnd; };
    line("ROK DATA");
    line("POINT");
    for (size_t i = 0; i < points.size(); ++i) {
      // A non-empty pointNumbers needs an entry for each point, as it is indexed without a check.
      line(std::to_string(pointNumbers.empty() ? static_cast<int>(i) + 1 : pointNumbers[i]));
      for (int k = 0; k < 4; ++k) line("0");
      for (float v : points[i]) line(std::to_string(v));
    }
    line("LINE0");
    for (const auto& e : edges) {
      line(std::to_string(e[0]));
      line(std::to_string(e[1]));
      line("0");
      line("0");
    }
    line("FACE0");
    for (size_t j = 0; j < faces.size(); ++j) {
      const RokFaceSpec& f = faces[j];
      line(std::to_string(f.corners));
      line(std::to_string(f.palette));
      line(std::to_string(f.number ? f.number : static_cast<int>(j) + 1));
      for (int e : f.edges) line(std::to_string(e));
    }
    if (withEnd00) line("END00");
    // A stray line between END00 and PALC0: the reader has to get past it to find the palette.
    line("something else");
    if (withPalc) line("PALC0");
    line(std::to_string(paletteHead));
    line("0");
    for (const auto& p : palette) {
      for (int v : p) line(std::to_string(v));
    }
    if (withEndp) line("ENDP0");
    return t;
  }
};

bool Parse(const RokFixture& fixture, MeshFile& mesh) {
  std::string error;
  const std::string text = fixture.Text();
  const bool ok = RokParse(Bytes(text), mesh, error);
  EXPECT_EQ(ok, error.empty()) << error;
  return ok;
}

MeshFile ParseOk(const RokFixture& fixture) {
  MeshFile mesh;
  EXPECT_TRUE(Parse(fixture, mesh));
  return mesh;
}

TEST(Rok, PointsAreScaledAndYTurns) {
  RokFixture fixture;
  fixture.points = {{1, 2, 3}, {0, 0, 0}, {0, 1, 0}};
  const MeshFile mesh = ParseOk(fixture);
  ASSERT_EQ(mesh.positions.size(), 4u);
  EXPECT_VEC3(mesh.positions[0], 10, -20, 30);
}

TEST(Rok, EveryFaceTakesFourPositionAndColourEntries) {
  RokFixture fixture;
  fixture.edges = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {3, 1}};
  // Edge 5 runs 3 -> 1 and closes the triangle 1, 2, 3; edges 1 to 4 go round the square.
  fixture.faces = {{3, 1, {1, 2, 5}}, {4, 2, {1, 2, 3, 4}}};
  const MeshFile mesh = ParseOk(fixture);
  ASSERT_EQ(mesh.faces.size(), 2u);
  EXPECT_EQ(mesh.positions.size(), 8u);
  EXPECT_EQ(mesh.colours.size(), 8u);
  EXPECT_EQ(mesh.faces[0].cornerCount, 3);
  EXPECT_EQ(mesh.faces[1].cornerCount, 4);
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(mesh.faces[j].material, 0);
    for (int k = 0; k < mesh.faces[j].cornerCount; ++k) {
      // Face j owns entries 4j to 4j + 3: the quad starts at 4 although the triangle before it has
      // only three corners.
      EXPECT_EQ(mesh.faces[j].corners[k].position, 4 * j + k);
      EXPECT_EQ(mesh.faces[j].corners[k].colour, 4 * j + k);
      EXPECT_EQ(mesh.faces[j].corners[k].uv, 0);
    }
  }
  // The quad walks 1 -> 2 -> 3 -> 4.
  EXPECT_VEC3(mesh.positions[4], 0, 0, 0);
  EXPECT_VEC3(mesh.positions[5], 10, 0, 0);
  EXPECT_VEC3(mesh.positions[6], 10, -10, 0);
  EXPECT_VEC3(mesh.positions[7], 0, -10, 0);
  ASSERT_EQ(mesh.uvs.size(), 1u);
  ASSERT_EQ(mesh.materials.size(), 1u);
  EXPECT_EQ(mesh.materials[0].displayMode, 3);
  EXPECT_EQ(mesh.materials[0].reserved5, 1);
}

// The first two edges settle the order: the point they share is the second corner, with the first
// edge's other end before it and the second edge's other end after it. For {1, 2} and {3, 1} the
// shared point is 1, which gives 2, 1, 3.
TEST(Rok, CornersFollowTheEdgesWhicheverWayTheyRun) {
  struct Case { std::array<int, 2> e1, e2; std::array<int, 3> want; };
  const Case cases[] = {
      {{1, 2}, {2, 3}, {1, 2, 3}},
      {{2, 1}, {2, 3}, {1, 2, 3}},
      {{2, 1}, {3, 2}, {1, 2, 3}},
      {{1, 2}, {3, 1}, {2, 1, 3}},
  };
  for (const Case& c : cases) {
    RokFixture fixture;
    // Each x equals the point's number, so a scaled x of 20 identifies point 2.
    fixture.points = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    fixture.edges = {c.e1, c.e2, {1, 3}};
    fixture.faces = {{3, 1, {1, 2, 3}}};
    const MeshFile mesh = ParseOk(fixture);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(mesh.positions[static_cast<size_t>(k)].x, 10.0f * static_cast<float>(c.want[k]));
  }
}

TEST(Rok, PaletteColourIsTheMeanOfTwoTriples) {
  RokFixture fixture;
  // palette[4] is entry 5, as entries in the file count from 1. Red is (100 + 200) / 2 = 150 and
  // green (50 + 150) / 2 = 100; the seventh value, 9, does not show in the colour.
  fixture.palette[4] = {100, 50, 0, 200, 150, 0, 9};
  fixture.faces = {{3, 5, {1, 2, 3}}, {3, 0, {1, 2, 3}}};
  const MeshFile mesh = ParseOk(fixture);
  EXPECT_VEC4(mesh.colours[0], 150, 100, 0, 255);
  EXPECT_VEC4(mesh.colours[2], 150, 100, 0, 255);
  // Entry 0 is built in: grey.
  EXPECT_VEC4(mesh.colours[4], 128, 128, 128, 255);
}

// Values at the limits of an int: the mean of each pair is taken without overflowing.
TEST(Rok, PaletteValuesAtTheIntLimitsAreSummedWide) {
  RokFixture fixture;
  constexpr int kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  // The first pair sums to 4294967294 and the second to -4294967296, both outside 32 bits, so the
  // sum needs a wider type before it is halved.
  fixture.palette[4] = {kMax, kMin, kMax, kMax, kMin, 888000, 9};
  fixture.faces = {{3, 5, {1, 2, 3}}};
  const MeshFile mesh = ParseOk(fixture);
  EXPECT_VEC4(mesh.colours[0], 2147483647.0f, -2147483648.0f, (2147483647.0f + 888000.0f) / 2.0f, 255);
}

// Each change damages an otherwise valid fixture, just past the end of a range where there is one:
// with 13 records the palette indices run from 0 to 13, so 14 and -1 are tried.
TEST(Rok, EveryBrokenCheckFailsTheWholeFile) {
  struct Case { const char* what; std::function<void(RokFixture&)> change; };
  const Case cases[] = {
      {"points numbered 1, 2, 4", [](RokFixture& s) { s.pointNumbers = {1, 2, 4, 5}; }},
      {"point numbered 0", [](RokFixture& s) { s.pointNumbers = {0, 1, 2, 3}; }},
      {"no points", [](RokFixture& s) { s.points.clear(); }},
      {"edge to point 5 of 4", [](RokFixture& s) { s.edges[1] = {2, 5}; }},
      {"edge to point 0", [](RokFixture& s) { s.edges[1] = {0, 2}; }},
      {"no edges", [](RokFixture& s) { s.edges.clear(); }},
      {"face with 5 corners", [](RokFixture& s) { s.faces[0] = {5, 1, {1, 2, 3, 1, 2}}; }},
      {"face with 2 corners", [](RokFixture& s) { s.faces[0] = {2, 1, {1, 2}}; }},
      {"palette index 14", [](RokFixture& s) { s.faces[0].palette = 14; }},
      {"palette index -1", [](RokFixture& s) { s.faces[0].palette = -1; }},
      {"face numbered 2 first", [](RokFixture& s) { s.faces[0].number = 2; }},
      {"edge 4 of 3", [](RokFixture& s) { s.faces[0].edges[2] = 4; }},
      {"edge 0", [](RokFixture& s) { s.faces[0].edges[0] = 0; }},
      {"no faces", [](RokFixture& s) { s.faces.clear(); }},
      {"no END00", [](RokFixture& s) { s.withEnd00 = false; }},
      {"no PALC0", [](RokFixture& s) { s.withPalc = false; }},
      {"palette head 12", [](RokFixture& s) { s.paletteHead = 12; }},
      {"12 palette records", [](RokFixture& s) { s.palette.pop_back(); }},
      {"14 palette records", [](RokFixture& s) { s.palette.push_back(s.palette.back()); }},
      {"no ENDP0", [](RokFixture& s) { s.withEndp = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RokFixture fixture;
    c.change(fixture);
    MeshFile mesh;
    EXPECT_FALSE(Parse(fixture, mesh));
  }
  MeshFile mesh;
  std::string error;
  // The fixture always writes ROK DATA, POINT, LINE0 and FACE0, so a text without keywords has to
  // be given directly.
  EXPECT_FALSE(RokParse(Bytes("no keywords at all\n"), mesh, error));
  EXPECT_FALSE(error.empty());
}

TEST(Rok, AnyLineEndWorks) {
  // The two-character ends must count as one line end; an extra empty line after each value would
  // shift the records.
  for (const char* end : {"\n", "\r", "\r\n", "\n\r"}) {
    RokFixture fixture;
    fixture.lineEnd = end;
    MeshFile mesh;
    EXPECT_TRUE(Parse(fixture, mesh)) << "line end " << static_cast<int>(end[0]);
    EXPECT_EQ(mesh.faces.size(), 1u);
  }
}

TEST(Rok, LinesLongerThanNineteenCharactersContinue) {
  // 19 characters are one line; 20 become two, and the record no longer lines up.
  RokFixture fits;
  // Prints as 1.234568, which no other line holds, so find() lands on the x of the first point.
  fits.points[0] = {1.2345678901234567f, 0, 0};
  std::string text = fits.Text();
  const std::string value = std::to_string(fits.points[0][0]) + "\n";
  text.replace(text.find(value), value.size(), "1.00000000000000000\n");
  MeshFile mesh;
  std::string error;
  ASSERT_TRUE(RokParse(Bytes(text), mesh, error)) << error;
  EXPECT_FLOAT_EQ(mesh.positions[0].x, 10);
  // The twentieth character becomes a line "0" that is taken for y; the real y and z move down
  // one, and 0.000000 stands where point number 2 belongs.
  const std::string longer = text.replace(text.find("1.00000000000000000\n"), 20, "1.000000000000000000\n");
  EXPECT_FALSE(RokParse(Bytes(longer), mesh, error));
}

}  // namespace
}  // namespace qz
