// Character packages in every version: where the layout puts each value, what inspect and build
// keep, and damaged files. What a model slot makes of a package is tested with the characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/byte_reader.h"
#include "common/text.h"
#include "formats/codec.h"
#include "formats/qzp.h"
#include "formats/qzp_json.h"
#include "tests/formats/qzp_doc.h"

namespace qz {
namespace {

using test::BuildPackage;
using test::kPackageVersions;
using test::PackageDoc;

// Hands back the object whatever the status, so tests can also look at what a failed parse leaves
// behind.
std::unique_ptr<QzpFile> Parse(const std::vector<uint8_t>& bytes, QzpStatus& status) {
  auto m = std::make_unique<QzpFile>();
  status = QzpParse(bytes, *m);
  return m;
}

TEST(QzpFile, EveryVersionLandsWhereTheLayoutSays) {
  for (int32_t version : kPackageVersions) {
    SCOPED_TRACE(version);
    QzpStatus status;
    auto m = Parse(BuildPackage(PackageDoc(version)), status);
    ASSERT_EQ(status, QzpStatus::Ok);
    EXPECT_EQ(m->version, version);
    ASSERT_EQ(m->mesh.positions.size(), 5u);
    EXPECT_EQ(m->mesh.positions[2].y, 2.0f);
    EXPECT_EQ(m->mesh.normals.size(), 1u);
    EXPECT_EQ(m->mesh.colours[0].y, 128.0f);
    EXPECT_EQ(m->mesh.uvs.size(), 4u);
    EXPECT_EQ(m->mesh.skin[0].bone0, 1);
    EXPECT_EQ(m->mesh.skin[0].bone1, 2);
    EXPECT_EQ(m->mesh.skin[0].weight, 0.25f);
    EXPECT_EQ(m->mesh.skin[3].autoBind, 1);
    ASSERT_EQ(m->mesh.faces.size(), 2u);
    EXPECT_EQ(m->mesh.faces[0].cornerCount, 4);
    EXPECT_EQ(m->mesh.faces[1].corners[1].position, 4);
    EXPECT_EQ(m->mesh.faces[1].material, 1);
    ASSERT_EQ(m->textures.size(), 2u);
    EXPECT_EQ(m->textures[1].used, 1);
    EXPECT_EQ(m->textures[1].file.str(), "skin.png");
    ASSERT_EQ(m->materials.size(), 2u);
    // Names are stored in code page 932 and the document is UTF-8, so the stored bytes are
    // converted before comparing.
    EXPECT_EQ(Cp932ToUtf8(m->materials[0].name.view()), "体");
    EXPECT_EQ(m->materials[0].colour.x, 200.0f);
    EXPECT_EQ(m->materials[0].specularColour[2], 3);
    EXPECT_EQ(m->materials[1].colour.w, 40.0f);
    EXPECT_EQ(m->lightFlag, 0);
    EXPECT_EQ(m->vertexColours, 1);
    // The document asks for 6 in every version. Layouts before 2006000 do not store it, and the
    // default of 4 shows.
    EXPECT_EQ(m->tessellationLevel, version >= 2006000 ? 6 : 4);
    EXPECT_EQ(m->materials[0].reserved0, version == 2006000 ? 10 : 0);
    EXPECT_EQ(m->materials[0].blendMode, version >= 2008000 ? 1 : 0);
    EXPECT_EQ(m->materials[0].alphaTest, version >= 2008000 ? 1 : 0);
    // The same pattern as above: 77 comes back only where the layout stores it, otherwise the
    // default of 1 stays.
    EXPECT_EQ(m->materials[0].alphaReference, version >= 2008000 ? 77 : 1);
    EXPECT_EQ(m->materials[0].depthWrite, version >= 2009000 ? 0 : 1);
    EXPECT_EQ(m->materials[0].scroll, version >= 2009000 ? 1 : 0);
    EXPECT_EQ(m->materials[0].scrollSpeedV, version >= 2009000 ? -3 : 0);
    EXPECT_EQ(m->materials[0].own.positions.size(), version >= 2009000 ? 3u : 0u);
    EXPECT_EQ(m->materials[0].own.faces.size(), version >= 2009000 ? 1u : 0u);
    if (version >= 2005000) {
      ASSERT_EQ(m->motions.size(), 2u);
      EXPECT_EQ(Cp932ToUtf8(m->motions[1].name.view()), "歩く");
      EXPECT_EQ(m->motions[1].frameCount, 20);
      // The document says 0 for both loop and next, so the 1 and -1 of older layouts are defaults
      // and not values from the file.
      EXPECT_EQ(m->motions[1].loop, version >= 2008000 ? 0 : 1);
      EXPECT_EQ(m->motions[1].next, version >= 2008000 ? 0 : -1);
      EXPECT_EQ(m->motions[1].tracks[0].keyCount, version >= 2006000 ? 2 : 0);
      if (version >= 2006000) {
        EXPECT_EQ(m->motions[1].tracks[0].keys[0].texture, 1);
      }
      EXPECT_EQ(m->boneCount, 3);
      EXPECT_EQ(m->bones[2].parent, 1);
      EXPECT_EQ(m->bones[2].baseScale.x, 2.0f);
      ASSERT_EQ(m->bones[2].keys[1].size(), 2u);
      EXPECT_EQ(m->bones[2].keys[1][1].frame, 10);
      EXPECT_EQ(m->bones[2].keys[1][1].offset.x, 0.5f);
      // The rotation goes through text-like numbers and floats, so it is checked to within 1e-7.
      EXPECT_NEAR(m->bones[2].keys[1][1].rotation.z, 0.70710678f, 1e-7);
    } else {
      // The oldest layout has no motions and only key counts: one motion of default keys.
      ASSERT_EQ(m->motions.size(), 1u);
      EXPECT_EQ(m->boneCount, 3);
      EXPECT_EQ(m->bones[1].keys[0].size(), 3u);
      // The document's key counts are 1, 3 and 0, so the second bone gets three keys and the third
      // none.
      EXPECT_EQ(m->bones[2].keys[0].size(), 0u);
    }
  }
}

TEST(QzpFile, InspectOfBuildGivesTheSameDocument) {
  for (int32_t version : kPackageVersions) {
    SCOPED_TRACE(version);
    const std::vector<uint8_t> bytes = BuildPackage(PackageDoc(version));
    Json first, second;
    std::string error;
    ASSERT_TRUE(QzpInspect(bytes, first, error)) << error;
    // Building from the inspected document, not from PackageDoc, tests that inspect leaves out
    // nothing the builder needs. The two inspected documents are compared because PackageDoc omits
    // defaults.
    const std::vector<uint8_t> again = BuildPackage(first);
    EXPECT_EQ(again, bytes);
    ASSERT_TRUE(QzpInspect(again, second, error)) << error;
    EXPECT_EQ(first, second);
    EXPECT_EQ(first["materials"][0]["name"], "体");
  }
}

// Values no editor sets (reserved fields, the int before each motion and, in the oldest layout,
// before each face) survive inspect and build, so a package goes through qztool unchanged.
TEST(QzpFile, InspectThenBuildKeepsTheValuesNoEditorSets) {
  for (int32_t version : kPackageVersions) {
    SCOPED_TRACE(version);
    QzpStatus status;
    std::unique_ptr<QzpFile> m = Parse(BuildPackage(PackageDoc(version)), status);
    ASSERT_EQ(status, QzpStatus::Ok);
    // The values are set on the parsed object and written with QzpWrite. A layout that has no room
    // for one of them drops it from the original too, so the byte comparison holds for every
    // version.
    m->texturesReserved0 = 3;
    m->texturesReserved1 = 0.5f;
    m->switchesReserved0 = 9;
    m->switchesReserved1 = -2.0f;
    for (ModelMaterial& mat : m->materials) {
      mat.reserved0 = 0;  // what the 2006000 reader puts here (10) is its own, not the file's
      mat.reserved1 = 7;
      mat.reserved3 = 0.25f;
      mat.reserved8 = 2;
      mat.reserved9 = 3.5f;
      mat.reserved14 = -1.0f;
    }
    for (ModelMotion& motion : m->motions) {
      motion.reserved0 = 42;
      for (MaterialTrack& track : motion.tracks)
        for (int32_t k = 0; k < track.keyCount; ++k) {
          track.keys[k].reserved1 = 5;
          track.keys[k].reserved2[1] = 1.5f;
        }
    }
    for (ModelFace& f : m->mesh.faces) f.lead = 11;
    const std::vector<uint8_t> original = QzpWrite(*m);
    ASSERT_FALSE(original.empty());
    std::vector<uint8_t> again;
    std::string error;
    Json doc;
    ASSERT_TRUE(QzpInspect(original, doc, error)) << error;
    ASSERT_TRUE(QzpBuild(doc, again, error)) << error;
    EXPECT_EQ(again, original);
  }
}

TEST(QzpFile, EveryTruncationIsDamageAndLeavesTheDefaults) {
  for (int32_t version : kPackageVersions) {
    const std::vector<uint8_t> bytes = BuildPackage(PackageDoc(version));
    // The loop stops one byte short of the full size, so even a package missing its last byte has
    // to be refused.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      QzpStatus status;
      auto m = Parse(part, status);
      ASSERT_EQ(status, QzpStatus::Damaged) << version << " cut at " << cut;
      // A damaged package ends with one default material and no faces. Nothing read before the cut
      // may be left in the object.
      EXPECT_EQ(m->materials.size(), 1u);
      EXPECT_TRUE(m->mesh.faces.empty());
    }
  }
}

TEST(QzpFile, HostileCountsAreRefusedBeforeAllocating) {
  // A position in the file and the bytes to put there, low byte first.
  struct Case { size_t offset; std::vector<uint8_t> patch; };
  // 2020000: V at 7, N at 11, C at 15, T at 19.
  const Case cases[] = {
      {7, {0xff, 0xff, 0xff, 0x7f}}, {11, {0, 0, 0, 0x40}}, {15, {0xff, 0xff, 0xff, 0xff}}, {19, {0, 0, 0x10, 0}},
  };
  const std::vector<uint8_t> bytes = BuildPackage(PackageDoc(2020000));
  // The patches are 0x7fffffff, 0x40000000, -1 and 1048576. The second is telling: times 12 bytes
  // it is exactly 3 * 2^32, which is zero in 32 bits, so a size check done in that width would let
  // it pass.
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = bytes;
    std::copy(c.patch.begin(), c.patch.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.offset));
    QzpStatus status;
    auto m = Parse(bad, status);
    EXPECT_EQ(status, QzpStatus::Damaged) << c.offset;
  }
  // Random damage never reads out of bounds or crashes.
  uint32_t seed = 12345;
  for (int32_t version : kPackageVersions) {
    const std::vector<uint8_t> good = BuildPackage(PackageDoc(version));
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> bad = good;
      for (int k = 0; k < 4; ++k) {
        // The seed starts from a fixed number and unsigned arithmetic wraps by definition, so a
        // failing round happens again on the next run.
        seed = seed * 1664525u + 1013904223u;
        // Damage starts at byte 7, so the magic and version stay whole and the status can only be
        // Ok or Damaged. The remainder by size minus 7 keeps the index inside the vector.
        bad[7 + (seed >> 8) % (bad.size() - 7)] = static_cast<uint8_t>(seed >> 24);
      }
      QzpStatus status;
      auto m = Parse(bad, status);
      EXPECT_TRUE(status == QzpStatus::Ok || status == QzpStatus::Damaged);
      // Patched counts may be large, but the parsed object has to stay within the fixed limits
      // even when the status is Damaged.
      EXPECT_LE(m->boneCount, kMaxBones);
      EXPECT_LE(m->motions.size(), static_cast<size_t>(kMaxMotions));
    }
  }
}

TEST(QzpFile, LongTextureNameIsDamage) {
  // Names longer than their 255-byte fields are outside the format.
  Json doc = PackageDoc(2020000);
  // A one-character name gives a short pattern to search for: the length 1 in four bytes, then
  // '@'.
  doc["textures"][1]["file"] = "@";
  const std::vector<uint8_t> bytes = BuildPackage(doc);
  const uint8_t marker[] = {1, 0, 0, 0, '@'};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
  // Without this stop, a missing pattern would make the copy below step past the end of the
  // vector.
  ASSERT_NE(at, bytes.end());
  // Tests both sides of the limit: 255 bytes still fit and 256 do not.
  for (int32_t length : {255, 256}) {
    std::vector<uint8_t> patched(bytes.begin(), at);
    ByteWriter w;
    w.counted(std::string(static_cast<size_t>(length), 'a'));
    patched.insert(patched.end(), w.data.begin(), w.data.end());
    // The old name took five bytes, four of length and one character, so the rest of the package
    // continues at that distance.
    patched.insert(patched.end(), at + 5, bytes.end());
    QzpStatus status;
    auto m = Parse(patched, status);
    EXPECT_EQ(status, length == 255 ? QzpStatus::Ok : QzpStatus::Damaged) << length;
  }
}

}  // namespace
}  // namespace qz
