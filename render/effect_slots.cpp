#include "render/effect_slots.h"

#include <filesystem>

#include "common/path.h"
#include "common/text.h"
#include "formats/fx.h"

namespace qz {

namespace {

// One attempt at one file. `compilerText` is set only when a compiler had something to say;
// `reason` always says why the attempt failed.
bool TryLoad(Device* device, EffectSlots& slots, const std::string& shownPath, const std::string& openPath,
             ShaderEffect& out, std::string& compilerText, std::string& reason) {
  compilerText.clear();
  std::error_code ec;
  const auto size = std::filesystem::file_size(openPath, ec);
  if (ec) {
    reason = shownPath + ": the file cannot be opened";
    return false;
  }
  if (size > kFxMaxBytes) {
    reason = shownPath + ": the file is too large";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!FileReadAll(openPath, bytes)) {
    reason = shownPath + ": the file cannot be read";
    return false;
  }
  std::string error;
  if (!ShaderEffectCreate(device, bytes, shownPath, &slots.cache, out, error)) {
    reason = error;
    // A source's or a compiled effect's faults are the reader's or the translator's text, which
    // names the file; other binary data fails as a missing file does.
    if (!FxIsBinary(bytes) || FxIsCompiled(bytes)) compilerText = error;
    return false;
  }
  return true;
}

}  // namespace

void EffectSlotsReset(EffectSlots& slots) {
  for (EffectSlot& s : slots.slots) {
    ShaderEffectRelease(s.effect);
    s.loaded = false;
    s.needsLoad = true;
  }
}

ShaderEffect* EffectSlotGet(Device* device, EffectSlots& slots, std::string_view dataDir, int32_t slot,
                            std::string_view baseName, bool compiledFallback, EffectLoadReport& report) {
  report = EffectLoadReport{};
  if (slot < 0 || slot >= kEffectSlotCount) return nullptr;
  EffectSlot& s = slots.slots[slot];
  if (s.needsLoad) {
    s.needsLoad = false;  // a failed load waits for the next reset
    ShaderEffectRelease(s.effect);
    s.loaded = false;
    s.error.clear();
    const std::string base(baseName);
    const std::string dir(dataDir);
    std::string compilerText, reason;
    std::string shown = StringFormat("%s/System/HLSL/%s.fx", dir.c_str(), base.c_str());
    s.file = shown;
    bool ok = TryLoad(device, slots, shown, PathResolve(dir, "System/HLSL/" + base + ".fx"), s.effect, compilerText,
                      reason);
    std::string reasons = reason;
    if (!ok && compiledFallback) {
      report.trace.push_back("*** ERROR *** " + base + ".fx");
      shown = StringFormat("%s/System/HLSL/%s.fxo", dir.c_str(), base.c_str());
      s.file = shown;
      ok = TryLoad(device, slots, shown, PathResolve(dir, "System/HLSL/" + base + ".fxo"), s.effect, compilerText,
                   reason);
      reasons += "\n" + reason;
      if (!ok) report.trace.push_back("*** ERROR *** " + base + ".fxo");
    }
    if (ok) {
      s.loaded = true;
    } else {
      s.error = reasons;
      report.failed = true;
      report.boxText = compilerText.empty() ? shown : compilerText;
    }
  }
  return s.loaded ? &s.effect : nullptr;
}

}  // namespace qz
