// Effect programs: a GL program linked from a translated vertex + pixel shader pair (platform/hlsl.h),
// its parameters set by their HLSL names, and draws with it on the device. Values are kept in the
// program and sent to GL by the next draw after they change, so they may be set in any order and
// hold until changed, as effect parameters do. A parameter no shader reads does not exist here
// (setting it reports false, which callers may ignore). No GL type leaks out.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "platform/device.h"
#include "platform/hlsl.h"

namespace qz {

struct EffectProgram;  // opaque

// Made on the device's thread; null with the GL compiler's or linker's message on failure.
EffectProgram* EffectProgramCreate(Device* device, const HlslShader& vertex, const HlslShader& pixel,
                                   std::string& error);
void EffectProgramDestroy(EffectProgram* program);

// True when a parameter (a global of either stage) or a sampler of that name exists.
bool EffectHasParameter(const EffectProgram* program, std::string_view name);
bool EffectHasSampler(const EffectProgram* program, std::string_view name);

// Sets a parameter from floats in HLSL order: vectors by component, matrices row after row (the
// engine's Mat4 as it is: p x M in the engine is mul(p, M) in HLSL), arrays element after element.
// Bools and ints take the numbers as they are (non-zero is true). Fewer values than the parameter
// holds set its first elements; more are ignored. False when the program has no such parameter.
bool EffectSetFloats(EffectProgram* program, std::string_view name, const float* values, int32_t count);
bool EffectSetFloat(EffectProgram* program, std::string_view name, float value);
bool EffectSetFloat4(EffectProgram* program, std::string_view name, const Vec4& value);
bool EffectSetMatrix(EffectProgram* program, std::string_view name, const Mat4& value);
bool EffectSetMatrices(EffectProgram* program, std::string_view name, const Mat4* values, int32_t count);
bool EffectSetBool(EffectProgram* program, std::string_view name, bool value);

// How a sampler reads its texture (filters kFilter*, address modes 1 wrap, 2 mirror, 3 clamp,
// 4 border, 5 mirror once).
struct EffectSamplerState {
  int32_t minFilter = kFilterLinear, magFilter = kFilterLinear, mipFilter = kFilterNone;
  int32_t addressU = kAddressWrap, addressV = kAddressWrap, addressW = kAddressWrap;
};
// Binds a device texture (0: none) to a sampler of the program.
bool EffectSetSampler(EffectProgram* program, std::string_view sampler, DeviceTexture texture,
                      const EffectSamplerState& state = {});

// One element of a vertex: where the value of a semantic sits in the vertex.
enum class EffectElementType : int32_t {
  Float1 = 0, Float2, Float3, Float4,
  Colour,   // uint32 A R G B (bytes B, G, R, A in memory) read as 0..1
  UByte4,   // four bytes read as 0..255
  UByte4N,  // four bytes read as 0..1
};
struct EffectVertexElement {
  std::string semantic;  // "POSITION", "BLENDWEIGHT", "TEXCOORD" ... (any case)
  int32_t index = 0;
  EffectElementType type = EffectElementType::Float3;
  int32_t offset = 0;
};
struct EffectVertexLayout {
  int32_t stride = 0;
  std::vector<EffectVertexElement> elements;
};

// Draws with the program under the device's render states (blending, depth, fill, culling,
// viewport). Inputs the layout lacks read (0, 0, 0, 1).
bool EffectDrawUp(Device* device, EffectProgram* program, const EffectVertexLayout& layout,
                  DevicePrimitive primitive, int32_t primitiveCount, const void* vertices);
// From a device vertex buffer, indexed by an index buffer when `indices` is not 0.
bool EffectDrawBuffer(Device* device, EffectProgram* program, const EffectVertexLayout& layout,
                      DevicePrimitive primitive, DeviceBuffer vertices, int32_t firstVertex, int32_t primitiveCount,
                      DeviceBuffer indices = 0, bool indices32 = false);

}  // namespace qz
