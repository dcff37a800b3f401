/*
 * Turns a JSON description of an effect into the bytes of a compiled effect. Build fills an FxFile
 * and, beside it, a list of register constants taken from the parameters and samplers. That list
 * must be complete before the techniques are walked, since each shader is assembled against the
 * whole of it; FxWriteCompiled then serialises the result. Errors that Build detects come back as
 * false with a message, and FxBuildCompiled turns JSON exceptions into the same form.
 */
#include "app/fx_build.h"

#include <algorithm>

#include "common/text.h"
#include "formats/fx.h"
#include "platform/d3d_shader.h"

namespace qz {

namespace {

// "float4x4" -> Float, 4, 4; "float3" -> Float, 1, 3; "bool" -> Bool, 1, 1.
bool ParseType(const std::string& name, FxBaseType& base, int32_t& rows, int32_t& columns) {
  std::string rest;
  // What follows the scalar name decides the shape: "float3x4" leaves "3x4" for 3 rows and 4
  // columns, while "float5" matches no form and fails. The outputs may already have been written
  // by then.
  if (name.rfind("float", 0) == 0) { base = FxBaseType::Float; rest = name.substr(5); }
  else if (name.rfind("int", 0) == 0) { base = FxBaseType::Int; rest = name.substr(3); }
  else if (name.rfind("bool", 0) == 0) { base = FxBaseType::Bool; rest = name.substr(4); }
  else return false;
  rows = 1;
  columns = 1;
  if (rest.empty()) return true;
  if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') { columns = rest[0] - '0'; return true; }
  if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '1' && rest[0] <= '4' && rest[2] >= '1' && rest[2] <= '4') {
    rows = rest[0] - '0';
    columns = rest[2] - '0';
    return true;
  }
  return false;
}

// Accepts a shader as one string or as an array of lines, each given its own newline so that the
// assembler sees separate instructions. Array members that are not strings are skipped, and other
// JSON values give empty text.
std::string Lines(const Json& shader) {
  std::string text;
  if (shader.is_string()) return shader.get<std::string>();
  if (!shader.is_array()) return text;
  for (const Json& line : shader)
    if (line.is_string()) text += line.get<std::string>() + "\n";
  return text;
}

// Writes out only as its last step, so a failed build leaves the caller's bytes as they were.
bool Build(const Json& description, std::vector<uint8_t>& out, std::string& error) {
  if (!description.is_object()) { error = "the description is not a JSON object"; return false; }
  FxFile file;
  file.compiled = true;
  std::vector<D3dConstant> constants;
  for (const Json& p : description.value("parameters", Json::array())) {
    FxParameter parameter;
    parameter.name = p.value("name", "");
    parameter.typeName = p.value("type", "float4");
    if (parameter.name.empty() || !ParseType(parameter.typeName, parameter.base, parameter.rows, parameter.columns)) {
      error = "parameter '" + parameter.name + "' has no name or an unknown type '" + parameter.typeName + "'";
      return false;
    }
    // 0 elements means a plain parameter, not an array. The clamp bounds the count before it
    // enters the register arithmetic below.
    parameter.arraySize = std::clamp(p.value("elements", 0), 0, kFxMaxDefaultValues);
    parameter.semantic = p.value("semantic", "");
    for (const Json& v : p.value("default", Json::array()))
      if (v.is_number() || v.is_boolean()) parameter.defaults.push_back(v.is_boolean() ? (v.get<bool>() ? 1.0f : 0.0f) : v.get<float>());
    if (p.contains("register")) {
      D3dConstant c;
      c.name = parameter.name;
      c.set = parameter.base == FxBaseType::Float ? HlslRegisterSet::Float4
              : parameter.base == FxBaseType::Int ? HlslRegisterSet::Int4
                                                  : HlslRegisterSet::Bool;
      c.firstRegister = p.value("register", 0);
      c.rows = parameter.rows;
      c.columns = parameter.columns;
      c.elements = std::max(parameter.arraySize, 1);
      c.columnMajor = true;
      // A matrix takes one register per column and anything else one in total, times the elements:
      // float4x4 with 60 elements needs 4 * 60 = 240, a float4x3 needs 3 and a float4 needs 1.
      c.registerCount = (parameter.rows > 1 ? parameter.columns : 1) * c.elements;
      constants.push_back(c);
    }
    file.parameters.push_back(std::move(parameter));
  }
  for (const Json& t : description.value("textures", Json::array()))
    file.textures.push_back({t.value("name", ""), t.value("type", "texture"), 0});
  for (const Json& s : description.value("samplers", Json::array())) {
    FxSampler sampler;
    sampler.name = s.value("name", "");
    sampler.typeName = "sampler2D";
    sampler.texture = s.value("texture", "");
    sampler.hasState = s.contains("minFilter") || s.contains("addressU");
    sampler.minFilter = s.value("minFilter", kFxFilterLinear);
    // Missing members follow their neighbour: magFilter takes minFilter, and addressV and addressW
    // take addressU, so "minFilter": 2 alone sets both filters to 2.
    sampler.magFilter = s.value("magFilter", sampler.minFilter);
    sampler.mipFilter = s.value("mipFilter", kFxFilterNone);
    sampler.addressU = s.value("addressU", kFxAddressWrap);
    sampler.addressV = s.value("addressV", sampler.addressU);
    sampler.addressW = s.value("addressW", sampler.addressU);
    if (s.contains("register")) {
      D3dConstant c;
      c.name = sampler.name;
      c.sampler = true;
      c.firstRegister = s.value("register", 0);
      constants.push_back(c);
    }
    file.samplers.push_back(std::move(sampler));
  }
  for (const Json& t : description.value("techniques", Json::array())) {
    FxTechnique technique;
    technique.name = t.value("name", "");
    for (const Json& p : t.value("passes", Json::array())) {
      FxPass pass;
      pass.name = p.value("name", "");
      const Json states = p.value("states", Json::object());
      // A value that is not a string is stored as its JSON text, so 1 and "1" give the same state.
      // The -1 stands for a state without an index.
      for (const auto& [name, value] : states.items())
        pass.states.push_back({name, -1, value.is_string() ? value.get<std::string>() : value.dump(), 0});
      for (const char* stage : {"vertexShader", "pixelShader"}) {
        // A stage that is left out keeps its entry not present, which is allowed.
        if (!p.contains(stage)) continue;
        const std::string where = technique.name + "." + pass.name + "." + stage;
        FxShaderEntry& entry = stage[0] == 'v' ? pass.vertexShader : pass.pixelShader;
        if (!D3dShaderAssemble(Lines(p[stage]), where, constants, entry.bytecode, error)) return false;
        entry.present = true;
        entry.profile = FxBytecodeProfile(entry.bytecode);
        // The first letter of the profile read back from the bytecode must fit the stage: ps_2_0
        // code under "vertexShader" assembles but is refused here.
        if (entry.profile.empty() || (entry.profile[0] == 'v') != (stage[0] == 'v')) {
          error = where + ": not a " + (stage[0] == 'v' ? "vertex" : "pixel") + " shader";
          return false;
        }
      }
      technique.passes.push_back(std::move(pass));
    }
    file.techniques.push_back(std::move(technique));
  }
  out = FxWriteCompiled(file);
  return true;
}

}  // namespace

// The JSON accessors throw when a member has an unexpected type, for example a number as a name;
// catching that here spares Build a type check on each member.
bool FxBuildCompiled(const Json& description, std::vector<uint8_t>& out, std::string& error) {
  try {
    return Build(description, out, error);
  } catch (const Json::exception& e) {
    error = std::string("the description has a member of the wrong type: ") + e.what();
    return false;
  }
}

}  // namespace qz
