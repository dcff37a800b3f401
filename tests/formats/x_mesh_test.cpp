// The .x reader: every encoding of one cube loads to the same mesh; splitting, fans, material
// order, frames and the limits of what a damaged file may make it do.
#include "formats/x_mesh.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/byte_reader.h"

namespace qz {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// ---- writers of the encodings ----

// The binary encoding: 16-bit token ids, names and strings with a 32-bit length, number lists.
struct XBinary {
  ByteWriter w;
  bool doubles = false;
  explicit XBinary(bool useDoubles = false) : doubles(useDoubles) {
    w.text(useDoubles ? "xof 0303bin 0064" : "xof 0303bin 0032");
  }
  void token(uint16_t id) { w.u16(id); }
  void name(std::string_view s) {
    token(1);
    w.u32(static_cast<uint32_t>(s.size()));
    w.text(s);
  }
  void string(std::string_view s) {
    token(2);
    w.u32(static_cast<uint32_t>(s.size()));
    w.text(s);
    token(20);
  }
  void open() { token(10); }
  void close() { token(11); }
  void guid() {
    token(5);
    for (int i = 0; i < 16; ++i) w.u8(static_cast<uint8_t>(i * 7));
  }
  void ints(const std::vector<uint32_t>& values) {
    token(6);
    w.u32(static_cast<uint32_t>(values.size()));
    for (uint32_t v : values) w.u32(v);
  }
  void floats(const std::vector<double>& values) {
    token(7);
    w.u32(static_cast<uint32_t>(values.size()));
    for (double v : values) {
      if (doubles) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        w.u32(static_cast<uint32_t>(bits));
        w.u32(static_cast<uint32_t>(bits >> 32));
      } else {
        w.f32(static_cast<float>(v));
      }
    }
  }
};

// The compressed forms: the header with the new encoding, the inflated size, then blocks of at
// most `blockSize` bytes, each deflated on its own with the block before as its dictionary.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& plain, const char* encoding,
                              size_t blockSize = 32768) {
  ByteWriter w;
  w.bytes(plain.data(), 8);
  w.text(encoding);
  w.bytes(plain.data() + 12, 4);
  w.u32(static_cast<uint32_t>(plain.size()));
  const uint8_t* body = plain.data() + 16;
  const size_t size = plain.size() - 16;
  for (size_t at = 0; at < size; at += blockSize) {
    const size_t n = std::min(blockSize, size - at);
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    if (at > 0) {
      const size_t previous = std::min(blockSize, at);
      deflateSetDictionary(&zs, body + at - previous, static_cast<uInt>(previous));
    }
    std::vector<uint8_t> packed(deflateBound(&zs, static_cast<uLong>(n)) + 16);
    zs.next_in = const_cast<Bytef*>(body + at);
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = packed.data();
    zs.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    const size_t packedSize = packed.size() - zs.avail_out;
    deflateEnd(&zs);
    w.u16(static_cast<uint16_t>(n));
    w.u16(static_cast<uint16_t>(packedSize + 2));
    w.text("CK");
    w.bytes(packed.data(), packedSize);
  }
  return w.data;
}

// ---- the cube ----

// Eight corners, six quads each with its own normal, per-vertex texture coordinates, two vertex
// colours, materials alternating between a referenced red one and an inline textured grey one.
const char kCubeText[] = R"(xof 0303txt 0032
// a cube, with things the reader passes over
template Vector {
 <3D82AB5E-62DA-11cf-AB39-0020AF71E433>
 FLOAT x;
 FLOAT y;
 FLOAT z;
}
template Unused { <00000000-0000-0000-0000-000000000001> [...] }
Header { 1; 0; 1; }
Material Red {
  1.000000;0.000000;0.000000;1.000000;;
  8.0;
  1.0;1.0;1.0;;
  0.0;0.0;0.0;;
}
# comment lines start with a hash too
Mesh Cube {
 8;
 -1.0;-1.0;-1.0;,
 1.0;-1.0;-1.0;,
 1.0;1.0;-1.0;,
 -1.0;1.0;-1.0;,
 -1.0;-1.0;1.0;,
 1.0;-1.0;1.0;,
 1.0;1.0;1.0;,
 -1.0;1.0;1.0;;
 6;
 4;0,3,2,1;,
 4;4,5,6,7;,
 4;0,1,5,4;,
 4;3,7,6,2;,
 4;0,4,7,3;,
 4;1,2,6,5;;
 VertexDuplicationIndices { 8; 8; 0, 1, 2, 3, 4, 5, 6, 7; }
 MeshNormals {
  6;
  0.0;0.0;-1.0;,
  0.0;0.0;1.0;,
  0.0;-1.0;0.0;,
  0.0;1.0;0.0;,
  -1.0;0.0;0.0;,
  1.0;0.0;0.0;;
  6;
  4;0,0,0,0;,
  4;1,1,1,1;,
  4;2,2,2,2;,
  4;3,3,3,3;,
  4;4,4,4,4;,
  4;5,5,5,5;;
 }
 MeshTextureCoords {
  8;
  0.0;0.0;, 1.0;0.0;, 1.0;1.0;, 0.0;1.0;, 0.0;0.5;, 0.5;0.0;, 0.5;0.5;, 0.25;0.75;;
 }
 MeshVertexColors {
  2;
  0;1.0;0.5;0.0;1.0;;,
  6;0.0;0.0;1.0;0.0;;;
 }
 MeshMaterialList {
  2;
  6;
  1,0,1,0,1,0;;
  { Red }
  Material {
   0.5;0.5;0.5;0.5;;
   1.0;
   0.0;0.0;0.0;;
   0.0;0.0;0.0;;
   TextureFilename { "wood.bmp"; }
  }
 }
 Unknown { 1; { nested { 2; } } "text"; }
}
AnimationSet Walk { Animation { { Cube } AnimationKey { 0; 1; 0; 4; 1.0, 0.0, 0.0, 0.0;;; } } }
)";

const double kCubePositions[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                     {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
const uint32_t kCubeQuads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                   {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
const double kCubeNormals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
const double kCubeUvs[8][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0.5}, {0.5, 0}, {0.5, 0.5}, {0.25, 0.75}};

// The same cube in the binary encoding, written the way a binary writer lays out its lists.
std::vector<uint8_t> CubeBinary(bool doubles) {
  XBinary x(doubles);
  x.token(31);  // a template declaration: passed over
  x.name("Vector");
  x.open();
  x.guid();
  x.token(42);
  x.name("x");
  x.token(20);
  x.token(52);
  x.token(41);
  x.name("list");
  x.token(14);
  x.token(3);
  x.w.u32(4);
  x.token(15);
  x.token(20);
  x.close();
  x.name("Header");
  x.open();
  x.ints({1, 0, 1});
  x.close();
  x.name("Mesh");
  x.name("Cube");
  x.open();
  x.ints({8});
  std::vector<double> positions;
  for (const auto& p : kCubePositions) positions.insert(positions.end(), p, p + 3);
  x.floats(positions);
  std::vector<uint32_t> faces{6};
  for (const auto& q : kCubeQuads) {
    faces.push_back(4);
    faces.insert(faces.end(), q, q + 4);
  }
  x.ints(faces);
  x.name("MeshNormals");
  x.open();
  x.ints({6});
  std::vector<double> normals;
  for (const auto& n : kCubeNormals) normals.insert(normals.end(), n, n + 3);
  x.floats(normals);
  std::vector<uint32_t> normalFaces{6};
  for (uint32_t f = 0; f < 6; ++f) normalFaces.insert(normalFaces.end(), {4, f, f, f, f});
  x.ints(normalFaces);
  x.close();
  x.name("Skipped");
  x.open();
  x.ints({1, 2, 3});
  x.open();
  x.name("reference");
  x.close();
  x.name("Inner");
  x.open();
  x.floats({1, 2});
  x.string("s");
  x.close();
  x.close();
  x.name("MeshTextureCoords");
  x.open();
  x.ints({8});
  std::vector<double> uvs;
  for (const auto& uv : kCubeUvs) uvs.insert(uvs.end(), uv, uv + 2);
  x.floats(uvs);
  x.close();
  x.name("MeshVertexColors");
  x.open();
  x.ints({2, 0});
  x.floats({1.0, 0.5, 0.0, 1.0});
  x.ints({6});
  x.floats({0.0, 0.0, 1.0, 0.0});
  x.close();
  x.name("MeshMaterialList");
  x.open();
  x.ints({2, 6, 1, 0, 1, 0, 1, 0});
  x.open();
  x.name("Red");
  x.close();
  x.name("Material");
  x.open();
  x.floats({0.5, 0.5, 0.5, 0.5, 1.0, 0, 0, 0, 0, 0, 0});
  x.name("TextureFilename");
  x.open();
  x.string("wood.bmp");
  x.close();
  x.close();
  x.close();
  x.close();
  // The referenced material may follow the mesh that names it.
  x.name("Material");
  x.name("Red");
  x.open();
  x.floats({1, 0, 0, 1, 8, 1, 1, 1, 0, 0, 0});
  x.close();
  return x.w.data;
}

MeshFile Parse(const std::vector<uint8_t>& bytes) {
  MeshFile mesh;
  std::string error;
  EXPECT_TRUE(XMeshParse(bytes, mesh, error)) << error;
  return mesh;
}

MeshFile ParseText(std::string_view text) { return Parse(Bytes(text)); }

bool Same(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }
bool Same(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool Same(Vec4 a, Vec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

void ExpectSameMesh(const MeshFile& a, const MeshFile& b) {
  ASSERT_EQ(a.positions.size(), b.positions.size());
  ASSERT_EQ(a.normals.size(), b.normals.size());
  ASSERT_EQ(a.colours.size(), b.colours.size());
  ASSERT_EQ(a.uvs.size(), b.uvs.size());
  for (size_t i = 0; i < a.positions.size(); ++i) {
    EXPECT_TRUE(Same(a.positions[i], b.positions[i])) << "position " << i;
    EXPECT_TRUE(Same(a.normals[i], b.normals[i])) << "normal " << i;
    EXPECT_TRUE(Same(a.colours[i], b.colours[i])) << "colour " << i;
    EXPECT_TRUE(Same(a.uvs[i], b.uvs[i])) << "uv " << i;
  }
  ASSERT_EQ(a.faces.size(), b.faces.size());
  for (size_t f = 0; f < a.faces.size(); ++f) {
    EXPECT_EQ(a.faces[f].cornerCount, b.faces[f].cornerCount);
    EXPECT_EQ(a.faces[f].material, b.faces[f].material) << "face " << f;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(a.faces[f].corners[c].position, b.faces[f].corners[c].position);
  }
  ASSERT_EQ(a.materials.size(), b.materials.size());
  for (size_t m = 0; m < a.materials.size(); ++m) {
    EXPECT_TRUE(Same(a.materials[m].colour, b.materials[m].colour));
    EXPECT_EQ(a.materials[m].texture, b.materials[m].texture);
  }
  EXPECT_EQ(a.textures, b.textures);
}

TEST(XMesh, CubeSplitsCornersByNormalAndSortsFacesByMaterial) {
  const MeshFile cube = ParseText(kCubeText);
  // Every corner of the cube meets three faces with three normals: 8 positions, 24 vertices.
  ASSERT_EQ(cube.positions.size(), 24u);
  ASSERT_EQ(cube.normals.size(), 24u);
  ASSERT_EQ(cube.colours.size(), 24u);
  ASSERT_EQ(cube.uvs.size(), 24u);
  ASSERT_EQ(cube.faces.size(), 12u);

  // Materials in list order: the referenced red one, then the textured grey one.
  ASSERT_EQ(cube.materials.size(), 2u);
  EXPECT_TRUE(Same(cube.materials[0].colour, Vec4{255, 0, 0, 255}));
  EXPECT_EQ(cube.materials[0].texture, 0);
  EXPECT_TRUE(Same(cube.materials[1].colour, Vec4{127.5f, 127.5f, 127.5f, 127.5f}));
  EXPECT_EQ(cube.materials[1].texture, 1);
  EXPECT_EQ(cube.materials[0].reserved0, 10);
  EXPECT_EQ(cube.textures, std::vector<std::string>{"wood.bmp"});

  // Quads 1, 3, 5 use material 0 and come first; within a material the file's order holds and
  // each quad is the fan (0 1 2) (0 2 3).
  const int quadOrder[6] = {1, 3, 5, 0, 2, 4};
  for (int f = 0; f < 12; ++f) {
    const MeshFace& face = cube.faces[f];
    const int quad = quadOrder[f / 2];
    const int fan[2][3] = {{0, 1, 2}, {0, 2, 3}};
    EXPECT_EQ(face.cornerCount, 3);
    EXPECT_EQ(face.material, f < 6 ? 0 : 1) << "face " << f;
    for (int c = 0; c < 3; ++c) {
      const MeshCorner& corner = face.corners[c];
      EXPECT_EQ(corner.normal, corner.position);
      EXPECT_EQ(corner.colour, corner.position);
      EXPECT_EQ(corner.uv, corner.position);
      const uint32_t p = kCubeQuads[quad][fan[f % 2][c]];
      const Vec3 want{float(kCubePositions[p][0]), float(kCubePositions[p][1]), float(kCubePositions[p][2])};
      const Vec3 wantNormal{float(kCubeNormals[quad][0]), float(kCubeNormals[quad][1]), float(kCubeNormals[quad][2])};
      EXPECT_TRUE(Same(cube.positions[corner.position], want)) << "face " << f << " corner " << c;
      EXPECT_TRUE(Same(cube.normals[corner.position], wantNormal)) << "face " << f << " corner " << c;
      EXPECT_TRUE(Same(cube.uvs[corner.position], Vec2{float(kCubeUvs[p][0]), float(kCubeUvs[p][1])}));
      // Colours follow the position, split copies included; the alpha-0 one stays as it was.
      const Vec4 wantColour = p == 0 ? Vec4{255, 127, 0, 255} : p == 6 ? Vec4{0, 0, 255, 0} : Vec4{0, 0, 0, 0};
      EXPECT_TRUE(Same(cube.colours[corner.position], wantColour)) << "position " << p;
    }
  }
  // The first normal met keeps a position's own vertex: quad 0 starts at vertex 0 with -z.
  EXPECT_EQ(cube.faces[6].corners[0].position, 0);
  EXPECT_TRUE(Same(cube.normals[0], Vec3{0, 0, -1}));
}

TEST(XMesh, EveryEncodingLoadsTheSameCube) {
  const MeshFile text = ParseText(kCubeText);
  const std::vector<uint8_t> binary = CubeBinary(false);
  struct Case { const char* what; std::vector<uint8_t> bytes; };
  const Case cases[] = {
      {"binary", binary},
      {"binary, 64-bit floats", CubeBinary(true)},
      {"tzip", Compress(Bytes(kCubeText), "tzip")},
      {"bzip", Compress(binary, "bzip")},
      {"tzip in small blocks", Compress(Bytes(kCubeText), "tzip", 100)},
      {"bzip in small blocks", Compress(binary, "bzip", 64)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSameMesh(text, Parse(c.bytes));
  }
}

// Builds a text file holding one grid mesh of `cells` x `cells` quads, without normals.
std::string GridText(int cells, const char* floatSize = "0032") {
  std::string s = std::string("xof 0303txt ") + floatSize + "\nMesh Grid {\n";
  const int side = cells + 1;
  s += std::to_string(side * side) + ";\n";
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      s += std::to_string(x * 0.1) + ";" + std::to_string(y * 0.3) + ";0.0;" +
           (y == side - 1 && x == side - 1 ? ";\n" : ",\n");
  s += std::to_string(cells * cells) + ";\n";
  for (int y = 0; y < cells; ++y)
    for (int x = 0; x < cells; ++x) {
      const int a = y * side + x;
      s += "4;" + std::to_string(a) + "," + std::to_string(a + 1) + "," + std::to_string(a + side + 1) +
           "," + std::to_string(a + side) + (y == cells - 1 && x == cells - 1 ? ";;\n" : ";,\n");
    }
  return s + "}\n";
}

TEST(XMesh, CompressedFilesSpanningManyBlocksInflateWhole) {
  const std::string grid = GridText(60);  // well over one 32 KiB block
  ASSERT_GT(grid.size(), 100000u);
  const MeshFile plain = ParseText(grid);
  EXPECT_EQ(plain.faces.size(), 2u * 60 * 60);
  ExpectSameMesh(plain, Parse(Compress(Bytes(grid), "tzip")));
  ExpectSameMesh(plain, Parse(Compress(Bytes(grid), "tzip", 1000)));
}

TEST(XMesh, FloatSizesReadTheSameValues) {
  // Text files parse numbers alike whatever the header says; binary ones store floats 4 or 8 bytes wide.
  ExpectSameMesh(ParseText(GridText(3, "0032")), ParseText(GridText(3, "0064")));
  for (bool doubles : {false, true}) {
    XBinary x(doubles);
    x.name("Mesh");
    x.open();
    x.ints({3});
    x.floats({0.1, 0.2, 0.3, 1e-3, -2.5, 1e6, 0, 0, 0});
    x.ints({1, 3, 0, 1, 2});
    x.close();
    const MeshFile mesh = Parse(x.w.data);
    ASSERT_EQ(mesh.positions.size(), 3u);
    EXPECT_TRUE(Same(mesh.positions[0], Vec3{0.1f, 0.2f, 0.3f})) << doubles;
    EXPECT_TRUE(Same(mesh.positions[1], Vec3{1e-3f, -2.5f, 1e6f})) << doubles;
  }
}

TEST(XMesh, TwoVerticesSharingAPositionKeepTheirOwnTextureCoordinates) {
  const MeshFile mesh = ParseText(R"(xof 0303txt 0032
Mesh {
 4; 0;0;0;, 1;0;0;, 1;0;0;, 0;1;0;;
 2; 3;0,1,3;, 3;0,2,3;;
 MeshTextureCoords { 4; 0;0;, 0.25;0;, 0.75;0;, 0;1;; }
})");
  ASSERT_EQ(mesh.positions.size(), 4u);
  ASSERT_EQ(mesh.faces.size(), 2u);
  const int32_t a = mesh.faces[0].corners[1].position, b = mesh.faces[1].corners[1].position;
  EXPECT_NE(a, b);
  EXPECT_TRUE(Same(mesh.positions[a], mesh.positions[b]));
  EXPECT_TRUE(Same(mesh.uvs[mesh.faces[0].corners[1].uv], Vec2{0.25f, 0}));
  EXPECT_TRUE(Same(mesh.uvs[mesh.faces[1].corners[1].uv], Vec2{0.75f, 0}));
  // Without normals in the file every vertex has the zero normal and nothing is split.
  for (const Vec3& n : mesh.normals) EXPECT_TRUE(Same(n, Vec3{}));
}

TEST(XMesh, VertexColoursBecomeBytesWithAlphaKept) {
  const MeshFile mesh = ParseText(R"(xof 0303txt 0032
Mesh {
 4; 0;0;0;, 1;0;0;, 0;1;0;, 1;1;0;;
 2; 3;0,1,2;, 3;1,3,2;;
 MeshVertexColors { 4;
  0; 1.0; 0.5; 0.25; 0.0;;,
  1; 2.0; -1.0; 0.999; 1.0;;,
  2; 0.2; 0.4; 0.6; 0.5;;,
  9; 1.0; 1.0; 1.0; 1.0;;;
 }
})");
  ASSERT_EQ(mesh.colours.size(), 4u);
  // Alpha 0 is kept as it is: the importer decides what such a vertex shows.
  EXPECT_TRUE(Same(mesh.colours[0], Vec4{255, 127, 63, 0}));
  EXPECT_TRUE(Same(mesh.colours[1], Vec4{255, 0, 254, 255}));
  EXPECT_TRUE(Same(mesh.colours[2], Vec4{51, 102, 153, 127}));
  // A vertex the list does not name has no colour; an index past the vertices is passed over.
  EXPECT_TRUE(Same(mesh.colours[3], Vec4{0, 0, 0, 0}));
}

TEST(XMesh, VertexDeclarationsGiveNormalsTextureCoordinatesAndColours) {
  // Elements: normal (three floats), texture coordinate 0 (two floats), colour (ARGB word); the
  // words are the floats' bits. 1.0 = 1065353216, 0.5 = 1056964608, 0.25 = 1048576000.
  const MeshFile mesh = ParseText(R"(xof 0303txt 0032
Mesh {
 3; 0;0;0;, 1;0;0;, 0;1;0;;
 1; 3;0,1,2;;
 DeclData {
  3; 2;0;3;0;, 1;0;5;0;, 4;0;10;0;;
  18;
  0,0,1065353216, 1056964608,1048576000, 2164211744,
  0,1065353216,0, 0,0, 0,
  1065353216,0,0, 1065353216,1065353216, 4278190080;
 }
})");
  ASSERT_EQ(mesh.positions.size(), 3u);
  EXPECT_TRUE(Same(mesh.normals[0], Vec3{0, 0, 1}));
  EXPECT_TRUE(Same(mesh.normals[1], Vec3{0, 1, 0}));
  EXPECT_TRUE(Same(mesh.normals[2], Vec3{1, 0, 0}));
  EXPECT_TRUE(Same(mesh.uvs[0], Vec2{0.5f, 0.25f}));
  EXPECT_TRUE(Same(mesh.uvs[2], Vec2{1, 1}));
  EXPECT_TRUE(Same(mesh.colours[0], Vec4{255, 64, 32, 128}));
  EXPECT_TRUE(Same(mesh.colours[2], Vec4{0, 0, 0, 255}));

  // An element type of unknown size leaves the declaration unread; so do words that do not
  // fill the vertices.
  for (const char* decl : {"2; 2;0;3;0;, 99;0;5;0;; 12; 0,0,0,0,0,0,0,0,0,0,0,0;",
                           "1; 2;0;3;0;; 8; 0,0,1065353216,0,0,1065353216,0,0;"}) {
    const MeshFile other = ParseText(
        std::string("xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; DeclData { ") + decl + " } }");
    ASSERT_EQ(other.normals.size(), 3u) << decl;
    EXPECT_TRUE(Same(other.normals[0], Vec3{})) << decl;
  }
}

TEST(XMesh, MaterialsTexturesAndReferences) {
  const MeshFile mesh = ParseText(R"(xof 0303txt 0032
Material Shared { 0.0;1.0;0.0;1.0;; 2.0; 0;0;0;; 0;0;0;; TextureFilename { "maps\\grass.tga"; } }
Mesh {
 3; 0;0;0;, 1;0;0;, 0;1;0;;
 5; 3;0,1,2;, 3;0,1,2;, 3;0,1,2;, 3;0,1,2;, 3;0,1,2;;
 MeshMaterialList {
  5; 4; 0, 1, 2, 3;
  Material { 1;1;1;0;; 0; 0;0;0;; 0;0;0;; TextureFilename { "noext"; } }
  { Shared }
  { Missing }
  Material { 0.2;0.4;0.6;0.8;; 0; 0;0;0;; 0;0;0;; TextureFilename { ""; } }
 }
}
Mesh {
 3; 0;0;0;, 1;0;0;, 0;1;0;;
 1; 3;0,1,2;;
})");
  // The first mesh gives four of its five materials; the last face repeats the list's last index.
  ASSERT_EQ(mesh.materials.size(), 5u);
  EXPECT_TRUE(Same(mesh.materials[0].colour, Vec4{255, 255, 255, 0}));
  EXPECT_EQ(mesh.materials[0].texture, 1);
  EXPECT_TRUE(Same(mesh.materials[1].colour, Vec4{0, 255, 0, 255}));
  EXPECT_EQ(mesh.materials[1].texture, 2);
  // A reference to no material is grey; an empty texture name names no texture.
  EXPECT_TRUE(Same(mesh.materials[2].colour, Vec4{127.5f, 127.5f, 127.5f, 255}));
  EXPECT_EQ(mesh.materials[2].texture, 0);
  EXPECT_EQ(mesh.materials[3].texture, 0);
  EXPECT_FLOAT_EQ(mesh.materials[3].colour.w, 0.8f * 255);
  // The second mesh has no material list: it gets a grey one of its own after the first mesh's.
  EXPECT_TRUE(Same(mesh.materials[4].colour, Vec4{127.5f, 127.5f, 127.5f, 255}));
  EXPECT_EQ(mesh.textures, (std::vector<std::string>{"noext", "maps\\\\grass.tga"}));
  ASSERT_EQ(mesh.faces.size(), 6u);
  const int32_t wantMaterials[6] = {0, 1, 2, 3, 3, 4};
  for (int f = 0; f < 6; ++f) EXPECT_EQ(mesh.faces[f].material, wantMaterials[f]);
  EXPECT_EQ(mesh.faces[5].corners[0].position, 3);
}

TEST(XMesh, FacesNamingMaterialsTheListDoesNotGiveShareOneGrey) {
  const MeshFile mesh = ParseText(R"(xof 0303txt 0032
Mesh {
 3; 0;0;0;, 1;0;0;, 0;1;0;;
 3; 3;0,1,2;, 3;0,1,2;, 3;0,1,2;;
 MeshMaterialList { 3; 3; 2, 0, 1; Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } }
})");
  ASSERT_EQ(mesh.materials.size(), 2u);
  EXPECT_TRUE(Same(mesh.materials[1].colour, Vec4{127.5f, 127.5f, 127.5f, 255}));
  ASSERT_EQ(mesh.faces.size(), 3u);
  EXPECT_EQ(mesh.faces[0].material, 0);
  EXPECT_EQ(mesh.faces[1].material, 1);
  EXPECT_EQ(mesh.faces[2].material, 1);
}

TEST(XMesh, PolygonsBecomeFansAndDegenerateFacesAreDropped) {
  const MeshFile mesh = ParseText(R"(xof 0303txt 0032
Mesh {
 5; 0;0;0;, 1;0;0;, 2;1;0;, 1;2;0;, 0;1;0;;
 3; 5;0,1,2,3,4;, 2;0,1;, 0;;
})");
  ASSERT_EQ(mesh.faces.size(), 3u);
  const int32_t want[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  for (int f = 0; f < 3; ++f)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(mesh.faces[f].corners[c].position, want[f][c]);
}

TEST(XMesh, FrameTransformsApplyToTheMeshesInside) {
  // Outer: scale 2 then move x by 10 (its matrix given after its child); Inner: turn a quarter
  // round z (x -> y) then move y by 5. A mesh outside any frame stays as it is.
  const MeshFile mesh = ParseText(R"(xof 0303txt 0032
Frame Outer {
  Frame Inner {
    FrameTransformMatrix { 0,1,0,0, -1,0,0,0, 0,0,1,0, 0,5,0,1;; }
    Mesh { 3; 1;0;0;, 0;1;0;, 0;0;0;; 1; 3;0,1,2;;
      MeshNormals { 1; 3;0;0;; 1; 3;0,0,0;; } }
  }
  FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 10,0,0,1;; }
}
Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshNormals { 1; 0;0;3;; 1; 3;0,0,0;; } }
)");
  ASSERT_EQ(mesh.positions.size(), 6u);
  EXPECT_TRUE(Same(mesh.positions[0], Vec3{10, 12, 0}));
  EXPECT_TRUE(Same(mesh.positions[1], Vec3{8, 10, 0}));
  EXPECT_TRUE(Same(mesh.positions[2], Vec3{10, 10, 0}));
  // Normals turn with the upper 3x3 and are made unit length again.
  EXPECT_TRUE(Same(mesh.normals[0], Vec3{0, 1, 0}));
  EXPECT_TRUE(Same(mesh.positions[4], Vec3{1, 0, 0}));
  EXPECT_TRUE(Same(mesh.normals[4], Vec3{0, 0, 3}));
  ASSERT_EQ(mesh.faces.size(), 2u);
  EXPECT_EQ(mesh.faces[1].corners[0].position, 3);
  EXPECT_EQ(mesh.faces[1].material, 1);
}

TEST(XMesh, NestingIsBounded) {
  const auto nested = [](int depth) {
    std::string s = "xof 0303txt 0032\n";
    for (int i = 0; i < depth; ++i) s += "Frame { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 1,0,0,1;; }\n";
    s += "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";
    for (int i = 0; i < depth; ++i) s += "}\n";
    return s;
  };
  const MeshFile mesh = ParseText(nested(40));
  ASSERT_EQ(mesh.positions.size(), 3u);
  EXPECT_TRUE(Same(mesh.positions[0], Vec3{40, 0, 0}));
  MeshFile out;
  std::string error;
  EXPECT_FALSE(XMeshParse(Bytes(nested(100000)), out, error));
  EXPECT_FALSE(error.empty());
  // Unknown objects nest without limit: they are passed over by counting braces.
  std::string deepUnknown = "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n";
  deepUnknown += std::string(100000, '{') + std::string(100000, '}') + "}\n";
  EXPECT_EQ(ParseText(deepUnknown).faces.size(), 1u);
}

TEST(XMesh, RefusesWhatItCannotRead) {
  const std::string mesh3 = "Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }";
  struct Case { const char* what; std::string text; };
  const Case cases[] = {
      {"empty", ""},
      {"not a .x file", "xyz 0303txt 0032" + mesh3},
      {"unknown encoding", "xof 0303abc 0032" + mesh3},
      {"unknown float size", "xof 0303txt 0016" + mesh3},
      {"short header", "xof 0303txt"},
      {"no mesh", "xof 0303txt 0032 Header { 1; 0; 1; }"},
      {"face index past the vertices", "xof 0303txt 0032 Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,3;; }"},
      {"negative face index", "xof 0303txt 0032 Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,-1;; }"},
      {"count larger than the file", "xof 0303txt 0032 Mesh { 100000; 0;0;0;; 0; }"},
      {"normal index past the normals",
       "xof 0303txt 0032 Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshNormals { 1; 0;0;1;; 1; 3;0,0,1;; } }"},
      {"material index past the count",
       "xof 0303txt 0032 Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 1; } }"},
      {"mesh not closed", "xof 0303txt 0032 Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;"},
      {"string not closed",
       "xof 0303txt 0032 Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; MeshMaterialList { 1; 1; 0; Material { "
       "1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { \"a.bmp; } } } }"},
      {"a word where a number belongs", "xof 0303txt 0032 Mesh { 3; 0;zero;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }"},
      {"a closing brace at the top", "xof 0303txt 0032 }" + mesh3},
  };
  for (const Case& c : cases) {
    MeshFile out;
    std::string error;
    EXPECT_FALSE(XMeshParse(Bytes(c.text), out, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(XMesh, RefusesDamagedCompressedAndBinaryStreams) {
  const std::vector<uint8_t> good = Compress(Bytes(kCubeText), "tzip");
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 18));  // size cut short
  std::vector<uint8_t> noMagic = good;
  noMagic[24] = 'X';  // "CK" of the first block
  bad.push_back(noMagic);
  std::vector<uint8_t> longer = good;
  longer[20] = static_cast<uint8_t>(longer[20] + 1);  // the block claims one byte more than it holds
  bad.push_back(longer);
  std::vector<uint8_t> shortStored = good;
  shortStored[22] = 1;  // stored size below the "CK" it must hold
  shortStored[23] = 0;
  bad.push_back(shortStored);
  // A binary list claiming more values than the file holds; an unknown token id.
  XBinary list;
  list.name("Mesh");
  list.open();
  list.token(7);
  list.w.u32(0x40000000);
  bad.push_back(list.w.data);
  XBinary unknown;
  unknown.token(99);
  bad.push_back(unknown.w.data);
  for (size_t i = 0; i < bad.size(); ++i) {
    MeshFile out;
    std::string error;
    EXPECT_FALSE(XMeshParse(bad[i], out, error)) << i;
    EXPECT_FALSE(error.empty()) << i;
  }
}

// Every cut of every encoding, and random damage, must end in a clean result either way.
TEST(XMesh, TruncationAndDamageNeverCrash) {
  const std::vector<uint8_t> binary = CubeBinary(false);
  const std::vector<std::vector<uint8_t>> files = {
      Bytes(kCubeText), binary, CubeBinary(true), Compress(Bytes(kCubeText), "tzip", 200),
      Compress(binary, "bzip", 200)};
  for (const auto& file : files) {
    for (size_t n = 0; n < file.size(); ++n) {
      MeshFile out;
      std::string error;
      std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      if (XMeshParse(cut, out, error)) {
        for (const MeshFace& f : out.faces)
          for (int c = 0; c < 3; ++c) ASSERT_LT(static_cast<size_t>(f.corners[c].position), out.positions.size());
      }
    }
  }
  std::mt19937 random(1234);
  for (const auto& file : files) {
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> damaged = file;
      const int hits = 1 + static_cast<int>(random() % 4);
      for (int h = 0; h < hits; ++h) {
        const size_t at = 16 + random() % (damaged.size() - 16);
        damaged[at] = static_cast<uint8_t>(random());
      }
      MeshFile out;
      std::string error;
      if (XMeshParse(damaged, out, error)) {
        for (const MeshFace& f : out.faces) {
          ASSERT_LT(static_cast<size_t>(f.material), out.materials.size());
          for (int c = 0; c < 3; ++c) ASSERT_LT(static_cast<size_t>(f.corners[c].position), out.positions.size());
        }
        for (const MeshMaterial& m : out.materials) ASSERT_LE(static_cast<size_t>(m.texture), out.textures.size());
      }
    }
  }
}

}  // namespace
}  // namespace qz
