// MojoShader writes GLSL 1.20 for the compatibility profile: builtin varyings (gl_TexCoord,
// gl_FrontColor, gl_Color), gl_FragColor, texture2D and loose uniform arrays. The GL device is a
// 3.3 core context, so that text is rewritten here into what the device links: named varyings,
// `in`/`out`, a uniform block per stage holding the register arrays.
#include "platform/d3d_shader.h"

// Turns Direct3D 9 shader code into GLSL 3.30 with the tables needed to feed it, assembles shader
// text into bytecode, and lists the passes and parameters of a compiled effect. D3dShaderTranslate
// lets MojoShader write the GLSL, edits that text by plain string replacement, then maps each
// constant to its place in the stage's uniform block. D3dShaderAssemble goes the other way,
// describing constants as MojoShader symbols. D3dEffectSummary reads an effect through a set of
// Summary callbacks that parse shaders but draw nothing. MojoShader's results belong to the
// library, so what is kept is copied out before they are freed.
#define MOJOSHADER_EFFECT_SUPPORT 1
#include <mojoshader.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace qz {

namespace {

// The names stand in the order of MojoShader's usage enum, which is used as the index: 5 gives
// TEXCOORD. A negative or too large value gives UNKNOWN.
const char* UsageName(int usage) {
  static constexpr const char* kNames[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE",
                                           "TEXCOORD", "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT",
                                           "COLOR", "FOG", "DEPTH", "SAMPLE"};
  return usage >= 0 && usage < static_cast<int>(std::size(kNames)) ? kNames[usage] : "UNKNOWN";
}

// Frees the parse result on every way out of a function, early error returns included. Do not copy
// one, since both copies would free the same data.
struct ParseData {
  const MOJOSHADER_parseData* data = nullptr;
  ~ParseData() { MOJOSHADER_freeParseData(data); }
};

// Puts each error on its own line, such as "name: byte 12: message", leaving out the position when
// it is negative. With no errors listed, which happens when the output alone is absent, a general
// message is returned so the caller still has text to show.
std::string Errors(const MOJOSHADER_parseData* d, std::string_view where) {
  std::string text;
  for (int i = 0; i < d->error_count; ++i) {
    if (!text.empty()) text += '\n';
    text += std::string(where);
    if (d->errors[i].error_position >= 0) text += ": byte " + std::to_string(d->errors[i].error_position);
    text += ": ";
    text += d->errors[i].error ? d->errors[i].error : "cannot be translated";
  }
  return text.empty() ? std::string(where) + ": cannot be translated" : text;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. Matching ignores word boundaries, and `from` must not be empty or the loop
// would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Removes the line declaring `declaration` (up to its end) and returns it; empty when absent.
std::string TakeLine(std::string& text, std::string_view start) {
  // The match counts only at the start of a line, and just the first occurrence in the text is
  // looked at. The line break is erased with the line but is not part of the result.
  const size_t at = text.find(start);
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return {};
  const size_t end = text.find('\n', at);
  std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
  return line;
}

// Both stages declare this many texture coordinate varyings; the count has to be shared because a
// pixel shader input needs a matching vertex shader output to link.
constexpr int32_t kVaryingTexcoords = 8;

}  // namespace

bool D3dShaderTranslate(std::span<const uint8_t> bytecode, std::string_view where, HlslShader& out,
                        std::string& error) {
  out = HlslShader{};
  // The upper bound is 16 MiB, which also keeps the size within the unsigned int passed to
  // MojoShader. A failure further on can leave the stage and inputs set in `out` while glsl is
  // still unset, so callers must go by the return value.
  if (bytecode.empty() || bytecode.size() > (1u << 24)) {
    error = std::string(where) + ": no shader code";
    return false;
  }
  ParseData parsed;
  parsed.data = MOJOSHADER_parse(MOJOSHADER_PROFILE_GLSL120, "main", bytecode.data(),
                                 static_cast<unsigned int>(bytecode.size()), nullptr, 0, nullptr, 0, nullptr, nullptr,
                                 nullptr);
  const MOJOSHADER_parseData* d = parsed.data;
  if (!d || d->error_count > 0 || !d->output) {
    error = d ? Errors(d, where) : std::string(where) + ": cannot be translated";
    return false;
  }
  const bool vertex = d->shader_type == MOJOSHADER_TYPE_VERTEX;
  if (!vertex && d->shader_type != MOJOSHADER_TYPE_PIXEL) {
    error = std::string(where) + ": neither a vertex nor a pixel shader";
    return false;
  }
  out.stage = vertex ? HlslStage::Vertex : HlslStage::Pixel;
  std::string text(d->output, static_cast<size_t>(d->output_len));
  const std::string prefix = vertex ? "vs_" : "ps_";

  // Register arrays into the stage's block; each register's element of its array.
  std::map<int32_t, int32_t> slotOf[3];  // by register set: register -> element
  // Elements are handed out densely per register set, in the order of MojoShader's uniform list.
  // Float registers 0 and 4 get elements 0 and 1, and an array of three at register 10 then takes
  // 2, 3 and 4.
  int32_t next[3] = {0, 0, 0};
  for (int i = 0; i < d->uniform_count; ++i) {
    const MOJOSHADER_uniform& u = d->uniforms[i];
    // These numbers equal MojoShader's symbol register sets (bool 0, int4 1, float4 2), because
    // the constant table below indexes slotOf with them directly.
    const int set = u.type == MOJOSHADER_UNIFORM_FLOAT ? 2 : u.type == MOJOSHADER_UNIFORM_INT ? 1 : 0;
    // MojoShader gives a uniform that is not an array a count of 0, yet it still takes one
    // register.
    const int32_t count = u.array_count > 0 ? u.array_count : 1;
    for (int32_t k = 0; k < count; ++k) slotOf[set][u.index + k] = next[set]++;
  }
  std::string block;
  for (const char* type : {"vec4", "ivec4", "bool"}) {
    // A line starting "uniform vec4 vs_uniforms_" loses its first word and becomes a block member.
    // The type order fixes the std140 layout: floats first, then ints, then bools, with every
    // array element taking 16 bytes, bools included. Code that fills the buffer has to follow the
    // same order.
    const std::string line = TakeLine(text, "uniform " + std::string(type) + " " + prefix + "uniforms_");
    if (!line.empty()) block += "  " + line.substr(std::strlen("uniform ")) + "\n";
  }
  std::string header = "#version 330\n";
  // GLSL does not allow an empty block, so a shader without constants gets none.
  if (!block.empty())
    header += std::string("layout(std140) uniform ") + (vertex ? "QzVsGlobals" : "QzPsGlobals") + " {\n" + block + "};\n";

  // Inputs of the vertex shader at fixed locations, named by MojoShader after their registers.
  if (vertex) {
    // The location is the attribute's place in MojoShader's list, not its Direct3D register
    // number. The semantic and index saved beside it let a vertex layout be matched to it. A
    // second attribute named vs_v1 is declared as "layout(location = 1) in vec4 vs_v1;".
    for (int i = 0; i < d->attribute_count; ++i) {
      const MOJOSHADER_attribute& a = d->attributes[i];
      HlslInput input;
      input.semantic = UsageName(a.usage);
      input.index = a.index;
      input.name = a.name;
      input.location = i;
      out.inputs.push_back(input);
      ReplaceAll(text, "attribute vec4 " + input.name + ";",
                 "layout(location = " + std::to_string(i) + ") in vec4 " + input.name + ";");
    }
  }
  // Varyings by semantic on both sides. The vertex shader declares every one a pixel shader may
  // read, so a pass links whatever its vertex shader leaves unwritten.
  const char* io = vertex ? "out" : "in";
  std::string varyings;
  for (int32_t t = 0; t < kVaryingTexcoords; ++t) {
    const std::string name = "v_TEXCOORD" + std::to_string(t);
    // Both stages turn gl_TexCoord[3] into v_TEXCOORD3, and the linker joins them by that name.
    ReplaceAll(text, "gl_TexCoord[" + std::to_string(t) + "]", name);
    varyings += std::string(io) + " vec4 " + name + ";\n";
  }
  varyings += std::string(io) + " vec4 v_COLOR0;\n" + io + " vec4 v_COLOR1;\n";
  if (vertex) {
    // The vertex side writes gl_FrontColor where the pixel side reads gl_Color. Core GLSL has no
    // such builtin pairing, so both must be renamed to the same varying.
    ReplaceAll(text, "gl_FrontSecondaryColor", "v_COLOR1");
    ReplaceAll(text, "gl_FrontColor", "v_COLOR0");
    header += "uniform vec2 qz_halfPixel;\n";
  } else {
    ReplaceAll(text, "gl_SecondaryColor", "v_COLOR1");
    ReplaceAll(text, "gl_Color", "v_COLOR0");
    // Either spelling of the first colour target ends up as the single output declared below.
    ReplaceAll(text, "gl_FragColor", "qz_FragColor");
    ReplaceAll(text, "gl_FragData[0]", "qz_FragColor");
    varyings += "out vec4 qz_FragColor;\n";
  }
  header += varyings;
  // The older texture functions under their 3.30 names.
  header += "#define texture2D texture\n#define texture2DProj textureProj\n#define texture2DLod textureLod\n"
            "#define textureCube texture\n#define textureCubeLod textureLod\n#define texture3D texture\n"
            "#define texture2DProjLod textureProjLod\n#define texture3DLod textureLod\n";
  // GLSL wants #version ahead of everything else, so the translator's own line is cut before the
  // new header, which brings its own, goes on top.
  const size_t versionEnd = text.find('\n');
  if (text.rfind("#version", 0) == 0) text.erase(0, versionEnd == std::string::npos ? text.size() : versionEnd + 1);
  // Extensions MojoShader asks for are part of 3.30.
  while (!TakeLine(text, "#extension").empty()) {}
  text = header + text;

  // The half-pixel shift is multiplied by w so that it keeps its size after the perspective
  // divide. The depth line maps 0..w to OpenGL's -w..w: with w = 1, a z of 0 becomes -1, 0.5
  // becomes 0 and 1 stays 1.
  if (vertex) {
    // Direct3D 9 rasterises pixel centres on whole coordinates and keeps depth in 0..1; below
    // shader model 3 it clamps the colours on their way to the pixel shader.
    std::string epilogue = "\tgl_Position.xy += qz_halfPixel * gl_Position.w;\n"
                           "\tgl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n";
    if (d->major_ver < 3) epilogue += "\tv_COLOR0 = clamp(v_COLOR0, 0.0, 1.0);\n\tv_COLOR1 = clamp(v_COLOR1, 0.0, 1.0);\n";
    // The last brace of the text is taken as the end of main, so these lines run after the shader
    // has written its position and colours. A function placed after main would receive them
    // instead.
    const size_t close = text.rfind('}');
    if (close == std::string::npos) {
      error = std::string(where) + ": the translation has no main function";
      return false;
    }
    text.insert(close, epilogue);
  }
  out.glsl = std::move(text);

  // The constant table: which registers each parameter takes, and the samplers' names.
  for (int i = 0; i < d->symbol_count; ++i) {
    const MOJOSHADER_symbol& s = d->symbols[i];
    if (!s.name) continue;
    // A sampler is matched by register index and stored as a pair: the name in the GLSL, then the
    // name in the constant table. It takes no element in the uniform block, hence the continue.
    if (s.register_set == MOJOSHADER_SYMREGSET_SAMPLER) {
      for (int k = 0; k < d->sampler_count; ++k)
        if (d->samplers[k].index == static_cast<int>(s.register_index) && d->samplers[k].name)
          out.samplerNames.emplace_back(d->samplers[k].name, s.name);
      continue;
    }
    // slotOf has three entries, so a set beyond float4 must not reach the lookup below.
    if (s.register_set > MOJOSHADER_SYMREGSET_FLOAT4) continue;
    HlslRegisterParameter p;
    p.name = s.name;
    p.set = static_cast<HlslRegisterSet>(s.register_set);
    // Sizes come from the shader's own table; a 0 is raised to 1, and rows and columns are held to
    // 4.
    p.rows = static_cast<int32_t>(std::clamp<unsigned>(s.info.rows, 1, 4));
    p.columns = static_cast<int32_t>(std::clamp<unsigned>(s.info.columns, 1, 4));
    p.elements = static_cast<int32_t>(std::max<unsigned>(s.info.elements, 1));
    p.columnMajor = s.info.parameter_class == MOJOSHADER_SYMCLASS_MATRIX_COLUMNS;
    const int set = static_cast<int>(s.register_set);
    // A slot of -1 marks a register with no element in the block. If a four-register matrix starts
    // at 4 and the shader lists just registers 4 and 6, as its first two floats, the slots are 0,
    // -1, 1, -1. The cap of 1024 bounds the work for a huge count.
    for (unsigned k = 0; k < s.register_count && k < 1024; ++k) {
      const auto slot = slotOf[set].find(static_cast<int32_t>(s.register_index + k));
      p.slots.push_back(slot == slotOf[set].end() ? -1 : slot->second);
    }
    out.registers.push_back(std::move(p));
  }
  for (int i = 0; i < d->sampler_count; ++i)
    if (d->samplers[i].name) out.samplers.push_back(d->samplers[i].name);
  return true;
}

bool D3dShaderAssemble(std::string_view source, std::string_view fileName, std::span<const D3dConstant> constants,
                       std::vector<uint8_t>& bytecode, std::string& error) {
  // The symbols start zeroed and borrow the name pointers of `constants`, which must stay
  // unchanged until the assembler returns.
  std::vector<MOJOSHADER_symbol> symbols(constants.size());
  for (size_t i = 0; i < constants.size(); ++i) {
    const D3dConstant& c = constants[i];
    MOJOSHADER_symbol& s = symbols[i];
    s.name = c.name.c_str();
    s.register_index = static_cast<unsigned>(c.firstRegister);
    s.register_count = static_cast<unsigned>(c.registerCount);
    s.info.rows = static_cast<unsigned>(c.rows);
    s.info.columns = static_cast<unsigned>(c.columns);
    s.info.elements = static_cast<unsigned>(c.elements);
    // Samplers are described as 1x1 objects, and c.set is not read for them.
    if (c.sampler) {
      s.register_set = MOJOSHADER_SYMREGSET_SAMPLER;
      s.info.parameter_class = MOJOSHADER_SYMCLASS_OBJECT;
      s.info.parameter_type = MOJOSHADER_SYMTYPE_SAMPLER2D;
      s.info.rows = s.info.columns = 1;
      continue;
    }
    // The cast relies on HlslRegisterSet having the same numbering as MojoShader's enum.
    s.register_set = static_cast<MOJOSHADER_symbolRegisterSet>(c.set);
    s.info.parameter_type = c.set == HlslRegisterSet::Bool  ? MOJOSHADER_SYMTYPE_BOOL
                            : c.set == HlslRegisterSet::Int4 ? MOJOSHADER_SYMTYPE_INT
                                                             : MOJOSHADER_SYMTYPE_FLOAT;
    // More than one row makes a matrix, and columnMajor matters only then. A 1x4 constant is a
    // vector and a 1x1 constant a scalar.
    s.info.parameter_class = c.rows > 1 ? (c.columnMajor ? MOJOSHADER_SYMCLASS_MATRIX_COLUMNS
                                                         : MOJOSHADER_SYMCLASS_MATRIX_ROWS)
                             : c.columns > 1 ? MOJOSHADER_SYMCLASS_VECTOR
                                             : MOJOSHADER_SYMCLASS_SCALAR;
  }
  // The library takes C strings, and a string_view need not end in a zero, so both are copied.
  const std::string file(fileName), text(source);
  ParseData assembled;
  assembled.data = MOJOSHADER_assemble(file.c_str(), text.c_str(), static_cast<unsigned>(text.size()), nullptr, 0,
                                       symbols.data(), static_cast<unsigned>(symbols.size()), nullptr, 0, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
  const MOJOSHADER_parseData* d = assembled.data;
  if (!d || d->error_count > 0 || !d->output) {
    error.clear();
    // The loop also tests d, so a null result falls through to the general message.
    for (int i = 0; d && i < d->error_count; ++i) {
      if (!error.empty()) error += '\n';
      error += file + ":" + std::to_string(d->errors[i].error_position) + ": " +
               (d->errors[i].error ? d->errors[i].error : "error");
    }
    if (error.empty()) error = file + ": cannot be assembled";
    return false;
  }
  // When assembling, the output is binary shader code and output_len counts its bytes. It is
  // copied because `assembled` frees it on return.
  bytecode.assign(reinterpret_cast<const uint8_t*>(d->output),
                  reinterpret_cast<const uint8_t*>(d->output) + d->output_len);
  return true;
}

namespace {

// The effect reader wants a shader back end; this one only translates, to see the code is whole.
void* MOJOSHADERCALL SummaryCompile(const char* mainfn, const unsigned char* tokens, const unsigned int size,
                                    const MOJOSHADER_swizzle*, const unsigned int, const MOJOSHADER_samplerMap*,
                                    const unsigned int) {
  // The parse result itself serves as the shader handle: SummaryParseData hands it back and
  // SummaryDelete frees it. The swizzle and sampler map arguments are ignored.
  const MOJOSHADER_parseData* d =
      MOJOSHADER_parse(MOJOSHADER_PROFILE_GLSL120, mainfn, tokens, size, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
  return const_cast<MOJOSHADER_parseData*>(d);
}
// No reference count is kept, so the first SummaryDelete of a handle frees it.
void MOJOSHADERCALL SummaryAddRef(void*) {}
void MOJOSHADERCALL SummaryDelete(void* shader) {
  MOJOSHADER_freeParseData(static_cast<const MOJOSHADER_parseData*>(shader));
}
MOJOSHADER_parseData* MOJOSHADERCALL SummaryParseData(void* shader) {
  return static_cast<MOJOSHADER_parseData*>(shader);
}
void MOJOSHADERCALL SummaryBind(void*, void*) {}
// Nothing is ever bound here, so both stages report null.
void MOJOSHADERCALL SummaryBound(void** v, void** p) { *v = *p = nullptr; }
// Scratch registers for the effect reader: 256 float4, 16 int4 and 16 bools. Both stages get the
// same arrays, so their contents mean nothing.
float g_summaryFloats[4 * 256];
int g_summaryInts[4 * 16];
unsigned char g_summaryBools[16];
void MOJOSHADERCALL SummaryMap(float** vsf, int** vsi, unsigned char** vsb, float** psf, int** psi, unsigned char** psb) {
  *vsf = *psf = g_summaryFloats;
  *vsi = *psi = g_summaryInts;
  *vsb = *psb = g_summaryBools;
}
void MOJOSHADERCALL SummaryUnmap() {}
const char* MOJOSHADERCALL SummaryError() { return ""; }

}  // namespace

// Fills `passes` with entries such as "Main/P0 vs ps" and `parameters` with names, each in file
// order. Both lists are replaced on success alone; after a failure they keep their old contents
// and `error` holds the messages, one per line.
bool D3dEffectSummary(std::span<const uint8_t> bytes, std::vector<std::string>& passes,
                      std::vector<std::string>& parameters, std::string& error) {
  MOJOSHADER_effectShaderContext ctx = {};
  ctx.compileShader = SummaryCompile;
  ctx.shaderAddRef = SummaryAddRef;
  ctx.deleteShader = SummaryDelete;
  ctx.getParseData = SummaryParseData;
  ctx.bindShaders = SummaryBind;
  ctx.getBoundShaders = SummaryBound;
  ctx.mapUniformBufferMemory = SummaryMap;
  ctx.unmapUniformBufferMemory = SummaryUnmap;
  ctx.getError = SummaryError;
  MOJOSHADER_effect* effect =
      MOJOSHADER_compileEffect(bytes.data(), static_cast<unsigned>(bytes.size()), nullptr, 0, nullptr, 0, &ctx);
  if (!effect) { error = "the effect cannot be read"; return false; }
  bool ok = effect->error_count == 0;
  error.clear();
  for (int i = 0; i < effect->error_count; ++i) {
    if (!error.empty()) error += '\n';
    error += effect->errors[i].error ? effect->errors[i].error : "error";
  }
  if (ok) {
    passes.clear();
    parameters.clear();
    for (int t = 0; t < effect->technique_count; ++t) {
      const MOJOSHADER_effectTechnique& technique = effect->techniques[t];
      for (unsigned p = 0; p < technique.pass_count; ++p) {
        std::string entry = std::string(technique.name ? technique.name : "") + "/" +
                            (technique.passes[p].name ? technique.passes[p].name : "");
        // The suffix shows that a pass sets a vertex or pixel shader state, in the order the pass
        // lists its states.
        for (unsigned s = 0; s < technique.passes[p].state_count; ++s) {
          const MOJOSHADER_effectState& state = technique.passes[p].states[s];
          if (state.type == MOJOSHADER_RS_VERTEXSHADER) entry += " vs";
          if (state.type == MOJOSHADER_RS_PIXELSHADER) entry += " ps";
        }
        passes.push_back(entry);
      }
    }
    for (int i = 0; i < effect->param_count; ++i) {
      const MOJOSHADER_effectValue& v = effect->params[i].value;
      std::string entry = v.name ? v.name : "";
      // The test relies on the sampler types being consecutive in MojoShader's enum. The values
      // are a union, and valuesSS may be read just for these types. A sampler gains " texture" for
      // each texture state it holds.
      if (v.type.parameter_type >= MOJOSHADER_SYMTYPE_SAMPLER && v.type.parameter_type <= MOJOSHADER_SYMTYPE_SAMPLERCUBE) {
        for (unsigned k = 0; k < v.value_count; ++k)
          if (v.valuesSS[k].type == MOJOSHADER_SAMP_TEXTURE) entry += " texture";
      }
      parameters.push_back(entry);
    }
  }
  // The entries are already copies, so the effect can go; this also runs when it was read with
  // errors.
  MOJOSHADER_deleteEffect(effect);
  return ok;
}

}  // namespace qz
