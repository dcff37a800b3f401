/*
 * Checks the LightWave LWOB reader on files put together in memory. Points, Surfaces, Polygons and
 * Surf each build one chunk, Lwob joins chunks behind a FORM header with big-endian sizes, and
 * LwoParse turns the bytes into a mesh. A polygon gives its surface as a number counted from 1 in
 * the order of the SRFS names, while the mesh counts materials from 0, so surface 2 becomes
 * material 1. SURF chunks then supply the colours by surface name.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "formats/lwo.h"
#include "tests/formats/mesh_test_util.h"

namespace qz {
namespace {

struct Chunk {
  std::string id;
  std::vector<uint8_t> data;
};

// The FORM size counts 4 bytes for the type tag and, for each chunk, 8 bytes of header plus its
// data, so an id must have four letters. No pad byte follows data of odd length. A negative
// formSizeChange makes the header claim less than is there: the unsigned sum wraps, so adding the
// cast value subtracts.
std::vector<uint8_t> Lwob(const std::vector<Chunk>& chunks, const char* type = "LWOB", int formSizeChange = 0) {
  uint32_t size = 4;
  for (const Chunk& c : chunks) size += 8 + static_cast<uint32_t>(c.data.size());
  ByteWriter w;
  w.text("FORM");
  w.u32be(size + static_cast<uint32_t>(formSizeChange));
  w.text(type);
  for (const Chunk& c : chunks) {
    w.text(c.id);
    w.u32be(static_cast<uint32_t>(c.data.size()));
    w.bytes(c.data.data(), c.data.size());
  }
  return w.data;
}

void PaddedName(ByteWriter& w, const std::string& name) {
  w.text(name);
  w.u8(0);
  // The ending zero is doubled where that is needed for an even length: "a" fills 2 bytes, "bb"
  // fills 4.
  if ((name.size() + 1) % 2 != 0) w.u8(0);
}

Chunk Points(const std::vector<std::array<float, 3>>& points) {
  ByteWriter w;
  for (const auto& p : points) {
    for (float v : p) w.f32be(v);
  }
  return {"PNTS", w.data};
}

Chunk Surfaces(const std::vector<std::string>& names) {
  ByteWriter w;
  for (const std::string& n : names) PaddedName(w, n);
  return {"SRFS", w.data};
}

// Each polygon: its point indices, then its surface number.
Chunk Polygons(const std::vector<std::vector<int>>& polygons) {
  ByteWriter w;
  for (const auto& p : polygons) {
    // The surface number at the end is not a corner, so the count leaves it out: {0, 1, 2, 1} is
    // written as 3, 0, 1, 2, 1. A list must not be empty, or the count would wrap to 65535.
    w.u16be(static_cast<uint16_t>(p.size() - 1));
    for (int v : p) w.u16be(static_cast<uint16_t>(v));
  }
  return {"POLS", w.data};
}

// A null colour leaves COLR out. By default FLAG comes first, so the reader has to step over a
// sub-chunk by its size to reach the colour.
Chunk Surf(const std::string& name, const std::array<int, 3>* colour, bool otherSubChunk = true) {
  ByteWriter w;
  PaddedName(w, name);
  if (otherSubChunk) {
    w.text("FLAG");
    w.u16be(2);
    w.u16be(0x104);
  }
  if (colour) {
    w.text("COLR");
    w.u16be(4);
    for (int c : *colour) w.u8(static_cast<uint8_t>(c));
    w.u8(0);
  }
  return {"SURF", w.data};
}

const std::vector<std::array<float, 3>> kSquare{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

MeshFile ParseOk(const std::vector<uint8_t>& bytes) {
  MeshFile mesh;
  std::string error;
  EXPECT_TRUE(LwoParse(bytes, mesh, error)) << error;
  return mesh;
}

TEST(Lwo, PointsAreScaledByTen) {
  const MeshFile mesh = ParseOk(Lwob({Points({{1, 2, 3}, {0, 0, 0}, {0, 1, 0}}), Surfaces({"a"}), Polygons({{0, 1, 2, 1}})}));
  ASSERT_EQ(mesh.positions.size(), 3u);
  EXPECT_VEC3(mesh.positions[0], 10, 20, 30);
}

TEST(Lwo, PolygonsBecomeFacesWithOneColourEach) {
  const std::array<int, 3> red{255, 0, 0}, blue{0, 0, 255};
  const MeshFile mesh = ParseOk(Lwob({Points(kSquare), Surfaces({"red", "blue"}), Polygons({{0, 1, 2, 1}, {0, 1, 2, 3, 2}}),
                                      Surf("red", &red), Surf("blue", &blue)}));
  ASSERT_EQ(mesh.faces.size(), 2u);
  EXPECT_EQ(mesh.faces[0].cornerCount, 3);
  EXPECT_EQ(mesh.faces[1].cornerCount, 4);
  // Colours go by face and positions by point: face f has colour f at its corners, while both
  // faces refer to the same points 0 to 2.
  for (int f = 0; f < 2; ++f) {
    for (int k = 0; k < mesh.faces[f].cornerCount; ++k) {
      EXPECT_EQ(mesh.faces[f].corners[k].position, k);
      EXPECT_EQ(mesh.faces[f].corners[k].colour, f);
      EXPECT_EQ(mesh.faces[f].corners[k].normal, 0);
      EXPECT_EQ(mesh.faces[f].corners[k].uv, 0);
    }
  }
  EXPECT_EQ(mesh.faces[0].material, 0);
  EXPECT_EQ(mesh.faces[1].material, 1);
  ASSERT_EQ(mesh.colours.size(), 2u);
  EXPECT_VEC4(mesh.colours[0], 255, 0, 0, 255);
  EXPECT_VEC4(mesh.colours[1], 0, 0, 255, 255);
  ASSERT_EQ(mesh.materials.size(), 2u);
  EXPECT_VEC4(mesh.materials[1].colour, 0, 0, 255, 255);
  EXPECT_VEC4(mesh.modelColour, 255, 255, 255, 255);
}

TEST(Lwo, SurfacesWithoutColourAreGrey) {
  // There are two ways to lack a colour: "none" has no SURF chunk at all, and "plain" has one
  // without COLR.
  const MeshFile mesh = ParseOk(Lwob({Points(kSquare), Surfaces({"none", "plain"}), Polygons({{0, 1, 2, 1}, {0, 2, 3, 2}}),
                                      Surf("plain", nullptr)}));
  ASSERT_EQ(mesh.materials.size(), 2u);
  EXPECT_VEC4(mesh.materials[0].colour, 128, 128, 128, 255);
  EXPECT_VEC4(mesh.materials[1].colour, 128, 128, 128, 255);
  EXPECT_VEC4(mesh.colours[1], 128, 128, 128, 255);
  // Both are grey: the faces share the later material.
  EXPECT_EQ(mesh.faces[0].material, 1);
  EXPECT_EQ(mesh.faces[1].material, 1);
}

TEST(Lwo, SurfacesOfOneColourShareTheLaterMaterial) {
  const std::array<int, 3> green{0, 200, 0}, other{1, 2, 3};
  const MeshFile mesh = ParseOk(Lwob({Points(kSquare), Surfaces({"a", "b", "c"}),
                                      Polygons({{0, 1, 2, 1}, {0, 1, 2, 2}, {0, 1, 2, 3}}), Surf("a", &green),
                                      Surf("b", &other), Surf("c", &green)}));
  // Surfaces a and c are both green, so the face on a moves from material 0 to 2, the later one of
  // that colour; b keeps material 1.
  EXPECT_EQ(mesh.faces[0].material, 2);
  EXPECT_EQ(mesh.faces[1].material, 1);
  EXPECT_EQ(mesh.faces[2].material, 2);
}

TEST(Lwo, UnknownSurfaceNameDescribesTheNextSurface) {
  const std::array<int, 3> c1{10, 0, 0}, c2{20, 0, 0}, c3{30, 0, 0};
  // The first SURF chunk with an unknown name sets the first surface; the next unknown one the
  // surface after the one named by the chunk before it.
  const MeshFile mesh = ParseOk(Lwob({Points(kSquare), Surfaces({"a", "bb", "ccc", "dddd"}), Polygons({{0, 1, 2, 1}}),
                                      Surf("zz", &c1), Surf("ccc", &c2), Surf("yy", &c3)}));
  // Unknown "zz" comes first and sets index 0 to 10. "ccc" sets index 2 to 20, so unknown "yy"
  // falls to index 3 with 30. No chunk reaches "bb", which keeps the grey 128.
  ASSERT_EQ(mesh.materials.size(), 4u);
  EXPECT_FLOAT_EQ(mesh.materials[0].colour.x, 10);
  EXPECT_FLOAT_EQ(mesh.materials[1].colour.x, 128);
  EXPECT_FLOAT_EQ(mesh.materials[2].colour.x, 20);
  EXPECT_FLOAT_EQ(mesh.materials[3].colour.x, 30);
  // A SURF chunk beyond the last surface changes nothing.
  const MeshFile beyond = ParseOk(Lwob({Points(kSquare), Surfaces({"a"}), Polygons({{0, 1, 2, 1}}), Surf("a", &c1),
                                        Surf("x", &c2)}));
  ASSERT_EQ(beyond.materials.size(), 1u);
  EXPECT_FLOAT_EQ(beyond.materials[0].colour.x, 10);
}

TEST(Lwo, HeaderAndChunksAreChecked) {
  const std::vector<Chunk> full{Points(kSquare), Surfaces({"a"}), Polygons({{0, 1, 2, 1}})};
  struct Case { const char* what; std::vector<uint8_t> bytes; bool ok; };
  std::vector<uint8_t> otherForm = Lwob(full);
  otherForm[1] = 'X';  // only the 'F' is looked at
  std::vector<uint8_t> notForm = Lwob(full);
  notForm[0] = 'G';
  // The shortened FORM size takes off the whole POLS chunk, header and data. Its bytes are still
  // there but lie outside the form, so the chunk counts as absent.
  const Case cases[] = {
      {"complete", Lwob(full), true},
      {"FXRM", otherForm, true},
      {"GORM", notForm, false},
      {"LWO2", Lwob(full, "LWO2"), false},
      {"no PNTS", Lwob({full[1], full[2]}), false},
      {"no SRFS", Lwob({full[0], full[2]}), false},
      {"no POLS", Lwob({full[0], full[1]}), false},
      {"POLS beyond the FORM size", Lwob(full, "LWOB", -static_cast<int>(8 + full[2].data.size())), false},
      {"short", {'F', 'O', 'R', 'M'}, false},
  };
  for (const Case& c : cases) {
    MeshFile mesh;
    std::string error;
    EXPECT_EQ(LwoParse(c.bytes, mesh, error), c.ok) << c.what;
    EXPECT_EQ(error.empty(), c.ok) << c.what;
  }
}

TEST(Lwo, UnknownChunksAreSkippedBySize) {
  const std::array<int, 3> red{255, 0, 0};
  // CRVS holds 3 bytes and no pad byte follows, so the skip must use the exact size; rounding up
  // to 4 would miss the start of PNTS.
  const MeshFile mesh = ParseOk(Lwob({{"CRVS", {1, 2, 3}}, Points(kSquare), {"XXXX", {}}, Surfaces({"abc", "de"}),
                                      Polygons({{0, 1, 2, 2}}), Surf("de", &red)}));
  ASSERT_EQ(mesh.faces.size(), 1u);
  EXPECT_EQ(mesh.faces[0].material, 1);
  EXPECT_VEC4(mesh.colours[0], 255, 0, 0, 255);
}

TEST(Lwo, PolygonsTheModelCannotHoldAreLeftOut) {
  const MeshFile mesh = ParseOk(Lwob({Points(kSquare), Surfaces({"a"}),
                                      Polygons({{0, 1, 2, 3, 0, 1},   // five corners
                                                {0, 1, 4, 1},         // point 4 of 4
                                                {0, 1, 2, 0},         // surface 0
                                                {0, 1, 2, 2},         // surface 2 of 1
                                                {0, 1, 2, 1},         // kept
                                                {3, 2, 1, 0xFFFF},    // detail polygons follow: the list ends
                                                {0, 1, 2, 1}})}));
  // The last polygon is well formed but comes after the 0xFFFF that ends the list, so one face is
  // left. Polygons left out take no colour either, which gives the kept face colour 0.
  ASSERT_EQ(mesh.faces.size(), 1u);
  EXPECT_EQ(mesh.faces[0].corners[2].position, 2);
  EXPECT_EQ(mesh.faces[0].corners[0].colour, 0);
  EXPECT_EQ(mesh.colours.size(), 1u);
}

TEST(Lwo, ChunkRunningPastTheEndHoldsWhatIsThere) {
  std::vector<uint8_t> bytes = Lwob({Points(kSquare), Surfaces({"a"}), Polygons({{0, 1, 2, 1}, {0, 2, 3, 1}})});
  // A polygon here takes 10 bytes: count, three points and surface at 2 bytes each. Cutting 3
  // leaves 7 of the second one, while the POLS and FORM sizes still claim the full length.
  bytes.resize(bytes.size() - 3);  // the second polygon loses its end
  const MeshFile mesh = ParseOk(bytes);
  EXPECT_EQ(mesh.faces.size(), 1u);
}

}  // namespace
}  // namespace qz
