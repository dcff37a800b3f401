// The geometry of the scene passes that needs no device: projection to the design screen, the
// visibility test of scene objects, the opaque and translucent draw lists and their order, and the
// world matrices of billboards and shadows.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "character/model.h"
#include "character/object.h"
#include "common/math.h"

namespace qz {

// What a projection to the design screen reads from the device: the view and projection
// matrices, the viewport and the back buffer.
struct ScreenProjection {
  Mat4 view;
  Mat4 projection;
  int32_t viewportWidth = 1280, viewportHeight = 720;
  int32_t backBufferWidth = 1280, backBufferHeight = 720;
};

// Maps a world point through view x projection to 1280 x 720 design coordinates; `depth` is the
// projected z before the divide. False (screen position 0, 0) when w is 0 or a size is empty.
bool ProjectToScreen(const ScreenProjection& projection, Vec3 world, float& screenX, float& screenY, float& depth);

// The visibility test of one object: while a movie plays only the movie's objects are shown; an
// object with `screenTest` is dropped when it lies outside the depth slab -5 ... 500 or well off
// the screen. True: culled.
bool ObjectCulled(const CharaObject& object, bool moviePlaying, const ScreenProjection& projection);

// One model part scheduled for drawing.
struct DrawEntry {
  int32_t objectIndex = 0;
  int32_t modelId = -1;
  int32_t partIndex = 0;
  Vec3 centre;          // the part's centre in model space
  float distance = 0;   // from the camera, this frame
};

// Entries [0, count) are this frame's; the storage grows ten entries at a time and never shrinks.
struct DrawList {
  std::vector<DrawEntry> entries;
  int32_t count = 0;
};

struct DrawLists {
  DrawList opaque;
  DrawList translucent;
};

inline constexpr int32_t kDrawListGrowth = 10;

void DrawListsReset(DrawLists& lists);
// The entry is taken by value, so an entry of the same list may be pushed again.
void DrawListPush(DrawList& list, DrawEntry entry);
// A part is translucent when its texture's picture is 32-bit with alpha, its colour's alpha is
// below 255, or it uses alpha testing. `textureHasAlpha` is indexed by texture index.
bool PartTranslucent(const ModelMaterial& material, std::span<const uint8_t> textureHasAlpha);
// Appends every part of `model` shown by object `objectIndex` at `objectPosition` to the list its
// translucency chooses; distance = |(position + part centre) x view|.
void DrawListsAddModel(DrawLists& lists, int32_t objectIndex, int32_t modelId, Vec3 objectPosition,
                       const Model3& model, std::span<const uint8_t> textureHasAlpha, const Mat4& view);
// Farthest first; entries at equal distance keep the order they were added in. In place.
void DrawListSortFarFirst(DrawList& list);

// A billboard faces the camera: the inverse of the look-at from the target back to the eye, placed
// at the translation of the object's world matrix.
Mat4 BillboardWorld(Vec3 eye, Vec3 target, Vec3 up, const Mat4& objectWorld);
// Flattens model space onto the plane y = `shadowHeight`, then applies the object's world matrix.
Mat4 PlanarShadowWorld(float shadowHeight, const Mat4& objectWorld);

// Shadow kinds of a model.
bool ShadowIsBlob(int32_t shadowKind);
bool ShadowIsPlanar(int32_t shadowKind);
// The blob-shadow quad in model space: half size 5 x `shadowSize`, lifted 0.001 per object index
// above `shadowHeight` so that neighbouring blobs do not fight for depth.
void BlobShadowCorners(float shadowSize, float shadowHeight, int32_t objectIndex, Vec3 out[4]);

}  // namespace qz
