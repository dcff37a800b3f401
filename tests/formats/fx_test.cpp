// Effect sources: techniques, passes, parameters, textures and samplers taken apart, and the HLSL
// handed to the compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "formats/fx.h"

namespace qz {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

int Lines(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The line (1-based) of `text` holding `needle`; 0 when absent.
int LineOf(std::string_view text, std::string_view needle) {
  const size_t at = text.find(needle);
  if (at == std::string_view::npos) return 0;
  // The line feeds before the first match, plus one: a match on the first line gives 1, one after
  // two line feeds gives 3.
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// Skinning with two bones, as a bone effect is written.
constexpr std::string_view kBoneFx = R"(// two-bone skinning
float4 vLightDir = {0.0f, -1.0f, 0.0f, 0.3f};
float4x4 matWorld[32] : WORLDMATRIXARRAY;
bool bLight = true;
float fTime;
float4x4 mViewProj;
float uv_offset_u = 0;
float uv_offset_v = -0.5;
static const float kScroll = 1.0f;
sampler Stage0 : register(s0);

struct VS_IN {
  float4 pos : POSITION;
  float weight : BLENDWEIGHT;
  float4 indices : BLENDINDICES;
  float3 normal : NORMAL;
  float4 colour : COLOR0;
  float2 uv : TEXCOORD0;
};
struct VS_OUT { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };

VS_OUT BoneVS(VS_IN i) {
  VS_OUT o;
  float4 p = mul(i.pos, matWorld[(int)i.indices.x]) * i.weight
           + mul(i.pos, matWorld[(int)i.indices.y]) * (1.0f - i.weight);
  o.pos = mul(float4(p.xyz, 1.0f), mViewProj);
  o.colour = i.colour;
  o.uv = i.uv + float2(uv_offset_u, uv_offset_v) * kScroll;
  return o;
}

float4 BonePS(VS_OUT i) : COLOR0 { return tex2D(Stage0, i.uv) * i.colour; }

technique BoneTechnique
{
  pass P0
  {
    VertexShader = compile vs_2_0 BoneVS();
    PixelShader  = compile ps_2_0 BonePS();
    CullMode = None;
    ZEnable = true;
  }
}
)";

// Normal mapping with a decal and a normal texture through sampler_state blocks.
constexpr std::string_view kBumpFx = R"(float4x4 mWVP;
float4 vLightDir;
float4 vEyePos;
texture DecaleTex < string name = "decal.png"; >;
texture NormalMap;
sampler DecaleSamp = sampler_state
{
  Texture = <DecaleTex>;
  MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = NONE;
  AddressU = Clamp; AddressV = Clamp;
};
sampler NormalSamp = sampler_state { Texture = (NormalMap); MinFilter = POINT; AddressU = MIRROR; };
sampler EnvSamp;
struct VS_OUT { float4 Pos : POSITION; float2 Tex : TEXCOORD0; float3 L : TEXCOORD1; };
VS_OUT VS(float4 Pos : POSITION, float3 N : NORMAL, float3 T : TANGENT, float2 Tex : TEXCOORD0)
{
  VS_OUT o; o.Pos = mul(Pos, mWVP); o.Tex = Tex; o.L = vLightDir.xyz; return o;
}
float4 PS(VS_OUT i) : COLOR
{
  float3 n = 2.0f * tex2D(NormalSamp, i.Tex).xyz - 1.0f;
  return tex2D(DecaleSamp, i.Tex) * saturate(dot(n, i.L)) * texCUBE(EnvSamp, n);
}
technique BumpMapDraw
{
  pass P0 < string note = "only pass"; >
  {
    VertexShader = compile vs_1_1 VS();
    PixelShader = compile ps_2_0 PS();
  }
}
technique Unused { pass { VertexShader = NULL; PixelShader = NULL; AlphaBlendEnable = FALSE; } }
)";

// Reads the skinning effect and checks both halves of the result: the tables of techniques,
// parameters and samplers, and the HLSL text left for the compiler. The ASSERT lines guard the
// indexing and the pointers used after them, so they have to stay ahead of those uses.
TEST(FxTest, BoneEffectTechniqueParametersAndSource) {
  FxFile fx;
  std::string error;
  ASSERT_TRUE(FxParse(Bytes(kBoneFx), fx, error)) << error;
  ASSERT_EQ(fx.techniques.size(), 1u);
  const FxTechnique* t = FxFindTechnique(fx, "BoneTechnique");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->passes.size(), 1u);
  const FxPass& pass = t->passes[0];
  EXPECT_EQ(pass.name, "P0");
  EXPECT_TRUE(pass.vertexShader.present);
  EXPECT_EQ(pass.vertexShader.profile, "vs_2_0");
  EXPECT_EQ(pass.vertexShader.function, "BoneVS");
  EXPECT_EQ(pass.vertexShader.line, LineOf(kBoneFx, "VertexShader ="));
  EXPECT_EQ(pass.pixelShader.profile, "ps_2_0");
  EXPECT_EQ(pass.pixelShader.function, "BonePS");
  // The pass holds four assignments, but the two shaders go to fields of their own, which leaves
  // CullMode and ZEnable as states.
  ASSERT_EQ(pass.states.size(), 2u);
  ASSERT_NE(FxFindState(pass, "cullmode"), nullptr);
  EXPECT_EQ(FxFindState(pass, "CullMode")->value, "None");
  EXPECT_EQ(FxFindState(pass, "ZEnable")->value, "true");

  // Static globals are the shader's own: not parameters.
  EXPECT_EQ(FxFindParameter(fx, "kScroll"), nullptr);
  // The seven are vLightDir, matWorld, bLight, fTime, mViewProj and the two uv offsets. The
  // sampler Stage0 goes to its own list.
  ASSERT_EQ(fx.parameters.size(), 7u);
  const FxParameter* light = FxFindParameter(fx, "vLightDir");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->base, FxBaseType::Float);
  EXPECT_EQ(light->rows, 1);
  EXPECT_EQ(light->columns, 4);
  // Defaults are kept as floats whatever the type, so the bool true below becomes 1.0. A parameter
  // without an initialiser, such as matWorld, has an empty list.
  EXPECT_EQ(light->defaults, (std::vector<float>{0.0f, -1.0f, 0.0f, 0.3f}));
  const FxParameter* palette = FxFindParameter(fx, "matWorld");
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->rows, 4);
  EXPECT_EQ(palette->columns, 4);
  EXPECT_EQ(palette->arraySize, 32);
  EXPECT_EQ(palette->semantic, "WORLDMATRIXARRAY");
  EXPECT_TRUE(palette->defaults.empty());
  EXPECT_EQ(FxFindParameter(fx, "bLight")->base, FxBaseType::Bool);
  EXPECT_EQ(FxFindParameter(fx, "bLight")->defaults, std::vector<float>{1.0f});
  EXPECT_EQ(FxFindParameter(fx, "uv_offset_v")->defaults, std::vector<float>{-0.5f});

  ASSERT_EQ(fx.samplers.size(), 1u);
  // The number comes from register(s0). The declaration says just "sampler" and the shader reads
  // it with tex2D; it comes out as a 2D sampler, and the rewritten line checked at the end of this
  // test says sampler2D.
  EXPECT_EQ(fx.samplers[0].registerIndex, 0);
  EXPECT_EQ(fx.samplers[0].kind, FxSamplerKind::Sampler2D);
  EXPECT_FALSE(fx.samplers[0].hasState);

  // The compiler's source keeps every line where it was and loses the technique.
  EXPECT_EQ(Lines(fx.source), Lines(kBoneFx));
  EXPECT_EQ(fx.source.find("technique"), std::string::npos);
  EXPECT_EQ(fx.source.find("compile"), std::string::npos);
  EXPECT_EQ(LineOf(fx.source, "VS_OUT BoneVS"), LineOf(kBoneFx, "VS_OUT BoneVS"));
  EXPECT_EQ(LineOf(fx.source, "sampler2D Stage0 : register(s0);"), LineOf(kBoneFx, "sampler Stage0"));
}

// Covers what the first effect lacks: texture objects, sampler_state blocks, annotations in angle
// brackets, a second technique and a pass without a name.
TEST(FxTest, BumpEffectTexturesSamplerStatesAndRetyping) {
  FxFile fx;
  std::string error;
  ASSERT_TRUE(FxParse(Bytes(kBumpFx), fx, error)) << error;
  ASSERT_EQ(fx.techniques.size(), 2u);
  const FxTechnique* t = FxFindTechnique(fx, "BumpMapDraw");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->passes.size(), 1u);
  EXPECT_EQ(t->passes[0].vertexShader.profile, "vs_1_1");
  EXPECT_EQ(t->passes[0].vertexShader.function, "VS");
  EXPECT_EQ(t->passes[0].pixelShader.function, "PS");
  const FxTechnique* unused = FxFindTechnique(fx, "Unused");
  ASSERT_NE(unused, nullptr);
  ASSERT_EQ(unused->passes.size(), 1u);
  EXPECT_TRUE(unused->passes[0].name.empty());
  // A stage set to NULL is not present, and the assignment is not kept among the states either, so
  // AlphaBlendEnable is the one state left.
  EXPECT_FALSE(unused->passes[0].vertexShader.present);
  EXPECT_FALSE(unused->passes[0].pixelShader.present);
  ASSERT_EQ(unused->passes[0].states.size(), 1u);
  EXPECT_EQ(unused->passes[0].states[0].value, "FALSE");

  ASSERT_EQ(fx.textures.size(), 2u);
  EXPECT_EQ(fx.textures[0].name, "DecaleTex");
  EXPECT_EQ(fx.textures[1].name, "NormalMap");
  EXPECT_EQ(fx.parameters.size(), 3u);  // textures and samplers are not numeric parameters

  const FxSampler* decal = FxFindSampler(fx, "DecaleSamp");
  ASSERT_NE(decal, nullptr);
  EXPECT_TRUE(decal->hasState);
  // The texture may be named in angle brackets, as here, or in parentheses, as for NormalSamp; the
  // bare name is stored in both cases.
  EXPECT_EQ(decal->texture, "DecaleTex");
  EXPECT_EQ(decal->minFilter, kFxFilterLinear);
  EXPECT_EQ(decal->magFilter, kFxFilterLinear);
  EXPECT_EQ(decal->mipFilter, kFxFilterNone);
  EXPECT_EQ(decal->addressU, kFxAddressClamp);
  EXPECT_EQ(decal->addressV, kFxAddressClamp);
  const FxSampler* normal = FxFindSampler(fx, "NormalSamp");
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(normal->texture, "NormalMap");
  EXPECT_EQ(normal->minFilter, kFxFilterPoint);
  EXPECT_EQ(normal->addressU, kFxAddressMirror);
  // The sampler_state block sets AddressU but no AddressV, so this is the value left when nothing
  // sets it: wrap.
  EXPECT_EQ(normal->addressV, kFxAddressWrap);
  // An untyped sampler read with texCUBE is a cube sampler.
  const FxSampler* env = FxFindSampler(fx, "EnvSamp");
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->kind, FxSamplerKind::SamplerCube);
  EXPECT_EQ(LineOf(fx.source, "samplerCUBE EnvSamp;"), LineOf(kBumpFx, "sampler EnvSamp;"));
  EXPECT_EQ(LineOf(fx.source, "sampler2D DecaleSamp"), LineOf(kBumpFx, "sampler DecaleSamp"));

  EXPECT_EQ(Lines(fx.source), Lines(kBumpFx));
  // These words belong to the effect syntax around the HLSL and must not reach the compiler. The
  // bracketed texture name occurs just once, inside a sampler_state block.
  for (std::string_view gone : {"texture", "sampler_state", "technique", "MinFilter", "<DecaleTex>"})
    EXPECT_EQ(fx.source.find(gone), std::string::npos) << gone;
  EXPECT_EQ(LineOf(fx.source, "float4 PS(VS_OUT i)"), LineOf(kBumpFx, "float4 PS(VS_OUT i)"));
}

TEST(FxTest, SourceFormsTheCompilerNeverSees) {
  // Named shaders, asm blocks, capitalised keywords, CRLF lines and a CP932 comment whose second
  // byte is a backslash (which must not join the comment to the next line).
  const std::string source =
      "// \x95\x5C\r\n"
      "float4 tint = float4(1, -0.5, .25f, 1);\r\n"
      "Texture Decal;\r\n"
      "VertexShader vsMain = compile vs_3_0 MainVS(1, 2);\r\n"
      "float4 MainVS(float4 p : POSITION) : POSITION { return p; }\r\n"
      "Technique T1 { Pass One { VertexShader = (vsMain); PixelShader = asm { ps_1_1 mov r0, v0 }; "
      "Sampler[0] = <Decal>; } }\r\n";
  // The source has six lines, each ended by CRLF, and the line numbers below count on that layout:
  // tint on 2, vsMain on 4, MainVS on 5 and the technique on 6.
  FxFile fx;
  std::string error;
  ASSERT_TRUE(FxParse(Bytes(source), fx, error)) << error;
  EXPECT_EQ(FxFindParameter(fx, "tint")->defaults, (std::vector<float>{1.0f, -0.5f, 0.25f, 1.0f}));
  ASSERT_EQ(fx.techniques.size(), 1u);
  const FxPass& pass = fx.techniques[0].passes.at(0);
  EXPECT_EQ(pass.name, "One");
  EXPECT_EQ(pass.vertexShader.profile, "vs_3_0");
  EXPECT_EQ(pass.vertexShader.function, "MainVS");
  // Kept text is tokens joined by single blanks, which puts a blank before the comma here and
  // blanks inside the brackets of the sampler state below.
  EXPECT_EQ(pass.vertexShader.arguments, "1 , 2");
  EXPECT_EQ(pass.vertexShader.line, 6);
  EXPECT_EQ(pass.pixelShader.profile, "asm");
  ASSERT_EQ(pass.states.size(), 1u);
  EXPECT_EQ(pass.states[0].name, "Sampler");
  EXPECT_EQ(pass.states[0].index, 0);
  EXPECT_EQ(pass.states[0].value, "< Decal >");
  ASSERT_EQ(fx.textures.size(), 1u);
  EXPECT_EQ(Lines(fx.source), 6);
  EXPECT_EQ(LineOf(fx.source, "float4 tint"), 2);
  EXPECT_EQ(LineOf(fx.source, "float4 MainVS"), 5);
  for (std::string_view gone : {"Texture", "vsMain", "asm", "\\"})
    EXPECT_EQ(fx.source.find(gone), std::string::npos) << gone;
  // Neither byte of the CP932 character may remain: its lead byte 0x95 would fail here, and the
  // loop above rules out the backslash.
  for (char c : fx.source) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(FxTest, RefusedFilesSayWhy) {
  struct Case {
    std::string bytes;
    std::string wantInError;
  };
  const Case cases[] = {
      {std::string("\x01\x09\xFF\xFE\x00\x00\x00\x00", 8), "compiled"},
      {std::string("float a;\0", 9), "binary"},
      {"technique T { pass P { VertexShader = compile vs_2_0 VS(); }", "line 1: the technique is never closed"},
      {"float a;\ntechnique T\n{ pass P { CullMode None; } }", "line 3"},
      {"float a;\nfloat4 f() { return 0; \n", "line 2"},
      {"technique T { float x; }", "only passes"},
      {"technique T { pass P { VertexShader = vsMissing; } }", "unknown shader"},
      {"float a = 1 }", "unexpected '}'"},
  };
  for (const Case& c : cases) {
    FxFile fx;
    // Stale text goes in first, so the check below shows that a failed parse also clears what the
    // caller's record held before.
    fx.source = "stale";
    std::string error;
    EXPECT_FALSE(FxParse(Bytes(c.bytes), fx, error)) << c.bytes;
    EXPECT_NE(error.find(c.wantInError), std::string::npos) << error;
    EXPECT_TRUE(fx.source.empty());
    EXPECT_TRUE(fx.techniques.empty());
  }
}

TEST(FxTest, DamagedSourcesNeverCrashAndStayBounded) {
  // Every cut of both effects, and random byte damage, either parse or fail cleanly.
  std::mt19937 random(17);
  for (std::string_view fx : {kBoneFx, kBumpFx}) {
    // The cuts fall at lengths 0, 3, 6 and so on. A shortened text that still parses must keep its
    // own line count; one that fails just has to return.
    for (size_t cut = 0; cut <= fx.size(); cut += 3) {
      FxFile out;
      std::string error;
      if (FxParse(Bytes(fx.substr(0, cut)), out, error)) {
        EXPECT_EQ(Lines(out.source), Lines(fx.substr(0, cut)));
      }
    }
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = Bytes(fx);
      // The new bytes run from 1 to 127, since the remainder is 0 to 126. Zero is left out: as the
      // refused cases show, a zero byte gets a file turned away as binary.
      for (int k = 0; k < 6; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random() % 127 + 1);
      FxFile out;
      std::string error;
      if (FxParse(bytes, out, error)) {
        EXPECT_LE(out.techniques.size(), static_cast<size_t>(kFxMaxTechniques));
      } else {
        EXPECT_FALSE(error.empty());
      }
    }
  }
  // Many techniques are refused past the limit instead of growing without end.
  std::string many;
  // One technique more than the limit allows. They are all named T, so the repeated name must not
  // be what stops the parse.
  for (int i = 0; i < kFxMaxTechniques + 1; ++i) many += "technique T { pass { } }\n";
  FxFile out;
  std::string error;
  EXPECT_FALSE(FxParse(Bytes(many), out, error));
  EXPECT_NE(error.find("too many techniques"), std::string::npos) << error;
  // Deep nesting costs no recursion.
  std::string deep = "float4 f() { " + std::string(200000, '{') + std::string(200000, '}') + " }";
  // A reader that called itself for each brace would be 200,000 calls deep here and could exhaust
  // the stack.
  EXPECT_TRUE(FxParse(Bytes(deep), out, error)) << error;
}

}  // namespace
}  // namespace qz

// ---- Compiled effects ----

namespace qz {
namespace {

// Shader code as far as the reader looks at it: a version token, then anything.
std::vector<uint8_t> FakeShader(uint32_t version) {
  // Each word is stored low byte first: 0xFFFE0200 becomes 00 02 FE FF, and the two words make 8
  // bytes. The reader derives the profile from the version: this one reads back as vs_2_0, and
  // 0xFFFF0300 as ps_3_0.
  std::vector<uint8_t> code;
  for (uint32_t word : {version, 0x0000FFFFu})
    for (int i = 0; i < 4; ++i) code.push_back(static_cast<uint8_t>(word >> (8 * i)));
  return code;
}

// Fills a record by hand with what the compiled form has to carry: a matrix array, a vector, a
// bool and an int, a sampler with state and one without, and a pass with no shaders. The damage
// test changes words of the first parameter by position, so the list must not become empty.
FxFile CompiledSample() {
  FxFile f;
  f.compiled = true;
  FxParameter world;
  world.name = "matWorld";
  world.typeName = "float4x4";
  world.rows = world.columns = 4;
  world.arraySize = 2;
  // Two matrices of 16 numbers make 32. They are all different, so swapped rows and columns, or
  // swapped matrices, would show on reading back.
  for (int i = 0; i < 32; ++i) world.defaults.push_back(static_cast<float>(i));
  FxParameter light;
  light.name = "vLightDir";
  light.typeName = "float4";
  light.columns = 4;
  light.semantic = "LIGHTDIRECTION";
  light.defaults = {0.0f, -0.5f, 0.25f, 1.0f};
  FxParameter lit;
  lit.name = "bLight";
  lit.typeName = "bool";
  lit.base = FxBaseType::Bool;
  lit.defaults = {1.0f};
  FxParameter count;
  count.name = "iCount";
  count.typeName = "int";
  count.base = FxBaseType::Int;
  count.defaults = {-3.0f};
  f.parameters = {world, light, lit, count};
  f.textures = {{"NormalMap", "texture", 0}};
  FxSampler normals;
  normals.name = "NormalSamp";
  normals.typeName = "sampler2D";
  normals.texture = "NormalMap";
  normals.hasState = true;
  normals.minFilter = kFxFilterLinear;
  normals.magFilter = kFxFilterLinear;
  normals.addressU = kFxAddressClamp;
  normals.addressV = kFxAddressMirror;
  FxSampler decal;
  decal.name = "DecaleSamp";
  decal.typeName = "sampler2D";
  f.samplers = {normals, decal};
  FxTechnique t;
  t.name = "BumpMapDraw";
  FxPass p;
  p.name = "P0";
  // Two of the values are numbers already. FALSE is a word that has to become a number in the
  // file, and it reads back as 0.
  p.states = {{"CullMode", -1, "1", 0}, {"ZWriteEnable", -1, "FALSE", 0}, {"AlphaRef", -1, "128", 0}};
  p.vertexShader.present = true;
  p.vertexShader.bytecode = FakeShader(0xFFFE0200u);
  p.pixelShader.present = true;
  p.pixelShader.bytecode = FakeShader(0xFFFF0300u);
  FxPass second;  // a pass that leaves both stages to the fixed pipeline
  second.name = "";
  t.passes = {p, second};
  FxTechnique other;
  other.name = "Other";
  other.passes = {p};
  f.techniques = {t, other};
  return f;
}

// A round trip: write the sample, read it, compare, then write the result again. The second
// writing must give the same bytes although the record read back differs in form, for example 0
// where the sample had FALSE, and profiles the sample never set.
TEST(FxCompiledTest, WrittenEffectsReadBackAsTheyWereWritten) {
  const FxFile want = CompiledSample();
  const std::vector<uint8_t> bytes = FxWriteCompiled(want);
  EXPECT_TRUE(FxIsCompiled(bytes));
  EXPECT_TRUE(FxIsBinary(bytes));
  FxFile got;
  std::string error;
  ASSERT_TRUE(FxParse(bytes, got, error)) << error;
  EXPECT_TRUE(got.compiled);
  EXPECT_TRUE(got.source.empty());
  ASSERT_EQ(got.parameters.size(), want.parameters.size());
  for (size_t i = 0; i < want.parameters.size(); ++i) {
    SCOPED_TRACE(want.parameters[i].name);
    EXPECT_EQ(got.parameters[i].name, want.parameters[i].name);
    EXPECT_EQ(got.parameters[i].typeName, want.parameters[i].typeName);
    EXPECT_EQ(got.parameters[i].base, want.parameters[i].base);
    EXPECT_EQ(got.parameters[i].rows, want.parameters[i].rows);
    EXPECT_EQ(got.parameters[i].columns, want.parameters[i].columns);
    EXPECT_EQ(got.parameters[i].arraySize, want.parameters[i].arraySize);
    EXPECT_EQ(got.parameters[i].semantic, want.parameters[i].semantic);
    EXPECT_EQ(got.parameters[i].defaults, want.parameters[i].defaults);  // rows first, as written in HLSL
  }
  ASSERT_EQ(got.textures.size(), 1u);
  EXPECT_EQ(got.textures[0].name, "NormalMap");
  ASSERT_EQ(got.samplers.size(), 2u);
  const FxSampler& s = got.samplers[0];
  EXPECT_EQ(s.name, "NormalSamp");
  EXPECT_EQ(s.texture, "NormalMap");
  EXPECT_TRUE(s.hasState);
  EXPECT_EQ(s.minFilter, kFxFilterLinear);
  EXPECT_EQ(s.addressU, kFxAddressClamp);
  EXPECT_EQ(s.addressV, kFxAddressMirror);
  // The texture also stands first among the sampler's states, with the same brackets and blanks
  // that the source parser puts around a texture name.
  EXPECT_EQ(s.states.front().value, "< NormalMap >");
  EXPECT_FALSE(got.samplers[1].hasState);
  EXPECT_TRUE(got.samplers[1].texture.empty());
  ASSERT_EQ(got.techniques.size(), 2u);
  const FxTechnique* t = FxFindTechnique(got, "BumpMapDraw");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->passes.size(), 2u);
  const FxPass& p = t->passes[0];
  EXPECT_EQ(p.name, "P0");
  ASSERT_NE(FxFindState(p, "cullmode"), nullptr);
  EXPECT_EQ(FxFindState(p, "CullMode")->value, "1");
  EXPECT_EQ(FxFindState(p, "ZWriteEnable")->value, "0");
  EXPECT_EQ(FxFindState(p, "AlphaRef")->value, "128");
  EXPECT_TRUE(p.vertexShader.present);
  EXPECT_EQ(p.vertexShader.profile, "vs_2_0");
  EXPECT_EQ(p.vertexShader.bytecode, FakeShader(0xFFFE0200u));
  EXPECT_EQ(p.pixelShader.profile, "ps_3_0");
  EXPECT_FALSE(t->passes[1].vertexShader.present);
  EXPECT_FALSE(t->passes[1].pixelShader.present);
  EXPECT_EQ(FxFindTechnique(got, "Other")->passes[0].pixelShader.bytecode, FakeShader(0xFFFF0300u));
  // Written again, the same bytes.
  EXPECT_EQ(FxWriteCompiled(got), bytes);
}

TEST(FxCompiledTest, DamagedEffectsAreRefusedWithWhereTheyBreak) {
  const std::vector<uint8_t> valid = FxWriteCompiled(CompiledSample());
  // Every cut fails cleanly and leaves the record empty.
  for (size_t cut = 4; cut < valid.size(); ++cut) {
    FxFile fx;
    std::string error;
    const std::vector<uint8_t> bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut));
    ASSERT_FALSE(FxParse(bytes, fx, error)) << cut;
    EXPECT_NE(error.find("compiled effect"), std::string::npos) << error;
    EXPECT_TRUE(fx.techniques.empty());
  }
  struct Case {
    const char* name;
    size_t at;       // the 32-bit word changed (from the start of the file)
    uint32_t value;
    const char* wantInError;
  };
  // Bytes 4 to 7 hold, low byte first, the distance from byte 8 to the tables: a stored 0x100 puts
  // them at 264. The top byte is widened before its shift because 128 or more shifted by 24 does
  // not fit a 32-bit int. As the cases use them, the tables open with the parameter count and the
  // technique count, and the first parameter's type and value stand 16 and 20 bytes in.
  const size_t tables = 8 + (valid[4] | valid[5] << 8 | valid[6] << 16 | static_cast<size_t>(valid[7]) << 24);
  const Case cases[] = {
      {"tables beyond the end", 4, 0x7FFFFFF0u, "tables lie outside"},
      {"two billion parameters", tables, 0x7FFFFFFFu, "parameters cannot follow"},
      {"two billion techniques", tables + 4, 0x7FFFFFFFu, "techniques cannot follow"},
      {"a parameter's type outside the file", tables + 16, 0x7FFFFFF0u, "outside the file"},
      {"a parameter's value outside the file", tables + 20, 0x7FFFFFF0u, "runs past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = valid;
    for (int i = 0; i < 4; ++i) bytes[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    FxFile fx;
    std::string error;
    EXPECT_FALSE(FxParse(bytes, fx, error));
    EXPECT_NE(error.find(c.wantInError), std::string::npos) << error;
  }
  // Random changes never read past the end (the sanitizer builds check) and never half-fill.
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> bytes = valid;
    // The index runs from 4 to the last byte, so the first word is left alone. Unlike in the
    // source test, the new byte may take any value, zero included.
    for (int k = 0; k < 4; ++k) bytes[4 + random() % (bytes.size() - 4)] = static_cast<uint8_t>(random());
    FxFile fx;
    std::string error;
    // A change can land where it does no harm, so a successful parse is accepted too; a failed one
    // must leave both lists empty.
    if (!FxParse(bytes, fx, error)) {
      EXPECT_TRUE(fx.techniques.empty() && fx.parameters.empty());
    }
  }
}

}  // namespace
}  // namespace qz
