// The effect-slot table: source then compiled file, the box text, the trace lines, no retry
// until a reset, and a reset that makes the next draw load again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/effect_slots.h"
#include "render_fixture.h"
#include "compiled_fx.h"

namespace qz {
namespace {

using test::HeadlessEngine;

// Its technique name is what the table test sets on each loaded effect, so a rename here must be
// made there too.
constexpr std::string_view kValid = R"(float4 tint = {1, 1, 1, 1};
float4 MainVS(float4 p : POSITION) : POSITION { return p; }
float4 MainPS() : COLOR0 { return tint; }
technique BoneTechnique { pass P0 { VertexShader = compile vs_2_0 MainVS(); PixelShader = compile ps_2_0 MainPS(); } }
)";

// The stray + sits on the second line because the raw string opens right after the bracket with no
// newline. The expected texts ending in ":2" depend on that.
constexpr std::string_view kBroken = R"(float4 tint;
float4 MainPS() : COLOR0 { return tint +; }
technique BoneTechnique { pass P0 { PixelShader = compile ps_2_0 MainPS(); } }
)";

std::vector<uint8_t> Bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A compiled effect as Direct3D writes it starts with this tag; the rest does not matter here.
const std::vector<uint8_t> kCompiled = {0x01, 0x09, 0xFF, 0xFE, 0x10, 0x00, 0x00, 0x00, 0xAB, 0xCD};

class EffectSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.created);
    std::filesystem::create_directories(engine.folder / "System" / "HLSL");
    dataDir = engine.folder.string();
  }
  // Runs before the members are destroyed, so the slots let go of their effect while the engine's
  // device still exists.
  void TearDown() override { EffectSlotsReset(slots); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) { engine.Write("System/HLSL/" + name, bytes); }

  HeadlessEngine engine{32, 32};
  EffectSlots slots;
  std::string dataDir;
};

TEST_F(EffectSlotsTest, SourceThenCompiledFileAndWhatTheBoxSays) {
  struct Case {
    const char* name;
    std::vector<uint8_t> source, compiled;  // empty: the file is absent
    bool fallback;
    bool wantLoaded;
    std::vector<std::string> wantTrace;
    std::string wantBoxText;  // a part of it; "" when no box
  };
  const std::string bone = "/System/HLSL/Bone.fx";
  // With the fallback on, each file that fails adds a trace line and the box names the last one
  // tried, the .fxo. With it off, only the source is tried: no trace line, and the box names the
  // source. Rows with kCompiled want a failure, since its ten bytes are no complete effect.
  const Case cases[] = {
      {"a valid source", Bytes(kValid), {}, true, true, {}, ""},
      {"a broken source and a compiled file", Bytes(kBroken), kCompiled, true, false,
       {"*** ERROR *** Bone.fx", "*** ERROR *** Bone.fxo"}, bone + "o"},
      {"a broken source, no fallback", Bytes(kBroken), kCompiled, false, false, {}, bone + ":2"},
      {"neither file", {}, {}, true, false, {"*** ERROR *** Bone.fx", "*** ERROR *** Bone.fxo"}, bone + "o"},
      {"a compiled file alone", {}, kCompiled, true, false, {"*** ERROR *** Bone.fx", "*** ERROR *** Bone.fxo"},
       bone + "o"},
      {"a broken source and a broken compiled source", Bytes(kBroken), Bytes(kBroken), true, false,
       {"*** ERROR *** Bone.fx", "*** ERROR *** Bone.fxo"}, "Bone.fxo:2"},
      {"a broken source and a valid compiled file", Bytes(kBroken), test::CompiledFx(test::BoneSpec()), true, true,
       {"*** ERROR *** Bone.fx"}, ""},
      {"a valid compiled file alone", {}, test::CompiledFx(test::BoneSpec()), true, true, {"*** ERROR *** Bone.fx"}, ""},
      {"a valid compiled file, no fallback", {}, test::CompiledFx(test::BoneSpec()), false, false, {}, bone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files outlast a row, so both go first; otherwise a row with an empty vector would find the
    // previous row's file. Removing a file that does not exist is no error here.
    std::filesystem::remove(engine.folder / "System/HLSL/Bone.fx");
    std::filesystem::remove(engine.folder / "System/HLSL/Bone.fxo");
    if (!c.source.empty()) Write("Bone.fx", c.source);
    if (!c.compiled.empty()) Write("Bone.fxo", c.compiled);
    // Without the reset the slot would answer from the row before: a loaded effect stays loaded,
    // and a failed one is not tried again.
    EffectSlotsReset(slots);
    EffectLoadReport report;
    ShaderEffect* effect = EffectSlotGet(engine->window.device, slots, dataDir, kEffectSlotBone, "Bone", c.fallback, report);
    EXPECT_EQ(effect != nullptr, c.wantLoaded);
    EXPECT_EQ(slots.slots[kEffectSlotBone].loaded, c.wantLoaded);
    // Cleared by failure as well as success. A failed slot is therefore loaded == false with
    // needsLoad == false, which is what stops a retry on the next draw.
    EXPECT_FALSE(slots.slots[kEffectSlotBone].needsLoad);
    EXPECT_EQ(report.trace, c.wantTrace);
    EXPECT_EQ(report.failed, !c.wantLoaded);
    if (c.wantBoxText.empty()) {
      EXPECT_TRUE(report.boxText.empty());
    } else {
      EXPECT_NE(report.boxText.find(c.wantBoxText), std::string::npos) << report.boxText;
      // The slot keeps an error of its own besides the report, which belongs to the caller.
      EXPECT_FALSE(slots.slots[kEffectSlotBone].error.empty());
    }
    if (effect) {
      EXPECT_TRUE(ShaderEffectSetTechnique(*effect, "BoneTechnique"));
    }
  }
}

// Damaged compiled effects: cut short anywhere or with bytes changed, each either still loads or
// fails with the box naming the compiled file; none crashes or reads past its end.
TEST_F(EffectSlotsTest, DamagedCompiledEffectsFailWithTheirNameInTheBox) {
  const std::vector<uint8_t> valid = test::CompiledFx(test::BoneSpec());
  // Also keeps the modulus size - 4 below well above zero.
  ASSERT_GT(valid.size(), 64u);
  std::vector<std::vector<uint8_t>> damaged;
  // Cuts at 0, 5, 10 and so on, always short of the full length: 103 bytes would give 21 cuts, the
  // last keeping 100.
  for (size_t cut = 0; cut < valid.size(); cut += 5) damaged.emplace_back(valid.begin(), valid.begin() + cut);
  uint32_t seed = 12345;
  // A fixed seed repeats the same damage on every run, so a failure can be reproduced. The
  // unsigned product wraps by definition, and the shift drops the low bits, which vary least in
  // this kind of generator.
  auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> bytes = valid;
    // Offsets run from 4 to size - 1, so the four tag bytes survive and the damage lies behind
    // them. A pick may hit the same offset twice or write the value already there, one reason such
    // a copy may still load.
    for (int k = 0; k < 3; ++k) bytes[4 + next() % (bytes.size() - 4)] = static_cast<uint8_t>(next());
    damaged.push_back(bytes);
  }
  int failed = 0;
  for (const std::vector<uint8_t>& bytes : damaged) {
    std::filesystem::remove(engine.folder / "System/HLSL/Bone.fx");
    // The cut at 0 is written as a single byte, so the file on disk is never empty.
    Write("Bone.fxo", bytes.empty() ? std::vector<uint8_t>{0x01} : bytes);
    EffectSlotsReset(slots);
    EffectLoadReport report;
    ShaderEffect* effect = EffectSlotGet(engine->window.device, slots, dataDir, kEffectSlotBone, "Bone", true, report);
    if (effect) continue;
    ++failed;
    EXPECT_NE(report.boxText.find("/System/HLSL/Bone.fxo"), std::string::npos) << report.boxText;
  }
  EXPECT_GE(failed, static_cast<int>(valid.size() / 5));  // every cut fails
}

TEST_F(EffectSlotsTest, AFailureWaitsForTheNextResetAndAResetReloads) {
  EffectLoadReport report;
  Device* device = engine->window.device;
  EXPECT_EQ(EffectSlotGet(device, slots, dataDir, kEffectSlotBone, "Bone", true, report), nullptr);
  EXPECT_TRUE(report.failed);
  // Not tried again: no second box, even once the file is there.
  Write("Bone.fx", Bytes(kValid));
  // The report still holds the first failure when it goes in, so the two checks after this also
  // show that the call clears it.
  EXPECT_EQ(EffectSlotGet(device, slots, dataDir, kEffectSlotBone, "Bone", true, report), nullptr);
  EXPECT_FALSE(report.failed);
  EXPECT_TRUE(report.trace.empty());
  // The reset makes the next draw load it.
  EffectSlotsReset(slots);
  // The reset only marks the slot; the loading itself happens inside the next EffectSlotGet.
  EXPECT_TRUE(slots.slots[kEffectSlotBone].needsLoad);
  ASSERT_NE(EffectSlotGet(device, slots, dataDir, kEffectSlotBone, "Bone", true, report), nullptr);
  // Counted after a full load, so that the reload below can be seen to add no entry. The reset
  // empties the slot's effect but must leave this cache alone.
  const size_t kept = slots.cache.shaders.size();
  EffectSlotsReset(slots);
  EXPECT_FALSE(slots.slots[kEffectSlotBone].loaded);
  EXPECT_TRUE(slots.slots[kEffectSlotBone].effect.techniques.empty());
  ASSERT_NE(EffectSlotGet(device, slots, dataDir, kEffectSlotBone, "Bone", true, report), nullptr);
  EXPECT_EQ(slots.cache.shaders.size(), kept);  // relinked from the kept translations
  // Slots out of the table's range hold nothing.
  for (int32_t slot : {-1, kEffectSlotCount}) {
    // The nearest values on either side of the valid range 0 to kEffectSlotCount - 1. They return
    // null without reporting a failure, so no box would appear for them.
    EXPECT_EQ(EffectSlotGet(device, slots, dataDir, slot, "Bone", true, report), nullptr);
    EXPECT_FALSE(report.failed);
  }
}

TEST_F(EffectSlotsTest, FileNamesAreFoundWhateverTheirCase) {
  // On a case-sensitive file system this is a second folder beside the System/HLSL made in SetUp.
  // Once that one is removed, only the lower-case path is left, and neither folder nor file
  // matches the requested spelling exactly.
  std::filesystem::create_directories(engine.folder / "system" / "hlsl");
  engine.Write("system/hlsl/bumpmap.FX", Bytes(kValid));
  std::filesystem::remove_all(engine.folder / "System");
  EffectLoadReport report;
  EXPECT_NE(EffectSlotGet(engine->window.device, slots, dataDir, kEffectSlotBumpMap, "BumpMap", true, report), nullptr)
      << report.boxText;
}

}  // namespace
}  // namespace qz
