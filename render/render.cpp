/*
 * Runs the life of the renderer and draws each frame. RenderInit makes the scene drawer, which
 * RenderPrepare and RenderFrame then use, and RenderShutdown destroys it with the images and
 * fonts. RenderFrame reads the engine as const and keeps its changes to the render state it is
 * given: it sets the light, clears, draws the 3D passes, resets the device states and lays the 2D
 * overlays on top, with the fade last. RenderDumpState writes the image table, the scene and the
 * device figures into a JSON document.
 */
#include "render/render.h"

#include "common/text.h"
#include "core/engine.h"
#include "platform/device.h"
#include "platform/font.h"
#include "platform/platform.h"
#include "render/draw2d.h"
#include "render/image_list.h"
#include "render/menu_draw.h"
#include "render/overlay.h"
#include "render/scene.h"
#include "render/text_overlay.h"

namespace qz {
namespace {

// The same index must go to both the call that sets the light and the one that enables it.
constexpr int32_t kSceneLight = 1;

// Sets a white material and one point light whose position, diffuse and ambient colours come from
// the scene, so changes to them show in the next frame.
void SceneLightAndMaterial(const Engine& engine) {
  Device* device = engine.window.device;
  DeviceStateSet(device, DeviceState::ShadeMode, kShadeGouraud);
  DeviceStateSet(device, DeviceState::AlphaBlendEnable, 1);
  DeviceMaterial material;
  material.diffuse = {1, 1, 1, 1};
  material.ambient = {1, 1, 1, 1};
  material.power = 20.0f;
  DeviceMaterialSet(device, material);
  DeviceLight light;
  light.type = kLightPoint;
  light.diffuse = {engine.scene.lightDiffuse.x, engine.scene.lightDiffuse.y, engine.scene.lightDiffuse.z, 1.0f};
  light.specular = {1, 1, 1, 0};
  light.ambient = {engine.scene.lightAmbient.x, engine.scene.lightAmbient.y, engine.scene.lightAmbient.z, 0.0f};
  light.position = engine.scene.lightPosition;
  light.direction = {1, -1, 1};
  light.range = 65000.0f;
  light.falloff = 0.0f;
  // With 1, 0 and 0 the usual divisor a0 + a1 * d + a2 * d * d stays at 1, so the light does not
  // weaken with distance inside its range.
  light.attenuation0 = 1.0f;
  light.attenuation1 = 0.0f;
  light.attenuation2 = 0.0f;
  DeviceLightSet(device, kSceneLight, light);
  DeviceLightEnable(device, kSceneLight, true);
}

// Runs twice in a frame, before the 3D passes and again after them, so that both the scene and the
// overlays start from known states whatever was drawn before.
void SceneDefaultStates(const Engine& engine) {
  Device* device = engine.window.device;
  DeviceSamplerSet(device, DeviceSampler::MinFilter, kFilterLinear);
  DeviceSamplerSet(device, DeviceSampler::MagFilter, kFilterLinear);
  DeviceSamplerSet(device, DeviceSampler::MipFilter, kFilterLinear);
  DeviceStateSet(device, DeviceState::Dither, 1);
  DeviceStateSet(device, DeviceState::ZEnable, 1);
  DeviceStateSet(device, DeviceState::NormalizeNormals, 1);
  DeviceStateSet(device, DeviceState::AlphaBlendEnable, 1);
  DeviceStateSet(device, DeviceState::AlphaTestEnable, 0);
  DeviceStateSet(device, DeviceState::AlphaRef, 1);
  DeviceStateSet(device, DeviceState::ShadeMode, kShadeGouraud);
  DeviceStateSet(device, DeviceState::BlendOp, kBlendOpAdd);
  DeviceStateSet(device, DeviceState::SrcBlend, kBlendSrcAlpha);
  DeviceStateSet(device, DeviceState::DestBlend, kBlendInvSrcAlpha);
  DeviceStateSet(device, DeviceState::FillMode, kFillSolid);
  DeviceSamplerSet(device, DeviceSampler::AddressU, kAddressWrap);
  DeviceSamplerSet(device, DeviceSampler::AddressV, kAddressWrap);
}

void FadeDraw(const Engine& engine, RenderState& render) {
  // A fade level of 1 gives 0 and draws nothing, 0.5 gives 255 - 127 = 128, and 0 gives 255, full
  // black. A level above 1 goes negative and returns as well.
  const int32_t darkness = 255 - static_cast<int32_t>(engine.scene.fadeLevel * 255.0f);
  if (darkness <= 0) return;
  Draw2DTexture(engine, render, 0);
  const float corners[4][2] = {{0, 0}, {1280, 0}, {1280, 720}, {0, 720}};
  Vertex2D quad[4];
  for (int i = 0; i < 4; ++i) {
    quad[i].x = corners[i][0];
    quad[i].y = corners[i][1];
    quad[i].red = quad[i].green = quad[i].blue = 0;
    // A level below 0 would pass the top of the range: -0.5 gives 255 + 127 = 382, held here to
    // 255.
    quad[i].alpha = darkness > 255 ? 255 : darkness;
  }
  Draw2DQuad(engine, render, quad);
}

void OverlayPass(const Engine& engine, RenderState& render) {
  Device* device = engine.window.device;
  // The filters are not put back at the end of this pass; SceneDefaultStates sets them to linear
  // again when the next frame starts.
  DeviceSamplerSet(device, DeviceSampler::MinFilter, kFilterNone);
  DeviceSamplerSet(device, DeviceSampler::MagFilter, kFilterNone);
  // Everything here lies on the near plane, over the scene, in drawing order: the depth test
  // would pass every pixel, so it is not made at all, and nothing reads depth written here.
  const int32_t depthTest = DeviceStateGet(device, DeviceState::ZEnable);
  // SceneDefaultStates does not set depth writing, so if the saved value were not put back below,
  // the zero would carry over into the next frame.
  const int32_t depthWrite = DeviceStateGet(device, DeviceState::ZWriteEnable);
  DeviceStateSet(device, DeviceState::ZEnable, 0);
  DeviceStateSet(device, DeviceState::ZWriteEnable, 0);
  // With no depth test, each pass covers the ones before it, so changing the order of these calls
  // changes the picture.
  BoneModelsDraw(engine, render);
  FlatObjectsDraw(engine, render);
  if (engine.play.movieState == kMoviePlaying) MoviePicturesDraw(engine, render);
  EffectDraw2D(engine, render);
  ParticleDraw(engine, render);
  // Starts the text pass with no texture bound, whatever the effects and particles used last.
  Draw2DTexture(engine, render, 0);
  TextDraw(engine, render);
  // Last, so that the fade darkens the text and sprites along with the scene.
  FadeDraw(engine, render);
  DeviceStateSet(device, DeviceState::ZEnable, depthTest);
  DeviceStateSet(device, DeviceState::ZWriteEnable, depthWrite);
}

}  // namespace

// Needs the device to exist. A repeated call keeps the scene drawer it already has.
bool RenderInit(Engine& engine) {
  if (!engine.window.device) return false;
  if (!engine.render.sceneDraw) engine.render.sceneDraw = SceneDrawCreate();
  return true;
}

// The engine's device is handed to the font releases, so call this before the device goes away.
// The pointers and the flag are cleared so that nothing refers to destroyed objects and a later
// RenderInit can start again.
void RenderShutdown(Engine& engine) {
  SceneDrawDestroy(engine, engine.render.sceneDraw);
  engine.render.sceneDraw = nullptr;
  ImageReleaseAll(engine);
  FontDestroy(engine.render.font, engine.window.device);
  engine.render.font = nullptr;
  engine.render.fontMade = false;
  MenuDrawRelease(engine);
}

// Only the flag is cleared for the font; the pointer in the render state is left as it is.
void RenderDeviceReset(Engine& engine) {
  SceneDeviceReset(engine);
  // The overlay font is made again by the next text pass, with the new design scale.
  engine.render.fontMade = false;
}

void RenderVisibilityUpdate(Engine& engine) { SceneVisibilityUpdate(engine); }

// The step that may change the engine before drawing; RenderFrame gets it as const. It does
// nothing until RenderInit has made the scene drawer.
void RenderPrepare(Engine& engine) {
  if (!engine.window.device || !engine.render.sceneDraw) return;
  ScenePrepare(engine, *engine.render.sceneDraw);
}

void RenderFrame(const Engine& engine, RenderState& render) {
  Device* device = engine.window.device;
  if (!device) return;
  // Returns before the clear, so a video that owns the window is not wiped by the scene.
  if (engine.window.mediaPlaying) return;
  SceneLightAndMaterial(engine);
  DeviceClear(device, DeviceColour(255, engine.scene.clearColour.r, engine.scene.clearColour.g, engine.scene.clearColour.b), 1.0f);
  if (!DeviceBeginScene(device)) return;
  SceneDefaultStates(engine);
  // Without a scene drawer the frame still shows the clear colour and the overlays.
  if (render.sceneDraw) ScenePassesDraw(engine, *render.sceneDraw);
  SceneDefaultStates(engine);
  DeviceStateSet(device, DeviceState::AlphaBlendEnable, 1);
  // The 3D passes may leave a model's world matrix behind, which must not move the overlays.
  DeviceTransformSet(device, DeviceTransform::World, MatrixIdentity());
  Draw2DTexture(engine, render, 0);
  OverlayPass(engine, render);
  DeviceEndScene(device);
}

void RenderDumpState(const Engine& engine, Json& doc) {
  Json images = Json::array();
  for (size_t id = 0; id < engine.images.size(); ++id) {
    const ImageRecord& record = engine.images[id];
    // Unused ids are left out, so the id is written with each entry: with ids 0 and 2 in use the
    // second entry has id 2, not its place in the array.
    if (!record.used) continue;
    images.push_back({{"id", static_cast<int32_t>(id)},
                      {"path", JsonText(record.path)},
                      {"width", record.info.width},
                      {"height", record.info.height},
                      {"loaded", record.texture != 0}});
  }
  doc["images"] = images;
  SceneDumpState(engine, doc);
  const Platform* platform = engine.platform;
  doc["device"] = {{"exists", engine.window.device != nullptr},
                   {"renderer", platform ? PlatformRendererName(platform) : std::string()},
                   {"softwareFallback", engine.window.softwareFallback},
                   {"fontHeight", FontHeight(engine.render.font)}};
  // The latest whole frame, from one scene's start to the next (0 without a device).
  const DeviceCounters counted = DeviceCountersLast(engine.window.device);
  // Added after the assignment above, which replaces the whole device object and would drop these
  // two members if it came later.
  doc["device"]["glCalls"] = counted.glCalls;
  doc["device"]["draws"] = counted.draws;
}

}  // namespace qz
