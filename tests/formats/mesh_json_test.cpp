/*
 * Checks how a mesh filled in by hand turns into JSON. One test compares lists, names and omitted
 * keys of a small model, the other covers numbers that JSON cannot write. Both look at what
 * MeshToJson returns, and facesDropped appears in the second, where it is 3, but not in the first.
 */
#include <gtest/gtest.h>

#include "formats/mesh_json.h"

namespace qz {
namespace {

TEST(MeshJson, WritesTheModelAsInspectShowsIt) {
  MeshFile mesh;
  mesh.positions = {{1, 2, 3}};
  mesh.normals = {{0, 1, 0}};
  mesh.colours = {{255, 128, 0, 255}};
  mesh.uvs = {{0.5f, 0.25f}};
  MeshFace face;
  face.cornerCount = 3;
  face.corners[1] = {0, 0, 0, 0};
  // The mesh has one position, so 7 lies outside the list; expecting 7 back below shows that
  // indices pass through without a range check.
  face.corners[2].position = 7;  // written as it stands
  face.material = 1;
  mesh.faces = {face};
  MeshMaterial material;
  material.name = "\x83\x4F\x83\x8B\x81\x5B\x83\x76";  // グループ in CP932
  material.texture = 1;
  material.mirrored = 1;
  mesh.materials = {material};
  mesh.textures = {"skin.bmp"};
  const Json j = MeshToJson(mesh);
  EXPECT_EQ(j["positions"], Json::parse("[[1.0, 2.0, 3.0]]"));
  EXPECT_EQ(j["normals"][0][1], 1.0);
  EXPECT_EQ(j["colours"][0], Json::parse("[255.0, 128.0, 0.0, 255.0]"));
  EXPECT_EQ(j["uvs"][0][1], 0.25);
  ASSERT_EQ(j["faces"].size(), 1u);
  EXPECT_EQ(j["faces"][0]["cornerCount"], 3);
  ASSERT_EQ(j["faces"][0]["corners"].size(), 3u);  // only the corners the face has
  EXPECT_EQ(j["faces"][0]["corners"][2]["position"], 7);
  EXPECT_EQ(j["faces"][0]["material"], 1);
  EXPECT_FALSE(j["faces"][0].contains("textureNumber"));
  // The CP932 bytes set above have to come out as UTF-8.
  EXPECT_EQ(j["materials"][0]["name"], "グループ");
  EXPECT_EQ(j["materials"][0]["texture"], 1);
  EXPECT_EQ(j["materials"][0]["mirrored"], 1);
  EXPECT_EQ(j["textures"], Json::parse(R"(["skin.bmp"])"));
  EXPECT_EQ(j["modelColour"], Json::parse("[255.0, 255.0, 255.0, 255.0]"));
  EXPECT_FALSE(j.contains("facesDropped"));
}

TEST(MeshJson, NonFiniteValuesBecomeStrings) {
  MeshFile mesh;
  mesh.positions = {{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::quiet_NaN()}};
  mesh.facesDropped = 3;
  const Json j = MeshToJson(mesh);
  // JSON has no literal for infinity or NaN, so they are expected as text, which also keeps the
  // three apart.
  EXPECT_EQ(j["positions"][0], Json::parse(R"(["inf", "-inf", "nan"])"));
  EXPECT_EQ(j["facesDropped"], 3);
  EXPECT_NO_THROW(j.dump());
}

}  // namespace
}  // namespace qz
