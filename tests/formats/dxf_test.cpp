/*
 * Checks the DXF reader on drawings built in memory as text. Face turns four corners into the
 * lines of one 3DFACE entity, Drawing wraps entities in a section, and several tests change that
 * text by searching for a line in it before handing it to DxfParse. A face's corners come back in
 * the order 2, 1, 0, 3, which explains the indexes the tests look at.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/text.h"
#include "formats/dxf.h"
#include "tests/formats/mesh_test_util.h"

namespace qz {
namespace {

using Corners = std::array<std::array<float, 3>, 4>;

// One 3DFACE entity as drawing programs write it: entity type, layer, then the twelve coordinates.
std::string Face(const Corners& c, const std::string& indent = "  ", const std::string& end = "\n") {
  std::string t = indent + "0" + end + "3DFACE" + end + indent + "8" + end + "Layer1" + end;
  for (int corner = 0; corner < 4; ++corner) {
    for (int axis = 0; axis < 3; ++axis) {
      // The tens digit of the code picks the axis and the units digit the corner: corner 0 gets
      // 10, 20, 30 and corner 3 gets 13, 23, 33.
      t += indent + std::to_string(10 * (axis + 1) + corner) + end;
      t += StringFormat("%g", static_cast<double>(c[static_cast<size_t>(corner)][static_cast<size_t>(axis)])) + end;
    }
  }
  return t;
}

std::string Drawing(const std::string& entities) {
  return "  0\nSECTION\n  2\nENTITIES\n" + entities + "  0\nENDSEC\n  0\nEOF\n";
}

const Corners kSquare{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};

// A failed parse is recorded but does not end the test, which goes on with whatever the mesh
// holds.
MeshFile ParseOk(const std::string& text) {
  MeshFile mesh;
  std::string error;
  EXPECT_TRUE(DxfParse(Bytes(text), mesh, error)) << error;
  return mesh;
}

TEST(Dxf, CornersRunFromTheThirdBackwards) {
  const MeshFile mesh = ParseOk(Drawing(Face(kSquare)));
  ASSERT_EQ(mesh.faces.size(), 1u);
  const MeshFace& face = mesh.faces[0];
  EXPECT_EQ(face.cornerCount, 4);
  ASSERT_EQ(mesh.positions.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(face.corners[k].position, k);
    EXPECT_EQ(face.corners[k].colour, 0);
    EXPECT_EQ(face.corners[k].uv, 0);
  }
  // The square's third corner (1, 1, 0) is stored first, then the second and the first; the fourth
  // stays last.
  EXPECT_VEC3(mesh.positions[0], 1, 1, 0);
  EXPECT_VEC3(mesh.positions[1], 1, 0, 0);
  EXPECT_VEC3(mesh.positions[2], 0, 0, 0);
  EXPECT_VEC3(mesh.positions[3], 0, 1, 0);
}

TEST(Dxf, TriangleSharesOnePositionBetweenCornersZeroAndThree) {
  // A triangle repeats its third corner as the fourth. The two copies land at indexes 0 and 3.
  const MeshFile mesh = ParseOk(Drawing(Face({{{0, 0, 0}, {2, 0, 0}, {0, 2, 5}, {0, 2, 5}}})));
  EXPECT_VEC3(mesh.positions[0], 0, 2, 5);
  EXPECT_VEC3(mesh.positions[3], 0, 2, 5);
}

TEST(Dxf, TwoFacesOnTheGreyMaterial) {
  const MeshFile mesh = ParseOk(Drawing(Face(kSquare) + Face(kSquare)));
  EXPECT_EQ(mesh.faces.size(), 2u);
  EXPECT_EQ(mesh.positions.size(), 8u);
  // Equal corners are not merged across faces: the second square has positions 4 to 7 to itself.
  EXPECT_EQ(mesh.faces[1].corners[0].position, 4);
  ASSERT_EQ(mesh.colours.size(), 1u);
  EXPECT_VEC4(mesh.colours[0], 255, 255, 255, 255);
  ASSERT_EQ(mesh.uvs.size(), 1u);
  ASSERT_EQ(mesh.materials.size(), 1u);
  EXPECT_VEC4(mesh.materials[0].colour, 200, 200, 200, 255);
  EXPECT_EQ(mesh.materials[0].displayMode, 3);
  EXPECT_EQ(mesh.materials[0].reserved5, 1);
  for (const MeshFace& f : mesh.faces) EXPECT_EQ(f.material, 0);
}

TEST(Dxf, BlanksAreRemovedAndLineEndsMayCarryCarriageReturns) {
  // With "1" in front, code 10 becomes 110, so the code a face waits for never follows its entity
  // type.
  for (const std::string indent : {"", "  ", "\t ", "1"}) {
    SCOPED_TRACE("indent '" + indent + "'");
    const std::string text = Drawing(Face(kSquare, indent, "\r\n"));
    MeshFile mesh;
    std::string error;
    // A digit in front of the group codes makes them other codes.
    EXPECT_EQ(DxfParse(Bytes(text), mesh, error), indent != "1");
  }
  // Blanks inside a value go as well, so "1 . 5" reads as 1.5. No section surrounds the face here:
  // the 3DFACE line alone starts it.
  const MeshFile spaced = ParseOk("3DFACE\n10\n  1 . 5\n20\n0\n30\n0\n11\n0\n21\n0\n31\n0\n12\n0\n22\n0\n32\n0\n13\n0\n23\n0\n33\n0\n");
  EXPECT_FLOAT_EQ(spaced.positions[2].x, 1.5f);
}

TEST(Dxf, BrokenFacesFailTheWholeFile) {
  std::string extra = Face(kSquare);
  extra.insert(extra.find("  20\n"), " 62\n1\n");  // a colour between "10" and "33"
  std::string missing = Face(kSquare);
  missing.erase(missing.find("  31\n"), 7);  // "31" and its value: "12" comes where "31" belongs
  std::string cut = Face(kSquare);
  cut.resize(cut.find("  33\n") + 5);  // the file ends before the last value
  const std::string cases[] = {
      Drawing(Face(kSquare) + extra),
      Drawing(missing),
      Face(kSquare) + cut,
      Face(kSquare) + "  0\n3DFACE\n  8\nLayer1\n",  // ends before "10"
      Drawing(""),
      "",
  };
  for (const std::string& text : cases) {
    MeshFile mesh;
    std::string error;
    EXPECT_FALSE(DxfParse(Bytes(text), mesh, error)) << text;
    EXPECT_FALSE(error.empty());
    // Some of these texts begin with a whole face, yet even that one must not be left in the mesh.
    EXPECT_TRUE(mesh.faces.empty());
  }
  EXPECT_EQ(DxfFaceCount(Bytes(Drawing(""))), 0);
}

TEST(Dxf, LinesLongerThanNineteenCharactersContinue) {
  // At most 19 characters, the line feed included, make a line; the rest continues as the next.
  struct Case { const char* value; bool ok; };
  const Case cases[] = {
      {"1.0000000000000000", true},     // 18 and the line feed
      {"1.00000000000000000", true},    // 19: the line feed alone makes an empty line, skipped
      {"1.000000000000000000", false},  // 20: "0" comes where "21" belongs
  };
  for (const Case& c : cases) {
    std::string text = Face(kSquare);
    // The first line holding just "1" is the x of corner 1, found again at positions[1]; the + 1
    // steps over the line feed before it.
    text.replace(text.find("\n1\n") + 1, 1, c.value);
    MeshFile mesh;
    std::string error;
    EXPECT_EQ(DxfParse(Bytes(text), mesh, error), c.ok) << c.value;
    if (c.ok) {
      EXPECT_FLOAT_EQ(mesh.positions[1].x, 1.0f);
    }
  }
}

TEST(Dxf, ValuesThatAreNoNumbersReadAsZero) {
  std::string text = Face(kSquare);
  text.replace(text.find("\n1\n") + 1, 1, "abc");
  const MeshFile mesh = ParseOk(text);
  EXPECT_VEC3(mesh.positions[1], 0, 0, 0);
}

TEST(Dxf, FaceCountIsTheFacesRead) {
  // A "3DFACE" line inside an entity counts in the first pass but starts no face.
  const std::string text = "0\n3DFACE\n8\n3DFACE\n" + Face(kSquare).substr(Face(kSquare).find("  10"));
  // The layer is named 3DFACE here. The count takes both lines, but the parse is already inside
  // the face and passes the second by, so the count can exceed the faces read.
  EXPECT_EQ(DxfFaceCount(Bytes(text)), 2);
  EXPECT_EQ(ParseOk(text).faces.size(), 1u);
}

}  // namespace
}  // namespace qz
