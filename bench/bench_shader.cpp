// Skinning speed: a headless frame of 16 two-bone skinned characters drawn through the demo's
// bone effect (skinned on the GPU from a vertex buffer made once) against the same characters
// skinned on the CPU every frame and drawn lit by the fixed pipeline. A software rasteriser
// compiles its shader variants over the first frames, hence the long warm-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/display.h"
#include "core/engine.h"
#include "common/path.h"
#include "platform/device.h"
#include "platform/platform.h"
#include "render/shader_effect.h"

namespace {

// The mesh limits these numbers: bone indices are stored in a byte, and vertex indices in 16 bits,
// so kGrid can't exceed 256. At 40 the largest index is 1599.
constexpr int kCharacters = 16;
constexpr int kBones = 30;
constexpr int kGrid = 40;  // 40 x 40 vertices, 2 x 39 x 39 triangles per character

// The GPU path uploads these structs as raw bytes, so the field order and the 44-byte size must
// agree with the layout from ShaderBoneVertexLayout. weight belongs to bones[0], and bones[1] gets
// the remainder, 1 - weight.
struct BoneVertex {
  float x, y, z, weight;
  uint8_t bones[4];
  float nx, ny, nz;
  uint32_t diffuse;
  float u, v;
};

// The unbent mesh that both benchmarks start from: one uploads it once, the other reads it again
// for every character and writes the result elsewhere.
struct Mesh {
  std::vector<BoneVertex> vertices;
  std::vector<uint16_t> indices;
};

// A tube-like sheet whose rows follow the bones up its height.
Mesh MakeMesh() {
  Mesh m;
  for (int row = 0; row < kGrid; ++row) {
    // Spreads the 40 rows over bones 0 to 29. Row 20 gives 20 / 39 * 29 = 14.87, so it sits
    // between bones 14 and 15 with weight 0.13 on bone 14.
    const float along = static_cast<float>(row) / (kGrid - 1) * (kBones - 1);
    // The last row gives exactly 29; the clamp makes it bone 28 with weight 0, all of it on bone
    // 29. Without it, bone + 1 would be 30, past the end of the palette.
    const int bone = std::min(static_cast<int>(along), kBones - 2);
    for (int col = 0; col < kGrid; ++col) {
      // The last column turns a full circle and lies on the first, but keeps vertices of its own
      // because u is 1 there and 0 at the start.
      const float a = static_cast<float>(col) / (kGrid - 1) * 6.2831853f;
      // Zeroing matters: ny and the last two bone indices aren't assigned below.
      BoneVertex v{};
      v.x = std::cos(a) * 0.5f;
      v.y = static_cast<float>(row) * 0.1f;
      v.z = std::sin(a) * 0.5f;
      v.weight = 1.0f - (along - static_cast<float>(bone));
      v.bones[0] = static_cast<uint8_t>(bone);
      v.bones[1] = static_cast<uint8_t>(bone + 1);
      v.nx = std::cos(a);
      v.nz = std::sin(a);
      v.diffuse = 0xFFC08040u;
      v.u = static_cast<float>(col) / (kGrid - 1);
      v.v = static_cast<float>(row) / (kGrid - 1);
      m.vertices.push_back(v);
    }
  }
  // Stops one short in both directions, since each cell also uses the next row and column: 39 x 39
  // cells of six indices, 9126 in all.
  for (int row = 0; row + 1 < kGrid; ++row) {
    for (int col = 0; col + 1 < kGrid; ++col) {
      const auto at = [](int r, int c) { return static_cast<uint16_t>(r * kGrid + c); };
      // Two triangles with the same winding share a diagonal. The first cell gives 0, 40, 1 and 1,
      // 40, 41.
      for (uint16_t i : {at(row, col), at(row + 1, col), at(row, col + 1), at(row, col + 1), at(row + 1, col),
                         at(row + 1, col + 1)})
        m.indices.push_back(i);
    }
  }
  return m;
}

// This frame's pose: each bone bends a little more than the one below it.
void Pose(int character, int frame, qz::Mat4* palette) {
  for (int b = 0; b < kBones; ++b) {
    // The character number shifts the phase by one radian, so the figures don't move in step. Bone
    // 0 never turns, and bone 29 reaches at most 0.02 * 29 = 0.58 radians. Each matrix turns about
    // the origin by itself and isn't chained to the bone below.
    const float angle = std::sin(static_cast<float>(frame) * 0.05f + static_cast<float>(character)) * 0.02f *
                        static_cast<float>(b);
    palette[b] = qz::MatrixRotationZ(angle);
  }
}

qz::Mat4 ViewProjection(int character) {
  // Places the 16 characters in a 4 x 4 block: x is -3, -1, 1 or 3 and z is 0, 2, 4 or 6, so
  // character 5 stands at x = -1, z = 2. BM_SkinnedCharactersCpu repeats this placement and
  // camera, and both must change together for the two timings to stay comparable.
  const qz::Mat4 world = qz::MatrixTranslation(static_cast<float>(character % 4) * 2.0f - 3.0f, -2.0f,
                                               static_cast<float>(character / 4) * 2.0f);
  const qz::Mat4 view = qz::MatrixLookAtLH({0, 2, -10}, {0, 0, 0}, {0, 1, 0});
  const qz::Mat4 projection = qz::MatrixPerspectiveFovLH(0.7853982f, 16.0f / 9.0f, 0.1f, 65000.0f);
  // World comes first, then view, then projection. The placement is folded in here because the
  // effect's matWorld array is taken up by the bones.
  return qz::MatrixMultiply(qz::MatrixMultiply(world, view), projection);
}

// Holds what both benchmarks share. device is borrowed from the engine's window, so it is null
// until Open succeeds and must not be used after the Scene is gone.
struct Scene {
  qz::Engine engine;
  qz::Device* device = nullptr;
  Mesh mesh = MakeMesh();
  // On failure the benchmark is already marked as skipped, and the caller has to return at once
  // because device is still null.
  bool Open(benchmark::State& state) {
    engine.options.headless = true;
    if (!qz::DisplayCreate(engine)) {
      state.SkipWithError("no headless GL");
      return false;
    }
    device = engine.window.device;
    return true;
  }
};

void BM_SkinnedCharactersGpu(benchmark::State& state) {
  Scene scene;
  if (!scene.Open(state)) return;
  qz::Device* device = scene.device;
  std::vector<uint8_t> bytes;
  // The effect is looked for beside the executable, whatever the working directory, and its
  // absence skips the benchmark instead of aborting the run.
  const std::string path = qz::PathFolder(qz::PlatformExecutablePath()) + "/Data/System/HLSL/Bone.fx";
  if (!qz::FileReadAll(path, bytes)) {
    state.SkipWithError("no Data/System/HLSL/Bone.fx beside the program");
    return;
  }
  qz::ShaderEffect effect;
  std::string error;
  if (!qz::ShaderEffectCreate(device, bytes, "Bone.fx", nullptr, effect, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  qz::ShaderEffectSetTechnique(effect, "BoneTechnique");
  // Both buffers are made before the loop, so a timed frame sends matrices but no vertices.
  const qz::DeviceBuffer vb = qz::DeviceVertexBufferCreate(
      device, scene.mesh.vertices.data(), static_cast<int32_t>(scene.mesh.vertices.size() * sizeof(BoneVertex)));
  const qz::DeviceBuffer ib = qz::DeviceIndexBufferCreate(
      device, scene.mesh.indices.data(), static_cast<int32_t>(scene.mesh.indices.size() * sizeof(uint16_t)));
  const qz::EffectVertexLayout layout = qz::ShaderBoneVertexLayout();
  const int32_t triangles = static_cast<int32_t>(scene.mesh.indices.size() / 3);
  qz::Mat4 palette[kBones];
  int frame = 0;
  for (auto _ : state) {
    qz::DeviceClear(device, 0xFF404040u, 1.0f);
    qz::DeviceBeginScene(device);
    for (int c = 0; c < kCharacters; ++c) {
      Pose(c, frame, palette);
      // One effect serves all characters, so the palette and the view matrix are replaced before
      // each one's passes begin.
      qz::ShaderEffectSetMatrices(effect, "matWorld", palette, kBones);
      qz::ShaderEffectSetMatrix(effect, "mViewProj", ViewProjection(c));
      const int32_t passes = qz::ShaderEffectBegin(device, effect);
      for (int32_t p = 0; p < passes; ++p) {
        qz::ShaderEffectPass(device, effect, p);
        qz::ShaderEffectDrawBuffer(device, effect, layout, qz::DevicePrimitive::TriangleList, vb, 0, triangles, ib);
      }
      qz::ShaderEffectEnd(device, effect);
    }
    qz::DeviceEndScene(device);
    qz::DeviceFinish(device);
    ++frame;
  }
  // The buffers need a live device to be released, and scene, which owns the engine, is destroyed
  // only when the function returns.
  qz::ShaderEffectRelease(effect);
  qz::DeviceBufferRelease(device, vb);
  qz::DeviceBufferRelease(device, ib);
  state.counters["characters/s"] =
      benchmark::Counter(static_cast<double>(kCharacters), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SkinnedCharactersGpu)->MinWarmUpTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SkinnedCharactersCpu(benchmark::State& state) {
  Scene scene;
  if (!scene.Open(state)) return;
  qz::Device* device = scene.device;
  // Sized once and overwritten for each character, so no allocation is timed.
  std::vector<qz::LitVertex36> skinned(scene.mesh.vertices.size());
  const int32_t triangles = static_cast<int32_t>(scene.mesh.indices.size() / 3);
  qz::Mat4 palette[kBones];
  qz::DeviceLight light;
  light.type = qz::kLightDirectional;
  light.diffuse = {1, 1, 1, 1};
  light.ambient = {0.3f, 0.3f, 0.3f, 1};
  // Unit length, pointing down and away from the camera, which stands at z = -10.
  light.direction = {0, -0.7071f, 0.7071f};
  qz::DeviceLightSet(device, 0, light);
  qz::DeviceLightEnable(device, 0, true);
  const qz::Mat4 view = qz::MatrixLookAtLH({0, 2, -10}, {0, 0, 0}, {0, 1, 0});
  const qz::Mat4 projection = qz::MatrixPerspectiveFovLH(0.7853982f, 16.0f / 9.0f, 0.1f, 65000.0f);
  // View and projection are the same for every character and are set once; only the world
  // transform changes inside the loop.
  qz::DeviceTransformSet(device, qz::DeviceTransform::View, view);
  qz::DeviceTransformSet(device, qz::DeviceTransform::Projection, projection);
  int frame = 0;
  for (auto _ : state) {
    qz::DeviceClear(device, 0xFF404040u, 1.0f);
    qz::DeviceBeginScene(device);
    for (int c = 0; c < kCharacters; ++c) {
      Pose(c, frame, palette);
      // This is the work the GPU version leaves to the shader: 1600 vertices for each of 16
      // characters, 25,600 a frame.
      for (size_t i = 0; i < scene.mesh.vertices.size(); ++i) {
        const BoneVertex& v = scene.mesh.vertices[i];
        const float w = v.weight;
        const qz::Vec3 p{v.x, v.y, v.z}, n{v.nx, v.ny, v.nz};
        // The two weights add up to 1, so a vertex whose bones agree moves exactly as either would
        // move it.
        const qz::Vec3 sp = qz::Vec3TransformCoord(p, palette[v.bones[0]]) * w +
                            qz::Vec3TransformCoord(p, palette[v.bones[1]]) * (1.0f - w);
        // Normals take only the turning part of the matrices. Neighbouring bones differ by at most
        // 0.02 radians, so the blend stays very close to unit length without being normalised
        // again; a much stronger bend in Pose would change that.
        const qz::Vec3 sn = qz::Vec3TransformNormal(n, palette[v.bones[0]]) * w +
                            qz::Vec3TransformNormal(n, palette[v.bones[1]]) * (1.0f - w);
        skinned[i] = {sp.x, sp.y, sp.z, sn.x, sn.y, sn.z, v.diffuse, v.u, v.v};
      }
      qz::DeviceTransformSet(device, qz::DeviceTransform::World,
                             qz::MatrixTranslation(static_cast<float>(c % 4) * 2.0f - 3.0f, -2.0f,
                                                   static_cast<float>(c / 4) * 2.0f));
      // The next character overwrites skinned straight after this call, so the loop relies on the
      // call being finished with the array when it returns.
      qz::DeviceDrawIndexedUp(device, qz::DevicePrimitive::TriangleList, qz::DeviceVertexFormat::Lit36,
                              static_cast<int32_t>(skinned.size()), triangles, scene.mesh.indices.data(), false,
                              skinned.data());
    }
    qz::DeviceEndScene(device);
    qz::DeviceFinish(device);
    ++frame;
  }
  state.counters["characters/s"] =
      benchmark::Counter(static_cast<double>(kCharacters), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SkinnedCharactersCpu)->MinWarmUpTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
