// Reading a .x mesh of about 100,000 faces (text form, with normals and texture coordinates):
// our reader against Assimp's, both from the same bytes in memory. Assimp is used by this
// benchmark only, and only when it is installed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "formats/x_mesh.h"

#ifdef QZ_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

namespace {

// A grid of `cells` x `cells` quads, each cut into two triangles, with one normal per face and
// one texture coordinate per vertex, inside a frame with a transform.
const std::string& GridFile() {
  static const std::string file = [] {
    const int cells = 224, side = cells + 1, faces = cells * cells * 2;
    std::string s = "xof 0303txt 0032\nFrame Root {\n FrameTransformMatrix {\n"
        "  1.000000,0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,\n"
        "  0.000000,0.000000,1.000000,0.000000,0.000000,0.000000,5.000000,1.000000;;\n }\n";
    s += "Mesh Grid {\n" + std::to_string(side * side) + ";\n";
    char line[160];
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        std::snprintf(line, sizeof line, "%f;%f;%f;%s\n", x * 0.1, y * 0.1, (x * y % 7) * 0.01,
                      x == cells && y == cells ? ";" : ",");
        s += line;
      }
    s += std::to_string(faces) + ";\n";
    for (int y = 0; y < cells; ++y)
      for (int x = 0; x < cells; ++x) {
        const int a = y * side + x;
        std::snprintf(line, sizeof line, "3;%d,%d,%d;,\n3;%d,%d,%d;%s\n", a, a + 1, a + side + 1, a,
                      a + side + 1, a + side, y == cells - 1 && x == cells - 1 ? ";" : ",");
        s += line;
      }
    s += "MeshNormals {\n2;\n0.0;0.0;1.0;,\n0.0;0.6;0.8;;\n" + std::to_string(faces) + ";\n";
    for (int f = 0; f < faces; ++f) s += f % 2 ? "3;1,1,1;" : "3;0,0,0;", s += f + 1 == faces ? ";\n" : ",\n";
    s += "}\nMeshTextureCoords {\n" + std::to_string(side * side) + ";\n";
    for (int i = 0; i < side * side; ++i) {
      std::snprintf(line, sizeof line, "%f;%f;%s\n", (i % side) / double(cells), (i / side) / double(cells),
                    i + 1 == side * side ? ";" : ",");
      s += line;
    }
    s += "}\nMeshMaterialList { 1; 1; 0;; Material { 1.0;1.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; } }\n";
    return s + "}\n}\n";
  }();
  return file;
}

void BM_XImportOurs(benchmark::State& state) {
  const std::string& file = GridFile();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  size_t faces = 0;
  for (auto _ : state) {
    qz::MeshFile mesh;
    std::string error;
    if (!qz::XMeshParse(bytes, mesh, error)) state.SkipWithError(error.c_str());
    faces = mesh.faces.size();
    benchmark::DoNotOptimize(mesh.positions.data());
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_XImportOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);

#ifdef QZ_HAVE_ASSIMP
void BM_XImportAssimp(benchmark::State& state) {
  const std::string& file = GridFile();
  size_t faces = 0;
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(file.data(), file.size(), aiProcess_Triangulate, "x");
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
BENCHMARK(BM_XImportAssimp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.2);
#endif

}  // namespace
