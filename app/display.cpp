#include "app/display.h"

#include <algorithm>
#include <string>

#include "app/engine.h"
#include "app/frame_loop.h"
#include "app/messages.h"
#include "platform/platform.h"
#include "render/render.h"

namespace qz {
bool DisplayCreate(Engine& engine) {
  LibState& lib = engine.lib;
  PlatformDesc desc;
  desc.headless = engine.options.headless;
  desc.width = engine.options.width > 0 ? engine.options.width : 1280;
  desc.height = engine.options.height > 0 ? engine.options.height : 720;
  if (desc.headless) {
    desc.screenWidth = std::max(1920, desc.width);
    desc.screenHeight = std::max(1080, desc.height);
  }
  std::string error;
  engine.platform = PlatformCreate(desc, error);
  if (!engine.platform) {
    LogPrint(engine, "DisplayCreate: %s", error.c_str());
    return false;
  }
  PlatformScreenSize(engine.platform, lib.monitorWidth, lib.monitorHeight);
  int w = 0, h = 0;
  PlatformDrawableSize(engine.platform, w, h);
  lib.renderWidth = w;
  lib.renderHeight = h;
  lib.windowOpen = true;
  lib.deviceCreated = true;
  DisplayViewUpdate(engine);
  RenderInit(engine);
  return true;
}

void DisplayRelease(Engine& engine) {
  if (!engine.platform) return;
  RenderShutdown(engine);
  PlatformDestroy(engine.platform);
  engine.platform = nullptr;
  engine.lib.windowOpen = false;
  engine.lib.deviceCreated = false;
}

void DisplayPresentFrame(Engine& engine) {
  if (!engine.platform || engine.lib.mediaPlaying) return;
  RenderFrame(engine);
  engine.lib.presentWaited = PlatformPresent(engine.platform);
}

bool DisplayPresentWaited(const Engine& engine) { return engine.lib.presentWaited; }

void DisplayOnResize(Engine& engine, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  engine.lib.renderWidth = width;
  engine.lib.renderHeight = height;
  TimingReset(engine);
}

void DisplayViewUpdate(Engine& engine) {
  LibState& lib = engine.lib;
  lib.view = MatrixLookAtLH(lib.cameraEye, lib.cameraTarget, lib.cameraUp);
}

}  // namespace qz
