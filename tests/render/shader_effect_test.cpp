// Effect files made ready to draw: the demo's own effects compile with the techniques and
// parameters the draws use, passes set and restore render states, parameters and textures reach
// the pixels, and files that cannot run say why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "common/path.h"
#include "platform/d3d_shader.h"
#include "render/shader_effect.h"
#include "render_fixture.h"
#include "compiled_fx.h"

namespace qz {
namespace {

using test::HeadlessEngine;
using test::Near;
using test::Rgb;

// Gives a byte view of the text without copying it, so the string behind the view must outlive the
// call that reads it. The length comes from the view, so zero bytes inside the text are kept and
// no terminator is counted.
std::span<const uint8_t> Span(std::string_view s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The demo's effect sources: in its data, or (for one it ships compiled) beside the description the
// compiled file is built from.
std::vector<uint8_t> DemoEffect(const char* name) {
  // The failure below is an EXPECT because a fatal ASSERT can only be used in a function returning
  // void. After a failed read the caller still gets whatever is in bytes and has to stop on its
  // own ASSERT around the effect's creation.
  std::vector<uint8_t> bytes;
  std::string path = std::string(QZ_SOURCE_DIR) + "/demo/src/System/HLSL/" + name;
  if (!FileCanOpen(path)) path = std::string(QZ_SOURCE_DIR) + "/demo/fx/" + name;
  EXPECT_TRUE(FileReadAll(path, bytes)) << path;
  return bytes;
}

struct BoneVertex {  // 44 bytes, as the bone effect reads them
  // Byte offsets: position 0, weight 12, bone indices 16, normal 20, diffuse 32, texture
  // coordinates 36, which ends at 44.
  float x, y, z, weight;
  uint8_t bones[4];
  float nx, ny, nz;
  uint32_t diffuse;
  float u, v;
};
// The vertices go to the draw as a raw pointer, so padding or a new field would shift every vertex
// after the first without a compile error elsewhere.
static_assert(sizeof(BoneVertex) == 44);

class ShaderEffectTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but still runs TearDown. The scene opened here stays
  // open for the whole test, so the draws need no begin of their own.
  void SetUp() override {
    ASSERT_TRUE(engine.created);
    device = engine->window.device;
    DeviceClear(device, DeviceColour(255, 0, 0, 0), 1.0f);
    ASSERT_TRUE(DeviceBeginScene(device));
  }
  // Some tests have already released the effect, and after a failed SetUp it was never created, so
  // releasing an empty effect has to be harmless. The device is null when the engine was not
  // created, hence the check before ending the scene.
  void TearDown() override {
    ShaderEffectRelease(effect);
    if (device) DeviceEndScene(device);
  }
  // On a 64 by 64 target, clip x maps to pixel (x + 1) * 32, so x = 0 is column 32 and x = 0.5 is
  // column 48. The engine is declared first so that it is destroyed after the effect and the
  // cache.
  HeadlessEngine engine{64, 64};
  Device* device = nullptr;
  ShaderEffect effect;
  // Shared by all loads within one test. Each test gets a new fixture and so begins with an empty
  // cache, which the count of kept shaders in the last test relies on.
  HlslCache cache;
};

TEST_F(ShaderEffectTest, DemoEffectsDeclareWhatTheDrawsSet) {
  struct Case {
    const char* file;
    const char* technique;
    // These names only have to exist in the parsed file; no value is set. The texture names below
    // are tried through the setter with texture 0, which succeeds when the name is found.
    std::vector<const char*> parameters;
    std::vector<const char*> textures;
  };
  const Case cases[] = {
      {"Bone.fx", "BoneTechnique", {"vLightDir", "matWorld", "bLight", "fTime", "mViewProj", "uv_offset_u", "uv_offset_v"}, {}},
      {"BumpMap.fx", "BumpMapDraw", {"mWVP", "vLightDir", "vEyePos"}, {"DecaleTex", "NormalMap"}},
      {"BumpGround.fx", "RenderScene",
       {"g_fTime", "g_mWorldViewProjection", "g_mWorld", "g_mWorldInv", "vLightDir", "vLightInv", "vEyePos"},
       {"g_txScene", "g_tex_nor"}},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(ShaderEffectCreate(device, DemoEffect(c.file), c.file, &cache, effect, error)) << c.file << ": " << error;
    EXPECT_TRUE(ShaderEffectSetTechnique(effect, c.technique)) << c.file;
    // Begin returns the number of passes in the chosen technique. End is called even though no
    // pass was set, so that the effect is not left begun when it is released.
    EXPECT_GE(ShaderEffectBegin(device, effect), 1) << c.file;
    ShaderEffectEnd(device, effect);
    for (const char* name : c.parameters) EXPECT_NE(FxFindParameter(effect.file, name), nullptr) << c.file << " " << name;
    for (const char* name : c.textures) EXPECT_TRUE(ShaderEffectSetTexture(effect, name, 0)) << c.file << " " << name;
    // The same effect object is filled again on the next turn, so it is emptied first.
    ShaderEffectRelease(effect);
  }
}

// The demo's bone effect as its source and as the compiled effect the demo ships: the same pixels.
TEST_F(ShaderEffectTest, BoneEffectSkinsLightsAndScrollsThePart) {
  std::vector<uint8_t> description;
  ASSERT_TRUE(FileReadAll(std::string(QZ_SOURCE_DIR) + "/demo/fx/Bone.fxo.json", description));
  // Both entries go through identical steps below. The second is built in memory from the JSON
  // description, so no compiled binary is read from disk.
  const std::pair<const char*, std::vector<uint8_t>> files[] = {
      {"Bone.fx", DemoEffect("Bone.fx")},
      {"Bone.fxo", test::CompiledFx(Json::parse(description.begin(), description.end()))}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    std::string error;
    ASSERT_TRUE(ShaderEffectCreate(device, bytes, name, &cache, effect, error)) << error;
    ASSERT_TRUE(ShaderEffectSetTechnique(effect, "BoneTechnique"));
    // Texture: left texel red, right texel green; read with point filtering from stage 0.
    const uint8_t texels[] = {0, 0, 255, 255, 0, 255, 0, 255};
    const DeviceTexture texture = DeviceTextureCreate(device, 2, 1, 1, texels);
    ASSERT_NE(texture, 0u);
    DeviceSamplerSet(device, DeviceSampler::MinFilter, kFilterPoint);
    DeviceSamplerSet(device, DeviceSampler::MagFilter, kFilterPoint);
    ShaderEffectSetStage(effect, 0, texture);
    // Bone 1 moves everything bound to it right by 1 (half the screen).
    Mat4 palette[2];
    // Row 3 holds the translation, as matrices here multiply row vectors. Entry 0 keeps its
    // default, so only vertices that follow bone 1 move: the quad's x range of -1 to 0 becomes 0
    // to 1, pixel columns 32 to 63.
    palette[1].m[3][0] = 1.0f;
    ASSERT_TRUE(ShaderEffectSetMatrices(effect, "matWorld", palette, 2));
    ASSERT_TRUE(ShaderEffectSetMatrix(effect, "mViewProj", Mat4{}));
    // The first three components point along +z, against a normal of -z. The fourth is the ambient
    // share: 255 * 0.25 is 63.75, the 64 expected for the quad facing away.
    ASSERT_TRUE(ShaderEffectSetFloat4(effect, "vLightDir", {0.0f, 0.0f, 1.0f, 0.25f}));
    // A quad over the left half of the screen, bound wholly to bone 1, facing the light (normal -z),
    // u running 0 .. 0.5 (the red texel).
    auto quad = [](float nz) {
      const float corners[6][2] = {{-1, 1}, {0, 1}, {0, -1}, {-1, 1}, {0, -1}, {-1, -1}};
      std::vector<BoneVertex> q;
      for (const auto& c : corners)
        q.push_back({c[0], c[1], 0.5f, 0.0f, {0, 1, 0, 0}, 0, 0, nz, 0xFFFFFFFFu, (c[0] + 1.0f) * 0.49f, 0.5f});
      return q;
    };
    const EffectVertexLayout layout = ShaderBoneVertexLayout();
    struct Case {
      float nz;
      float scrollU;
      Rgb want;
    };
    const Case cases[] = {
        {-1.0f, 0.0f, {255, 0, 0}},   // lit fully: the red texel as it is
        {1.0f, 0.0f, {64, 0, 0}},     // facing away: the ambient quarter
        {-1.0f, 0.5f, {0, 255, 0}},   // scrolled half a texture: the green texel
    };
    for (const Case& c : cases) {
      // Each case starts from black at full depth, so a draw that produces nothing cannot pass on
      // the pixels of the case before.
      DeviceClear(device, DeviceColour(255, 0, 0, 0), 1.0f);
      ASSERT_TRUE(ShaderEffectSetFloat(effect, "uv_offset_u", c.scrollU));
      const std::vector<BoneVertex> vertices = quad(c.nz);
      const int32_t passes = ShaderEffectBegin(device, effect);
      ASSERT_EQ(passes, 1);
      for (int32_t pass = 0; pass < passes; ++pass) {
        ASSERT_TRUE(ShaderEffectPass(device, effect, pass));
        ASSERT_TRUE(ShaderEffectDrawUp(device, effect, layout, DevicePrimitive::TriangleList, 2, vertices.data()));
      }
      ShaderEffectEnd(device, effect);
      engine.Grab();
      // Column 48 is the middle of the moved quad, where u is about 0.25 before scrolling. Column
      // 16 is the middle of where the quad would lie without skinning, so black there shows that
      // the bone matrix was applied.
      EXPECT_TRUE(Near(engine.Pixel(48, 32), c.want)) << c.nz << " " << c.scrollU;
      EXPECT_TRUE(Near(engine.Pixel(16, 32), {0, 0, 0}));
    }
    // Drawing outside Pass ... End does nothing.
    const std::vector<BoneVertex> vertices = quad(-1.0f);
    // The effect is still loaded and its parameters are set, but End has closed the pass, so the
    // draw is refused with false.
    EXPECT_FALSE(ShaderEffectDrawUp(device, effect, layout, DevicePrimitive::TriangleList, 2, vertices.data()));
    DeviceTextureRelease(device, texture);

    ShaderEffectRelease(effect);
  }
}

// Compiled effects as written here are read the same way by MojoShader's own effect reader, a
// reader written against the compiler's files: techniques, passes with both shaders, parameters,
// and a sampler's texture.
TEST_F(ShaderEffectTest, CompiledEffectsWrittenHereReadAsAnotherReaderReadsThem) {
  Json description = test::FlatDescription("mWVP", "BumpMapDraw", {0, 1, 0, 1});
  description["textures"] = {{{"name", "NormalMap"}, {"type", "texture2D"}}};
  description["samplers"] = {{{"name", "NormalSamp"}, {"register", 1}, {"texture", "NormalMap"}, {"minFilter", 2}}};
  // The technique is copied before the states are added below, so only the first one carries
  // CullMode and ZEnable.
  description["techniques"].push_back(description["techniques"][0]);
  description["techniques"][1]["name"] = "Second";
  description["techniques"][0]["passes"][0]["states"] = {{"CullMode", "1"}, {"ZEnable", "FALSE"}};
  const std::vector<uint8_t> bytes = test::CompiledFx(description);
  std::vector<std::string> passes, parameters;
  std::string error;
  ASSERT_TRUE(D3dEffectSummary(bytes, passes, parameters, error)) << error;
  EXPECT_EQ(passes, (std::vector<std::string>{"BumpMapDraw/P0 vs ps", "Second/P0 vs ps"}));
  EXPECT_EQ(parameters, (std::vector<std::string>{"mWVP", "colour", "NormalMap", "NormalSamp texture"}));
  // The same bytes now go through the project's own parser, so both readers are checked against
  // one file.
  FxFile file;
  ASSERT_TRUE(FxParse(bytes, file, error)) << error;
  ASSERT_EQ(file.techniques.size(), 2u);
  EXPECT_EQ(FxFindState(file.techniques[0].passes[0], "CullMode")->value, "1");
  EXPECT_EQ(FxFindSampler(file, "NormalSamp")->texture, "NormalMap");
  // And it runs: the pass state, the parameter's default colour.
  ASSERT_TRUE(ShaderEffectCreate(device, bytes, "BumpMap.fxo", &cache, effect, error)) << error;
  // No technique is chosen, so the first one is used, as the cull state checked after the pass is
  // set confirms. The identity matrix leaves the quad's corners in clip space, covering the whole
  // target.
  ASSERT_TRUE(ShaderEffectSetMatrix(effect, "mWVP", Mat4{}));
  const float quad[6][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {1, -1, 0.5f}, {-1, 1, 0.5f}, {1, -1, 0.5f}, {-1, -1, 0.5f}};
  // The stride is 12 bytes, three floats. The missing w of a Float3 position is filled with 1 by
  // Direct3D's vertex rules.
  const EffectVertexLayout layout{12, {{"POSITION", 0, EffectElementType::Float3, 0}}};
  ASSERT_EQ(ShaderEffectBegin(device, effect), 1);
  ASSERT_TRUE(ShaderEffectPass(device, effect, 0));
  EXPECT_EQ(DeviceStateGet(device, DeviceState::CullMode), kCullNone);
  ASSERT_TRUE(ShaderEffectDrawUp(device, effect, layout, DevicePrimitive::TriangleList, 2, quad));
  ShaderEffectEnd(device, effect);
  engine.Grab();
  EXPECT_TRUE(Near(engine.Pixel(32, 32), {0, 255, 0}));
  // A parameter set by name lands in the shader's registers.
  ASSERT_TRUE(ShaderEffectSetFloat4(effect, "colour", {1, 0, 1, 1}));
  ShaderEffectBegin(device, effect);
  ShaderEffectPass(device, effect, 0);
  ShaderEffectDrawUp(device, effect, layout, DevicePrimitive::TriangleList, 2, quad);
  ShaderEffectEnd(device, effect);
  engine.Grab();
  EXPECT_TRUE(Near(engine.Pixel(32, 32), {255, 0, 255}));
}

TEST_F(ShaderEffectTest, PassStatesHoldUntilEnd) {
  // One blend factor is written by name and the other as the number 2; both have to arrive as
  // kBlendOne.
  constexpr std::string_view kEffect = R"(
float4 tint = {0.0f, 1.0f, 0.0f, 1.0f};
float4 MainVS(float4 p : POSITION) : POSITION { return p; }
float4 MainPS() : COLOR0 { return tint; }
technique T
{
  pass P0 { VertexShader = compile vs_2_0 MainVS(); PixelShader = compile ps_2_0 MainPS();
            CullMode = NONE; ZEnable = FALSE; AlphaBlendEnable = TRUE; SrcBlend = ONE; DestBlend = 2; }
}
)";
  std::string error;
  ASSERT_TRUE(ShaderEffectCreate(device, Span(kEffect), "States.fx", &cache, effect, error)) << error;
  // Culling and blending are first set to values the pass changes, so both the change and the
  // restoring can be seen. Depth testing is left as the engine set it, which the check after End
  // expects to be 1.
  DeviceStateSet(device, DeviceState::CullMode, kCullCounterClockwise);
  DeviceStateSet(device, DeviceState::AlphaBlendEnable, 0);
  ASSERT_EQ(ShaderEffectBegin(device, effect), 1);
  ASSERT_TRUE(ShaderEffectPass(device, effect, 0));
  EXPECT_EQ(DeviceStateGet(device, DeviceState::CullMode), kCullNone);
  EXPECT_EQ(DeviceStateGet(device, DeviceState::ZEnable), 0);
  EXPECT_EQ(DeviceStateGet(device, DeviceState::AlphaBlendEnable), 1);
  EXPECT_EQ(DeviceStateGet(device, DeviceState::SrcBlend), kBlendOne);
  EXPECT_EQ(DeviceStateGet(device, DeviceState::DestBlend), kBlendOne);
  // Additive over a red background: a counter-clockwise triangle still draws (culling off).
  DeviceClear(device, DeviceColour(255, 255, 0, 0), 1.0f);
  // One triangle reaching to 3 covers the whole target. With both factors at one, green (0, 255,
  // 0) adds to the red background (255, 0, 0) and gives yellow (255, 255, 0).
  const float triangle[3][3] = {{-1, -1, 0.5f}, {3, -1, 0.5f}, {-1, 3, 0.5f}};
  const EffectVertexLayout layout{12, {{"POSITION", 0, EffectElementType::Float3, 0}}};
  ASSERT_TRUE(ShaderEffectDrawUp(device, effect, layout, DevicePrimitive::TriangleList, 1, triangle));
  ShaderEffectEnd(device, effect);
  EXPECT_EQ(DeviceStateGet(device, DeviceState::CullMode), kCullCounterClockwise);
  EXPECT_EQ(DeviceStateGet(device, DeviceState::ZEnable), 1);
  EXPECT_EQ(DeviceStateGet(device, DeviceState::AlphaBlendEnable), 0);
  engine.Grab();
  EXPECT_TRUE(Near(engine.Pixel(32, 32), {255, 255, 0}));
}

TEST_F(ShaderEffectTest, TextureParametersReachTheirSamplers) {
  constexpr std::string_view kEffect = R"(
texture Decal;
sampler DecalSamp = sampler_state { Texture = <Decal>; MinFilter = POINT; MagFilter = POINT; };
struct V { float4 p : POSITION; float2 uv : TEXCOORD0; };
V MainVS(V v) { return v; }
float4 MainPS(V v) : COLOR0 { return tex2D(DecalSamp, v.uv); }
technique T { pass { VertexShader = compile vs_2_0 MainVS(); PixelShader = compile ps_2_0 MainPS(); } }
)";
  std::string error;
  ASSERT_TRUE(ShaderEffectCreate(device, Span(kEffect), "Decal.fx", &cache, effect, error)) << error;
  // Texel bytes run blue, green, red, alpha.
  const uint8_t blue[] = {255, 0, 0, 255};
  const DeviceTexture texture = DeviceTextureCreate(device, 1, 1, 1, blue);
  ASSERT_TRUE(ShaderEffectSetTexture(effect, "Decal", texture));
  // An unknown name is reported by the return value and leaves the texture set above in place, as
  // the blue pixel later shows.
  EXPECT_FALSE(ShaderEffectSetTexture(effect, "NotATexture", texture));
  // This pass sets no cull state of its own and the triangle is counter-clockwise, so culling is
  // turned off on the device.
  DeviceStateSet(device, DeviceState::CullMode, kCullNone);
  // The coordinates run past 1 along with the oversized triangle: u goes from 0 at x = -1 to 2 at
  // x = 3, so the visible part spans exactly 0 to 1 in both directions.
  const float triangle[3][5] = {{-1, -1, 0.5f, 0, 1}, {3, -1, 0.5f, 2, 1}, {-1, 3, 0.5f, 0, -1}};
  const EffectVertexLayout layout{20, {{"POSITION", 0, EffectElementType::Float3, 0}, {"TEXCOORD", 0, EffectElementType::Float2, 12}}};
  ASSERT_EQ(ShaderEffectBegin(device, effect), 1);
  ASSERT_TRUE(ShaderEffectPass(device, effect, 0));
  ASSERT_TRUE(ShaderEffectDrawUp(device, effect, layout, DevicePrimitive::TriangleList, 1, triangle));
  ShaderEffectEnd(device, effect);
  engine.Grab();
  EXPECT_TRUE(Near(engine.Pixel(32, 32), {0, 0, 255}));
  DeviceTextureRelease(device, texture);
}

TEST_F(ShaderEffectTest, FilesThatCannotRunSayWhy) {
  struct Case {
    std::string bytes;
    std::string wantInError;
  };
  // The compiled case passes its length of 8 explicitly, because a string built from the literal
  // alone would end at the first zero byte.
  const Case cases[] = {
      // The compiler's own text, naming the file and the line.
      {"float4 tint;\nfloat4 MainPS() : COLOR0 { return tint * nothing; }\n"
       "technique T { pass { PixelShader = compile ps_2_0 MainPS(); } }\n",
       "Bone.fx:2"},
      {"float4 MainPS() : COLOR0 { return 1; }\n"
       "technique T { pass { PixelShader = compile ps_2_0 Missing(); } }\n",
       "Missing"},
      {"float4 MainPS() : COLOR0 { return 1; }\n"
       "technique T { pass { VertexShader = compile ps_2_0 MainPS(); } }\n",
       "not a vertex shader profile"},
      {"technique T { pass { PixelShader = asm { ps_1_1 }; } }\n", "assembly"},
      // A compiled effect.
      {std::string("\x01\x09\xFF\xFE\x10\x00\x00\x00", 8), "compiled"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ShaderEffectCreate(device, Span(c.bytes), "Bone.fx", &cache, effect, error)) << c.bytes;
    EXPECT_NE(error.find(c.wantInError), std::string::npos) << error;
    // A failed load must leave no techniques behind, so the one effect object can serve every case
    // without a release.
    EXPECT_TRUE(effect.techniques.empty());
  }
}

TEST_F(ShaderEffectTest, ALoadAgainTakesTheKeptTranslations) {
  const std::vector<uint8_t> bytes = DemoEffect("Bone.fx");
  std::string error;
  ASSERT_TRUE(ShaderEffectCreate(device, bytes, "Bone.fx", &cache, effect, error)) << error;
  const size_t kept = cache.shaders.size();
  // One vertex shader and one pixel shader. The count is taken before the release to show that
  // kept translations belong to the cache and not to the effect.
  EXPECT_EQ(kept, 2u);
  // A device reset releases the effect; loading it again compiles nothing new.
  ShaderEffectRelease(effect);
  ASSERT_TRUE(ShaderEffectCreate(device, bytes, "Bone.fx", &cache, effect, error)) << error;
  EXPECT_EQ(cache.shaders.size(), kept);
  // The effect made from kept translations must also be usable, not just loaded.
  EXPECT_EQ(ShaderEffectBegin(device, effect), 1);
  ShaderEffectEnd(device, effect);
}

}  // namespace
}  // namespace qz
