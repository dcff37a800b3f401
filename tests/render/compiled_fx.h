// Compiled effects made in the tests, from shader assembly (app/fx_build.h).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/fx_build.h"
#include "common/json_util.h"

namespace qz::test {

// Builds compiled effects for tests from Json descriptions whose shaders are written as lists of
// assembly lines. BoneSpec and FlatDescription make such descriptions, with Lines supplying the
// shader text, and CompiledFx turns one into bytes. A failed build marks the test as failed but
// does not stop it, so the caller still gets whatever bytes there are.
inline std::vector<uint8_t> CompiledFx(const Json& description) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(FxBuildCompiled(description, bytes, error)) << error;
  return bytes;
}

inline Json Lines(std::initializer_list<const char*> lines) {
  Json a = Json::array();
  for (const char* l : lines) a.push_back(l);
  return a;
}

// Skinning by two bones of an 8-matrix palette, the vertex colour passed through: the compiled
// twin of the tests' own bone source.
inline Json BoneSpec() {
  // A matrix takes four registers, so the palette fills c0 to c31 and mViewProj starts at c32. The
  // shader multiplies a bone index by 4 to address it: bone 3 starts at c12. The second weight is
  // 1 minus the first, so 0.25 leaves 0.75.
  return {{"parameters",
           {{{"name", "matWorld"}, {"type", "float4x4"}, {"elements", 8}, {"register", 0}},
            {{"name", "mViewProj"}, {"type", "float4x4"}, {"register", 32}}}},
          {"techniques",
           {{{"name", "BoneTechnique"},
             {"passes",
              {{{"name", "P0"},
                {"vertexShader",
                 Lines({"vs_2_0", "def c40, 4.0, 1.0, 0.0, 0.0", "dcl_position v0", "dcl_blendweight v1",
                        "dcl_blendindices v2", "dcl_color v3", "mul r0.xy, v2.xy, c40.x", "mova a0.x, r0.x",
                        "m4x4 r1, v0, c[a0.x]", "mova a0.x, r0.y", "m4x4 r2, v0, c[a0.x]",
                        "add r5.x, c40.y, -v1.x", "mul r1.xyz, r1, v1.x", "mad r1.xyz, r2, r5.x, r1",
                        "mov r1.w, c40.y", "m4x4 oPos, r1, c32", "mov oD0, v3"})},
                {"pixelShader", Lines({"ps_2_0", "dcl v0", "mov oC0, v0"})}}}}}}}};
}

// One colour everywhere the position lands through `matrix`.
inline Json FlatDescription(const char* matrix, const char* technique, std::initializer_list<float> colour) {
  // The colour travels as the parameter's default value, in c4 because the matrix fills c0 to c3.
  Json c = Json::array();
  for (float v : colour) c.push_back(v);
  return {{"parameters",
           {{{"name", matrix}, {"type", "float4x4"}, {"register", 0}},
            {{"name", "colour"}, {"type", "float4"}, {"register", 4}, {"default", c}}}},
          {"techniques",
           {{{"name", technique},
             {"passes",
              {{{"name", "P0"},
                {"vertexShader", Lines({"vs_2_0", "dcl_position v0", "m4x4 oPos, v0, c0"})},
                {"pixelShader", Lines({"ps_2_0", "mov oC0, c4"})}}}}}}}};
}

}  // namespace qz::test
