// A character package described in JSON, in every version, for the package tests of the formats
// and of the model slots.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "formats/codec.h"

namespace qz::test {

// The package tests loop over this list, so a version added here must also be one that PackageDoc
// can describe and the builder accepts.
inline const int32_t kPackageVersions[] = {2004002, 2005000, 2006000, 2008000, 2009000, 2020000};

inline Json Vec(std::initializer_list<float> v) {
  Json a = Json::array();
  for (float x : v) a.push_back(x);
  return a;
}

// A motion key that moves only along x and keeps scale 1, so tests can tell keys apart by frame,
// offset x and rotation.
inline Json Key(int frame, float ox, Json rotation) {
  return {{"frame", frame}, {"offset", Vec({ox, 0, 0})}, {"rotation", rotation}, {"scale", Vec({1, 1, 1})}};
}

// A quad and a triangle in two materials, two textures, two motions and three bones.
inline Json PackageDoc(int32_t version) {
  Json d;
  d["format"] = "QZP";
  d["version"] = version;
  d["positions"] = {Vec({0, 0, 0}), Vec({2, 0, 0}), Vec({2, 2, 0}), Vec({0, 2, 0}), Vec({5, 5, 5})};
  // Json::array keeps this a list of one. Bare braces around a single value can be taken as a copy
  // of that value.
  d["normals"] = Json::array({Vec({0, 0, 1})});
  d["colours"] = Json::array({Vec({255, 128, 0, 255})});
  d["uvs"] = {Vec({0, 0}), Vec({1, 0}), Vec({1, 1}), Vec({0, 1})};
  // One row per position: first bone, second bone, weight and the autoBind flag. Row 0 blends
  // bones 1 and 2 with weight 0.25, and row 3 is one of two with a flag other than the usual 0 in
  // some column.
  d["skin"] = {Vec({1, 2, 0.25f, 0}), Vec({1, 0, 1, 0}), Vec({2, 0, 1, 0}), Vec({2, 0, 1, 1}), Vec({0, 0, 1, 0})};
  // A corner begins with its position index. The triangle uses 0, 4 and 3, so the fifth position
  // belongs to it alone. All indices must stay inside the lists above.
  d["faces"] = {{{"corners", {Vec({0, 0, 0, 0}), Vec({1, 0, 0, 1}), Vec({2, 0, 0, 2}), Vec({3, 0, 0, 3})}}, {"material", 0}},
                {{"corners", {Vec({0, 0, 0, 0}), Vec({4, 0, 0, 1}), Vec({3, 0, 0, 3})}}, {"material", 1}}};
  d["textures"] = {{{"used", 0}}, {{"used", 1}, {"file", "skin.png"}}};
  // The first material sets values unlike the defaults, so a layout that does not store one is
  // seen to fall back. The second leaves most members out.
  Json m0 = {{"name", "体"}, {"texture", 1}, {"colour", Vec({200, 100, 50, 255})}, {"displayMode", 4},
             {"specularColour", Vec({1, 2, 3})}, {"blendMode", 1}, {"alphaTest", 1}, {"alphaReference", 77},
             {"depthWrite", 0}, {"scroll", 1}, {"scrollSpeed", Vec({5, -3})}, {"doubleSided", 1}};
  Json m1 = {{"name", "髪"}, {"texture", 0}, {"colour", Vec({10, 20, 30, 40})}};
  // Only versions from 2009000 on carry a mesh inside a material, so older documents leave it out.
  if (version >= 2009000) {
    m0["own"] = {{"positions", {Vec({1, 1, 1}), Vec({2, 2, 2}), Vec({3, 3, 3})}},
                 {"normals", {Vec({0, 0, 1}), Vec({0, 0, 1}), Vec({0, 0, 1})}},
                 {"colours", {Vec({1, 1, 1, 1}), Vec({1, 1, 1, 1}), Vec({1, 1, 1, 1})}},
                 {"uvs", {Vec({0, 0}), Vec({0, 0}), Vec({0, 0})}},
                 {"skin", {Vec({1, 0, 1, 0}), Vec({1, 0, 1, 0}), Vec({1, 0, 1, 0})}},
                 {"faces", {{{"corners", {Vec({0, 0, 0, 0}), Vec({1, 1, 1, 1}), Vec({2, 2, 2, 2})}}, {"material", 0}}}}};
  }
  d["materials"] = {m0, m1};
  d["lightFlag"] = 0;
  d["vertexColours"] = 1;
  d["tessellationLevel"] = 6;
  // Each motion has one track list per material, here two. Only the second motion's first track
  // has keys.
  d["motions"] = {{{"name", "立つ"}, {"frames", 40}, {"loop", 1}, {"next", -1}, {"tracks", {Json::array(), Json::array()}}},
                  {{"name", "歩く"}, {"frames", 20}, {"loop", 0}, {"next", 0},
                   {"tracks", {Json::array({{{"frame", 0}, {"texture", 1}}, {{"frame", 10}, {"texture", 0}}}), Json::array()}}}};
  Json bones = Json::array();
  // A quarter turn about z, with x, y, z, w order: the sine and cosine of 45 degrees are both
  // 0.70710678.
  const Json q = Vec({0, 0, 0.70710678f, 0.70710678f});
  // Each bone's "keys" holds one list per motion, so these outer lists must grow together with
  // "motions".
  bones.push_back({{"name", "親"}, {"parent", 0}, {"position", Vec({0, 0, 0})}, {"rotation", Vec({0, 0, 0, 1})},
                   {"scale", Vec({1, 1, 1})}, {"keys", {Json::array(), Json::array()}}});
  bones.push_back({{"name", "腕"}, {"parent", 0}, {"position", Vec({1, 0, 0})}, {"rotation", Vec({0, 0, 0, 1})},
                   {"scale", Vec({1, 1, 1})}, {"keys", {Json::array({Key(0, 0, Vec({0, 0, 0, 1}))}), Json::array()}}});
  bones.push_back({{"name", "手"}, {"parent", 1}, {"position", Vec({1, 0, 0})}, {"rotation", Vec({0, 0, 0, 1})},
                   {"scale", Vec({2, 2, 2})},
                   {"keys", {Json::array(), Json::array({Key(0, 0, Vec({0, 0, 0, 1})), Key(10, 0.5f, q)})}}});
  d["bones"] = bones;
  // The oldest layout stores only a key count per bone, so the full bones are replaced. The counts
  // 1, 3 and 0 differ so that a mix-up shows.
  if (version == 2004002) d["bones"] = {{{"keyCount", 1}}, {{"keyCount", 3}}, {{"keyCount", 0}}};
  return d;
}

// A failed build is reported but does not stop the test, and whatever bytes there are go back to
// the caller.
inline std::vector<uint8_t> BuildPackage(const Json& doc) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(QzpBuild(doc, bytes, error)) << error;
  return bytes;
}

}  // namespace qz::test
