#include "render/render.h"

#include "app/engine.h"
#include "app/text_overlay.h"
#include "platform/platform.h"

namespace qz {

bool RenderInit(Engine&) { return true; }
void RenderShutdown(Engine&) {}
void RenderDumpState(const Engine&, Json&) {}

void RenderFrame(Engine& engine) {
  if (!engine.platform) return;
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  const LibState& lib = engine.lib;
  // The fade darkens the picture by 1 - fadeLevel.
  const float k = lib.fadeLevel / 255.0f;
  PlatformClear(engine.platform, lib.clearColour.r * k, lib.clearColour.g * k, lib.clearColour.b * k, 1.0f);
  TextDraw(engine);
}

}  // namespace qz
