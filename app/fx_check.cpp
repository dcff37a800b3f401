/*
 * A command-line tool that checks an effect file and prints a JSON report, or with --build writes
 * a compiled effect from a JSON description. FxCheckMain parses the effect, creates a headless
 * platform and device, compiles both stages of each pass through CompileStage and links the pairs
 * that compiled. Failures in a pass are collected instead of ending the run, so the report covers
 * every pass, and their texts go to err after the JSON has gone to out. The exit code is 0 when
 * the first technique has passes and all of them link, 1 on failure and 2 for wrong usage.
 */
#include "app/fx_check.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/fx_build.h"
#include "common/json_util.h"
#include "common/path.h"
#include "common/text.h"
#include "formats/fx.h"
#include "platform/d3d_shader.h"
#include "platform/device.h"
#include "platform/gl_effect.h"
#include "platform/hlsl.h"
#include "platform/platform.h"

namespace qz {

namespace {

constexpr const char* kUsage =
    "usage: qzfx [--glsl] FILE.fx|FILE.fxo\n"
    "       qzfx --build DESCRIPTION.json OUT.fxo\n";

// The stand-in the player draws with where a pass leaves a stage to the fixed pipeline.
constexpr std::string_view kPassThrough = R"(
struct PASS_THROUGH { float4 position : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
PASS_THROUGH PassThroughVS(float4 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0)
{
  PASS_THROUGH o; o.position = position; o.colour = colour; o.uv = uv; return o;
}
float4 PassThroughPS(float4 colour : COLOR0) : COLOR0 { return colour; }
)";

const char* BaseName(FxBaseType base) {
  switch (base) {
    case FxBaseType::Float: return "float";
    case FxBaseType::Int: return "int";
    case FxBaseType::Bool: return "bool";
    case FxBaseType::String: return "string";
    case FxBaseType::Other: return "other";
  }
  return "other";
}

// One stage of one pass, compiled as the player compiles it.
bool CompileStage(const FxFile& file, const std::string& fileName, const FxShaderEntry& entry, HlslStage stage,
                  HlslShader& out, Json& report, std::vector<std::string>& errors) {
  std::string error;
  bool ok = false;
  if (!entry.present) {
    report = nullptr;
    FxFile stand;
    stand.source = std::string(kPassThrough);
    return HlslCompile(stand.source, "pass-through", stage == HlslStage::Vertex ? "PassThroughVS" : "PassThroughPS",
                       stage == HlslStage::Vertex ? "vs_2_0" : "ps_2_0", out, error);
  }
  report = Json::object();
  report["profile"] = entry.profile;
  // Source effects are located by function and line; compiled ones carry bytecode, so its size is
  // reported instead.
  if (!file.compiled) {
    report["function"] = entry.function;
    report["line"] = entry.line;
  } else {
    report["bytes"] = entry.bytecode.size();
  }
  // Three routes lead from here: bytecode is translated, assembly inside a source effect is
  // refused, and source is compiled. ok stays false unless one of the two working routes sets it.
  if (file.compiled) {
    const std::string where = StringFormat("%s: %s shader %s (%s)", fileName.c_str(),
                                           stage == HlslStage::Vertex ? "vertex" : "pixel", entry.function.c_str(),
                                           entry.profile.c_str());
    ok = D3dShaderTranslate(entry.bytecode, where, out, error);
  } else if (entry.profile == "asm") {
    error = StringFormat("%s:%d: shader assembly cannot be run here", fileName.c_str(), entry.line);
  } else {
    HlslStage profileStage = stage;
    // The profile must be known and belong to the slot it is used in; a ps_2_0 profile on a vertex
    // shader is reported here without being compiled.
    if (!HlslProfileStage(entry.profile, profileStage) || profileStage != stage)
      error = StringFormat("%s:%d: '%s' is not a %s shader profile", fileName.c_str(), entry.line, entry.profile.c_str(),
                           stage == HlslStage::Vertex ? "vertex" : "pixel");
    else
      ok = HlslCompile(file.source, fileName, entry.function, entry.profile, out, error);
  }
  report["compiles"] = ok;
  if (!ok) {
    report["error"] = JsonText(error);
    errors.push_back(error);
  }
  return ok;
}

// Returns the process exit code, 0 or 1, after writing one line to err for a failure. The effect
// is built fully in memory before the output path is touched.
int Build(const std::string& specPath, const std::string& outPath, std::ostream& err) {
  std::vector<uint8_t> bytes;
  if (!FileReadAll(specPath, bytes)) {
    err << specPath << ": cannot be read\n";
    return 1;
  }
  // The last argument turns parse exceptions off, so malformed text comes back as a discarded
  // value, tested next.
  const Json description = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (description.is_discarded()) {
    err << specPath << ": not JSON\n";
    return 1;
  }
  std::vector<uint8_t> effect;
  std::string error;
  if (!FxBuildCompiled(description, effect, error)) {
    err << specPath << ": " << error << "\n";
    return 1;
  }
  // Whole or not at all: a half-written effect would be a damaged one.
  const std::string temp = outPath + ".tmp";
  std::error_code ec;
  if (!FileWriteAll(temp, effect)) {
    std::filesystem::remove(temp, ec);
    err << outPath << ": cannot be written\n";
    return 1;
  }
  // The temporary file lies beside the target, which keeps the rename within one folder; until it
  // succeeds, an existing output file keeps its old content.
  std::filesystem::rename(temp, outPath, ec);
  if (ec) {
    // This overwrites ec, so the rename's result must have been tested before.
    std::filesystem::remove(temp, ec);
    err << outPath << ": cannot be written\n";
    return 1;
  }
  return 0;
}

}  // namespace

int FxCheckMain(int argc, char** argv, std::ostream& out, std::ostream& err) {
  bool withGlsl = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Taken out of the list wherever it stands, so the positions tested below do not depend on it.
    if (a == "--glsl") withGlsl = true;
    else args.push_back(a);
  }
  // Together with --glsl a build falls through to the usage text, because three arguments remain
  // where the check wants one.
  if (args.size() == 3 && args[0] == "--build" && !withGlsl) return Build(args[1], args[2], err);
  if (args.size() != 1 || args[0].starts_with("--")) {
    err << kUsage;
    return 2;
  }
  const std::string& path = args[0];
  std::vector<uint8_t> bytes;
  std::error_code ec;
  // The size is asked for first, so that a file over the limit is refused without being read into
  // memory.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kFxMaxBytes || !FileReadAll(path, bytes)) {
    // ec is looked at first: when file_size fails it returns the largest possible value, which
    // would otherwise be reported as too large.
    err << path << ": " << (ec ? "cannot be opened" : size > kFxMaxBytes ? "too large" : "cannot be read") << "\n";
    return 1;
  }
  FxFile file;
  std::string error;
  if (!FxParse(bytes, file, error)) {
    err << path << ": " << error << "\n";
    return 1;
  }

  // The small headless platform exists only to give the device a context for linking; no frame is
  // drawn here.
  PlatformDesc desc;
  desc.headless = true;
  desc.width = 64;
  desc.height = 64;
  Platform* platform = PlatformCreate(desc, error);
  // Both calls share error, so the message below comes from whichever of them failed.
  Device* device = platform ? DeviceCreate(platform, error) : nullptr;
  if (!device) {
    err << "qzfx: no GL context: " << error << "\n";
    if (platform) PlatformDestroy(platform);
    return 1;
  }

  Json doc;
  doc["file"] = JsonText(path);
  doc["kind"] = file.compiled ? "compiled" : "source";
  std::vector<std::string> errors;
  // Starts false for an effect without techniques. Only the first technique can clear it later;
  // the others are reported without affecting the exit code.
  bool firstTechniqueOk = !file.techniques.empty();
  Json techniques = Json::array();
  for (size_t ti = 0; ti < file.techniques.size(); ++ti) {
    const FxTechnique& t = file.techniques[ti];
    Json technique{{"name", JsonText(t.name)}};
    if (!file.compiled) technique["line"] = t.line;
    Json passes = Json::array();
    for (const FxPass& p : t.passes) {
      Json pass{{"name", JsonText(p.name)}};
      Json states = Json::array();
      for (const FxState& s : p.states) {
        Json state{{"name", s.name}, {"value", JsonText(s.value)}};
        if (s.index >= 0) state["index"] = s.index;
        if (!file.compiled) state["line"] = s.line;
        states.push_back(state);
      }
      pass["states"] = states;
      HlslShader vs, ps;
      Json vsReport, psReport;
      // Both stages are compiled before either result is tested, so one run reports the errors of
      // both.
      const bool vsOk = CompileStage(file, path, p.vertexShader, HlslStage::Vertex, vs, vsReport, errors);
      const bool psOk = CompileStage(file, path, p.pixelShader, HlslStage::Pixel, ps, psReport, errors);
      // Stays false when a stage did not compile, which lets the test of links further down cover
      // compile failures too.
      bool links = false;
      if (vsOk && psOk) {
        std::string linkError;
        EffectProgram* program = EffectProgramCreate(device, vs, ps, linkError);
        links = program != nullptr;
        // The program was needed only to learn whether the stages link, so it is released at once.
        EffectProgramDestroy(program);
        if (!links) {
          pass["linkError"] = JsonText(linkError);
          errors.push_back(path + ": " + t.name + "." + p.name + ": " + linkError);
        }
      }
      if (withGlsl) {
        if (vsReport.is_object() && vsOk) vsReport["glsl"] = vs.glsl;
        if (psReport.is_object() && psOk) psReport["glsl"] = ps.glsl;
      }
      pass["vertexShader"] = vsReport;
      pass["pixelShader"] = psReport;
      pass["compiles"] = vsOk && psOk;
      pass["links"] = links;
      if (ti == 0 && !links) firstTechniqueOk = false;
      passes.push_back(pass);
    }
    // Without passes the inner loop never runs and could not clear the flag, so an empty first
    // technique is failed here.
    if (ti == 0 && t.passes.empty()) firstTechniqueOk = false;
    technique["passes"] = passes;
    techniques.push_back(technique);
  }
  doc["techniques"] = techniques;
  Json parameters = Json::array();
  for (const FxParameter& p : file.parameters) {
    Json parameter{{"name", JsonText(p.name)}, {"type", p.typeName}, {"base", BaseName(p.base)},
                   {"rows", p.rows}, {"columns", p.columns}};
    if (p.arraySize != 0) parameter["elements"] = p.arraySize;
    if (!p.semantic.empty()) parameter["semantic"] = JsonText(p.semantic);
    if (!p.defaults.empty()) {
      Json defaults = Json::array();
      for (float v : p.defaults) defaults.push_back(JsonFloat(v));
      parameter["defaults"] = defaults;
    }
    if (!file.compiled) parameter["line"] = p.line;
    parameters.push_back(parameter);
  }
  doc["parameters"] = parameters;
  Json textures = Json::array();
  for (const FxTexture& t : file.textures) textures.push_back({{"name", JsonText(t.name)}, {"type", t.typeName}});
  doc["textures"] = textures;
  Json samplers = Json::array();
  for (const FxSampler& s : file.samplers) {
    Json sampler{{"name", JsonText(s.name)}, {"type", s.typeName}};
    if (!s.texture.empty()) sampler["texture"] = JsonText(s.texture);
    // A negative index means that no register was given, so the member is left out.
    if (s.registerIndex >= 0) sampler["register"] = s.registerIndex;
    Json states = Json::array();
    for (const FxState& st : s.states) states.push_back({{"name", st.name}, {"value", JsonText(st.value)}});
    sampler["states"] = states;
    samplers.push_back(sampler);
  }
  doc["samplers"] = samplers;
  doc["firstTechniqueRuns"] = firstTechniqueOk;
  // The report has out to itself and the messages go to err, so out can be piped into a JSON
  // reader even when passes fail.
  out << doc.dump(2) << "\n";
  for (const std::string& e : errors) err << e << "\n";
  if (file.techniques.empty()) err << path << ": the effect has no technique\n";
  // The device was created on the platform, so it has to go first.
  DeviceDestroy(device);
  PlatformDestroy(platform);
  return firstTechniqueOk ? 0 : 1;
}

}  // namespace qz
