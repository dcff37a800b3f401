/*
 * Checks the binary Mx reader against files assembled in memory. MxFace holds a face in plain
 * corner order, WriteFace puts it into the stored order, and Mx places the header, unused records,
 * faces and names one after the other. ParseOk then reads the bytes back, and the tests compare
 * the mesh with the values the face started from, so writer and reader must agree on record sizes
 * and order.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "formats/mx.h"
#include "tests/formats/mesh_test_util.h"

namespace qz {
namespace {

struct MxFace {
  std::array<std::array<float, 3>, 4> positions{};
  std::array<std::array<float, 3>, 4> normals{};
  std::array<std::array<float, 2>, 4> uvs{};
  // Red, green and blue from the third byte down: 0x00112233 is read as 0x11, 0x22, 0x33.
  uint32_t colour = 0xFFFFFF;
  int16_t texture = 0;
  int16_t material = 0;
};

// Must write exactly 168 bytes, the size that Mx announces per face: 64 for positions, 64 for
// normals, 32 for texture coordinates, then 4 + 2 + 2.
void WriteFace(ByteWriter& w, const MxFace& f) {
  // Positions and normals corner 3 first, each with one unused float.
  for (int k = 3; k >= 0; --k) {
    for (float v : f.positions[static_cast<size_t>(k)]) w.f32(v);
    // 99 appears in no expected value, so a reader that took this float for a coordinate would
    // show up at once.
    w.f32(99);
  }
  for (int k = 3; k >= 0; --k) {
    for (float v : f.normals[static_cast<size_t>(k)]) w.f32(v);
    w.f32(99);
  }
  // Unlike the two groups above, these are stored from corner 0 upwards.
  for (const auto& uv : f.uvs) {
    w.f32(uv[0]);
    w.f32(uv[1]);
  }
  w.u32(f.colour);
  w.u16(static_cast<uint16_t>(f.texture));
  w.u16(static_cast<uint16_t>(f.material));
}

// Section sizes may carry a remainder that is not written: the next section starts after the
// last whole record.
std::vector<uint8_t> Mx(const std::vector<MxFace>& faces, const std::vector<std::string>& names, int unusedRecords = 1,
                        uint32_t remainder = 0) {
  // Eight 32-bit numbers come first, with the section sizes in the third, fifth and seventh; the
  // records are then appended to the same writer.
  ByteWriter header;
  header.u32(0);
  header.u32(0);
  header.u32(static_cast<uint32_t>(60 * unusedRecords) + remainder);
  header.u32(0);
  header.u32(static_cast<uint32_t>(168 * faces.size()) + remainder);
  header.u32(0);
  header.u32(static_cast<uint32_t>(16 * names.size()) + remainder);
  header.u32(0);
  // A filler other than zero, so that faces read from too early a place would not pass for empty
  // ones.
  for (int i = 0; i < 60 * unusedRecords; ++i) header.u8(0xAB);
  for (const MxFace& f : faces) WriteFace(header, f);
  for (const std::string& n : names) header.fixedText(n, 16);
  return header.data;
}

MeshFile ParseOk(const std::vector<uint8_t>& bytes) {
  MeshFile mesh;
  std::string error;
  EXPECT_TRUE(MxParse(bytes, mesh, error)) << error;
  return mesh;
}

// All twelve position values differ and so do the normals, so a swapped corner or axis changes a
// result.
MxFace SampleFace() {
  MxFace f;
  f.positions = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}};
  f.normals = {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}}};
  f.uvs = {{{0, 0}, {64, 0}, {64, 32}, {0, 32}}};
  f.colour = 0x00112233;
  f.texture = 1;
  f.material = 2;
  return f;
}

TEST(Mx, FaceRecordsGiveFourCornersOfTheirOwn) {
  const MeshFile mesh = ParseOk(Mx({SampleFace(), SampleFace()}, {"a", "b", "c"}));
  ASSERT_EQ(mesh.faces.size(), 2u);
  ASSERT_EQ(mesh.positions.size(), 8u);
  // x stays as stored while y and z change sign; the normals are turned in the same way.
  EXPECT_VEC3(mesh.positions[0], 1, -2, -3);
  EXPECT_VEC3(mesh.positions[3], 10, -11, -12);
  EXPECT_VEC3(mesh.normals[1], 0, 0, -1);
  EXPECT_VEC3(mesh.normals[3], 0, 1, 0);
  // Texture coordinates stay as stored: the divisors come with the images.
  EXPECT_FLOAT_EQ(mesh.uvs[2].x, 64);
  EXPECT_FLOAT_EQ(mesh.uvs[2].y, 32);
  // Entry 5 is corner 1 of the second face. Alpha is 255 although the stored top byte is 0.
  EXPECT_VEC4(mesh.colours[5], 0x11, 0x22, 0x33, 255);
  for (int f = 0; f < 2; ++f) {
    const MeshFace& face = mesh.faces[static_cast<size_t>(f)];
    EXPECT_EQ(face.cornerCount, 4);
    EXPECT_EQ(face.material, 2);
    EXPECT_EQ(face.textureNumber, 1);
    for (int k = 0; k < 4; ++k) {
      // Corners are not shared: face f owns entries 4f to 4f + 3 in each list, so face 1 uses 4 to
      // 7.
      const int32_t want = 4 * f + k;
      EXPECT_EQ(face.corners[k].position, want);
      EXPECT_EQ(face.corners[k].normal, want);
      EXPECT_EQ(face.corners[k].colour, want);
      EXPECT_EQ(face.corners[k].uv, want);
    }
  }
}

TEST(Mx, OneMaterialPerTextureNameEmptyOnesIncluded) {
  MxFace onFirst = SampleFace();
  onFirst.material = 0;
  onFirst.texture = 0;
  MxFace onThird = SampleFace();
  onThird.material = 2;
  onThird.texture = 2;
  const MeshFile mesh = ParseOk(Mx({onFirst, onThird}, {"wood", "", "stone"}));
  ASSERT_EQ(mesh.materials.size(), 3u);
  ASSERT_EQ(mesh.textures.size(), 3u);
  EXPECT_EQ(mesh.textures[0], "wood");
  EXPECT_EQ(mesh.textures[1], "");
  EXPECT_EQ(mesh.textures[2], "stone");
  // A material gets its texture from the faces that use it, as the face's texture index plus 1: 0
  // becomes 1 and 2 becomes 3. No face uses material 1, so it stays at 0.
  EXPECT_EQ(mesh.materials[0].texture, 1);
  EXPECT_EQ(mesh.materials[1].texture, 0);
  EXPECT_EQ(mesh.materials[2].texture, 3);
}

TEST(Mx, MaterialsOutsideTheListAndNegativeTexturesSetNothing) {
  MxFace beyond = SampleFace();
  beyond.material = 5;
  MxFace negative = SampleFace();
  negative.material = -1;
  MxFace noTexture = SampleFace();
  noTexture.material = 0;
  noTexture.texture = -1;
  const MeshFile mesh = ParseOk(Mx({beyond, negative, noTexture}, {"a"}));
  ASSERT_EQ(mesh.materials.size(), 1u);
  EXPECT_EQ(mesh.materials[0].texture, 0);
  // The face keeps its number as stored, so code that looks up a material from it must check the
  // range first.
  EXPECT_EQ(mesh.faces[0].material, 5);
  EXPECT_EQ(mesh.faces[1].material, -1);
}

TEST(Mx, SectionsStartAfterTheLastWholeRecord) {
  // Sizes of 127, 175 and 23 bytes stand for 2, 1 and 1 whole records. The face therefore starts
  // at 32 + 120 = 152 and the name at 320, not 7 or 14 bytes later.
  const MeshFile mesh = ParseOk(Mx({SampleFace()}, {"a"}, 2, 7));
  ASSERT_EQ(mesh.faces.size(), 1u);
  EXPECT_VEC3(mesh.positions[0], 1, -2, -3);
  ASSERT_EQ(mesh.textures.size(), 1u);
  EXPECT_EQ(mesh.textures[0], "a");
}

TEST(Mx, FacesBeyond2000AndNamesBeyond256AreNotKept) {
  std::vector<std::string> names(300, "n");
  names[299] = "last";
  const MeshFile mesh = ParseOk(Mx(std::vector<MxFace>(2003, SampleFace()), names));
  EXPECT_EQ(mesh.faces.size(), 2000u);
  EXPECT_EQ(mesh.facesDropped, 3);
  // Four positions for each of the 2000 faces kept; the three dropped ones add none.
  EXPECT_EQ(mesh.positions.size(), 8000u);
  EXPECT_EQ(mesh.textures.size(), 256u);
  EXPECT_EQ(mesh.materials.size(), 256u);
}

// The first name fills its field, so the reader has to stop at 16 bytes instead of looking for a
// zero and running into "q".
TEST(Mx, SixteenCharacterNamesNeedNoTerminator) {
  const MeshFile mesh = ParseOk(Mx({}, {"abcdefghijklmnop", "q"}));
  ASSERT_EQ(mesh.textures.size(), 2u);
  EXPECT_EQ(mesh.textures[0], "abcdefghijklmnop");
  EXPECT_EQ(mesh.textures[1], "q");
}

TEST(Mx, CutFilesFail) {
  const std::vector<uint8_t> whole = Mx({SampleFace()}, {"a"});
  // Each cut is one byte short of a whole section, apart from the empty file: 31 of the header, 91
  // of the unused record, 259 of the face and 275 of the name. Even at 275, where the face is
  // complete, no face may be left in the mesh.
  for (size_t cut : {size_t{0}, size_t{31}, size_t{32 + 59}, size_t{32 + 60 + 167}, whole.size() - 1}) {
    MeshFile mesh;
    std::string error;
    EXPECT_FALSE(MxParse(std::span<const uint8_t>(whole.data(), cut), mesh, error)) << cut;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(mesh.faces.empty());
  }
}

}  // namespace
}  // namespace qz
