// Effect programs on the headless device: HLSL from an effect source compiled, linked and drawn,
// its parameters set by name, and its pixels as the HLSL computes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/fx.h"
#include "platform/gl_effect.h"
#include "platform/hlsl.h"
#include "render_fixture.h"

namespace qz {
namespace {

using test::HeadlessEngine;
using test::Near;
using test::Rgb;

constexpr std::string_view kEffect = R"(// a test effect
float4x4 mWVP;
float4 tint = {1.0f, 0.5f, 0.25f, 1.0f};
bool bInvert = false;
float4x4 matBones[2];
sampler Stage0 : register(s0);
sampler Env;

struct VS_OUT { float4 pos : POSITION; float4 colour : COLOR0; float2 uv : TEXCOORD0; };

VS_OUT PlainVS(float4 pos : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0)
{
  VS_OUT o;
  o.pos = mul(pos, mWVP);
  o.colour = colour;
  o.uv = uv;
  return o;
}

VS_OUT SkinVS(float4 pos : POSITION, float weight : BLENDWEIGHT, float4 bones : BLENDINDICES, float4 colour : COLOR0)
{
  VS_OUT o;
  float4 p = mul(pos, matBones[(int)bones.x]) * weight + mul(pos, matBones[(int)bones.y]) * (1.0f - weight);
  o.pos = mul(float4(p.xyz, 1.0f), mWVP);
  o.colour = colour;
  o.uv = float2(0.0f, 0.0f);
  return o;
}

VS_OUT BrightVS(float4 pos : POSITION, float4 colour : COLOR0)
{
  VS_OUT o;
  o.pos = pos;
  o.colour = colour * 2.0f;
  o.uv = float2(0.0f, 0.0f);
  return o;
}

float4 HalfPS(VS_OUT i) : COLOR0 { return i.colour * 0.5f; }

float4 TintPS(VS_OUT i) : COLOR0
{
  float4 c = i.colour * tint;
  if (bInvert) c.rgb = 1.0f - c.rgb;
  return c;
}

float4 TexturePS(VS_OUT i) : COLOR0 { return tex2D(Stage0, i.uv) * i.colour; }

float4 CubePS(VS_OUT i) : COLOR0 { return texCUBE(Env, float3(i.uv, 1.0f)) + i.colour; }

technique Plain { pass P0 { VertexShader = compile vs_2_0 PlainVS(); PixelShader = compile ps_2_0 TintPS(); } }
)";

struct Vertex {  // position, colour, uv: 24 bytes
  float x, y, z;
  uint32_t colour;
  float u, v;
};

const EffectVertexLayout kPlainLayout{24,
                                      {{"POSITION", 0, EffectElementType::Float3, 0},
                                       {"COLOR", 0, EffectElementType::Colour, 12},
                                       {"TEXCOORD", 0, EffectElementType::Float2, 16}}};

// Two triangles over x0..x1, y0..y1 in clip space (y up).
std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, uint32_t colour = 0xFFFFFFFFu) {
  return {{x0, y1, 0.5f, colour, 0, 0}, {x1, y1, 0.5f, colour, 1, 0}, {x1, y0, 0.5f, colour, 1, 1},
          {x0, y1, 0.5f, colour, 0, 0}, {x1, y0, 0.5f, colour, 1, 1}, {x0, y0, 0.5f, colour, 0, 1}};
}

class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.created);
    std::string error;
    ASSERT_TRUE(FxParse(std::span(reinterpret_cast<const uint8_t*>(kEffect.data()), kEffect.size()), fx, error))
        << error;
    device = engine->window.device;
    DeviceClear(device, DeviceColour(255, 0, 0, 0), 1.0f);
    ASSERT_TRUE(DeviceBeginScene(device));
    DeviceStateSet(device, DeviceState::CullMode, kCullNone);
  }
  void TearDown() override {
    if (device) DeviceEndScene(device);
    for (EffectProgram* p : programs) EffectProgramDestroy(p);
  }

  // Compiles both entry points and links them; null (with a test failure) when that fails.
  EffectProgram* Program(std::string_view vertexEntry, std::string_view pixelEntry,
                         std::string_view vertexProfile = "vs_2_0") {
    HlslShader vs, ps;
    std::string error;
    EXPECT_TRUE(HlslCompile(fx.source, "Test.fx", vertexEntry, vertexProfile, vs, error)) << error;
    EXPECT_TRUE(HlslCompile(fx.source, "Test.fx", pixelEntry, "ps_2_0", ps, error)) << error;
    EffectProgram* p = EffectProgramCreate(device, vs, ps, error);
    EXPECT_NE(p, nullptr) << error << "\n" << vs.glsl << "\n" << ps.glsl;
    if (!p) return nullptr;
    programs.push_back(p);
    // Parameters start at the values the source gives them.
    for (const FxParameter& parameter : fx.parameters) {
      if (!parameter.defaults.empty())
        EffectSetFloats(p, parameter.name, parameter.defaults.data(), static_cast<int32_t>(parameter.defaults.size()));
    }
    EffectSetMatrix(p, "mWVP", Mat4{});
    return p;
  }

  Rgb Probe(int x, int y) {
    engine.Grab();
    return engine.Pixel(x, y);
  }

  HeadlessEngine engine{64, 64};
  FxFile fx;
  Device* device = nullptr;
  std::vector<EffectProgram*> programs;
};

TEST_F(EffectTest, QuadColourIsWhatThePixelShaderComputes) {
  EffectProgram* p = Program("PlainVS", "TintPS");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(EffectHasParameter(p, "tint"));
  EXPECT_TRUE(EffectHasParameter(p, "bInvert"));
  EXPECT_FALSE(EffectHasParameter(p, "nothing"));
  EXPECT_FALSE(EffectSetFloat(p, "nothing", 1.0f));
  const std::vector<Vertex> quad = Quad(-1, -1, 1, 1);
  ASSERT_TRUE(EffectDrawUp(device, p, kPlainLayout, DevicePrimitive::TriangleList, 2, quad.data()));
  EXPECT_TRUE(Near(Probe(32, 32), {255, 128, 64}));
  // A bool arrives as a uint and still switches the branch.
  ASSERT_TRUE(EffectSetBool(p, "bInvert", true));
  ASSERT_TRUE(EffectDrawUp(device, p, kPlainLayout, DevicePrimitive::TriangleList, 2, quad.data()));
  EXPECT_TRUE(Near(Probe(32, 32), {0, 127, 191}));
  // Vertex colours reach the pixel shader through the COLOR0 varying (blue 0x40 x tint 0.25).
  EffectSetBool(p, "bInvert", false);
  const std::vector<Vertex> tinted = Quad(-1, -1, 1, 1, DeviceColour(255, 128, 255, 64));
  ASSERT_TRUE(EffectDrawUp(device, p, kPlainLayout, DevicePrimitive::TriangleList, 2, tinted.data()));
  EXPECT_TRUE(Near(Probe(32, 32), {128, 128, 16}));
}

TEST_F(EffectTest, MatricesAreTheEngineRowsAsHlslMultipliesThem) {
  EffectProgram* p = Program("PlainVS", "TintPS");
  ASSERT_NE(p, nullptr);
  // p x M with the translation in the last row, as the engine builds matrices: the left half of
  // the screen moves to the right half.
  Mat4 move;
  move.m[3][0] = 1.0f;
  ASSERT_TRUE(EffectSetMatrix(p, "mWVP", move));
  const std::vector<Vertex> left = Quad(-1, -1, 0, 1);
  ASSERT_TRUE(EffectDrawUp(device, p, kPlainLayout, DevicePrimitive::TriangleList, 2, left.data()));
  engine.Grab();
  EXPECT_TRUE(Near(engine.Pixel(16, 32), {0, 0, 0}));
  EXPECT_TRUE(Near(engine.Pixel(48, 32), {255, 128, 64}));
}

TEST_F(EffectTest, TwoBoneSkinningFromABoneVertexLayout) {
  EffectProgram* p = Program("SkinVS", "TintPS");
  ASSERT_NE(p, nullptr);
  EffectSetFloat4(p, "tint", {1, 1, 1, 1});
  // Bone 0 moves up by 1, bone 1 moves down by 1; weights pick between them.
  Mat4 bones[2];
  bones[0].m[3][1] = 1.0f;
  bones[1].m[3][1] = -1.0f;
  ASSERT_TRUE(EffectSetMatrices(p, "matBones", bones, 2));
  struct BoneVertex {  // position, weight, 4 bone indices, colour: 24 bytes
    float x, y, z, weight;
    uint8_t bones[4];
    uint32_t colour;
  };
  const EffectVertexLayout layout{24,
                                  {{"POSITION", 0, EffectElementType::Float3, 0},
                                   {"BLENDWEIGHT", 0, EffectElementType::Float1, 12},
                                   {"BLENDINDICES", 0, EffectElementType::UByte4, 16},
                                   {"COLOR0", 0, EffectElementType::Colour, 20}}};
  auto quad = [](float x0, float x1, float weight, uint32_t colour) {
    // A band y -0.5..0.5 that the bones move by +/- 1 scaled by the weight.
    const float y0 = -0.5f, y1 = 0.5f;
    const uint8_t b[4] = {0, 1, 0, 0};
    std::vector<BoneVertex> q = {{x0, y1, 0.5f, weight, {}, colour}, {x1, y1, 0.5f, weight, {}, colour},
                                 {x1, y0, 0.5f, weight, {}, colour}, {x0, y1, 0.5f, weight, {}, colour},
                                 {x1, y0, 0.5f, weight, {}, colour}, {x0, y0, 0.5f, weight, {}, colour}};
    for (BoneVertex& v : q) std::copy(b, b + 4, v.bones);
    return q;
  };
  const auto up = quad(-1, -0.5f, 1.0f, 0xFFFF0000u);      // all bone 0: y 0.5..1.5
  const auto down = quad(-0.5f, 0, 0.0f, 0xFF00FF00u);     // all bone 1: y -1.5..-0.5
  const auto still = quad(0, 0.5f, 0.5f, 0xFF0000FFu);     // half and half: stays
  for (const auto* q : {&up, &down, &still})
    ASSERT_TRUE(EffectDrawUp(device, p, layout, DevicePrimitive::TriangleList, 2, q->data()));
  engine.Grab();
  // Columns 0..15 red at the top, 16..31 green at the bottom, 32..47 blue in the middle.
  EXPECT_TRUE(Near(engine.Pixel(8, 4), {255, 0, 0}));
  EXPECT_TRUE(Near(engine.Pixel(8, 32), {0, 0, 0}));
  EXPECT_TRUE(Near(engine.Pixel(24, 60), {0, 255, 0}));
  EXPECT_TRUE(Near(engine.Pixel(24, 32), {0, 0, 0}));
  EXPECT_TRUE(Near(engine.Pixel(40, 32), {0, 0, 255}));
  EXPECT_TRUE(Near(engine.Pixel(40, 4), {0, 0, 0}));
}

TEST_F(EffectTest, SamplersReadDeviceTexturesWithTheirStates) {
  EffectProgram* p = Program("PlainVS", "TexturePS");
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(EffectHasSampler(p, "Stage0"));
  // 2 x 2 texels, B G R A: red, green / blue, white.
  const uint8_t texels[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  const DeviceTexture texture = DeviceTextureCreate(device, 2, 2, 1, texels);
  ASSERT_NE(texture, 0u);
  EffectSamplerState point;
  point.minFilter = point.magFilter = kFilterPoint;
  ASSERT_TRUE(EffectSetSampler(p, "Stage0", texture, point));
  EXPECT_FALSE(EffectSetSampler(p, "NoSuchSampler", texture, point));
  const std::vector<Vertex> quad = Quad(-1, -1, 1, 1);
  ASSERT_TRUE(EffectDrawUp(device, p, kPlainLayout, DevicePrimitive::TriangleList, 2, quad.data()));
  engine.Grab();
  EXPECT_TRUE(Near(engine.Pixel(16, 16), {255, 0, 0}));
  EXPECT_TRUE(Near(engine.Pixel(48, 16), {0, 255, 0}));
  EXPECT_TRUE(Near(engine.Pixel(16, 48), {0, 0, 255}));
  EXPECT_TRUE(Near(engine.Pixel(48, 48), {255, 255, 255}));
  DeviceTextureRelease(device, texture);
}

TEST_F(EffectTest, DeviceDrawsAsBeforeAfterAnEffectDraw) {
  EffectProgram* p = Program("PlainVS", "TintPS");
  ASSERT_NE(p, nullptr);
  const std::vector<Vertex> quad = Quad(-1, -1, 1, 1);
  ASSERT_TRUE(EffectDrawUp(device, p, kPlainLayout, DevicePrimitive::TriangleList, 2, quad.data()));
  // A fixed-function quad over the left half, with no state changed in between.
  DeviceStateSet(device, DeviceState::Lighting, 0);
  const ScreenVertex screen[4] = {{0, 0, 0.5f, 1, 0xFF00FF00u, 0, 0}, {32, 0, 0.5f, 1, 0xFF00FF00u, 0, 0},
                                  {32, 64, 0.5f, 1, 0xFF00FF00u, 0, 0}, {0, 64, 0.5f, 1, 0xFF00FF00u, 0, 0}};
  DeviceTextureBind(device, 0);
  ASSERT_TRUE(DeviceDrawUp(device, DevicePrimitive::TriangleFan, DeviceVertexFormat::Screen28, 2, screen));
  engine.Grab();
  EXPECT_TRUE(Near(engine.Pixel(16, 32), {0, 255, 0}));
  EXPECT_TRUE(Near(engine.Pixel(48, 32), {255, 128, 64}));
}

TEST_F(EffectTest, PixelCentresSitOnWholeCoordinatesAsInDirect3D9) {
  EffectProgram* p = Program("PlainVS", "TintPS");
  ASSERT_NE(p, nullptr);
  // The right edge at 10.5 pixels covers the pixel whose centre is 10 (GL's own rule, with
  // centres at 10.5, would leave it out).
  const float right = 10.5f / 32.0f - 1.0f;
  const std::vector<Vertex> quad = Quad(-1, -1, right, 1);
  ASSERT_TRUE(EffectDrawUp(device, p, kPlainLayout, DevicePrimitive::TriangleList, 2, quad.data()));
  engine.Grab();
  EXPECT_TRUE(Near(engine.Pixel(0, 32), {255, 128, 64}));
  EXPECT_TRUE(Near(engine.Pixel(10, 32), {255, 128, 64}));
  EXPECT_TRUE(Near(engine.Pixel(11, 32), {0, 0, 0}));
}

TEST_F(EffectTest, ColourOutputsAreClampedBelowShaderModel3) {
  // 0.75 doubled by the vertex shader, halved by the pixel shader: 1.0 x 0.5 once clamped,
  // 1.5 x 0.5 when not.
  struct Case { const char* profile; int want; };
  const Case cases[] = {{"vs_1_1", 128}, {"vs_2_0", 128}, {"vs_3_0", 191}};
  const std::vector<Vertex> quad = Quad(-1, -1, 1, 1, DeviceColour(255, 191, 191, 191));
  for (const Case& c : cases) {
    EffectProgram* p = Program("BrightVS", "HalfPS", c.profile);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(EffectDrawUp(device, p, kPlainLayout, DevicePrimitive::TriangleList, 2, quad.data()));
    EXPECT_TRUE(Near(Probe(32, 32), {c.want, c.want, c.want})) << c.profile;
  }
}

TEST_F(EffectTest, UntypedSamplerReadAsCubeCompiles) {
  // Only the retyped source compiles: an untyped sampler cannot be read with texCUBE as it stands.
  HlslShader ps;
  std::string error;
  EXPECT_TRUE(HlslCompile(fx.source, "Test.fx", "CubePS", "ps_2_0", ps, error)) << error;
  EXPECT_NE(ps.glsl.find("samplerCube Env"), std::string::npos) << ps.glsl;
}

TEST(HlslTest, CompilerErrorsNameTheFileAndLine) {
  const std::string source = "float4 tint;\n"
                             "float4 MainPS() : COLOR0\n"
                             "{\n"
                             "  return tint * undefinedThing;\n"
                             "}\n";
  HlslShader out;
  std::string error;
  EXPECT_FALSE(HlslCompile(source, "Bone.fx", "MainPS", "ps_2_0", out, error));
  EXPECT_NE(error.find("Bone.fx:4"), std::string::npos) << error;
  EXPECT_NE(error.find("undefinedThing"), std::string::npos) << error;
  // A missing entry point is an error too, not an empty shader.
  const std::string valid = "float4 MainPS() : COLOR0 { return 1; }\n";
  EXPECT_FALSE(HlslCompile(valid, "Bone.fx", "NoSuchEntry", "ps_2_0", out, error));
  EXPECT_NE(error.find("NoSuchEntry"), std::string::npos) << error;
  // So is a profile that names no shader stage.
  EXPECT_FALSE(HlslCompile(valid, "Bone.fx", "MainPS", "fx_2_0", out, error));
  EXPECT_NE(error.find("fx_2_0"), std::string::npos) << error;
}

TEST(HlslTest, InputsAreNamedBySemanticAndProfilesGiveTheStage) {
  const std::string source =
      "float4 MainVS(float4 p : POSITION, float w : BLENDWEIGHT, float2 t : TEXCOORD1) : POSITION { return p * w + t.x; }\n";
  HlslShader out;
  std::string error;
  ASSERT_TRUE(HlslCompile(source, "x.fx", "MainVS", "vs_3_0", out, error)) << error;
  ASSERT_EQ(out.inputs.size(), 3u);
  EXPECT_EQ(out.inputs[0].semantic, "POSITION");
  EXPECT_EQ(out.inputs[0].name, "in_POSITION0");
  EXPECT_EQ(out.inputs[1].semantic, "BLENDWEIGHT");
  EXPECT_EQ(out.inputs[2].semantic, "TEXCOORD");
  EXPECT_EQ(out.inputs[2].index, 1);
  EXPECT_NE(out.glsl.find("in_TEXCOORD1"), std::string::npos);

  struct Case { const char* profile; bool ok; HlslStage stage; };
  const Case cases[] = {{"vs_1_1", true, HlslStage::Vertex}, {"VS_3_0", true, HlslStage::Vertex},
                        {"ps_2_0", true, HlslStage::Pixel}, {"fx_2_0", false, HlslStage::Vertex}, {"", false, HlslStage::Vertex}};
  for (const Case& c : cases) {
    HlslStage stage = HlslStage::Vertex;
    EXPECT_EQ(HlslProfileStage(c.profile, stage), c.ok) << c.profile;
    if (c.ok) {
      EXPECT_EQ(stage, c.stage) << c.profile;
    }
  }
}

}  // namespace
}  // namespace qz
