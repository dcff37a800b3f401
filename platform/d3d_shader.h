// Direct3D 9 shader bytecode (shader models 1 to 3, as compiled effects hold it) turned into
// GLSL 3.30 for the GL device, through MojoShader. The result follows the conventions of
// platform/hlsl.h: inputs keep the locations listed, varyings are named after their semantic,
// the vertex shader takes `qz_halfPixel` and leaves depth in GL's range. The parameters differ:
// they live in register arrays of one std140 block per stage ("QzVsGlobals", "QzPsGlobals"),
// and `registers` says where each named parameter sits, for platform/gl_effect.h to set by name.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/hlsl.h"

namespace qz {

// False with MojoShader's messages (each naming `where` and the byte of the bytecode) when the
// bytecode cannot be translated.
bool D3dShaderTranslate(std::span<const uint8_t> bytecode, std::string_view where, HlslShader& out,
                        std::string& error);

// Shader assembly to bytecode (MojoShader's assembler), for tools and tests that build compiled
// effects. `constants` names the registers a parameter takes, so the bytecode's constant table
// lets the player set them by name.
struct D3dConstant {
  std::string name;
  HlslRegisterSet set = HlslRegisterSet::Float4;
  int32_t firstRegister = 0, registerCount = 1;
  int32_t rows = 1, columns = 4, elements = 1;
  bool columnMajor = true;
  bool sampler = false;  // a sampler at register `firstRegister`
};
bool D3dShaderAssemble(std::string_view source, std::string_view fileName, std::span<const D3dConstant> constants,
                       std::vector<uint8_t>& bytecode, std::string& error);

// What MojoShader's own effect reader makes of a compiled effect: its techniques and passes
// ("Technique/Pass" per entry) and its parameters' names. A second reader to check written
// effects against; false with its messages when it refuses the file.
bool D3dEffectSummary(std::span<const uint8_t> bytes, std::vector<std::string>& passes,
                      std::vector<std::string>& parameters, std::string& error);

}  // namespace qz
