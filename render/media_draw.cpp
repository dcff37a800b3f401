/*
 * Draws the current media picture, held as RGBA bytes in the engine's sound state, as one textured
 * quad. MediaDraw clears to black and stretches it over the whole design area; MediaPictureDraw
 * clears nothing, so the scene stays visible around it, and steps aside while mediaPlaying is set.
 * Each opens its own device scene around PictureDraw, which uploads a texture, draws it and
 * releases it within the call.
 */
#include "render/media_draw.h"

#include "core/engine.h"
#include "core/texture.h"
#include "platform/device.h"
#include "render/draw2d.h"

namespace qz {

namespace {

// The picture made into a texture for this frame only (a video changes it every frame) and drawn
// over the design rectangle (0, 0) ... (right, bottom). Inside a scene.
void PictureDraw(Engine& engine, float right, float bottom) {
  Device* device = engine.window.device;
  const SoundState& sound = engine.sound;
  const size_t bytes = static_cast<size_t>(sound.mediaWidth) * static_cast<size_t>(sound.mediaHeight) * 4;
  // The byte count is compared only after both sizes are known to be positive, because a negative
  // size would wrap in the unsigned product. A 320 x 240 picture needs 307200 bytes; a shorter
  // buffer draws nothing.
  if (sound.mediaWidth <= 0 || sound.mediaHeight <= 0 || sound.mediaRgba.size() < bytes) return;
  TexturePixels pixels;
  pixels.width = sound.mediaWidth;
  pixels.height = sound.mediaHeight;
  pixels.bgra.resize(bytes);
  for (size_t i = 0; i < bytes; i += 4) {
    // Red and blue change places for the BGRA texture, and alpha is forced to 255 whatever the
    // source holds.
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
  const float xs[4] = {0, right, right, 0}, ys[4] = {0, 0, bottom, bottom};
  for (int i = 0; i < 4; ++i) {
    corners[i].x = xs[i];
    corners[i].y = ys[i];
    corners[i].u = xs[i] / right;
    corners[i].v = ys[i] / bottom;
  }
  Draw2DQuad(engine, corners);
  // The texture is unbound before its release, so that later drawing does not refer to it.
  Draw2DTexture(engine, 0);
  TextureRelease(engine, texture);
  DeviceStateSet(device, DeviceState::ZEnable, 1);
}

}  // namespace

void MediaDraw(Engine& engine) {
  Device* device = engine.window.device;
  if (!device) return;
  DeviceClear(device, DeviceColour(255, 0, 0, 0), 1.0f);
  if (!DeviceBeginScene(device)) return;
  PictureDraw(engine, 1280.0f, 720.0f);
  DeviceEndScene(device);
}

void MediaPictureDraw(Engine& engine) {
  Device* device = engine.window.device;
  const SoundState& sound = engine.sound;
  if (!device || engine.window.mediaPlaying || !sound.media.open || sound.mediaRgba.empty()) return;
  // The surface size is a divisor below. On a 1920 x 1080 surface a 320 x 240 picture becomes 1280
  // * 320 / 1920 = 213.3 by 720 * 240 / 1080 = 160 design units.
  if (engine.window.renderWidth <= 0 || engine.window.renderHeight <= 0) return;
  if (!DeviceBeginScene(device)) return;
  // One picture pixel to one pixel of the drawing surface.
  PictureDraw(engine, 1280.0f * static_cast<float>(sound.mediaWidth) / static_cast<float>(engine.window.renderWidth),
              720.0f * static_cast<float>(sound.mediaHeight) / static_cast<float>(engine.window.renderHeight));
  DeviceEndScene(device);
}

}  // namespace qz
