#include "app/display.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/frame_loop.h"
#include "app/menu.h"
#include "core/camera.h"
#include "core/engine.h"
#include "core/messages.h"
#include "core/timing.h"
#include "platform/device.h"
#include "platform/platform.h"
#include "render/media_draw.h"
#include "render/menu_draw.h"
#include "render/render.h"
#include "render/text_overlay.h"

namespace qz {
namespace {

constexpr float kFieldOfView = 0.7853982f;
constexpr float kNearPlane = 0.1f;
constexpr float kFarPlane = 65000.0f;
constexpr int kAntialiasSamples = 4;

void ProjectionSet(Engine& engine) {
  Device* device = engine.window.device;
  int32_t w = 0, h = 0;
  DeviceBackBufferSize(device, w, h);
  const float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
  DeviceTransformSet(device, DeviceTransform::Projection,
                     MatrixPerspectiveFovLH(kFieldOfView, aspect, kNearPlane, kFarPlane));
  DeviceTransformSet(device, DeviceTransform::View, engine.scene.view);
}

// Size adoption: the drawing surface's size becomes the render size.
void SizeAdopt(Engine& engine) {
  int32_t w = 0, h = 0;
  DeviceBackBufferSize(engine.window.device, w, h);
  if (w > 0 && h > 0) {
    engine.window.renderWidth = w;
    engine.window.renderHeight = h;
  }
}

bool CreatePlatformAndDevice(Engine& engine, const PlatformDesc& desc, uint32_t& code) {
  std::string error;
  engine.platform = PlatformCreate(desc, error);
  if (!engine.platform) {
    LogPrint(engine, "DisplayCreate: %s", error.c_str());
    code = kErrorNoCompatibleDevice;
    return false;
  }
  engine.window.device = DeviceCreate(engine.platform, error);
  if (!engine.window.device) {
    LogPrint(engine, "DisplayCreate: %s", error.c_str());
    PlatformDestroy(engine.platform);
    engine.platform = nullptr;
    code = kErrorNoCompatibleDevice;
    return false;
  }
  return true;
}

}  // namespace

const char* ErrorText(uint32_t code) {
  switch (code) {
    case kErrorNoDirect3D:
      return "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
             "correctly installed on your\nsystem.  Also make sure that this program\nwas compiled with header "
             "files that match\nthe installed DirectX DLLs.";
    case kErrorNoCompatibleDevice:
      return "ビデオカードが、DirectX 9 に対応していない可能性があります。\n使用できる Direct3D "
             "デバイスが、見つかりませんでした。";
    case kErrorResetFailed: return "Could not reset the Direct3D device.";
    case kErrorNullReferenceDevice:
      return "ビデオカードが、DirectX 9 に対応していない可能性があります。\nD3DAPPERR_NULLREFDEVICE";
    case kErrorOutOfMemory: return "Not enough memory.";
    case kErrorOutOfVideoMemory: return "Not enough video memory.";
    case kErrorDriverInternal: return "A serious problem occured inside the display driver.";
    default: return "Generic application error. Enable\ndebug output for detailed information.";
  }
}

uint32_t ErrorShow(Engine& engine, uint32_t code, ErrorKind kind) {
  if (engine.window.mustExitShown) return code;
  std::string text = ErrorText(code);
  if (kind == ErrorKind::SwitchedToReference)
    text += "\n\nSwitching to the reference rasterizer,\na software device that implements the entire\n"
            "Direct3D feature set, but runs very slowly.";
  MessageShow(engine, text);
  if (kind == ErrorKind::MustExit || code == kErrorDriverInternal) {
    engine.window.mustExitShown = true;
    if (engine.platform) PlatformPushEvent(engine.platform, {PlatformEventKind::Close, 0, 0, 0});
  }
  return code;
}

bool DisplayCreate(Engine& engine) {
  PlatformDesc desc;
  desc.headless = engine.options.headless;
  // The monitor is read before the window is made: the default size fits inside it.
  int monitorWidth = 1920, monitorHeight = 1080;
  if (desc.headless) {
    if (engine.options.monitorWidth > 0) monitorWidth = engine.options.monitorWidth;
    if (engine.options.monitorHeight > 0) monitorHeight = engine.options.monitorHeight;
  } else {
    PlatformMonitorSize(monitorWidth, monitorHeight);
  }
  int32_t width = 1280, height = 720;
  DisplayDefaultSize(monitorWidth, monitorHeight, width, height);
  desc.width = engine.options.width > 0 ? engine.options.width : width;
  desc.height = engine.options.height > 0 ? engine.options.height : height;
  if (desc.headless) {
    desc.screenWidth = std::max(monitorWidth, desc.width);
    desc.screenHeight = std::max(monitorHeight, desc.height);
  }
  desc.title = engine.window.title;
  // The menu bar lies above the drawing area: the window grows by its height.
  if (!desc.headless || engine.options.headlessMenuBar) desc.menuBarHeight = MenuBarHeightFor(MenuTextHeight());
  // Unless antialiasing is off, a window is made with 4 samples where it can be, so that the
  // setting can be switched later; left to the device, a software rasteriser's window (where
  // antialiasing is off) is made without them.
  desc.samples = desc.headless || engine.options.antialias == 0 ? 0 : kAntialiasSamples;
  desc.softwareSamples = engine.options.antialias == 1;
  uint32_t code = 0;
  if (!CreatePlatformAndDevice(engine, desc, code)) {
    // No usable hardware device: try Mesa's software rasteriser once, with a warning.
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && std::string(forced) == "1") {
      ErrorShow(engine, code, ErrorKind::MustExit);
      return false;
    }
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (!CreatePlatformAndDevice(engine, desc, code)) {
      ErrorShow(engine, code, ErrorKind::MustExit);
      return false;
    }
    engine.window.softwareFallback = true;
    ErrorShow(engine, code, ErrorKind::SwitchedToReference);
  }
  PlatformScreenSize(engine.platform, engine.window.monitorWidth, engine.window.monitorHeight);
  engine.window.windowOpen = true;
  engine.window.deviceCreated = true;
  engine.window.windowed = true;
  // The software rasteriser gives up antialiasing, as a reference device does.
  engine.window.antialias4Supported = PlatformIsHeadless(engine.platform)
                                ? DeviceMaxSamples(engine.window.device) >= kAntialiasSamples
                                : PlatformSamples(engine.platform) >= kAntialiasSamples;
  const bool software = engine.window.softwareFallback || PlatformIsSoftwareRenderer(engine.platform);
  engine.window.antialias = engine.options.antialias >= 0
                                ? engine.options.antialias == 1
                                : DisplayAntialiasDefault(software, engine.window.antialias4Supported ? kAntialiasSamples : 0);
  if (!engine.window.antialias4Supported) engine.window.antialias = false;
  PlatformSamplesSet(engine.platform, engine.window.antialias ? kAntialiasSamples : 1);
  SizeAdopt(engine);
  DisplayViewUpdate(engine);
  ProjectionSet(engine);
  engine.window.objectsRestored = true;
  RenderInit(engine);
  TextFontMake(engine, engine.overlay.textFontSize);
  return true;
}

void DisplayRelease(Engine& engine) {
  if (!engine.platform) return;
  RenderShutdown(engine);
  engine.window.objectsRestored = false;
  DeviceDestroy(engine.window.device);
  engine.window.device = nullptr;
  PlatformDestroy(engine.platform);
  engine.platform = nullptr;
  engine.window.windowOpen = false;
  engine.window.deviceCreated = false;
}

bool DisplaySceneReady(Engine& engine) {
  if (!engine.platform || !engine.window.device || engine.window.mediaPlaying) return false;
  if (engine.window.deviceLost) {
    // A GL context is not lost the way the content expects; a reported loss is answered with a
    // reset, after which drawing goes on.
    if (!DisplayReset(engine)) return false;
    engine.window.deviceLost = false;
  }
  return true;
}

void DisplayPresentFrame(Engine& engine) {
  if (!engine.platform) return;
  if (engine.window.mediaPlaying) {
    // A video owns the window: its picture replaces the scene.
    MediaDraw(engine);
    MenuBarDraw(engine);
    engine.window.presentWaited = PlatformPresent(engine.platform);
    return;
  }
  if (engine.window.deviceLost) {
    // A GL context is not lost the way the content expects; a reported loss is answered with a
    // reset, after which drawing goes on.
    if (!DisplayReset(engine)) return;
    engine.window.deviceLost = false;
  }
  RenderFrame(std::as_const(engine), engine.render);
  MediaPictureDraw(engine);
  MenuBarDraw(engine);
  FileWindowDraw(engine);
  engine.window.presentWaited = PlatformPresent(engine.platform);
}

namespace {

// The last frame drawn again without a step, with the menu bar and the file list over it.
bool Redraw(Engine& engine) {
  if (!engine.platform || !engine.window.device || !engine.window.objectsRestored) return false;
  if (engine.window.mediaPlaying) {
    MediaDraw(engine);
  } else {
    // The last frame again, without a step: the lines it printed are queued once more (captions
    // come back by themselves).
    engine.overlay.textQueue.clear();
    for (const TextItem& item : engine.overlay.textDrawn)
      if (item.size == 1.0f) engine.overlay.textQueue.push_back(item);
    RenderFrame(std::as_const(engine), engine.render);
    MediaPictureDraw(engine);
    TextFrameShown(engine);
  }
  MenuBarDraw(engine);
  FileWindowDraw(engine);
  return true;
}

}  // namespace

void DisplayRepaint(Engine& engine) {
  if (Redraw(engine)) engine.window.presentWaited = PlatformPresent(engine.platform);
}

bool DisplayWindowRead(Engine& engine, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height) {
  // A window's back buffer is undefined after a swap: the frame is drawn once more to be read.
  if (!Redraw(engine)) return false;
  int w = 0, h = 0;
  if (!PlatformReadWindowPixels(engine.platform, rgba, w, h)) return false;
  width = w;
  height = h;
  return true;
}

bool DisplayPresentWaited(const Engine& engine) { return engine.window.presentWaited; }

int32_t DisplayClientHeightFor(int32_t clientWidth) {
  return static_cast<int32_t>(static_cast<float>(clientWidth) * 0.5625f);
}

bool DisplayReset(Engine& engine) {
  Device* device = engine.window.device;
  if (!device) return false;
  engine.window.objectsRestored = false;
  RenderDeviceReset(engine);
  DeviceReset(device);
  ProjectionSet(engine);
  engine.window.objectsRestored = true;
  return true;
}

void DisplayOnResize(Engine& engine, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !engine.platform) return;
  if (!PlatformIsHeadless(engine.platform)) {
    // The window keeps a 16:9 client area: the height follows the width. SDL sizes the client
    // area itself, so the decorations need no allowance here.
    const int32_t wanted = DisplayClientHeightFor(width);
    if (wanted > 0 && wanted != height) {
      PlatformResize(engine.platform, width, wanted);
      int w = 0, h = 0;
      PlatformDrawableSize(engine.platform, w, h);
      width = w;
      height = h;
    }
  }
  const bool changed = width != engine.window.renderWidth || height != engine.window.renderHeight;
  if (changed) PauseSet(engine, true);
  if (!DisplayReset(engine) && changed) ErrorShow(engine, kErrorResetFailed, ErrorKind::MustExit);
  SizeAdopt(engine);
  if (changed) PauseSet(engine, false);
  TimingReset(engine);
}

void DisplayDefaultSize(int32_t monitorWidth, int32_t monitorHeight, int32_t& width, int32_t& height) {
  width = std::min<int32_t>(1280, monitorWidth);
  height = std::min<int32_t>(720, monitorHeight);
}

bool DisplayAntialiasDefault(bool softwareDevice, int32_t maxSamples) {
  return !softwareDevice && maxSamples >= kAntialiasSamples;
}

void DisplayAntialiasSet(Engine& engine, bool on) {
  if (!engine.window.antialias4Supported) on = false;
  if (!engine.window.windowed) {
    engine.window.antialias = false;
    return;
  }
  engine.window.antialias = on;
  if (!engine.platform) return;
  // Like a reset after the antialias setting, a failure here is not reported.
  PlatformSamplesSet(engine.platform, on ? kAntialiasSamples : 1);
  DisplayReset(engine);
}


}  // namespace qz
