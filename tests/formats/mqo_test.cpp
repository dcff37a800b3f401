/*
 * Checks the Metasequoia text reader on small documents built in the tests. Parse puts the header
 * before a body and expects success, and Triangle supplies an object with three vertices around
 * one face line, so most tests write just the lines they are about. The expected values fix the
 * reader's conversions, how faces refer to the shared lists, and which chunks or faces are left
 * out without failing the document.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/mqo.h"
#include "tests/formats/mesh_test_util.h"

namespace qz {
namespace {

const char kHeader[] = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n";

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After a
// failure the caller still gets whatever mesh there is, so tests assert list sizes before they
// index.
MeshFile Parse(const std::string& body) {
  const std::string text = kHeader + body;
  MeshFile mesh;
  std::string error;
  EXPECT_TRUE(MqoParse(Bytes(text), mesh, error));
  EXPECT_TRUE(error.empty());
  return mesh;
}

// The vertices are numbered 0 to 2 and the face count is fixed at 1, so faceLine must be a single
// face. Two calls joined together give two separate objects.
std::string Triangle(const std::string& faceLine) {
  return "Object \"obj1\" {\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t10 0 0\r\n\t\t0 10 0\r\n\t}\r\n\tface 1 {\r\n\t\t" +
         faceLine + "\r\n\t}\r\n}\r\n";
}

// The four values are taken five characters wide at offsets 0, 6, 12 and 18 after "col(", whatever
// the text there is, then multiplied by 255 without a clamp. In "0.12 0.34 0.56 0.78)" offset 12
// falls behind the decimal point, so the third value is 56 and the colour 14280.
TEST(Mqo, MaterialColoursComeFromFixedColumns) {
  struct Case { const char* token; float r, g, b, a; };
  const Case cases[] = {
      {"col(0.500 0.250 1.000 1.000)", 127.5f, 63.75f, 255, 255},
      {"col(1.000 1.000 1.000 1.000)", 255, 255, 255, 255},
      // Other digit counts are read from the same columns: "1 1 1", "1)", then nothing.
      {"col(1 1 1 1)", 255, 255, 0, 0},
      {"col(0.12 0.34 0.56 0.78)", 0.12f * 255, 0.34f * 255, 56 * 255, 8 * 255},  // ".34 0", "56 0.", "8)"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const MeshFile mesh = Parse(std::string("Material 1 {\r\n\t\"mat1\" ") + c.token + " dif(0.800)\r\n}\r\nEof\r\n");
    ASSERT_EQ(mesh.materials.size(), 1u);
    EXPECT_EQ(mesh.materials[0].name, "mat1");
    EXPECT_VEC4(mesh.materials[0].colour, c.r, c.g, c.b, c.a);
  }
}

// Entry 0 of both lists is there before anything is read. Faces point at it when they bring no
// colour or texture coordinate of their own, so it must exist even in an empty model.
TEST(Mqo, NewMeshStartsWithOneColourAndOneTextureCoordinate) {
  const MeshFile mesh = Parse("Eof\r\n");
  ASSERT_EQ(mesh.colours.size(), 1u);
  EXPECT_VEC4(mesh.colours[0], 255, 255, 255, 255);
  ASSERT_EQ(mesh.uvs.size(), 1u);
  EXPECT_FLOAT_EQ(mesh.uvs[0].x, 0);
  EXPECT_TRUE(mesh.faces.empty());
  EXPECT_TRUE(mesh.materials.empty());
}

TEST(Mqo, VerticesAreScaledAndZTurns) {
  const MeshFile mesh = Parse("Object \"o\" {\r\n\tvertex 1 {\r\n\t\t1 2 3\r\n\t}\r\n}\r\nEof\r\n");
  ASSERT_EQ(mesh.positions.size(), 1u);
  // Each coordinate is multiplied by 0.1 and z also changes sign.
  EXPECT_VEC3(mesh.positions[0], 0.1f, 0.2f, -0.3f);
}

TEST(Mqo, TexturesNumberInOrderAndKeepTheFileName) {
  // 0x95 0x5C is one double-byte character whose second byte is a backslash.
  const MeshFile mesh = Parse(
      "Material 3 {\r\n"
      "\t\"plain\" col(1.000 1.000 1.000 1.000)\r\n"
      "\t\"a\" col(1.000 1.000 1.000 1.000) tex(\"C:\\data\\skin.bmp\")\r\n"
      "\t\"b\" tex(\"tex\\\x95\\.bmp\") col(0.000 0.000 0.000 1.000)\r\n"
      "}\r\nEof\r\n");
  ASSERT_EQ(mesh.materials.size(), 3u);
  // Texture numbers count from 1 over the materials that have one, and 0 means none. Material 1
  // therefore has number 1, which is entry 0 of the texture list.
  EXPECT_EQ(mesh.materials[0].texture, 0);
  EXPECT_EQ(mesh.materials[0].textureFlag, 0);
  EXPECT_EQ(mesh.materials[1].texture, 1);
  EXPECT_EQ(mesh.materials[1].textureFlag, 1);
  EXPECT_EQ(mesh.materials[2].texture, 2);
  // This material has tex before col, so the colour must be found wherever it stands on the line.
  EXPECT_VEC4(mesh.materials[2].colour, 0, 0, 0, 255);
  ASSERT_EQ(mesh.textures.size(), 2u);
  EXPECT_EQ(mesh.textures[0], "skin.bmp");
  // Splitting at the last backslash byte would leave ".bmp"; the search has to step over
  // double-byte characters as a whole.
  EXPECT_EQ(mesh.textures[1], "\x95\\.bmp");
  for (const MeshMaterial& m : mesh.materials) EXPECT_EQ(m.reserved0, 10);
}

// The declared count is an upper limit, not a promise: 5 announced with one line before the brace
// gives one material.
TEST(Mqo, MaterialCountIsTheChunksCountUpToItsEnd) {
  const MeshFile declared = Parse("Material 2 {\r\n\t\"a\"\r\n\t\"b\"\r\n}\r\nEof\r\n");
  EXPECT_EQ(declared.materials.size(), 2u);
  // A "}" ends the chunk early; a count beyond the file's lines allocates nothing.
  const MeshFile early = Parse("Material 5 {\r\n\t\"a\"\r\n}\r\nEof\r\n");
  ASSERT_EQ(early.materials.size(), 1u);
  EXPECT_EQ(early.materials[0].name, "a");
  // No closing brace and no Eof either, so the end of the text ends the chunk.
  const MeshFile huge = Parse("Material 2000000000 {\r\n\t\"a\"\r\n");
  EXPECT_EQ(huge.materials.size(), 1u);
}

TEST(Mqo, QuotedNamesKeepTheirBlanks) {
  const MeshFile mesh = Parse("Material 1 {\r\n\t\"my  mat\" col(1.000 0.000 0.000 1.000)\r\n}\r\nEof\r\n");
  ASSERT_EQ(mesh.materials.size(), 1u);
  EXPECT_EQ(mesh.materials[0].name, "my  mat");
  EXPECT_VEC4(mesh.materials[0].colour, 255, 0, 0, 255);
}

TEST(Mqo, TexturedFaceAppendsItsTextureCoordinates) {
  const MeshFile mesh = Parse(
      "Material 2 {\r\n\t\"a\" col(1.000 1.000 1.000 1.000)\r\n\t\"b\" col(1.000 1.000 1.000 1.000) tex(\"t.bmp\")\r\n}\r\n" +
      Triangle("3 V(0 1 2) M(1) UV(0 0 1 0 1 1)") + "Eof\r\n");
  ASSERT_EQ(mesh.faces.size(), 1u);
  const MeshFace& face = mesh.faces[0];
  EXPECT_EQ(face.cornerCount, 3);
  EXPECT_EQ(face.material, 1);
  // The starting entry plus three new pairs make four, which is why corner k uses entry k + 1.
  ASSERT_EQ(mesh.uvs.size(), 4u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(face.corners[k].position, k);
    EXPECT_EQ(face.corners[k].uv, k + 1);
    EXPECT_EQ(face.corners[k].normal, 0);
    EXPECT_EQ(face.corners[k].colour, 0);
  }
  EXPECT_FLOAT_EQ(mesh.uvs[2].x, 1);
  EXPECT_FLOAT_EQ(mesh.uvs[2].y, 0);
  EXPECT_FLOAT_EQ(mesh.uvs[3].y, 1);
}

// The face line does carry UV values, but its material has no texture, so they are not appended
// and the list stays at its single starting entry.
TEST(Mqo, UntexturedFaceUsesTheFirstTextureCoordinate) {
  const MeshFile mesh = Parse("Material 1 {\r\n\t\"a\"\r\n}\r\n" + Triangle("3 V(0 1 2) M(0) UV(0 0 1 0 1 1)") + "Eof\r\n");
  ASSERT_EQ(mesh.faces.size(), 1u);
  EXPECT_EQ(mesh.uvs.size(), 1u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.faces[0].corners[k].uv, 0);
}

TEST(Mqo, QuadReadsEightTextureValues) {
  const MeshFile mesh = Parse(
      "Material 1 {\r\n\t\"a\" tex(\"t.bmp\")\r\n}\r\n"
      "Object \"o\" {\r\n\tvertex 4 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t1 1 0\r\n\t\t0 1 0\r\n\t}\r\n"
      "\tface 1 {\r\n\t\t4 V(0 1 2 3) M(0) UV(0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8)\r\n\t}\r\n}\r\nEof\r\n");
  ASSERT_EQ(mesh.faces.size(), 1u);
  EXPECT_EQ(mesh.faces[0].cornerCount, 4);
  // One starting entry plus four pairs; the eighth value, 0.8, ends up in the last entry's y.
  ASSERT_EQ(mesh.uvs.size(), 5u);
  EXPECT_FLOAT_EQ(mesh.uvs[4].x, 0.7f);
  EXPECT_FLOAT_EQ(mesh.uvs[4].y, 0.8f);
}

// There is no Material chunk at all here, and the face is still kept. Its corners keep the order
// written, 2 1 0.
TEST(Mqo, FaceWithoutMaterialTokenUsesMaterialZero) {
  const MeshFile mesh = Parse(Triangle("3 V(2 1 0)") + "Eof\r\n");
  ASSERT_EQ(mesh.faces.size(), 1u);
  EXPECT_EQ(mesh.faces[0].material, 0);
  EXPECT_EQ(mesh.faces[0].corners[0].position, 2);
}

TEST(Mqo, VertexNumbersAreRelativeToTheirObject) {
  const MeshFile mesh = Parse(Triangle("3 V(0 1 2) M(0)") + Triangle("3 V(0 1 2) M(0)") + "Eof\r\n");
  ASSERT_EQ(mesh.positions.size(), 6u);
  ASSERT_EQ(mesh.faces.size(), 2u);
  // The second object's vertex 0 comes after the three positions of the first, so 0 1 2 becomes 3
  // 4 5.
  EXPECT_EQ(mesh.faces[1].corners[0].position, 3);
  EXPECT_EQ(mesh.faces[1].corners[2].position, 5);
}

TEST(Mqo, FacesTheModelCannotHoldAreLeftOut) {
  // A vertex outside the object, a negative one, five corners: gone. Two corners (a line) stay.
  const MeshFile mesh = Parse(
      "Object \"o\" {\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n\tface 5 {\r\n"
      "\t\t3 V(0 1 3) M(0)\r\n\t\t3 V(0 -1 2) M(0)\r\n\t\t5 V(0 1 2 0 1) M(0)\r\n\t\t2 V(0 1) M(0)\r\n"
      "\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n");
  // The vertices are 0 to 2, so 3 is one too far. A face left out does not stop the reading: the
  // two good ones after it follow each other in the list without gaps.
  ASSERT_EQ(mesh.faces.size(), 2u);
  EXPECT_EQ(mesh.faces[0].cornerCount, 2);
  EXPECT_EQ(mesh.faces[1].cornerCount, 3);
}

// The material is chosen by the object's place in the document, not by its faces: the second
// object marks material 1 although its face uses material 0.
TEST(Mqo, MirrorMarksTheMaterialNumberedLikeTheObject) {
  const MeshFile mesh = Parse(
      "Material 3 {\r\n\t\"a\"\r\n\t\"b\"\r\n\t\"c\"\r\n}\r\n" + Triangle("3 V(0 1 2) M(2)") +
      "Object \"second\" {\r\n\tmirror 1\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n"
      "\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n");
  ASSERT_EQ(mesh.materials.size(), 3u);
  EXPECT_EQ(mesh.materials[0].mirrored, 0);
  EXPECT_EQ(mesh.materials[1].mirrored, 1);
  EXPECT_EQ(mesh.materials[2].mirrored, 0);
}

// 160001 is one above the limit. Neither that object's vertices nor its faces are kept, but
// reading goes on, and the three positions and one face come from the object after it.
TEST(Mqo, TooManyVerticesEndTheObjectBeforeItsFaces) {
  const MeshFile mesh = Parse(
      "Object \"big\" {\r\n\tvertex 160001 {\r\n\t\t0 0 0\r\n\t}\r\n\tface 1 {\r\n\t\t3 V(0 0 0) M(0)\r\n\t}\r\n}\r\n" +
      Triangle("3 V(0 1 2) M(0)") + "Eof\r\n");
  EXPECT_EQ(mesh.positions.size(), 3u);
  EXPECT_EQ(mesh.faces.size(), 1u);
}

TEST(Mqo, ObjectEndsAtBVertexAndAtItsClosingBrace) {
  const MeshFile bvertex = Parse(
      "Object \"o\" {\r\n\tBVertex 3 {\r\n\t}\r\n\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n");
  // The face line would be a good one elsewhere; it is ignored because BVertex has already ended
  // the object.
  EXPECT_TRUE(bvertex.faces.empty());
  // A face chunk after the object's closing brace is not part of it.
  const MeshFile closed = Parse("Object \"o\" {\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n}\r\n"
                                "\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\nEof\r\n");
  EXPECT_EQ(closed.positions.size(), 3u);
  EXPECT_TRUE(closed.faces.empty());
}

TEST(Mqo, ReadingStopsAtEof) {
  EXPECT_TRUE(Parse("Eof\r\n" + Triangle("3 V(0 1 2) M(0)")).faces.empty());
  // The lower-case form is tested on the line a chunk ended with.
  EXPECT_TRUE(Parse("Material 1 {\r\neof\r\n" + Triangle("3 V(0 1 2) M(0)")).faces.empty());
  // A document without Eof ends with its bytes.
  EXPECT_EQ(Parse(Triangle("3 V(0 1 2) M(0)")).faces.size(), 1u);
}

TEST(Mqo, MalformedNumbersReadAsZero) {
  const MeshFile mesh = Parse("Object \"o\" {\r\n\tvertex 2 {\r\n\t\tx y z\r\n\t\t5 oops 7\r\n\t}\r\n}\r\nEof\r\n");
  ASSERT_EQ(mesh.positions.size(), 2u);
  // The reader negates z, which can turn 0 into -0; the float comparison takes both as equal.
  EXPECT_VEC3(mesh.positions[0], 0, 0, 0);
  // Reading stops at the first text that is no number.
  EXPECT_VEC3(mesh.positions[1], 0.5f, 0, 0);
}

}  // namespace
}  // namespace qz
