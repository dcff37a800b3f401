// Speed of characters: package reading, pose evaluation and CPU skinning.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "character/model.h"
#include "character/pose.h"
#include "formats/qzp.h"

namespace {

using namespace qz;

// A chain of `bones` bones along x, `vertices` vertices each between two neighbouring bones,
// one motion with three keys per bone turning about z.
std::unique_ptr<Model3> ChainModel(int32_t bones, int32_t vertices, int32_t faces) {
  auto m = std::make_unique<Model3>();
  Model3Default(*m);
  m->boneCount = bones;
  m->motions[0].frameCount = 60;
  for (int32_t b = 0; b < kMaxBones; ++b) {
    ModelBone& bone = m->bones[b];
    bone.basePosition = {b == 0 ? 0.0f : 1.0f, 0, 0};
    bone.parent = b == 0 ? 0 : b - 1;
    bone.keys.assign(1, {});
    for (int32_t k = 0; k < 3; ++k) {
      BoneKey key;
      key.frame = k * 20;
      const float half = 0.05f * static_cast<float>(k);
      key.rotation = {0, 0, std::sin(half), std::cos(half)};
      bone.keys[0].push_back(key);
    }
  }
  ModelVertexList& v = m->mesh;
  for (int32_t i = 0; i < vertices; ++i) {
    const float x = static_cast<float>(i) * static_cast<float>(bones - 1) / static_cast<float>(vertices);
    v.positions.push_back({x, static_cast<float>(i % 7) * 0.1f, static_cast<float>(i % 5) * 0.1f});
    const int32_t b0 = std::min(static_cast<int32_t>(x) + 1, bones - 1);
    v.skin.push_back({static_cast<uint8_t>(b0), static_cast<uint8_t>(b0 > 1 ? b0 - 1 : b0), 0.6f, 0});
  }
  for (int32_t f = 0; f < faces; ++f) {
    ModelFace face;
    face.cornerCount = 3;
    for (int32_t c = 0; c < 3; ++c) face.corners[c].position = (f + c) % vertices;
    v.faces.push_back(face);
  }
  v.skinnedPositions.assign(v.positions.size(), Vec3{});
  v.skinnedNormals.assign(v.positions.size(), Vec3{});
  m->needsUpdate = 1;
  m->drawKind = 0;  // skinned on the CPU
  return m;
}

void BM_PoseAndSkin2000Vertices30Bones(benchmark::State& state) {
  auto m = ChainModel(30, 2000, 3000);
  ModelRuntime r;
  ModelRuntimeSize(*m, r);
  MotionSetRecord(*m, r, 0, 0.0f);
  for (auto _ : state) {
    ModelStepRecord(*m, r);
    ModelEvaluateRecord(*m, r);
    benchmark::DoNotOptimize(m->mesh.skinnedPositions.data());
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_PoseAndSkin2000Vertices30Bones);

void BM_Pose128Bones(benchmark::State& state) {
  auto m = ChainModel(128, 0, 0);
  ModelRuntime r;
  ModelRuntimeSize(*m, r);
  MotionSetRecord(*m, r, 0, 0.0f);
  for (auto _ : state) {
    ModelStepRecord(*m, r);
    ModelBindPose(*m, r);
    ModelPose(*m, r);
    benchmark::DoNotOptimize(r.poses.data());
  }
  state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_Pose128Bones);

// Skinning alone (two bones per vertex, normals off) over a vertexLimit-sized mesh.
void BM_SkinTwoBoneVertices(benchmark::State& state) {
  const int32_t vertices = static_cast<int32_t>(state.range(0));
  SkinThreadLimitSet(static_cast<int32_t>(state.range(1)));
  auto m = ChainModel(30, vertices, 0);
  m->normalsEnabled = 0;
  ModelRuntime r;
  ModelRuntimeSize(*m, r);
  ModelBindPose(*m, r);
  ModelPose(*m, r);
  for (auto _ : state) {
    ModelSkin(*m, r);
    benchmark::DoNotOptimize(m->mesh.skinnedPositions.data());
  }
  state.SetItemsProcessed(state.iterations() * vertices);
  SkinThreadLimitSet(0);
}
// Second argument: threads (1, or 2 on two cores).
BENCHMARK(BM_SkinTwoBoneVertices)->Args({260000, 1})->Args({260000, 2})->UseRealTime();

// Skinning with normals: recomputed from the faces (the model default, normal option 0) or rotated
// from the rest normals (option 1). Two triangles per vertex, six around each, as in a closed mesh.
void SkinWithNormals(benchmark::State& state, int32_t normalOption) {
  const int32_t vertices = static_cast<int32_t>(state.range(0));
  SkinThreadLimitSet(static_cast<int32_t>(state.range(1)));
  auto m = ChainModel(30, vertices, 2 * vertices);
  m->normalsEnabled = 1;
  m->normalOption = normalOption;
  ModelNormalsBuild(*m);
  ModelRuntime r;
  ModelRuntimeSize(*m, r);
  ModelBindPose(*m, r);
  ModelPose(*m, r);
  ModelSkin(*m, r);  // first call: whatever is built once per mesh
  for (auto _ : state) {
    ModelSkin(*m, r);
    benchmark::DoNotOptimize(m->mesh.skinnedNormals.data());
  }
  state.SetItemsProcessed(state.iterations() * vertices);
  SkinThreadLimitSet(0);
}

void BM_SkinRecomputedNormals(benchmark::State& state) { SkinWithNormals(state, 0); }
BENCHMARK(BM_SkinRecomputedNormals)->Args({5000, 1})->Args({260000, 1})->Args({260000, 2})->UseRealTime();

void BM_SkinRotatedNormals(benchmark::State& state) { SkinWithNormals(state, 1); }
BENCHMARK(BM_SkinRotatedNormals)->Args({260000, 1})->Args({260000, 2})->UseRealTime();

void BM_PackageRead65000Faces(benchmark::State& state) {
  auto m = ChainModel(30, 40000, 65000);
  m->version = 2020000;
  m->mesh.normals.assign(1, Vec3{0, 0, 1});
  const std::vector<uint8_t> bytes = QzpWrite(*m);
  if (bytes.empty()) {
    state.SkipWithError("the model does not fit its layout");
    return;
  }
  auto out = std::make_unique<Model3>();
  for (auto _ : state) {
    Model3Default(*out);
    benchmark::DoNotOptimize(QzpParse(bytes, *out));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_PackageRead65000Faces);

}  // namespace
