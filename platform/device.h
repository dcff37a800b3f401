// The drawing device: a small fixed-function interface (transforms, one light and a material,
// render and sampler states, textures, vertex and index buffers, draws from memory) carried out
// by a handful of shaders. Matrices are row-major with row vectors (p x M); projection depth runs
// 0..1 as the content expects and is mapped to the GL range inside. No GL type leaks out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/math.h"

namespace qz {

struct Platform;
struct Device;  // opaque; owned by the display

using DeviceTexture = uint32_t;  // 0: none
using DeviceBuffer = uint32_t;   // 0: none

enum class DeviceTransform : int32_t { World = 0, View = 1, Projection = 2 };

// Render states; each holds until it is changed.
enum class DeviceState : int32_t {
  Lighting = 0,         // bool, default on
  SpecularEnable,       // bool, default off
  NormalizeNormals,     // bool, default off
  AlphaBlendEnable,     // bool, default off
  BlendOp,              // DeviceBlendOp, default Add
  SrcBlend,             // DeviceBlend, default One
  DestBlend,            // DeviceBlend, default Zero
  AlphaTestEnable,      // bool, default off
  AlphaRef,             // 0..255, default 0; the test passes when alpha >= ref
  ZEnable,              // bool, default on
  ZWriteEnable,         // bool, default on
  FillMode,             // DeviceFill, default Solid
  ShadeMode,            // DeviceShade, default Gouraud
  CullMode,             // DeviceCull, default CounterClockwise
  Dither,               // bool, accepted and ignored
  Count
};

enum DeviceBlendOp : int32_t { kBlendOpAdd = 1, kBlendOpSubtract = 2, kBlendOpRevSubtract = 3 };
enum DeviceBlend : int32_t {
  kBlendZero = 1, kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6
};
enum DeviceFill : int32_t { kFillPoint = 1, kFillWireframe = 2, kFillSolid = 3 };
enum DeviceShade : int32_t { kShadeFlat = 1, kShadeGouraud = 2 };
// Which winding is culled, as seen on screen: the default drops counter-clockwise triangles.
enum DeviceCull : int32_t { kCullNone = 1, kCullClockwise = 2, kCullCounterClockwise = 3 };

enum class DeviceSampler : int32_t { MinFilter = 0, MagFilter, MipFilter, AddressU, AddressV, Count };
enum DeviceFilter : int32_t { kFilterNone = 0, kFilterPoint = 1, kFilterLinear = 2 };
enum DeviceAddress : int32_t { kAddressWrap = 1, kAddressClamp = 3 };

enum class DevicePrimitive : int32_t { PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4,
                                       TriangleStrip = 5, TriangleFan = 6 };

// Vertex layouts, all little-endian as in memory; colours are uint32 with A in the top byte,
// then R, G, B.
enum class DeviceVertexFormat : int32_t {
  Screen28 = 0,  // x, y, z, rhw (pixels of the drawing surface), diffuse, u, v
  Lit36,         // position, normal, diffuse, u, v
  Lit40,         // position, normal, diffuse, specular, u, v
  Prepared44,    // position, normal, diffuse, u, v, int32 face, uint8 corner, 3 bytes unused
  Bone44,        // position, weight, 4 x uint8 bone indices, normal, diffuse, u, v
};
int32_t DeviceVertexSize(DeviceVertexFormat format);

struct ScreenVertex {  // 28 bytes
  float x = 0, y = 0, z = 0, rhw = 1;
  uint32_t diffuse = 0xFFFFFFFFu;
  float u = 0, v = 0;
};
struct LitVertex36 {
  float x = 0, y = 0, z = 0, nx = 0, ny = 0, nz = 0;
  uint32_t diffuse = 0xFFFFFFFFu;
  float u = 0, v = 0;
};
struct LitVertex40 {
  float x = 0, y = 0, z = 0, nx = 0, ny = 0, nz = 0;
  uint32_t diffuse = 0xFFFFFFFFu, specular = 0;
  float u = 0, v = 0;
};
static_assert(sizeof(ScreenVertex) == 28 && sizeof(LitVertex36) == 36 && sizeof(LitVertex40) == 40);

inline uint32_t DeviceColour(int32_t a, int32_t r, int32_t g, int32_t b) {
  auto c = [](int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

struct DeviceColourValue { float r = 0, g = 0, b = 0, a = 0; };

enum DeviceLightType : int32_t { kLightPoint = 1, kLightSpot = 2, kLightDirectional = 3 };

struct DeviceLight {
  int32_t type = kLightPoint;
  DeviceColourValue diffuse, specular, ambient;
  Vec3 position, direction{0, 0, 1};
  float range = 0, falloff = 0, attenuation0 = 1, attenuation1 = 0, attenuation2 = 0;
};

struct DeviceMaterial {
  DeviceColourValue diffuse{1, 1, 1, 1}, ambient{1, 1, 1, 1}, specular, emissive;
  float power = 0;
};

constexpr int32_t kDeviceMaxLights = 8;

// Made on the thread that owns the platform's GL context, after PlatformCreate; null on failure.
Device* DeviceCreate(Platform* platform, std::string& error);
void DeviceDestroy(Device* device);
// The drawing surface's size (the back buffer).
void DeviceBackBufferSize(const Device* device, int32_t& width, int32_t& height);
// The drawing surface changed size (window resize): re-reads it and sets the viewport.
void DeviceReset(Device* device);
// 1, 2 or 4 samples of multisampling, when the platform offers it (0: cannot say).
int32_t DeviceMaxSamples(const Device* device);

// argb = A in the top byte; depth 0..1.
void DeviceClear(Device* device, uint32_t argb, float depth, bool colour = true, bool depthToo = true);
bool DeviceBeginScene(Device* device);
void DeviceEndScene(Device* device);
// Viewport in pixels of the drawing surface, depth range 0..1.
void DeviceViewportSet(Device* device, int32_t x, int32_t y, int32_t width, int32_t height);
void DeviceViewportGet(const Device* device, int32_t& x, int32_t& y, int32_t& width, int32_t& height);

void DeviceTransformSet(Device* device, DeviceTransform which, const Mat4& m);
Mat4 DeviceTransformGet(const Device* device, DeviceTransform which);
void DeviceStateSet(Device* device, DeviceState state, int32_t value);
int32_t DeviceStateGet(const Device* device, DeviceState state);
void DeviceSamplerSet(Device* device, DeviceSampler sampler, int32_t value);
int32_t DeviceSamplerGet(const Device* device, DeviceSampler sampler);
void DeviceLightSet(Device* device, int32_t index, const DeviceLight& light);
void DeviceLightEnable(Device* device, int32_t index, bool enable);
void DeviceMaterialSet(Device* device, const DeviceMaterial& material);

// A8R8G8B8 textures. `levels` 0 makes a full mip chain; 1 only level 0. Pixels are in memory
// order B, G, R, A, rows top to bottom; null leaves them transparent black.
DeviceTexture DeviceTextureCreate(Device* device, int32_t width, int32_t height, int32_t levels,
                                  const uint8_t* bgra = nullptr);
// A texture whose levels are all given, back to back from level 0 (each side halved, at least
// 1), so that the device's own mip filter is never used.
DeviceTexture DeviceTextureCreateChain(Device* device, int32_t width, int32_t height, int32_t levels,
                                       const uint8_t* bgraChain);
// Replaces level 0 (width x height x 4 bytes) and rebuilds the mip chain below it.
bool DeviceTextureWrite(Device* device, DeviceTexture texture, const uint8_t* bgra);
// Replaces one rectangle of level 0; `bgra` points at its top-left texel inside rows of
// `rowPixels` texels (the whole picture the rectangle is cut from). Rebuilds the mip chain, if any.
bool DeviceTextureWriteRect(Device* device, DeviceTexture texture, int32_t x, int32_t y, int32_t width, int32_t height,
                            const uint8_t* bgra, int32_t rowPixels);
bool DeviceTextureSize(const Device* device, DeviceTexture texture, int32_t& width, int32_t& height);
void DeviceTextureRelease(Device* device, DeviceTexture texture);
// Texture stage 0 (the only stage): colour and alpha are texture x diffuse; 0 = diffuse only.
void DeviceTextureBind(Device* device, DeviceTexture texture);

// Vertex and index buffers (write-only for the caller; contents kept across a reset).
DeviceBuffer DeviceVertexBufferCreate(Device* device, const void* data, int32_t bytes);
DeviceBuffer DeviceIndexBufferCreate(Device* device, const void* data, int32_t bytes);
bool DeviceBufferWrite(Device* device, DeviceBuffer buffer, int32_t offset, const void* data, int32_t bytes);
void DeviceBufferRelease(Device* device, DeviceBuffer buffer);

// Draws `primitiveCount` primitives from vertices in memory.
bool DeviceDrawUp(Device* device, DevicePrimitive primitive, DeviceVertexFormat format,
                  int32_t primitiveCount, const void* vertices);
// Indexed draw from memory (16- or 32-bit indices).
bool DeviceDrawIndexedUp(Device* device, DevicePrimitive primitive, DeviceVertexFormat format,
                         int32_t vertexCount, int32_t primitiveCount, const void* indices,
                         bool indices32, const void* vertices);
// Draws from a vertex buffer, optionally indexed by an index buffer (0: not indexed).
bool DeviceDrawBuffer(Device* device, DevicePrimitive primitive, DeviceVertexFormat format,
                      DeviceBuffer vertices, int32_t firstVertex, int32_t primitiveCount,
                      DeviceBuffer indices = 0, bool indices32 = false);

// For drawing beside the device with GL programs of its own (effect programs): the GL names of a
// texture and a buffer (0 when unknown), and the device's states set on GL for a draw (blending,
// depth, fill, culling, viewport, target). After such a draw the device sets its whole pipeline
// again before its next one. GL used beside the device in any other way (a program made, a
// buffer bound) is followed by DeviceGlStateForget, so that the device binds everything again.
uint32_t DeviceTextureGlName(const Device* device, DeviceTexture texture);
uint32_t DeviceBufferGlName(const Device* device, DeviceBuffer buffer);
void DeviceApplyStatesForOwnDraw(Device* device);
void DeviceGlStateForget(Device* device);

// What the device sent to GL: calls, draw calls and texel bytes uploaded. `current` counts from
// the latest DeviceBeginScene; `last` holds the figures of the frame before it.
struct DeviceCounters {
  int64_t glCalls = 0;
  int64_t draws = 0;
  int64_t textureBytes = 0;
};
DeviceCounters DeviceCountersCurrent(const Device* device);
DeviceCounters DeviceCountersLast(const Device* device);

// Screen-space triangles drawn from memory inside a scene are gathered while the states, the
// texture and the viewport stay the same, and sent as one draw when something else comes
// (another draw, a state that matters, a clear, a read, EndScene). This sends them now.
void DeviceFlush(Device* device);

// Waits until every drawing command so far has finished (for timing).
void DeviceFinish(Device* device);
// Reads the drawn picture, top-down RGBA8.
bool DeviceReadPixels(Device* device, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height);

}  // namespace qz
