/*
 * Turns an effect file into linked GPU programs and runs draws through them. ShaderEffectCreate
 * parses the bytes, translates or compiles both stages of each pass, links them and applies the
 * file's default values; if anything fails, the programs built so far are destroyed. A draw then
 * follows a fixed order: Begin saves the device's render states, Pass selects a program and sets
 * its states, the draw calls bind samplers and draw, and End puts the states back. Parameters go
 * straight into the programs, while textures and stages are only noted in the effect and looked up
 * at each draw. The HLSL cache outlives single effects, so a reload can skip compilation.
 */
#include "render/shader_effect.h"

#include <cstdlib>

#include "common/text.h"
#include "platform/d3d_shader.h"

namespace qz {

namespace {

// One row of a lookup table that maps a state value's spelling in an effect file to the device's
// number for it.
struct NamedValue {
  const char* name;
  int32_t value;
};

// A state's value by name (case ignored) or as a number; false when neither.
bool StateValue(const std::string& text, std::span<const NamedValue> names, int32_t& value) {
  // Names are tried first, so a number is parsed only when no name fits. A state with an empty
  // table, such as AlphaRef, accepts numbers alone.
  for (const NamedValue& n : names) {
    if (EqualsIgnoreCase(text, n.name)) {
      value = n.value;
      return true;
    }
  }
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 lets the prefix choose the radix: "0x80" gives 128 and "128" gives the same. The end
  // check refuses text with anything left over, so "12abc" yields false and the caller leaves the
  // state alone.
  const long number = std::strtol(text.c_str(), &end, 0);
  if (!end || *end != 0) return false;
  value = static_cast<int32_t>(number);
  return true;
}

constexpr NamedValue kBools[] = {{"TRUE", 1}, {"FALSE", 0}};
constexpr NamedValue kCull[] = {{"NONE", kCullNone}, {"CW", kCullClockwise}, {"CCW", kCullCounterClockwise}};
// A factor missing from this table is not a number either, so StateValue returns false and the
// pass leaves that blend state as it was.
constexpr NamedValue kBlend[] = {{"ZERO", kBlendZero}, {"ONE", kBlendOne}, {"SRCALPHA", kBlendSrcAlpha},
                                 {"INVSRCALPHA", kBlendInvSrcAlpha}};
constexpr NamedValue kBlendOp[] = {{"ADD", kBlendOpAdd}, {"SUBTRACT", kBlendOpSubtract},
                                   {"REVSUBTRACT", kBlendOpRevSubtract}};
constexpr NamedValue kFill[] = {{"POINT", kFillPoint}, {"WIREFRAME", kFillWireframe}, {"SOLID", kFillSolid}};
constexpr NamedValue kShade[] = {{"FLAT", kShadeFlat}, {"GOURAUD", kShadeGouraud}};

// Ties a state name in the file to the device state it sets and to the names its value may take.
// The span points at the constant tables above, which last for the whole run.
struct PassState {
  const char* name;
  DeviceState state;
  std::span<const NamedValue> values;
};

// The render states a pass may set that the device carries out; others are read and ignored.
const PassState kPassStates[] = {
    {"CullMode", DeviceState::CullMode, kCull},
    {"ZEnable", DeviceState::ZEnable, kBools},
    {"ZWriteEnable", DeviceState::ZWriteEnable, kBools},
    {"AlphaBlendEnable", DeviceState::AlphaBlendEnable, kBools},
    {"AlphaTestEnable", DeviceState::AlphaTestEnable, kBools},
    {"AlphaRef", DeviceState::AlphaRef, {}},
    {"SrcBlend", DeviceState::SrcBlend, kBlend},
    {"DestBlend", DeviceState::DestBlend, kBlend},
    {"BlendOp", DeviceState::BlendOp, kBlendOp},
    {"FillMode", DeviceState::FillMode, kFill},
    {"ShadeMode", DeviceState::ShadeMode, kShade},
    {"Lighting", DeviceState::Lighting, kBools},
    {"SpecularEnable", DeviceState::SpecularEnable, kBools},
    {"NormalizeNormals", DeviceState::NormalizeNormals, kBools},
};

// Compiles one entry point, or takes it from the cache.
bool Translate(const FxFile& file, std::string_view fileName, const FxShaderEntry& entry, HlslStage stage,
               HlslCache* cache, HlslShader& out, std::string& error) {
  if (file.compiled) {
    // A compiled effect's shaders are bytecode, translated each time (they are small and quick).
    const std::string where = StringFormat("%.*s: %s shader %s (%s)", static_cast<int>(fileName.size()),
                                           fileName.data(), stage == HlslStage::Vertex ? "vertex" : "pixel",
                                           entry.function.c_str(), entry.profile.c_str());
    if (!D3dShaderTranslate(entry.bytecode, where, out, error)) return false;
    // Bytecode carries its own stage, so a pixel shader placed in a vertex slot shows only after
    // translation. It is refused here, before linking.
    if (out.stage != stage) {
      error = where + ": not a " + (stage == HlslStage::Vertex ? "vertex" : "pixel") + " shader";
      return false;
    }
    return true;
  }
  if (entry.profile == "asm") {
    error = StringFormat("%.*s(%d): shader assembly cannot be run here", static_cast<int>(fileName.size()),
                         fileName.data(), entry.line);
    return false;
  }
  // The profile must be one HlslProfileStage recognises and must belong to the stage being filled:
  // a pixel profile on a pass's vertex shader fails with the file name and line.
  HlslStage profileStage = stage;
  if (!HlslProfileStage(entry.profile, profileStage) || profileStage != stage) {
    error = StringFormat("%.*s(%d): '%s' is not a %s shader profile", static_cast<int>(fileName.size()),
                         fileName.data(), entry.line, entry.profile.c_str(), stage == HlslStage::Vertex ? "vertex" : "pixel");
    return false;
  }
  std::string key;
  if (cache) {
    // The key holds the stage, the entry point and the full source text. The prefix keeps one
    // function apart when it is used for both stages, and because the source is part of the key,
    // an edited file misses the old entry and compiles afresh.
    key = std::string(stage == HlslStage::Vertex ? "vs " : "ps ") + entry.function + "\n" + file.source;
    const auto kept = cache->shaders.find(key);
    if (kept != cache->shaders.end()) {
      out = kept->second;
      return true;
    }
  }
  if (!HlslCompile(file.source, fileName, entry.function, entry.profile, out, error)) return false;
  // Stored only after a successful compile, so a file that fails is compiled again on the next try
  // and produces its message again.
  if (cache) cache->shaders[key] = out;
  return true;
}

// A stand-in for a stage the pass leaves to the fixed pipeline: position and colour through.
constexpr std::string_view kPassThroughSource = R"(
struct PASS_THROUGH { float4 position : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };
PASS_THROUGH PassThroughVS(float4 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0)
{
  PASS_THROUGH o; o.position = position; o.colour = colour; o.uv = uv; return o;
}
float4 PassThroughPS(float4 colour : COLOR0) : COLOR0 { return colour; }
)";

// Wraps the fixed source in a throwaway FxFile so it takes the same route as a real shader. As the
// source never changes, every effect lacking the same stage shares one cache entry.
bool PassThrough(HlslStage stage, HlslCache* cache, HlslShader& out, std::string& error) {
  FxFile file;
  file.source = std::string(kPassThroughSource);
  FxShaderEntry entry;
  entry.present = true;
  entry.profile = stage == HlslStage::Vertex ? "vs_2_0" : "ps_2_0";
  entry.function = stage == HlslStage::Vertex ? "PassThroughVS" : "PassThroughPS";
  return Translate(file, "pass-through", entry, stage, cache, out, error);
}

// Finds the stage for a sampler without a texture name. An explicit register wins; otherwise the
// result is the number of earlier samplers having neither register nor texture. With samplers A
// (neither), B (register 3), C (named texture) and D (neither), A gets 0, B gets 3 and D gets 1.
// The match is by address, so the argument must be an element of effect.file.samplers, not a copy.
int32_t SamplerStage(const ShaderEffect& effect, const FxSampler& sampler) {
  if (sampler.registerIndex >= 0) return sampler.registerIndex;
  int32_t n = 0;
  for (const FxSampler& s : effect.file.samplers) {
    if (&s == &sampler) return n;
    if (s.registerIndex < 0 && s.texture.empty()) ++n;
  }
  return 0;
}

// Points every sampler of the program at its texture, just before a draw.
void BindSamplers(Device* device, ShaderEffect& effect, EffectProgram* program) {
  for (const FxSampler& s : effect.file.samplers) {
    // A file's sampler list covers all its passes, so those this program does not use are skipped.
    if (!EffectHasSampler(program, s.name)) continue;
    DeviceTexture texture = 0;
    // A sampler that names a texture reads only that name's entry. Until ShaderEffectSetTexture
    // has filled it, the sampler gets 0 and does not fall back to a device stage.
    if (!s.texture.empty()) {
      const auto t = effect.textures.find(s.texture);
      texture = t != effect.textures.end() ? t->second : 0;
    } else {
      const int32_t stage = SamplerStage(effect, s);
      texture = stage >= 0 && stage < kShaderStages ? effect.stages[stage] : 0;
    }
    EffectSamplerState state;
    if (s.hasState) {
      state.minFilter = s.minFilter;
      state.magFilter = s.magFilter;
      state.mipFilter = s.mipFilter;
      state.addressU = s.addressU;
      state.addressV = s.addressV;
      state.addressW = s.addressW;
    } else {
      // A sampler the effect leaves unset reads as the device's stage is set.
      state.minFilter = DeviceSamplerGet(device, DeviceSampler::MinFilter);
      state.magFilter = DeviceSamplerGet(device, DeviceSampler::MagFilter);
      state.mipFilter = DeviceSamplerGet(device, DeviceSampler::MipFilter);
      state.addressU = DeviceSamplerGet(device, DeviceSampler::AddressU);
      state.addressV = DeviceSamplerGet(device, DeviceSampler::AddressV);
    }
    EffectSetSampler(program, s.name, texture, state);
  }
}

// Gives null unless Begin has run and Pass has chosen a pass, which is how draws outside that span
// are refused. The indices are checked again because ShaderEffectSetTechnique may be called after
// Begin and choose a technique with fewer passes.
EffectProgram* CurrentProgram(ShaderEffect& effect) {
  if (!effect.begun || effect.technique < 0 || effect.technique >= static_cast<int32_t>(effect.techniques.size()))
    return nullptr;
  const ShaderTechnique& t = effect.techniques[static_cast<size_t>(effect.technique)];
  if (effect.pass < 0 || effect.pass >= static_cast<int32_t>(t.passes.size())) return nullptr;
  return t.passes[static_cast<size_t>(effect.pass)].program;
}

// Applies the setter to every program without stopping at the first success, since each pass holds
// its own copy of a parameter. The result is true if at least one program accepted it.
template <typename SetFn>
bool ForEachProgram(ShaderEffect& effect, SetFn set) {
  bool any = false;
  for (ShaderTechnique& t : effect.techniques)
    for (ShaderPass& p : t.passes)
      if (set(p.program)) any = true;
  return any;
}

}  // namespace

// The offsets must match the vertex bytes exactly: 12 for position, 4 for weight, 4 for indices,
// 12 for normal, 4 for colour and 8 for the texture pair, 44 in all.
EffectVertexLayout ShaderBoneVertexLayout() {
  return {44,
          {{"POSITION", 0, EffectElementType::Float3, 0},
           {"BLENDWEIGHT", 0, EffectElementType::Float1, 12},
           {"BLENDINDICES", 0, EffectElementType::UByte4, 16},
           {"NORMAL", 0, EffectElementType::Float3, 20},
           {"COLOR", 0, EffectElementType::Colour, 32},
           {"TEXCOORD", 0, EffectElementType::Float2, 36}}};
}

// Mirrors BumpVertex field by field: three 12-byte vectors and one 8-byte pair make 44. Reordering
// that struct means changing these offsets too.
EffectVertexLayout ShaderBumpVertexLayout() {
  return {44,
          {{"POSITION", 0, EffectElementType::Float3, 0},
           {"NORMAL", 0, EffectElementType::Float3, 12},
           {"TANGENT", 0, EffectElementType::Float3, 24},
           {"TEXCOORD", 0, EffectElementType::Float2, 36}}};
}

bool ShaderEffectCreate(Device* device, std::span<const uint8_t> bytes, std::string_view fileName, HlslCache* cache,
                        ShaderEffect& out, std::string& error) {
  // The old programs go first, so on failure the caller holds an empty effect, not the previous
  // one. The new one is built in a local and handed over only when complete.
  ShaderEffectRelease(out);
  ShaderEffect effect;
  std::string readError;
  if (!FxParse(bytes, effect.file, readError)) {
    error = StringFormat("%.*s: %s", static_cast<int>(fileName.size()), fileName.data(), readError.c_str());
    return false;
  }
  for (const FxTechnique& technique : effect.file.techniques) {
    ShaderTechnique compiled;
    compiled.name = technique.name;
    for (const FxPass& pass : technique.passes) {
      HlslShader vs, ps;
      const bool vsOk = pass.vertexShader.present
                            ? Translate(effect.file, fileName, pass.vertexShader, HlslStage::Vertex, cache, vs, error)
                            : PassThrough(HlslStage::Vertex, cache, vs, error);
      // The pixel stage is skipped once the vertex stage has failed, so the error text still
      // describes the first failure.
      const bool psOk = vsOk && (pass.pixelShader.present
                                     ? Translate(effect.file, fileName, pass.pixelShader, HlslStage::Pixel, cache, ps, error)
                                     : PassThrough(HlslStage::Pixel, cache, ps, error));
      EffectProgram* program = psOk ? EffectProgramCreate(device, vs, ps, error) : nullptr;
      // The GL compiler's and linker's messages name no file; the box must.
      if (!program && psOk)
        error = StringFormat("%.*s: %s", static_cast<int>(fileName.size()), fileName.data(), error.c_str());
      if (!program) {
        // The unfinished technique is added so that ShaderEffectRelease can reach the programs of
        // its earlier passes. If the second pass of the second technique fails, the first
        // technique's programs and that one earlier pass are destroyed.
        effect.techniques.push_back(std::move(compiled));
        ShaderEffectRelease(effect);
        return false;
      }
      compiled.passes.push_back({program, pass.states});
    }
    effect.techniques.push_back(std::move(compiled));
  }
  // Parameters start at the values the file gives them.
  for (const FxParameter& p : effect.file.parameters) {
    if (p.defaults.empty()) continue;
    // The result is ignored: a file may declare a parameter that none of its shaders reads.
    // Defaults are applied only here, and Begin does not set them again.
    ForEachProgram(effect, [&](EffectProgram* program) {
      return EffectSetFloats(program, p.name, p.defaults.data(), static_cast<int32_t>(p.defaults.size()));
    });
  }
  out = std::move(effect);
  return true;
}

// ShaderEffect has no destructor that frees its programs, so this must run before an effect is
// dropped or overwritten. Textures are only forgotten, not released; they stay with whoever set
// them. The technique choice and stages return to their initial values, so a reloaded effect needs
// them set again.
void ShaderEffectRelease(ShaderEffect& effect) {
  for (ShaderTechnique& t : effect.techniques)
    for (ShaderPass& p : t.passes) EffectProgramDestroy(p.program);
  effect = ShaderEffect{};
}

// Matches the exact spelling, case included, and takes the first of duplicate names. An unknown
// name leaves the current choice in place.
bool ShaderEffectSetTechnique(ShaderEffect& effect, std::string_view name) {
  for (size_t i = 0; i < effect.techniques.size(); ++i) {
    if (effect.techniques[i].name == name) {
      effect.technique = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

int32_t ShaderEffectBegin(Device* device, ShaderEffect& effect) {
  if (effect.technique < 0 || effect.technique >= static_cast<int32_t>(effect.techniques.size())) return 0;
  // Saves every device state, not just those the passes mention, so End needs no record of what
  // was changed. Each Begin needs its End before the next one, or the states set by a pass would
  // be saved as the originals.
  for (int i = 0; i < static_cast<int>(DeviceState::Count); ++i)
    effect.savedStates[i] = DeviceStateGet(device, static_cast<DeviceState>(i));
  effect.begun = true;
  effect.pass = -1;
  return static_cast<int32_t>(effect.techniques[static_cast<size_t>(effect.technique)].passes.size());
}

// States are applied in file order, so a repeated state ends with its last usable value. Nothing
// is restored between passes: what pass 0 sets still holds in pass 1 unless pass 1 sets it too,
// and only End undoes it.
bool ShaderEffectPass(Device* device, ShaderEffect& effect, int32_t pass) {
  if (!effect.begun) return false;
  const ShaderTechnique& t = effect.techniques[static_cast<size_t>(effect.technique)];
  if (pass < 0 || pass >= static_cast<int32_t>(t.passes.size())) return false;
  effect.pass = pass;
  for (const FxState& s : t.passes[static_cast<size_t>(pass)].states) {
    for (const PassState& known : kPassStates) {
      int32_t value = 0;
      if (EqualsIgnoreCase(s.name, known.name) && StateValue(s.value, known.values, value))
        DeviceStateSet(device, known.state, value);
    }
  }
  return true;
}

void ShaderEffectEnd(Device* device, ShaderEffect& effect) {
  if (!effect.begun) return;
  for (int i = 0; i < static_cast<int>(DeviceState::Count); ++i)
    DeviceStateSet(device, static_cast<DeviceState>(i), effect.savedStates[i]);
  effect.begun = false;
  effect.pass = -1;
}

bool ShaderEffectSetFloats(ShaderEffect& effect, std::string_view name, const float* values, int32_t count) {
  return ForEachProgram(effect, [&](EffectProgram* p) { return EffectSetFloats(p, name, values, count); });
}

bool ShaderEffectSetFloat(ShaderEffect& effect, std::string_view name, float value) {
  return ShaderEffectSetFloats(effect, name, &value, 1);
}

bool ShaderEffectSetFloat4(ShaderEffect& effect, std::string_view name, const Vec4& value) {
  const float v[4] = {value.x, value.y, value.z, value.w};
  return ShaderEffectSetFloats(effect, name, v, 4);
}

bool ShaderEffectSetMatrix(ShaderEffect& effect, std::string_view name, const Mat4& value) {
  // Passes the matrix as 16 consecutive floats starting at its first element.
  return ShaderEffectSetFloats(effect, name, &value.m[0][0], 16);
}

bool ShaderEffectSetMatrices(ShaderEffect& effect, std::string_view name, const Mat4* values, int32_t count) {
  return ForEachProgram(effect, [&](EffectProgram* p) { return EffectSetMatrices(p, name, values, count); });
}

bool ShaderEffectSetBool(ShaderEffect& effect, std::string_view name, bool value) {
  return ShaderEffectSetFloat(effect, name, value ? 1.0f : 0.0f);
}

// True means the file names the texture, in a sampler or as a declaration, not that a program
// samples it. The handle is kept for later draws, so the caller must replace it or set 0 before
// releasing the texture.
bool ShaderEffectSetTexture(ShaderEffect& effect, std::string_view name, DeviceTexture texture) {
  bool named = false;
  for (const FxSampler& s : effect.file.samplers)
    if (s.texture == name) named = true;
  for (const FxTexture& t : effect.file.textures)
    if (t.name == name) named = true;
  if (!named) return false;
  effect.textures[std::string(name)] = texture;
  return true;
}

// Stages outside 0 to 7 are ignored. The texture takes effect at the next draw, when samplers are
// bound.
void ShaderEffectSetStage(ShaderEffect& effect, int32_t stage, DeviceTexture texture) {
  if (stage >= 0 && stage < kShaderStages) effect.stages[stage] = texture;
}

bool ShaderEffectDrawUp(Device* device, ShaderEffect& effect, const EffectVertexLayout& layout,
                        DevicePrimitive primitive, int32_t primitiveCount, const void* vertices) {
  EffectProgram* program = CurrentProgram(effect);
  if (!program) return false;
  // Binding waits until the draw so that textures or stages changed since Pass, for example
  // between two parts drawn in one pass, are picked up.
  BindSamplers(device, effect, program);
  return EffectDrawUp(device, program, layout, primitive, primitiveCount, vertices);
}

bool ShaderEffectDrawBuffer(Device* device, ShaderEffect& effect, const EffectVertexLayout& layout,
                            DevicePrimitive primitive, DeviceBuffer vertices, int32_t firstVertex,
                            int32_t primitiveCount, DeviceBuffer indices, bool indices32) {
  EffectProgram* program = CurrentProgram(effect);
  if (!program) return false;
  BindSamplers(device, effect, program);
  return EffectDrawBuffer(device, program, layout, primitive, vertices, firstVertex, primitiveCount, indices,
                          indices32);
}

}  // namespace qz
