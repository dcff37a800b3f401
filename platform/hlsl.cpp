// HLSL -> SPIR-V with glslang's HLSL front end, then SPIR-V -> GLSL 3.30 with SPIRV-Cross.
#include "platform/hlsl.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <mutex>

namespace qz {

namespace {

// Direct3D 9 writes the clip-space position to POSITION; the front end wants SV_Position.
constexpr const char* kPreamble = "#define POSITION SV_Position\n";

// SPIRV-Cross ends every return from a vertex shader's main with this line (the depth fix-up);
// the half-pixel shift goes right before it.
constexpr std::string_view kDepthFixup = "gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;";
// The shift is multiplied by w so that it survives the perspective divide unchanged: x / w becomes
// x / w + qz_halfPixel.x at any depth. The trailing newline and four spaces put the depth fix-up
// back on a line of its own.
constexpr std::string_view kHalfPixel = "gl_Position.xy += qz_halfPixel * gl_Position.w;\n    ";

std::mutex gCompilerLock;  // the front end keeps process-wide tables

void EnsureInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Gives both stages one spelling for a semantic: with prefix "v_", "texcoord1" and "TEXCOORD1"
// both become "v_TEXCOORD1", and "COLOR" becomes "v_COLOR0". The index is always written out, so
// "COLOR" and "COLOR0" meet as well.
std::string SemanticName(const std::string& prefix, std::string_view semantic) {
  std::string name;
  int32_t index = 0;
  HlslSplitSemantic(semantic, name, index);
  return prefix + name + std::to_string(index);
}

// Owns the SPIRV-Cross context. Everything made from the context, including the GLSL text, is
// freed with it, so each early return in ToGlsl cleans up through the destructor. The error
// callback holds a pointer to this object, so it must stay where it is while the context lives.
struct SpvcContext {
  spvc_context context = nullptr;
  std::string error;
  ~SpvcContext() {
    if (context) spvc_context_destroy(context);
  }
};

// Renames every resource of `type` after its semantic.
void RenameBySemantic(spvc_compiler compiler, spvc_resources resources, spvc_resource_type type,
                      const std::string& prefix, std::vector<HlslInput>* inputs) {
  const spvc_reflected_resource* list = nullptr;
  size_t count = 0;
  if (spvc_resources_get_resource_list_for_type(resources, type, &list, &count) != SPVC_SUCCESS) return;
  for (size_t i = 0; i < count; ++i) {
    // The semantic strings are in the SPIR-V only because HlslCompile turns on
    // setEnvTargetHlslFunctionality1. A resource without one keeps the name it had.
    const char* semantic = spvc_compiler_get_decoration_string(compiler, list[i].id, SpvDecorationHlslSemanticGOOGLE);
    if (!semantic || !*semantic) continue;
    const std::string name = SemanticName(prefix, semantic);
    spvc_compiler_set_name(compiler, list[i].id, name.c_str());
    if (inputs) {
      HlslInput input;
      HlslSplitSemantic(semantic, input.semantic, input.index);
      input.name = name;
      // This is the location the front end assigned through setAutoMapLocations.
      input.location = static_cast<int32_t>(spvc_compiler_get_decoration(compiler, list[i].id, SpvDecorationLocation));
      inputs->push_back(input);
    }
  }
}

// Sets up the compiler, renames resources by semantic, and only then writes the GLSL, so that the
// new names reach the text. What GL still needs (half-pixel shift, colour clamp) is then patched
// in as plain text. On failure `out.glsl` is not set, though the input and sampler lists may
// already be filled.
bool ToGlsl(const std::vector<uint32_t>& spirv, HlslStage stage, bool clampColours, HlslShader& out,
            std::string& error) {
  SpvcContext ctx;
  if (spvc_context_create(&ctx.context) != SPVC_SUCCESS) { error = "SPIRV-Cross cannot start"; return false; }
  spvc_context_set_error_callback(
      ctx.context, [](void* user, const char* message) { static_cast<SpvcContext*>(user)->error = message; }, &ctx);
  spvc_parsed_ir ir = nullptr;
  spvc_compiler compiler = nullptr;
  spvc_compiler_options options = nullptr;
  spvc_resources resources = nullptr;
  // Each call needs the result of the one before, and || stops at the first failure. The compiler
  // takes ownership of `ir`, which must not be used afterwards.
  if (spvc_context_parse_spirv(ctx.context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
      spvc_context_create_compiler(ctx.context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) !=
          SPVC_SUCCESS ||
      spvc_compiler_create_compiler_options(compiler, &options) != SPVC_SUCCESS) {
    error = ctx.error.empty() ? "the compiled shader cannot be read back" : ctx.error;
    return false;
  }
  spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
  // Direct3D depth runs from 0 to w and GL's from -w to w: 2z - w turns 0 into -w and leaves w as
  // it is. This option also emits the line that kDepthFixup looks for; without it the patch below
  // would find no place to go.
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FIXUP_DEPTH_CONVENTION, SPVC_TRUE);
  // Explicit binding layouts are not core in GLSL 3.30, so the text carries none.
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
  spvc_compiler_install_compiler_options(compiler, options);

  // Separate textures and samplers (newer HLSL) become combined samplers named after the sampler.
  spvc_compiler_build_combined_image_samplers(compiler);
  const spvc_combined_image_sampler* combined = nullptr;
  size_t combinedCount = 0;
  spvc_compiler_get_combined_image_samplers(compiler, &combined, &combinedCount);
  for (size_t i = 0; i < combinedCount; ++i) {
    const char* name = spvc_compiler_get_name(compiler, combined[i].sampler_id);
    if (name && *name) spvc_compiler_set_name(compiler, combined[i].combined_id, name);
  }

  if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) {
    error = ctx.error;
    return false;
  }
  out.inputs.clear();
  out.samplers.clear();
  std::vector<HlslInput> outputs;
  if (stage == HlslStage::Vertex) {
    // Inputs and outputs need different prefixes, since a vertex shader may read and write the
    // same semantic: in_TEXCOORD0 and v_TEXCOORD0 can stand side by side.
    RenameBySemantic(compiler, resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, "in_", &out.inputs);
    RenameBySemantic(compiler, resources, SPVC_RESOURCE_TYPE_STAGE_OUTPUT, "v_", &outputs);
  } else {
    // The same "v_" prefix as the vertex outputs, so that the two stages' varyings match by name
    // when linked.
    RenameBySemantic(compiler, resources, SPVC_RESOURCE_TYPE_STAGE_INPUT, "v_", nullptr);
  }
  const spvc_reflected_resource* list = nullptr;
  size_t count = 0;
  spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
  for (size_t i = 0; i < count; ++i) {
    // The front end calls the globals' block "$Global", which GL cannot spell; each stage's block
    // gets a name of its own, since the two may hold different members.
    const char* instance = stage == HlslStage::Vertex ? "qz_vs" : "qz_ps";
    const char* type = stage == HlslStage::Vertex ? "QzVsGlobals" : "QzPsGlobals";
    spvc_compiler_set_name(compiler, list[i].id, instance);
    spvc_compiler_set_name(compiler, list[i].base_type_id, type);
  }
  spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &count);
  for (size_t i = 0; i < count; ++i) out.samplers.push_back(spvc_compiler_get_name(compiler, list[i].id));
  for (size_t i = 0; i < combinedCount; ++i) out.samplers.push_back(spvc_compiler_get_name(compiler, combined[i].combined_id));

  const char* glsl = nullptr;
  if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS || !glsl) {
    error = ctx.error.empty() ? "the shader cannot be written as GLSL" : ctx.error;
    return false;
  }
  // The context owns `glsl`, so the text is copied before being edited and handed out.
  std::string text(glsl);
  if (stage == HlslStage::Vertex) {
    std::string patch(kHalfPixel);
    // A COLOR output adds a line such as "v_COLOR0 = clamp(v_COLOR0, 0.0, 1.0);". It runs at the
    // end of main, after the shader's last write to that output.
    if (clampColours) {
      for (const HlslInput& o : outputs)
        if (o.semantic == "COLOR") patch += o.name + " = clamp(" + o.name + ", 0.0, 1.0);\n    ";
    }
    // Inserting pushes the fix-up line along by the patch's length, so the search resumes behind
    // it; otherwise the same line would be found forever. With no clamps both strings are 52 long:
    // a match at 900 moves to 952 and the search goes on from 1004.
    for (size_t at = text.find(kDepthFixup); at != std::string::npos;
         at = text.find(kDepthFixup, at + patch.size() + kDepthFixup.size()))
      text.insert(at, patch);
    // #version has to come before any declaration, so the uniform goes on the second line. GL
    // starts uniforms at zero, which means no shift until it is set.
    const size_t versionEnd = text.find('\n');
    text.insert(versionEnd == std::string::npos ? text.size() : versionEnd + 1, "uniform vec2 qz_halfPixel;\n");
  }
  out.glsl = std::move(text);
  return true;
}

// A log of nothing but newlines and spaces comes out empty, which lets the callers fall back to
// their own message.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// Splits a semantic into an upper-case name and a number: "texcoord3" gives "TEXCOORD" and 3,
// "SV_Target" gives "COLOR" and 0. Without trailing digits the index is 0.
void HlslSplitSemantic(std::string_view semantic, std::string& name, int32_t& index) {
  std::string s = Upper(semantic);
  if (s.starts_with("SV_")) s = s.substr(3);
  size_t digits = s.size();
  while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') --digits;
  index = 0;
  // Reads at most four digits, so the index stays within 9999 and cannot overflow; the name still
  // loses all its trailing digits.
  for (size_t i = digits; i < s.size() && i < digits + 4; ++i) index = index * 10 + (s[i] - '0');
  name = s.substr(0, digits);
  if (name == "TARGET") name = "COLOR";
}

// Looks at the prefix alone, in any case; the version is not checked. `stage` is left untouched
// when the result is false.
bool HlslProfileStage(std::string_view profile, HlslStage& stage) {
  const std::string p = Upper(profile);
  if (p.starts_with("VS_")) { stage = HlslStage::Vertex; return true; }
  if (p.starts_with("PS_")) { stage = HlslStage::Pixel; return true; }
  return false;
}

// Compiles one entry point to SPIR-V and passes it to ToGlsl. `out` is reset first, so a failed
// call loses what it held before.
bool HlslCompile(std::string_view source, std::string_view fileName, std::string_view entryPoint,
                 std::string_view profile, HlslShader& out, std::string& error) {
  out = HlslShader{};
  HlslStage stage = HlslStage::Vertex;
  if (!HlslProfileStage(profile, stage)) {
    error = "'" + std::string(profile) + "' is not a vertex or pixel shader profile";
    return false;
  }
  out.stage = stage;
  // vs_1_1 and vs_2_0 (and their variants) clamp colour outputs; vs_3_0 does not.
  const bool clampColours = stage == HlslStage::Vertex && profile.size() > 3 && profile[3] < '3';
  if (entryPoint.empty()) { error = "no entry point"; return false; }
  // Held until the function returns, so it covers the one-time start-up and the translation in
  // ToGlsl too.
  std::lock_guard<std::mutex> lock(gCompilerLock);
  EnsureInitialised();
  const EShLanguage language = stage == HlslStage::Vertex ? EShLangVertex : EShLangFragment;
  // string_views need not end in a null, but c_str() must. The copies are declared outside the
  // block below because the shader object keeps the pointers it is given.
  const std::string text(source), name(fileName), entry(entryPoint);
  const char* strings[] = {text.c_str()};
  const int lengths[] = {static_cast<int>(text.size())};
  const char* names[] = {name.c_str()};
  std::vector<uint32_t> spirv;
  {
    glslang::TShader shader(language);
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setEntryPoint(entry.c_str());
    shader.setSourceEntryPoint(entry.c_str());
    // The GL client refuses HLSL; the Vulkan one is only the way in.
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();  // keeps the semantics, by which inputs are named
    shader.setPreamble(kPreamble);
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    // Without the Direct3D 9 mode, `sampler` and tex2D do not compile.
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                                   EShMsgHlslDX9Compatible);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
      error = Trimmed(shader.getInfoLog());
      if (error.empty()) error = "the shader does not compile";
      return false;
    }
    // Declared after `shader` so that it is destroyed first, as glslang requires of a program and
    // its shaders.
    glslang::TProgram program;
    program.addShader(&shader);
    // Needed even with a single stage: the intermediate read below comes from the linked program.
    if (!program.link(messages)) {
      error = Trimmed(program.getInfoLog());
      if (error.empty()) error = "the shader does not link";
      return false;
    }
    // A missing entry point is no error to the front end: it makes an empty shader.
    if (!program.getIntermediate(language) || program.getIntermediate(language)->getNumEntryPoints() < 1) {
      error = name + ": entry point '" + entry + "' not found";
      return false;
    }
    glslang::SpvOptions options;
    options.disableOptimizer = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &logger, &options);
    if (spirv.empty()) {
      error = logger.getAllMessages();
      if (error.empty()) error = "no SPIR-V was made";
      return false;
    }
  }
  // Only the SPIR-V words leave the block above; the glslang objects are already gone here.
  return ToGlsl(spirv, stage, clampColours, out, error);
}

}  // namespace qz
