// Compiled effects built from a JSON description: shader assembly for each pass (assembled by
// MojoShader) and the effect's parameters, textures and samplers around it. The demo ships one
// effect made this way, and tests make their compiled effects so.
//
//   {"parameters": [{"name": "matWorld", "type": "float4x4", "elements": 60, "register": 0},
//                   {"name": "vLightDir", "type": "float4", "register": 244, "default": [0, -1, 0, 0.3]}],
//    "textures":   [{"name": "NormalTex", "type": "texture2D"}],
//    "samplers":   [{"name": "NormalSampler", "register": 1, "texture": "NormalTex", "minFilter": 2}],
//    "techniques": [{"name": "T", "passes": [{"name": "P0", "states": {"CullMode": "1"},
//                    "vertexShader": ["vs_2_0", "dcl_position v0", ...], "pixelShader": [...]}]}]}
//
// A parameter with a "register" is in both shaders' constant tables at that register (float
// registers for float types, bool and integer registers for bool and int); matrices take one
// register per column. Defaults are in HLSL order, rows one after another.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/json_util.h"

namespace qz {

bool FxBuildCompiled(const Json& description, std::vector<uint8_t>& out, std::string& error);

}  // namespace qz
