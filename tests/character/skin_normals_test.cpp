// Normals recomputed from the faces while skinning, against a plain reference (scatter every
// face's normal onto its corners, then normalise), bit for bit; one thread or two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "character/pose.h"
#include "common/math.h"

namespace qz {
namespace {

// A deterministic jumble: triangles and quads over random vertices, some corners out of range,
// some faces degenerate (a repeated corner), some vertices no face uses, two bones per vertex.
std::unique_ptr<Model3> JumbleModel(int32_t vertices, int32_t faces, uint32_t seed) {
  auto m = std::make_unique<Model3>();
  Model3Default(*m);
  m->boneCount = 4;
  m->drawKind = 0;
  m->normalsEnabled = 1;
  m->normalOption = 0;
  for (int32_t b = 1; b < 4; ++b) {
    m->bones[b].basePosition = {static_cast<float>(b), 0.5f * b, 0};
    m->bones[b].parent = b - 1;
  }
  uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  auto unit = [&] { return static_cast<float>(next() % 20001) / 10000.0f - 1.0f; };
  ModelVertexList& v = m->mesh;
  for (int32_t i = 0; i < vertices; ++i) {
    v.positions.push_back({4.0f * unit(), 2.0f * unit(), unit()});
    v.skin.push_back({static_cast<uint8_t>(next() % 4), static_cast<uint8_t>(next() % 4), 0.25f + 0.5f * (unit() + 1.0f) / 2, 0});
  }
  // Vertices in the last tenth are never named by a face.
  const uint32_t named = static_cast<uint32_t>(vertices - vertices / 10);
  for (int32_t f = 0; f < faces; ++f) {
    ModelFace face;
    face.cornerCount = next() % 3 == 0 ? 4 : 3;
    const uint32_t base = next() % named;
    for (int32_t c = 0; c < face.cornerCount; ++c)
      face.corners[c].position = static_cast<int32_t>((base + next() % 40) % named);
    const uint32_t odd = next() % 50;
    if (odd == 0) face.corners[1].position = face.corners[0].position;  // degenerate
    if (odd == 1) face.corners[2].position = vertices + 5;              // unusable face
    if (odd == 2 && face.cornerCount == 4) face.corners[3].position = -1;  // fourth corner ignored
    if (odd == 3) face.corners[2].position = face.corners[0].position;  // a vertex named twice
    v.faces.push_back(face);
  }
  v.skinnedPositions.assign(v.positions.size(), Vec3{});
  v.skinnedNormals.assign(v.positions.size(), Vec3{9, 9, 9});
  return m;
}

// The plain computation: every usable face's normal added onto each corner in range, in face
// order, then each sum normalised.
void ReferenceNormals(std::vector<ModelFace>& faces, const std::vector<Vec3>& positions, std::vector<Vec3>& out) {
  std::fill(out.begin(), out.end(), Vec3{});
  const size_t n = std::min(positions.size(), out.size());
  for (ModelFace& f : faces) {
    bool usable = f.cornerCount >= 3 && f.cornerCount <= kMaxCorners;
    for (int32_t c = 0; c < 3 && usable; ++c)
      usable = f.corners[c].position >= 0 && static_cast<size_t>(f.corners[c].position) < n;
    if (!usable) continue;
    f.normal = FaceNormal(positions[f.corners[0].position], positions[f.corners[1].position], positions[f.corners[2].position]);
    for (int32_t c = 0; c < f.cornerCount; ++c) {
      const int32_t p = f.corners[c].position;
      if (p >= 0 && static_cast<size_t>(p) < n) out[p] = out[p] + f.normal;
    }
  }
  for (Vec3& v : out) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    v = length < 1e-7f ? Vec3{} : Vec3{v.x / length, v.y / length, v.z / length};
  }
}

bool SameBits(Vec3 a, Vec3 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Pose(Model3& m, ModelRuntime& r, float angle) {
  ModelRuntimeSize(m, r);
  for (int32_t b = 1; b < 4; ++b) {
    m.bones[b].keys.assign(1, {BoneKey{0, {0.1f * b, 0, 0}, QuatNormalize({0, std::sin(angle * b), 0, std::cos(angle * b)}), {1, 1, 1}}});
    m.bones[b].keyIndex = 0;
  }
  ModelBindPose(m, r);
  ModelPose(m, r);
}

void ExpectMatchesReference(Model3& m, const char* what) {
  std::vector<ModelFace> faces = m.mesh.faces;
  std::vector<Vec3> want(m.mesh.skinnedNormals.size());
  ReferenceNormals(faces, m.mesh.skinnedPositions, want);
  int32_t wrong = 0;
  for (size_t v = 0; v < want.size(); ++v) wrong += !SameBits(m.mesh.skinnedNormals[v], want[v]);
  for (size_t f = 0; f < faces.size(); ++f) wrong += !SameBits(m.mesh.faces[f].normal, faces[f].normal);
  EXPECT_EQ(wrong, 0) << what;
}

TEST(SkinNormals, RecomputedNormalsEqualThePlainComputationBitForBit) {
  struct Case {
    int32_t vertices, faces, threads;
  };
  // Small lists take one thread; the large ones are shared when two are allowed.
  const Case cases[] = {{300, 500, 0}, {40000, 70000, 1}, {40000, 70000, 2}};
  for (const Case& c : cases) {
    SkinThreadLimitSet(c.threads);
    auto m = JumbleModel(c.vertices, c.faces, 7u + static_cast<uint32_t>(c.vertices));
    ModelRuntime r;
    for (float angle : {0.0f, 0.3f, 1.1f}) {
      Pose(*m, r, angle);
      ModelSkin(*m, r);
      ExpectMatchesReference(*m, (std::to_string(c.vertices) + " threads " + std::to_string(c.threads)).c_str());
    }
  }
  SkinThreadLimitSet(0);
}

TEST(SkinNormals, OneThreadAndTwoGiveTheSameSkin) {
  std::vector<Vec3> positions[2], normals[2];
  for (int32_t threads = 1; threads <= 2; ++threads) {
    SkinThreadLimitSet(threads);
    auto m = JumbleModel(30000, 50000, 99u);
    ModelRuntime r;
    Pose(*m, r, 0.7f);
    ModelSkin(*m, r);
    positions[threads - 1] = m->mesh.skinnedPositions;
    normals[threads - 1] = m->mesh.skinnedNormals;
  }
  SkinThreadLimitSet(0);
  ASSERT_EQ(positions[0].size(), positions[1].size());
  int32_t wrong = 0;
  for (size_t v = 0; v < positions[0].size(); ++v)
    wrong += !SameBits(positions[0][v], positions[1][v]) + !SameBits(normals[0][v], normals[1][v]);
  EXPECT_EQ(wrong, 0);
}

TEST(SkinNormals, AChangedMeshIsFollowed) {
  auto m = JumbleModel(500, 800, 3u);
  ModelRuntime r;
  Pose(*m, r, 0.4f);
  ModelSkin(*m, r);
  ExpectMatchesReference(*m, "first");
  // Faces dropped and the vertex list grown without a new runtime: the faces around each vertex
  // are found again, not read from the old mesh.
  m->mesh.faces.resize(300);
  m->mesh.positions.push_back({1, 2, 3});
  m->mesh.skin.push_back({});
  m->mesh.skinnedPositions.push_back({});
  m->mesh.skinnedNormals.push_back({});
  ModelFace extra;
  extra.corners[0].position = 500;
  extra.corners[1].position = 1;
  extra.corners[2].position = 2;
  m->mesh.faces.push_back(extra);
  ModelSkin(*m, r);
  ExpectMatchesReference(*m, "changed");
  EXPECT_NE(m->mesh.skinnedNormals[500].z, 0.0f);
}

}  // namespace
}  // namespace qz
