// Importing a drawing of 100,000 3DFACE entities: our DXF reader against Assimp's, both reading
// the same bytes from memory (Assimp only when it was found at configure time).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "character/mesh_import.h"
#include "common/text.h"
#include "formats/dxf.h"

#ifdef QZ_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

namespace {

using namespace qz;

constexpr int kFaces = 100000;

// A grid of quads on a gently curved sheet, written the way drawing programs write 3DFACEs:
// right-aligned group codes, a layer and six decimals per value.
std::string Drawing(int faces) {
  std::string t = "  0\nSECTION\n  2\nENTITIES\n";
  t.reserve(static_cast<size_t>(faces) * 300);
  const int side = 317;
  for (int f = 0; f < faces; ++f) {
    const double x = f % side, y = f / side;
    const double corners[4][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
    t += "  0\n3DFACE\n  8\nMESH\n";
    for (int c = 0; c < 4; ++c) {
      const double z = 0.001 * corners[c][0] * corners[c][1];
      t += StringFormat(" 1%d\n%.6f\n 2%d\n%.6f\n 3%d\n%.6f\n", c, corners[c][0], c, corners[c][1], c, z);
    }
  }
  return t + "  0\nENDSEC\n  0\nEOF\n";
}

const std::string& SharedDrawing() {
  static const std::string drawing = Drawing(kFaces);
  return drawing;
}

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The loader parses once; it counts the 3DFACE lines only when the parse fails.
void BM_DxfImportOurs(benchmark::State& state) {
  const std::string& drawing = SharedDrawing();
  size_t faces = 0;
  for (auto _ : state) {
    MeshFile mesh;
    std::string error;
    if (!DxfParse(Bytes(drawing), mesh, error)) {
      state.SkipWithError("the drawing did not load");
      break;
    }
    faces = mesh.faces.size();
    benchmark::DoNotOptimize(mesh.positions.data());
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["MB"] = static_cast<double>(drawing.size()) / 1e6;
}
BENCHMARK(BM_DxfImportOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

// The whole import into a model record: reading, the model's lists, face and vertex normals.
void BM_DxfImportModel(benchmark::State& state) {
  const std::string& drawing = SharedDrawing();
  MeshImportHooks hooks;
  hooks.vertexLimit = 4 * kFaces;  // room for every face
  hooks.polygonLimit = kFaces;
  auto model = std::make_unique<Model3>();
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Model3Default(*model);
    state.ResumeTiming();
    if (ModelImportDxf(*model, Bytes(drawing), "bench.dxf", hooks) != 1) {
      state.SkipWithError("the drawing did not load");
      break;
    }
    faces = model->mesh.faces.size();
  }
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_DxfImportModel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

#ifdef QZ_HAVE_ASSIMP
void BM_DxfImportAssimp(benchmark::State& state) {
  const std::string& drawing = SharedDrawing();
  size_t faces = 0;
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(drawing.data(), drawing.size(), 0, "dxf");
    if (!scene) {
      state.SkipWithError(importer.GetErrorString());
      break;
    }
    faces = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
    benchmark::DoNotOptimize(scene);
  }
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_DxfImportAssimp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
#endif

}  // namespace
