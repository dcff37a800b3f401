// Every mesh reader takes any bytes: a good file cut at every length, damaged at random or
// replaced by noise comes back as a result, never a crash or a hang, and a mesh it accepts never
// points outside its own lists.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "formats/dxf.h"
#include "formats/lwo.h"
#include "formats/mqo.h"
#include "formats/mx.h"
#include "formats/rok.h"

namespace qz {
namespace {

using Parser = std::function<bool(std::span<const uint8_t>, MeshFile&, std::string&)>;

std::vector<uint8_t> TextBytes(const std::string& s) { return {s.begin(), s.end()}; }

// Two materials, the second with a texture, and a mirrored object of four vertices. Its faces
// cover a textured triangle, a quad without UV and a textured quad, so damage can reach each of
// these paths.
std::vector<uint8_t> MqoSample() {
  return TextBytes(
      "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\nScene {\r\n\tpos 0 0 1500\r\n}\r\n"
      "Material 2 {\r\n\t\"a\" col(1.000 0.500 0.250 1.000) dif(0.800)\r\n\t\"b\" col(1.000 1.000 1.000 1.000) "
      "tex(\"C:\\tex\\b.bmp\")\r\n}\r\n"
      "Object \"obj1\" {\r\n\tmirror 1\r\n\tvertex 4 {\r\n\t\t0 0 0\r\n\t\t10 0 0\r\n\t\t10 10 0\r\n\t\t0 10 0\r\n\t}\r\n"
      "\tface 3 {\r\n\t\t3 V(0 1 2) M(1) UV(0 0 1 0 1 1)\r\n\t\t4 V(0 1 2 3) M(0)\r\n"
      "\t\t4 V(3 2 1 0) M(1) UV(0 0 1 0 1 1 0 1)\r\n\t}\r\n}\r\nEof\r\n");
}

std::vector<uint8_t> RokSample() {
  std::string t = "ROK\nPOINT\n";
  for (int i = 1; i <= 4; ++i) t += std::to_string(i) + "\n0\n0\n0\n0\n" + std::to_string(i % 2) + "\n" + std::to_string(i / 2) + "\n0.5\n";
  t += "LINE0\n1\n2\n0\n0\n2\n3\n0\n0\n3\n4\n0\n0\n4\n1\n0\n0\nFACE0\n4\n1\n1\n1\n2\n3\n4\n3\n0\n2\n1\n2\n3\nEND00\nPALC0\n13\n0\n";
  // Thirteen blocks of seven lines, matching the 13 written after PALC0; change one and the other
  // must follow.
  for (int i = 0; i < 13; ++i) t += "10\n20\n30\n40\n50\n60\n1\n";
  return TextBytes(t + "ENDP0\n");
}

std::vector<uint8_t> LwoSample() {
  ByteWriter body;
  // Writes one chunk: the id, the data's size as a big-endian 32-bit number, then the data. The
  // samples' data all have even lengths (48, 10, 22 and 16 bytes), so no padding byte is written.
  auto chunk = [&](const char* id, const ByteWriter& data) {
    body.text(id);
    body.u32be(static_cast<uint32_t>(data.data.size()));
    body.bytes(data.data.data(), data.data.size());
  };
  ByteWriter points, names, polygons, surf;
  for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f}) points.f32be(v);
  // The explicit length keeps the embedded zero bytes: 3 + 1 + 5 + 1 = 10. Without it the string
  // would end after "red".
  names.text(std::string("red\0green\0", 10));
  // Each polygon is a corner count, that many point numbers and a surface number counted from 1: a
  // triangle 0 1 2 on surface 1, then a quad 0 1 2 3 on surface 2.
  for (int v : {3, 0, 1, 2, 1, 4, 0, 1, 2, 3, 2}) polygons.u16be(static_cast<uint16_t>(v));
  surf.text(std::string("green\0", 6));
  surf.text("COLR");
  surf.u16be(4);
  surf.u32be(0x00FF0000);
  chunk("PNTS", points);
  chunk("SRFS", names);
  chunk("POLS", polygons);
  chunk("SURF", surf);
  ByteWriter file;
  file.text("FORM");
  // The FORM size also covers the four bytes of LWOB that follow it, hence the 4: 128 bytes of
  // chunks give 132.
  file.u32be(static_cast<uint32_t>(body.data.size() + 4));
  file.text("LWOB");
  file.bytes(body.data.data(), body.data.size());
  return file.data;
}

std::vector<uint8_t> MxSample() {
  ByteWriter w;
  // The section sizes: 60 unused bytes, two face records of 168 bytes and two names of 16, 32
  // bytes in all. The loops below must write exactly that much.
  for (uint32_t v : {0u, 0u, 60u, 0u, 2u * 168u, 0u, 32u, 0u}) w.u32(v);
  for (int i = 0; i < 60; ++i) w.u8(0);
  for (int f = 0; f < 2; ++f) {
    // Forty floats are 160 bytes; the colour and the two 16-bit numbers bring the record to 168.
    for (int i = 0; i < 40; ++i) w.f32(static_cast<float>(i % 7));
    w.u32(0x00FF8000);
    w.u16(static_cast<uint16_t>(f));
    w.u16(static_cast<uint16_t>(f));
  }
  w.fixedText("wood", 16);
  w.fixedText("stone", 16);
  return w.data;
}

std::vector<uint8_t> DxfSample() {
  std::string t = "  0\nSECTION\n  2\nENTITIES\n";
  for (int f = 0; f < 3; ++f) {
    t += "  0\n3DFACE\n  8\n0\n";
    for (int c = 0; c < 4; ++c) {
      // The group code joins axis and corner: 10, 20, 30 for corner 0 up to 13, 23, 33 for corner
      // 3. Face 1, corner 2, axis 1 gives code 22 with the value 1 + 1 + 1 = 3.
      for (int a = 0; a < 3; ++a) t += " " + std::to_string(10 * (a + 1) + c) + "\n" + std::to_string(f + c * 0.5 + a) + "\n";
    }
  }
  return TextBytes(t + "  0\nENDSEC\n  0\nEOF\n");
}

struct Reader {
  const char* name;
  Parser parse;
  std::vector<uint8_t> sample;
};

std::vector<Reader> Readers() {
  return {
      {"mqo", MqoParse, MqoSample()},
      {"rok", RokParse, RokSample()},
      {"lwo", LwoParse, LwoSample()},
      {"mx", MxParse, MxSample()},
      {"dxf", DxfParse, DxfSample()},
  };
}

// A corner index is usable when it names an entry of its list; formats that write no list of a
// kind leave the index at 0.
bool IndexUsable(int32_t index, size_t size) {
  // The sign is tested before the cast, since a negative index would turn into a huge size_t.
  // Index 0 passes for an empty list, but 1 does not, and an index equal to the size fails.
  return (index >= 0 && static_cast<size_t>(index) < size) || (size == 0 && index == 0);
}

// An ASSERT here returns from this helper alone, so the calling test goes on with its next input.
// The face's material number is not checked: Mx keeps numbers outside its material list.
void ExpectUsable(const MeshFile& mesh, const char* name) {
  for (const MeshFace& face : mesh.faces) {
    ASSERT_GE(face.cornerCount, 1) << name;
    ASSERT_LE(face.cornerCount, kMeshMaxCorners) << name;
    for (int k = 0; k < face.cornerCount; ++k) {
      const MeshCorner& c = face.corners[k];
      // Positions get no allowance for an empty list: a face without any position to point at is a
      // failure.
      ASSERT_TRUE(c.position >= 0 && static_cast<size_t>(c.position) < mesh.positions.size()) << name;
      ASSERT_TRUE(IndexUsable(c.normal, mesh.normals.size())) << name;
      ASSERT_TRUE(IndexUsable(c.colour, mesh.colours.size())) << name;
      ASSERT_TRUE(IndexUsable(c.uv, mesh.uvs.size())) << name;
    }
  }
  for (const MeshMaterial& m : mesh.materials) {
    // Texture numbers count from 1 and 0 means none, so a number equal to the list's size is still
    // valid.
    ASSERT_TRUE(m.texture >= 0 && static_cast<size_t>(m.texture) <= mesh.textures.size()) << name;
  }
}

// Shows that each undamaged sample is accepted and has faces. The tests below check a mesh only
// when its reader accepts it, so a sample refused from the start would leave them little to look
// at.
TEST(MeshRobustness, SamplesParse) {
  for (const Reader& r : Readers()) {
    MeshFile mesh;
    std::string error;
    ASSERT_TRUE(r.parse(r.sample, mesh, error)) << r.name << ": " << error;
    EXPECT_FALSE(mesh.faces.empty()) << r.name;
    ExpectUsable(mesh, r.name);
  }
}

TEST(MeshRobustness, CutAtEveryLength) {
  for (const Reader& r : Readers()) {
    // Runs from no bytes at all up to and including the whole file. Either result is fine for a
    // cut file; only an accepted mesh is examined.
    for (size_t cut = 0; cut <= r.sample.size(); ++cut) {
      MeshFile mesh;
      std::string error;
      if (r.parse(std::span<const uint8_t>(r.sample.data(), cut), mesh, error)) ExpectUsable(mesh, r.name);
    }
  }
}

TEST(MeshRobustness, RandomDamage) {
  // The fixed seed repeats the same damage on each run. All readers draw from this one generator,
  // so adding a reader or changing the rounds alters the damage for the readers after it.
  std::mt19937 rng(20261215);
  // Damage likely to reach the readers' checks: digits, signs, line ends, blanks, big bytes.
  const char kTextBytes[] = "0123456789-+. \t\r\n(){}\"VMU\\";
  for (const Reader& r : Readers()) {
    for (int round = 0; round < 1500; ++round) {
      std::vector<uint8_t> bytes = r.sample;
      const int edits = 1 + static_cast<int>(rng() % 8);
      // Erasing can use up a short sample; the empty test keeps the modulo below from dividing by
      // zero.
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 4) {
          case 0: bytes[at] = static_cast<uint8_t>(rng()); break;
          // The 1 taken off leaves out the string's closing zero byte.
          case 1: bytes[at] = static_cast<uint8_t>(kTextBytes[rng() % (sizeof kTextBytes - 1)]); break;
          case 2: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
          default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng())); break;
        }
      }
      MeshFile mesh;
      std::string error;
      if (r.parse(bytes, mesh, error)) ExpectUsable(mesh, r.name);
    }
  }
}

TEST(MeshRobustness, NoiseAndHugeCounts) {
  std::mt19937 rng(7);
  for (const Reader& r : Readers()) {
    for (int round = 0; round < 300; ++round) {
      // Lengths run from 0 to 399, so empty input is among them.
      std::vector<uint8_t> bytes(rng() % 400);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      MeshFile mesh;
      std::string error;
      if (r.parse(bytes, mesh, error)) ExpectUsable(mesh, r.name);
    }
  }
  // Counts and sizes far beyond the bytes allocate nothing.
  const std::string counts = "x\ny\nMaterial 2147483647 {\nObject \"o\" {\nvertex 160000 {\nface 2147483647 {\n";
  MeshFile mesh;
  std::string error;
  // Accepted although nearly everything it announces is absent: the text simply ends, and a
  // document may end without Eof. 160000 is the highest vertex count the reader takes, so this
  // reaches the vertex list.
  EXPECT_TRUE(MqoParse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(counts.data()), counts.size()), mesh, error));
  ByteWriter mx;
  for (uint32_t v : {0u, 0u, 0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u}) mx.u32(v);
  EXPECT_FALSE(MxParse(mx.data, mesh, error));
  ByteWriter lwo;
  lwo.text("FORM");
  lwo.u32be(0xFFFFFFFF);
  lwo.text("LWOBPNTS");
  // A size close to 2^32: added to the 20 bytes before the data in 32 bits it would wrap round to
  // 4 and look as if it fitted.
  lwo.u32be(0xFFFFFFF0);
  EXPECT_FALSE(LwoParse(lwo.data, mesh, error));
}

}  // namespace
}  // namespace qz
