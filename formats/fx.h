// Effect source files (.fx): HLSL written for Direct3D 9 plus the effect framework's own parts —
// techniques and their passes, `texture` declarations and `sampler_state` blocks. The reader
// takes those parts apart into a record and produces the plain HLSL a shader compiler accepts:
// techniques, textures and sampler states blanked out (every line kept where it was, so the
// compiler's line numbers still point into the author's file) and untyped samplers given the type
// their use asks for. Compiled effect files (Direct3D 9 effect binaries, "fx_2_0") are read into
// the same record, their shaders kept as bytecode for the device to translate.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz {

inline constexpr size_t kFxMaxBytes = 4u << 20;  // larger sources are refused unread
inline constexpr int32_t kFxMaxTechniques = 64;
inline constexpr int32_t kFxMaxPasses = 32;       // per technique
inline constexpr int32_t kFxMaxStates = 256;      // per pass or sampler block
inline constexpr int32_t kFxMaxParameters = 1024;
inline constexpr int32_t kFxMaxDefaultValues = 4096;  // per parameter

enum class FxStage : int32_t { Vertex = 0, Pixel = 1 };

// `VertexShader = compile vs_2_0 BoneVS();` in a pass.
struct FxShaderEntry {
  bool present = false;      // false: the pass sets no shader of this stage (or sets NULL)
  std::string profile;       // "vs_2_0", "ps_3_0"; "asm" for assembly blocks, which cannot run here
  std::string function;      // the entry point's name
  std::string arguments;     // the call's argument text, usually empty
  int32_t line = 0;          // 1-based line of the assignment
  std::vector<uint8_t> bytecode;  // compiled effects: the shader's Direct3D 9 bytecode
};

// One `Name = value;` or `Name[index] = value;` of a pass, kept as written (value tokens joined
// by single spaces, e.g. "None", "true", "< DecaleTex >").
struct FxState {
  std::string name;
  int32_t index = -1;  // -1: no index given
  std::string value;
  int32_t line = 0;
};

struct FxPass {
  std::string name;  // may be empty
  FxShaderEntry vertexShader, pixelShader;
  std::vector<FxState> states;  // every assignment but the two shaders
};

struct FxTechnique {
  std::string name;  // may be empty
  std::vector<FxPass> passes;
  int32_t line = 0;
};

enum class FxBaseType : int32_t { Float = 0, Int, Bool, String, Other };

// A global the application may set (static globals are the shader's own and are not listed).
struct FxParameter {
  std::string name;
  std::string typeName;     // as written, e.g. "float4x4"
  FxBaseType base = FxBaseType::Float;
  int32_t rows = 1, columns = 1;  // float4: 1 x 4; float4x4: 4 x 4; float: 1 x 1
  int32_t arraySize = 0;          // 0: not an array; -1: sized by an expression (a macro)
  std::string semantic;           // e.g. "WORLDVIEWPROJECTION"; empty when none
  // The initial value's numbers in the order written (rows one after another; true = 1).
  std::vector<float> defaults;
  int32_t line = 0;
};

struct FxTexture {
  std::string name;
  std::string typeName;  // "texture", "texture2D", "textureCUBE" ...
  int32_t line = 0;
};

enum class FxSamplerKind : int32_t { Sampler1D = 0, Sampler2D, Sampler3D, SamplerCube };
enum FxFilter : int32_t { kFxFilterNone = 0, kFxFilterPoint = 1, kFxFilterLinear = 2, kFxFilterAnisotropic = 3 };
enum FxAddress : int32_t { kFxAddressWrap = 1, kFxAddressMirror = 2, kFxAddressClamp = 3, kFxAddressBorder = 4,
                           kFxAddressMirrorOnce = 5 };

struct FxSampler {
  std::string name;
  std::string typeName;       // as declared: "sampler", "sampler2D", "samplerCUBE" ...
  FxSamplerKind kind = FxSamplerKind::Sampler2D;  // the declared type, or for "sampler" its use
  int32_t registerIndex = -1;  // `: register(s3)` -> 3
  bool hasState = false;       // a `sampler_state` block was given
  std::string texture;         // the texture the block names; empty when none
  int32_t minFilter = kFxFilterPoint, magFilter = kFxFilterPoint, mipFilter = kFxFilterNone;
  int32_t addressU = kFxAddressWrap, addressV = kFxAddressWrap, addressW = kFxAddressWrap;
  std::vector<FxState> states;  // every assignment of the block as written
  int32_t line = 0;
};

struct FxFile {
  std::vector<FxTechnique> techniques;
  std::vector<FxParameter> parameters;
  std::vector<FxTexture> textures;
  std::vector<FxSampler> samplers;
  // The HLSL handed to the compiler: same line count as the file (empty for a compiled effect).
  std::string source;
  bool compiled = false;  // read from a compiled effect: every shader is bytecode
};

// False with `error` (naming the line where there is one) when the bytes are not an effect source
// this reader can take apart; `out` is then left empty.
bool FxParse(std::span<const uint8_t> bytes, FxFile& out, std::string& error);

// True when the bytes are a compiled effect or other binary data rather than source text.
bool FxIsBinary(std::span<const uint8_t> bytes);
// True when the bytes start as a compiled effect does.
bool FxIsCompiled(std::span<const uint8_t> bytes);

// A compiled effect: FxParse reads one through this. Every byte is checked: a damaged file is
// refused with the place it breaks, never read past its end.
bool FxParseCompiled(std::span<const uint8_t> bytes, FxFile& out, std::string& error);
// Writes techniques (their states and shader bytecode), numeric parameters with their defaults,
// textures and samplers (with their states) as a compiled effect. Matrices are written with their
// columns in registers, as shaders compiled with the usual packing read them. States are written
// when their name is known and their value is a number, TRUE or FALSE.
std::vector<uint8_t> FxWriteCompiled(const FxFile& file);
// "vs_2_0", "ps_3_0" from a shader's version token; empty when the bytes are no shader.
std::string FxBytecodeProfile(std::span<const uint8_t> bytecode);

// Lookups by name (techniques and parameters compare exactly, as the effect framework does).
const FxTechnique* FxFindTechnique(const FxFile& file, std::string_view name);
const FxParameter* FxFindParameter(const FxFile& file, std::string_view name);
const FxSampler* FxFindSampler(const FxFile& file, std::string_view name);
// The state named `name` (case ignored) in a pass; null when the pass does not set it.
const FxState* FxFindState(const FxPass& pass, std::string_view name);

}  // namespace qz
