// An effect file made ready to draw: every pass of every technique compiled and linked, the
// parameters at the values the file gives them, and the calls a draw makes over it — a technique
// by name, Begin / Pass / End with the pass's render states, parameters and textures by name.
// Any shader that does not compile fails the whole file, with the compiler's messages.
#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "formats/fx.h"
#include "platform/device.h"
#include "platform/gl_effect.h"
#include "platform/hlsl.h"

namespace qz {

inline constexpr int32_t kShaderStages = 8;  // texture stages a sampler may read

struct ShaderPass {
  EffectProgram* program = nullptr;
  std::vector<FxState> states;  // render states the pass sets
};

struct ShaderTechnique {
  std::string name;
  std::vector<ShaderPass> passes;
};

struct ShaderEffect {
  FxFile file;
  std::vector<ShaderTechnique> techniques;
  int32_t technique = 0;  // the one Begin uses; the first until one is chosen
  int32_t pass = -1;      // the pass draws use, between Pass and End
  bool begun = false;
  int32_t savedStates[static_cast<int>(DeviceState::Count)] = {};
  std::map<std::string, DeviceTexture, std::less<>> textures;  // texture parameters by name
  DeviceTexture stages[kShaderStages] = {};                    // device texture stages
};

// Translations kept for the run, by stage, entry point and source: loading the same file again
// (after a device reset) links the kept GLSL without compiling the HLSL again.
struct HlslCache {
  std::map<std::string, HlslShader, std::less<>> shaders;
};

// The bone effect's 44-byte vertex (the device's Bone44): position, the first bone's weight, four
// bone indices (bytes, the first two used), normal, diffuse colour, one texture pair.
EffectVertexLayout ShaderBoneVertexLayout();
// The bump-map effect's 44-byte vertex: position, normal, tangent, one texture pair.
EffectVertexLayout ShaderBumpVertexLayout();

// False with the reader's or the compiler's message when the file cannot run (a compiled `.fxo`
// among them); `out` is then empty. `cache` may be null.
bool ShaderEffectCreate(Device* device, std::span<const uint8_t> bytes, std::string_view fileName, HlslCache* cache,
                        ShaderEffect& out, std::string& error);
void ShaderEffectRelease(ShaderEffect& effect);

bool ShaderEffectSetTechnique(ShaderEffect& effect, std::string_view name);
// Saves the device's render states and returns the technique's pass count (0 when it has none).
int32_t ShaderEffectBegin(Device* device, ShaderEffect& effect);
// Sets the pass's render states on the device; draws use its program until the next Pass or End.
bool ShaderEffectPass(Device* device, ShaderEffect& effect, int32_t pass);
// Puts back the render states Begin saved.
void ShaderEffectEnd(Device* device, ShaderEffect& effect);

// Parameters by name, in every program of the effect (values as platform/gl_effect.h takes them).
// False when no program reads a parameter of that name.
bool ShaderEffectSetFloats(ShaderEffect& effect, std::string_view name, const float* values, int32_t count);
bool ShaderEffectSetFloat(ShaderEffect& effect, std::string_view name, float value);
bool ShaderEffectSetFloat4(ShaderEffect& effect, std::string_view name, const Vec4& value);
bool ShaderEffectSetMatrix(ShaderEffect& effect, std::string_view name, const Mat4& value);
bool ShaderEffectSetMatrices(ShaderEffect& effect, std::string_view name, const Mat4* values, int32_t count);
bool ShaderEffectSetBool(ShaderEffect& effect, std::string_view name, bool value);
// A texture parameter: every sampler whose state names it reads `texture` (0: none).
bool ShaderEffectSetTexture(ShaderEffect& effect, std::string_view name, DeviceTexture texture);
// A device texture stage: samplers at that register (or, without register and texture state,
// the n-th such sampler at stage n) read it.
void ShaderEffectSetStage(ShaderEffect& effect, int32_t stage, DeviceTexture texture);

// Draws with the current pass's program; false outside Pass ... End.
bool ShaderEffectDrawUp(Device* device, ShaderEffect& effect, const EffectVertexLayout& layout,
                        DevicePrimitive primitive, int32_t primitiveCount, const void* vertices);
bool ShaderEffectDrawBuffer(Device* device, ShaderEffect& effect, const EffectVertexLayout& layout,
                            DevicePrimitive primitive, DeviceBuffer vertices, int32_t firstVertex,
                            int32_t primitiveCount, DeviceBuffer indices = 0, bool indices32 = false);

}  // namespace qz
