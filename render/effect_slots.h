// The table of effect files: six slots, three of which the player fills (2 the bone effect,
// 3 the bump-map effect, 4 the bump-ground effect). A slot loads the first time a draw asks for
// it after a reset; the needs-load flag is cleared before trying, so a file that fails is not
// tried again until the next reset. The source file is tried first, then (where the caller allows
// it) the compiled one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"
#include "render/shader_effect.h"

namespace qz {

inline constexpr int32_t kEffectSlotCount = 6;
inline constexpr int32_t kEffectSlotBone = 2;
inline constexpr int32_t kEffectSlotBumpMap = 3;
inline constexpr int32_t kEffectSlotBumpGround = 4;

struct EffectSlot {
  ShaderEffect effect;
  bool loaded = false;
  bool needsLoad = true;
  std::string file;   // the path last tried; empty before the first try
  std::string error;  // why the last try failed (every attempt's reason), empty after a success
};

struct EffectSlots {
  EffectSlot slots[kEffectSlotCount];
  HlslCache cache;  // translations kept for the run, across resets
};

// What a load asks the engine to say: debug-trace lines, and when it failed the text of the
// "ERROR" box (the compiler's messages, or the path last tried when there were none).
struct EffectLoadReport {
  std::vector<std::string> trace;
  bool failed = false;
  std::string boxText;
};

// Releases every slot's effect and flags every slot to load again.
void EffectSlotsReset(EffectSlots& slots);

// Loads the slot when it is flagged, then returns its effect (null when empty or out of range).
// `dataDir` is the data folder; the files are "<dataDir>/System/HLSL/<baseName>.fx" and, with
// `compiledFallback`, "<dataDir>/System/HLSL/<baseName>.fxo".
ShaderEffect* EffectSlotGet(Device* device, EffectSlots& slots, std::string_view dataDir, int32_t slot,
                            std::string_view baseName, bool compiledFallback, EffectLoadReport& report);

}  // namespace qz
