#include "render/media_draw.h"

#include "core/engine.h"
#include "core/texture.h"
#include "platform/device.h"
#include "render/draw2d.h"

namespace qz {

void MediaDraw(Engine& engine) {
  Device* device = engine.window.device;
  if (!device) return;
  const SoundState& sound = engine.sound;
  DeviceClear(device, DeviceColour(255, 0, 0, 0), 1.0f);
  if (!DeviceBeginScene(device)) return;
  const size_t bytes = static_cast<size_t>(sound.mediaWidth) * static_cast<size_t>(sound.mediaHeight) * 4;
  if (sound.mediaWidth > 0 && sound.mediaHeight > 0 && sound.mediaRgba.size() >= bytes) {
    // The picture is made into a texture for this frame only: a video changes it every frame.
    TexturePixels pixels;
    pixels.width = sound.mediaWidth;
    pixels.height = sound.mediaHeight;
    pixels.bgra.resize(bytes);
    for (size_t i = 0; i < bytes; i += 4) {
      pixels.bgra[i] = sound.mediaRgba[i + 2];
      pixels.bgra[i + 1] = sound.mediaRgba[i + 1];
      pixels.bgra[i + 2] = sound.mediaRgba[i];
      pixels.bgra[i + 3] = 255;
    }
    DeviceTexture texture = TextureUpload(engine, pixels);
    DeviceStateSet(device, DeviceState::ZEnable, 0);
    DeviceStateSet(device, DeviceState::CullMode, kCullNone);
    Draw2DTexture(engine, texture);
    Vertex2D corners[4];
    const float xs[4] = {0, 1280, 1280, 0}, ys[4] = {0, 0, 720, 720};
    for (int i = 0; i < 4; ++i) {
      corners[i].x = xs[i];
      corners[i].y = ys[i];
      corners[i].u = xs[i] / 1280.0f;
      corners[i].v = ys[i] / 720.0f;
    }
    Draw2DQuad(engine, corners);
    Draw2DTexture(engine, 0);
    TextureRelease(engine, texture);
    DeviceStateSet(device, DeviceState::ZEnable, 1);
  }
  DeviceEndScene(device);
}

}  // namespace qz
