// HLSL written for Direct3D 9 (vertex and pixel shaders of effect files) turned into GLSL 3.30
// for the GL device. The source is plain HLSL: the effect framework's own parts (techniques,
// textures, sampler states) must already be gone. No compiler type leaks out of here.
//
// What the GLSL looks like to the code that links and feeds it:
// - vertex inputs are named after their semantic ("in_POSITION0", "in_TEXCOORD1") and keep the
//   locations listed in `inputs`; varyings are named after their semantic on both sides
//   ("v_COLOR0"), so any vertex shader links with any pixel shader that reads what it writes;
// - the globals (parameters) sit in one std140 uniform block per stage, "QzVsGlobals" or
//   "QzPsGlobals", holding every global of the source; a bool arrives as a uint; a matrix's GL
//   columns are the HLSL rows, and blocks store matrices row-major (so memory holds the HLSL
//   matrix transposed);
// - samplers keep their HLSL names;
// - the vertex shader declares `uniform vec2 qz_halfPixel`: set it to (1 / viewport width,
//   -1 / viewport height) to rasterise as Direct3D 9 does (pixel centres on whole coordinates);
// - depth leaves the vertex shader in GL's -1..1 range (the HLSL computes 0..1).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

enum class HlslStage : int32_t { Vertex = 0, Pixel = 1 };

struct HlslInput {
  std::string semantic;  // upper case, without its index: "POSITION", "BLENDWEIGHT", "TEXCOORD"
  int32_t index = 0;     // "TEXCOORD1" -> 1
  std::string name;      // the GLSL attribute
  int32_t location = 0;
};

// A parameter of a translated compiled shader (platform/d3d_shader.h): such shaders keep their
// parameters in register files, arrays of four-component registers in the stage's block.
enum class HlslRegisterSet : int32_t { Bool = 0, Int4 = 1, Float4 = 2 };
struct HlslRegisterParameter {
  std::string name;
  HlslRegisterSet set = HlslRegisterSet::Float4;
  int32_t rows = 1, columns = 1, elements = 1;
  bool columnMajor = false;  // a matrix whose registers hold its columns
  std::vector<int32_t> slots;  // per register of the parameter: its element of the array, -1 when unused
};

struct HlslShader {
  HlslStage stage = HlslStage::Vertex;
  std::string glsl;
  std::vector<HlslInput> inputs;      // vertex shaders only
  std::vector<std::string> samplers;  // sampler uniforms, by name
  // Compiled shaders only: the register arrays' parameters, and the effect's name of each
  // sampler uniform (GLSL name, effect name).
  std::vector<HlslRegisterParameter> registers;
  std::vector<std::pair<std::string, std::string>> samplerNames;
};

// The stage a profile names ("vs_2_0" -> vertex, "ps_3_0" -> pixel); false for anything else.
bool HlslProfileStage(std::string_view profile, HlslStage& stage);

// Compiles `entryPoint` of `source` for the stage `profile` names ("vs_2_0", "ps_3_0"). On failure
// `error` holds the compiler's messages, which name `fileName` and the line ("Bone.fx:12: ...").
// Below shader model 3 a vertex shader's COLOR outputs are clamped to 0..1, as Direct3D 9 clamps
// them on their way to the pixel shader.
bool HlslCompile(std::string_view source, std::string_view fileName, std::string_view entryPoint,
                 std::string_view profile, HlslShader& out, std::string& error);

// "TEXCOORD1" -> ("TEXCOORD", 1); "color" -> ("COLOR", 0); "SV_Position" -> ("POSITION", 0).
void HlslSplitSemantic(std::string_view semantic, std::string& name, int32_t& index);

}  // namespace qz
