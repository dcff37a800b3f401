// Applying outside-format meshes to a model record: what each format keeps, the hooks it calls
// for pictures and timing, and the model's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "character/mesh_import.h"
#include "common/byte_reader.h"
#include "common/text.h"

namespace qz {
namespace {

// The span only points into the string. A temporary argument lives until the end of the full call
// expression, which is long enough for an import, but the span must not be stored beyond that.
std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A model as Model3Default leaves it. Tests for failed imports compare against these starting
// values, such as the file name 新規.QZP.
std::unique_ptr<Model3> NewModel() {
  auto m = std::make_unique<Model3>();
  Model3Default(*m);
  return m;
}

// Hooks that record what they were asked for; textures "load" with the sizes given.
struct HookLog {
  std::vector<size_t> textures;
  std::vector<std::pair<int32_t, std::string>> imageSlots;
  int timingResets = 0;
  // The texture hook reads these when it is called, so a test may change them after construction;
  // zeros stand for a picture that did not load.
  int32_t width = 64, height = 32;
  MeshImportHooks hooks;
  HookLog() {
    // The hooks capture this, so a HookLog must stay where it was built: the hooks of a copy would
    // still write into the first object.
    hooks.loadTexture = [this](Model3& model, size_t index) {
      textures.push_back(index);
      model.textures[index].width = width;
      model.textures[index].height = height;
    };
    hooks.loadImageSlot = [this](int32_t slot, std::string_view file) { imageSlots.emplace_back(slot, std::string(file)); };
    hooks.timingReset = [this] { ++timingResets; };
    hooks.log = [this](std::string_view line) { logLines.emplace_back(line); };
  }
  std::vector<std::string> logLines;
};

std::string DxfFace(float x0) {
  std::string t = "0\n3DFACE\n8\n0\n";
  // Coordinates are written with the DXF codes 10 .. 13 for x, 20 .. 23 for y and 30 .. 33 for z.
  // Axis a = 1 of corner k = 2 gives 10 * 2 + 2 = 22. Faces whose x0 differ by more than 1 share
  // no corner.
  const float c[4][3] = {{x0, 0, 0}, {x0 + 1, 0, 0}, {x0 + 1, 1, 0}, {x0, 1, 0}};
  for (int k = 0; k < 4; ++k)
    for (int a = 0; a < 3; ++a) t += std::to_string(10 * (a + 1) + k) + "\n" + std::to_string(c[k][a]) + "\n";
  return t;
}

// A text .x file of `faces` triangles over a 3 x 3 grid of positions (triangle f uses corner
// f % 4 of the grid's four cells).
std::string XTriangles(int faces) {
  std::string s = "xof 0303txt 0032\nMesh {\n9;\n";
  // Entries are parted by commas and the last one closes the list with a semicolon, so the final
  // row needs its own ending here and in the face list.
  for (int i = 0; i < 9; ++i) s += std::to_string(i % 3) + ";" + std::to_string(i / 3) + ";0;" + (i == 8 ? ";\n" : ",\n");
  s += std::to_string(faces) + ";\n";
  for (int f = 0; f < faces; ++f) {
    // The first corner of the cell. For f = 3 it is 1 + 3 * 1 = 4, giving corners 4, 5 and 7; the
    // largest index reached is 7, so position 8 stays unused.
    const int a = (f % 4) % 2 + 3 * ((f % 4) / 2);
    s += "3;" + std::to_string(a) + "," + std::to_string(a + 1) + "," + std::to_string(a + 3) + (f == faces - 1 ? ";;\n" : ";,\n");
  }
  return s + "}\n";
}

TEST(MeshImport, XOverThePolygonLimitKeepsTheFirstFacesWithOneLogLine) {
  const std::string x = XTriangles(70000);
  auto model = NewModel();
  HookLog log;
  // Going over the limit is not a failure: the import returns 1, keeps 65000 faces and reports the
  // count found in the file.
  ASSERT_EQ(ModelImportX(*model, Bytes(x), "big.x", log.hooks), 1);
  EXPECT_EQ(model->mesh.faces.size(), 65000u);
  ASSERT_EQ(log.logLines.size(), 1u);
  EXPECT_EQ(log.logLines[0], "big.x : ポリゴン数 70000 ( 最大65000を超えています )");
  // Welded: the eight grid positions the faces use (the top-right corner is never used).
  EXPECT_EQ(model->mesh.positions.size(), 8u);
  EXPECT_EQ(model->mesh.skin.size(), 8u);
  // The file brings no bone weights, so each welded position gets a skin record marked for
  // automatic binding.
  for (const SkinRecord& s : model->mesh.skin) EXPECT_EQ(s.autoBind, 1);

  HookLog quiet;
  auto small = NewModel();
  // The same kind of mesh below the limit must pass without a log line.
  ASSERT_EQ(ModelImportX(*small, Bytes(XTriangles(100)), "small.x", quiet.hooks), 1);
  EXPECT_EQ(small->mesh.faces.size(), 100u);
  EXPECT_TRUE(quiet.logLines.empty());
}

TEST(MeshImport, XVertexLimitDropsTheFacesOfCutVertices) {
  auto model = NewModel();
  HookLog log;
  log.hooks.vertexLimit = 5;  // vertices 5 .. 8 go: faces over the two bottom cells stay
  // The four cells use corners 0 1 3, 1 2 4, 3 4 6 and 4 5 7. With only vertices 0 .. 4 left the
  // last two cells lose their faces, and eight faces over four cells become four.
  ASSERT_EQ(ModelImportX(*model, Bytes(XTriangles(8)), "cut.x", log.hooks), 1);
  ASSERT_EQ(model->mesh.faces.size(), 4u);  // faces 0, 1, 4, 5 (corners 0 1 3 and 1 2 4)
  // A face that kept a cut vertex would index past the end of the positions when the model is
  // used.
  for (const ModelFace& f : model->mesh.faces)
    for (int k = 0; k < 3; ++k) EXPECT_LT(static_cast<size_t>(f.corners[k].position), model->mesh.positions.size());
  // Unlike the polygon limit, cutting vertices is not reported.
  EXPECT_TRUE(log.logLines.empty());
}

TEST(MeshImport, XMaterialsTexturesColoursAndKeys) {
  // One mesh gathers the special cases: vertices 1 and 2 lie on the same point, the faces name
  // materials 1, 0 and 2 out of order, vertex 0 has a colour with alpha 0 and vertex 3 one with
  // alpha 0.5, and the last material has no texture.
  const std::string x = R"(xof 0303txt 0032
Mesh {
 4; 0;0;0;, 1;0;0;, 1;0;0;, 0;1;0;;
 3; 3;0,1,3;, 3;0,2,3;, 3;1,2,3;;
 MeshTextureCoords { 4; 0;0;, 0.25;0;, 0.75;0;, 0;1;; }
 MeshVertexColors { 2; 0; 1.0; 0.0; 0.0; 0.0;;, 3; 0.0; 0.0; 1.0; 0.5;;; }
 MeshMaterialList {
  3; 3; 1, 0, 2;;
  Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "dir\skin.old.bmp"; } }
  Material { 0;0.5;0;0.5;; 0; 0;0;0;; 0;0;0;; TextureFilename { "noext"; } }
  Material { 0;0;1;1;; 0; 0;0;0;; 0;0;0;; }
 }
})";
  auto model = NewModel();
  HookLog log;
  ASSERT_EQ(ModelImportX(*model, Bytes(x), "m.x", log.hooks), 1);
  EXPECT_EQ(model->file.str(), "m.x");
  ASSERT_EQ(model->materials.size(), 3u);
  // The name is the texture's file name cut at its last '.'; without a '.', empty.
  EXPECT_EQ(model->materials[0].name.str(), "dir\\skin.old");
  EXPECT_EQ(model->materials[1].name.str(), "");
  EXPECT_EQ(model->materials[2].name.str(), Utf8ToCp932("グループ"));
  // Texture entry 0 is kept unused, so real textures count from 1 and 0 in a material means none.
  EXPECT_EQ(model->materials[0].texture, 1);
  EXPECT_EQ(model->materials[1].texture, 2);
  EXPECT_EQ(model->materials[2].texture, 0);
  // Colours are scaled from 0 .. 1 to 0 .. 255 without rounding: 0.5 becomes 127.5.
  EXPECT_FLOAT_EQ(model->materials[1].colour.y, 127.5f);
  EXPECT_FLOAT_EQ(model->materials[1].colour.w, 127.5f);
  for (const ModelMaterial& m : model->materials) EXPECT_EQ(m.reserved0, 10);
  ASSERT_EQ(model->textures.size(), 3u);
  EXPECT_EQ(model->textures[0].used, 0);
  EXPECT_EQ(model->textures[1].file.str(), "dir\\skin.old.bmp");
  EXPECT_EQ(model->textures[2].file.str(), "noext");
  EXPECT_EQ(model->textures[2].width, 64);
  // The hook is asked for each texture in order and never for the unused entry 0.
  EXPECT_EQ((std::vector<size_t>{1, 2}), log.textures);
  // Faces sorted by material: the file's second face (material 0) first.
  ASSERT_EQ(model->mesh.faces.size(), 3u);
  EXPECT_EQ(model->mesh.faces[0].material, 0);
  EXPECT_EQ(model->mesh.faces[1].material, 1);
  EXPECT_EQ(model->mesh.faces[2].material, 2);
  // Vertices 1 and 2 share a position: one position entry, two texture coordinates.
  EXPECT_EQ(model->mesh.positions.size(), 3u);
  // Welding goes by value in each list separately, so 0.25 and 0.75 both survive although their
  // vertices now share a position.
  EXPECT_EQ(model->mesh.uvs.size(), 4u);
  // Alpha 0 -> white; any other alpha -> the colour with alpha 255; no colour -> white.
  auto colourAt = [&](Vec3 p) {
    // Looks the vertex up by its position, because sorting the faces and welding leave none of the
    // file's indices to rely on.
    for (const ModelFace& f : model->mesh.faces)
      for (int k = 0; k < 3; ++k) {
        const Vec3 q = model->mesh.positions[static_cast<size_t>(f.corners[k].position)];
        if (q.x == p.x && q.y == p.y && q.z == p.z) return model->mesh.colours[static_cast<size_t>(f.corners[k].colour)];
      }
    // No colour has negative parts, so a position that is not found fails the comparison.
    return Vec4{-1, -1, -1, -1};
  };
  // Origin is vertex 0, red with alpha 0; top is vertex 3, blue with alpha 0.5; right is the point
  // shared by vertices 1 and 2, which the colour list leaves out.
  const Vec4 origin = colourAt({0, 0, 0}), top = colourAt({0, 1, 0}), right = colourAt({1, 0, 0});
  EXPECT_EQ((std::vector<float>{origin.x, origin.y, origin.z, origin.w}), (std::vector<float>{255, 255, 255, 255}));
  EXPECT_EQ((std::vector<float>{top.x, top.y, top.z, top.w}), (std::vector<float>{0, 0, 255, 255}));
  EXPECT_EQ((std::vector<float>{right.x, right.y, right.z, right.w}), (std::vector<float>{255, 255, 255, 255}));
  EXPECT_FLOAT_EQ(model->colour.x, 255);
  // Every bone gets one motion's key list of 16 keys.
  for (int32_t b = 0; b < model->boneCount; ++b) {
    ASSERT_EQ(model->bones[b].keys.size(), 1u);
    EXPECT_EQ(model->bones[b].keys[0].size(), 16u);
  }
}

TEST(MeshImport, XUnreadableFileLeavesTheModelAlone) {
  auto model = NewModel();
  HookLog log;
  // The text breaks off inside the second vertex. This and the wrong header both give -1, where
  // the other formats tested here fail with 0.
  EXPECT_EQ(ModelImportX(*model, Bytes("xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;"), "bad.x", log.hooks), -1);
  EXPECT_EQ(ModelImportX(*model, Bytes("not a mesh"), "bad.x", log.hooks), -1);
  // The name is taken only after a successful read, so a failed .x import leaves even that as it
  // was.
  EXPECT_EQ(model->file.str(), Utf8ToCp932("新規.QZP"));
  EXPECT_TRUE(log.textures.empty());
}

TEST(MeshImport, MqoTakesMaterialsTexturesAndBuildsNormals) {
  const std::string mqo =
      "Metasequoia Document\nFormat Text Ver 1.0\nMaterial 2 {\n\"a\" col(1.000 0.000 0.000 1.000)\n"
      "\"b\" col(1.000 1.000 1.000 1.000) tex(\"dir\\skin.bmp\")\n}\n"
      "Object \"o\" {\nvertex 3 {\n0 0 0\n10 0 0\n0 10 0\n}\nface 1 {\n3 V(0 1 2) M(1) UV(0 0 1 0 0 1)\n}\n}\nEof\n";
  auto model = NewModel();
  HookLog log;
  EXPECT_EQ(ModelImportMqo(*model, Bytes(mqo), "m\\a.mqo", log.hooks), 1);
  EXPECT_EQ(model->file.str(), "m\\a.mqo");
  ASSERT_EQ(model->materials.size(), 2u);
  EXPECT_EQ(model->materials[0].name.str(), "a");
  EXPECT_FLOAT_EQ(model->materials[0].colour.y, 0);
  // The file's first texture belongs to its second material and becomes entry 1, after the unused
  // entry 0.
  EXPECT_EQ(model->materials[1].texture, 1);
  EXPECT_EQ(model->materials[1].textureFlag, 1);
  for (const ModelMaterial& m : model->materials) EXPECT_EQ(m.reserved0, 10);
  ASSERT_EQ(model->textures.size(), 2u);
  EXPECT_EQ(model->textures[0].used, 0);
  EXPECT_EQ(model->textures[1].used, 1);
  // Only the file name is kept here; the .x import keeps the folder part as well.
  EXPECT_EQ(model->textures[1].file.str(), "skin.bmp");
  EXPECT_EQ(log.textures, std::vector<size_t>{1});
  ASSERT_EQ(model->mesh.faces.size(), 1u);
  EXPECT_EQ(model->mesh.uvs.size(), 4u);
  EXPECT_EQ(model->mesh.skin.size(), 3u);
  // Normals: the triangle lies in z = 0.
  ASSERT_EQ(model->mesh.restNormals.size(), 3u);
  // The sign depends on the winding of the face, so only the length along z is checked.
  EXPECT_FLOAT_EQ(std::fabs(model->mesh.faces[0].normal.z), 1.0f);
  EXPECT_EQ(model->drawKindChanged, 1);
}

TEST(MeshImport, MqoWithoutMaterialsKeepsTheNewModelsMaterial) {
  auto model = NewModel();
  HookLog log;
  // The first two lines hold no real header, yet the object after them is still read.
  ModelImportMqo(*model, Bytes("a\nb\nObject \"o\" {\nvertex 3 {\n0 0 0\n1 0 0\n0 1 0\n}\nface 1 {\n3 V(0 1 2)\n}\n}\n"),
                 "x.mqo", log.hooks);
  ASSERT_EQ(model->materials.size(), 1u);
  EXPECT_EQ(model->materials[0].name.str(), Utf8ToCp932("グループ"));
  EXPECT_EQ(model->materials[0].reserved0, 10);
  EXPECT_EQ(model->mesh.faces.size(), 1u);
  EXPECT_TRUE(log.textures.empty());
}

TEST(MeshImport, RokFailureKeepsOnlyTheFileName) {
  auto model = NewModel();
  HookLog log;
  // The point list breaks off after one number. The result is 0, but the name has already been set
  // by then.
  EXPECT_EQ(ModelImportRok(*model, Bytes("POINT\n1\n"), "bad.rok", log.hooks), 0);
  EXPECT_EQ(model->file.str(), "bad.rok");
  EXPECT_TRUE(model->mesh.positions.empty());
  // A successful import would have set this to 3 and reset the timing once, as the next test
  // shows.
  EXPECT_EQ(model->materials[0].displayMode, 4);
  EXPECT_EQ(log.timingResets, 0);
}

TEST(MeshImport, RokMarksTheMaterialsFlatAndResetsTiming) {
  std::string rok = "POINT\n";
  for (int i = 1; i <= 3; ++i) rok += std::to_string(i) + "\n0\n0\n0\n0\n" + std::to_string(i) + "\n0\n0\n";
  rok += "LINE0\n1\n2\n0\n0\n2\n3\n0\n0\n3\n1\n0\n0\nFACE0\n3\n0\n1\n1\n2\n3\nEND00\nPALC0\n13\n0\n";
  for (int i = 0; i < 13; ++i) rok += "1\n2\n3\n4\n5\n6\n7\n";
  rok += "ENDP0\n";
  auto model = NewModel();
  // A second material shows which changes reach only the first one, the display mode, and which
  // reach both, reserved5.
  model->materials.resize(2);
  HookLog log;
  ASSERT_EQ(ModelImportRok(*model, Bytes(rok), "r.rok", log.hooks), 1);
  EXPECT_EQ(model->mesh.faces.size(), 1u);
  EXPECT_EQ(model->mesh.positions.size(), 4u);
  EXPECT_EQ(model->materials[0].displayMode, 3);
  EXPECT_EQ(model->materials[1].displayMode, 4);
  EXPECT_EQ(model->materials[0].reserved5, 1);
  EXPECT_EQ(model->materials[1].reserved5, 1);
  // The hook is called once for the whole import, not once for each material.
  EXPECT_EQ(log.timingResets, 1);
  // The ROK import builds no normals.
  EXPECT_FLOAT_EQ(model->mesh.faces[0].normal.z, 0);
}

TEST(MeshImport, LwoAddsDefaultMaterialsPerSurface) {
  ByteWriter body;
  body.text("PNTS");
  // Chunk sizes are big-endian byte counts: three points of three 4-byte floats make 36.
  body.u32be(36);
  for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) body.f32be(v);
  body.text("SRFS");
  body.u32be(4);
  // The length 4 is given because a plain literal would end at the first zero byte; it holds the
  // two names "a" and "b", each with its terminator.
  body.text(std::string("a\0b\0", 4));
  body.text("POLS");
  body.u32be(10);
  // The polygon has 3 corners, points 0, 1 and 2, and surface 2. Surfaces count from 1, so it ends
  // up with material 1. Five 16-bit values make the chunk's 10 bytes.
  for (uint16_t v : {3, 0, 1, 2, 2}) body.u16be(v);
  ByteWriter file;
  file.text("FORM");
  // The FORM size covers the four letters LWOB as well as the chunks, hence the extra 4.
  file.u32be(static_cast<uint32_t>(body.data.size() + 4));
  file.text("LWOB");
  file.bytes(body.data.data(), body.data.size());
  auto model = NewModel();
  // Values a new import would not choose by itself, so that it shows which are kept and which are
  // overwritten.
  model->materials[0].displayMode = 2;
  model->colour = {1, 2, 3, 4};
  HookLog log;
  ASSERT_EQ(ModelImportLwo(*model, file.data, "o.lwo", log.hooks), 1);
  ASSERT_EQ(model->materials.size(), 2u);
  EXPECT_EQ(model->materials[0].displayMode, 2);  // other fields keep their values
  EXPECT_EQ(model->materials[1].name.str(), Utf8ToCp932("グループ"));
  EXPECT_FLOAT_EQ(model->materials[1].colour.x, 128);
  EXPECT_FLOAT_EQ(model->colour.w, 255);
  EXPECT_EQ(model->mesh.faces[0].material, 1);
  EXPECT_EQ(model->mesh.colours.size(), 1u);
}

// Builds a file with one four-cornered face and a table of 16-byte texture names; texture is the
// face's index into that table, counted from 0.
std::vector<uint8_t> MxFile(const std::vector<std::string>& names, int16_t texture) {
  ByteWriter w;
  // The face takes 64 bytes of positions, 64 of normals, 32 of texture coordinates, 4 of colour
  // and 2 + 2 for the last two fields, 168 in all. The seventh number is the size of the name
  // table, 48 for three names. Both must change with the layout below.
  for (uint32_t v : {0u, 0u, 0u, 0u, 168u, 0u, static_cast<uint32_t>(16 * names.size()), 0u}) w.u32(v);
  // Corners 3, 2, 1, 0: a unit square in x, y; every normal (0, 0, -1).
  const float positions[4][3] = {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}};
  for (const auto& p : positions) {
    for (float v : p) w.f32(v);
    // A fourth float fills each position up to 16 bytes; the normals carry theirs in the list.
    w.f32(0);
  }
  for (int k = 0; k < 4; ++k) {
    for (float v : {0.f, 0.f, -1.f, 0.f}) w.f32(v);
  }
  // Texture coordinates are stored in pixels of a 64 x 32 picture, so the import has to divide
  // them by the texture's size.
  for (float v : {0.f, 0.f, 64.f, 0.f, 64.f, 32.f, 0.f, 32.f}) w.f32(v);
  w.u32(0x00FF0000);
  w.u16(static_cast<uint16_t>(texture));
  w.u16(0);
  for (const std::string& n : names) w.fixedText(n, 16);
  return w.data;
}

TEST(MeshImport, MxTexturesImageSlotsAndDivisors) {
  auto model = NewModel();
  HookLog log;
  // The empty middle name tells the two numberings apart: image slots skip it, while the model's
  // texture entries do not.
  ASSERT_EQ(ModelImportMx(*model, MxFile({"wood", "", "stone"}, 0), "m.mx", log.hooks), 1);
  ASSERT_EQ(model->materials.size(), 3u);
  // The face's index 0 becomes 1, since entry 0 of the model's textures stays unused.
  EXPECT_EQ(model->materials[0].texture, 1);
  // Image slots 1 and 2 take the first and the third name.
  ASSERT_EQ(log.imageSlots.size(), 2u);
  EXPECT_EQ(log.imageSlots[0], (std::pair<int32_t, std::string>{1, "wood.bmp"}));
  EXPECT_EQ(log.imageSlots[1], (std::pair<int32_t, std::string>{2, "stone.bmp"}));
  // The model's textures 1 and 2 are the first two entries, the empty one included.
  ASSERT_EQ(model->textures.size(), 4u);
  EXPECT_EQ(model->textures[1].file.str(), "wood.bmp");
  // The extension is added even to an empty name.
  EXPECT_EQ(model->textures[2].file.str(), ".bmp");
  // The third name reaches an image slot but no texture of the model, so the last entry stays
  // unused.
  EXPECT_EQ(model->textures[3].used, 0);
  EXPECT_EQ(log.textures, (std::vector<size_t>{1, 2}));
  // Texture coordinates divided by texture 1's 64 x 32: the corners reach (1, 1).
  float maxU = 0, maxV = 0;
  for (const Vec2& uv : model->mesh.uvs) {
    maxU = std::max(maxU, uv.x);
    maxV = std::max(maxV, uv.y);
  }
  EXPECT_FLOAT_EQ(maxU, 1);
  EXPECT_FLOAT_EQ(maxV, 1);
  // Welded: one colour for the four corners; positions (x, -y, -z).
  EXPECT_EQ(model->mesh.colours.size(), 1u);
  EXPECT_EQ(model->mesh.positions.size(), 4u);
  EXPECT_FLOAT_EQ(model->mesh.positions[0].y, 0);
  // Normals change sign along with the positions: the file's z of -1 arrives as 1.
  EXPECT_FLOAT_EQ(model->mesh.normals[0].z, 1);
}

TEST(MeshImport, MxTextureThatDidNotLoadDividesByOne) {
  auto model = NewModel();
  HookLog log;
  // The hook now reports a picture without size. Dividing by 0 would spoil the coordinates, so 1
  // is used instead and the 64 stays in pixels.
  log.width = 0;
  log.height = 0;
  ASSERT_EQ(ModelImportMx(*model, MxFile({"wood"}, 0), "m.mx", log.hooks), 1);
  float maxU = 0;
  for (const Vec2& uv : model->mesh.uvs) maxU = std::max(maxU, uv.x);
  EXPECT_FLOAT_EQ(maxU, 64);
}

TEST(MeshImport, DxfFailuresAndTheGreyMaterial) {
  auto untouched = NewModel();
  HookLog log;
  // Without any 3DFACE the model is not touched at all, and even its name stays.
  EXPECT_EQ(ModelImportDxf(*untouched, Bytes("0\nSECTION\n0\nEOF\n"), "none.dxf", log.hooks), 0);
  EXPECT_EQ(untouched->file.str(), Utf8ToCp932("新規.QZP"));
  auto broken = NewModel();
  // Code 21 has no value after it, so a face was begun but cannot be finished. The result is 0
  // again, but by now the name has been taken.
  EXPECT_EQ(ModelImportDxf(*broken, Bytes("3DFACE\n10\n0\n21\n"), "broken.dxf", log.hooks), 0);
  EXPECT_EQ(broken->file.str(), "broken.dxf");
  EXPECT_TRUE(broken->mesh.faces.empty());
  EXPECT_EQ(log.timingResets, 0);

  auto model = NewModel();
  ASSERT_EQ(ModelImportDxf(*model, Bytes(DxfFace(0) + DxfFace(5)), "two.dxf", log.hooks), 1);
  EXPECT_EQ(model->mesh.faces.size(), 2u);
  // The faces span x 0 .. 1 and 5 .. 6, so welding finds nothing to join and all eight corners
  // remain.
  EXPECT_EQ(model->mesh.positions.size(), 8u);
  EXPECT_EQ(model->materials[0].displayMode, 3);
  EXPECT_FLOAT_EQ(model->materials[0].colour.x, 200);
  EXPECT_EQ(model->materials[0].reserved5, 1);
  // The same log served both failed imports above, so this one reset comes from the successful
  // import alone.
  EXPECT_EQ(log.timingResets, 1);
}

TEST(MeshImport, FacesBeyondTheModelsCapacityAreCut) {
  HookLog log;
  log.hooks.vertexLimit = 8;  // two DXF faces of four positions
  auto model = NewModel();
  // The three faces need twelve positions and only eight fit. The third face is dropped whole, and
  // the import still counts as a success.
  ASSERT_EQ(ModelImportDxf(*model, Bytes(DxfFace(0) + DxfFace(5) + DxfFace(9)), "three.dxf", log.hooks), 1);
  EXPECT_EQ(model->mesh.faces.size(), 2u);
  EXPECT_EQ(model->mesh.positions.size(), 8u);

  // The vertex limit is raised again so that only the polygon limit can cut something in the next
  // import.
  log.hooks.vertexLimit = 260000;
  log.hooks.polygonLimit = 1;
  // The second face uses the same three vertices in reverse order, so it is the face count and not
  // the vertex count that goes over.
  const std::string mqo = "a\nb\nObject \"o\" {\nvertex 3 {\n0 0 0\n1 0 0\n0 1 0\n}\nface 2 {\n3 V(0 1 2)\n3 V(2 1 0)\n}\n}\n";
  auto cut = NewModel();
  ModelImportMqo(*cut, Bytes(mqo), "x.mqo", log.hooks);
  EXPECT_EQ(cut->mesh.faces.size(), 1u);
}

// The extension is given without its dot and in any case. An unknown or empty one gives a null
// function pointer, which a caller has to check before calling.
TEST(MeshImport, ExtensionsChooseTheImport) {
  EXPECT_EQ(ModelImportForExtension("MQO"), &ModelImportMqo);
  EXPECT_EQ(ModelImportForExtension("rok"), &ModelImportRok);
  EXPECT_EQ(ModelImportForExtension("Lwo"), &ModelImportLwo);
  EXPECT_EQ(ModelImportForExtension("mx"), &ModelImportMx);
  EXPECT_EQ(ModelImportForExtension("DXF"), &ModelImportDxf);
  EXPECT_EQ(ModelImportForExtension("X"), &ModelImportX);
  EXPECT_EQ(ModelImportForExtension("txt"), nullptr);
  EXPECT_EQ(ModelImportForExtension(""), nullptr);
}

}  // namespace
}  // namespace qz
