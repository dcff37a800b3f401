/*
 * Works out what a frame draws and in what order, without calling the device. ObjectCulled
 * projects an object's position and head to decide whether it is left out; DrawListsAddModel turns
 * a model's materials into entries of the opaque or the translucent list, and DrawListSortFarFirst
 * orders a list by distance. The lists must be reset before a frame's first addition and sorted
 * after its last, since a push appends without regard to distance. The remaining functions supply
 * matrices and corners for billboards and shadows.
 */
#include "render/scene_lists.h"

namespace qz {
namespace {

// The screen test's limits: the depth slab, and how far off the screen an object may stand.
constexpr float kNearDepth = -5.0f;
constexpr float kFarDepth = 500.0f;
constexpr float kSideMargin = 128.0f;
constexpr float kTopMargin = 64.0f;
constexpr float kBottomMargin = 64.0f;
constexpr float kHeadHeight = 5.0f;

}  // namespace

bool ProjectToScreen(const ScreenProjection& projection, Vec3 world, float& screenX, float& screenY, float& depth) {
  screenX = screenY = 0.0f;
  const Vec4 p = Vec3Transform(world, MatrixMultiply(projection.view, projection.projection));
  depth = p.z;
  if (p.w == 0.0f || projection.backBufferWidth <= 0 || projection.backBufferHeight <= 0) return false;
  // With viewport and back buffer both 1280 wide, x / w of -1, 0 and 1 gives 0, 640 and 1280.
  screenX = (p.x / p.w + 1.0f) * static_cast<float>(projection.viewportWidth) / 2.0f *
            (1280.0f / static_cast<float>(projection.backBufferWidth));
  // Screen y runs downward, so y / w is subtracted: 1 lands on the top edge at 0, and -1 on the
  // bottom edge at 720 when both heights are 720.
  screenY = (1.0f - p.y / p.w) * static_cast<float>(projection.viewportHeight) / 2.0f *
            (720.0f / static_cast<float>(projection.backBufferHeight));
  return true;
}

bool ObjectCulled(const CharaObject& object, bool moviePlaying, const ScreenProjection& projection) {
  // Comes before the screenTest check, so it also hides objects that skip the screen test.
  if (moviePlaying && object.movieTrack == 0) return true;
  if (!object.screenTest) return false;
  float x = 0, y = 0, depth = 0;
  // A point in the camera's own plane has no place on the screen.
  if (!ProjectToScreen(projection, object.position, x, y, depth)) return true;
  const float w = static_cast<float>(projection.backBufferWidth);
  const float h = static_cast<float>(projection.backBufferHeight);
  if (depth < kNearDepth || depth > kFarDepth) return true;
  if (x < -kSideMargin || x > w + kSideMargin || y < -kTopMargin) return true;
  // The bottom edge is tested with a point 5 units higher, so an object whose position is below
  // the screen stays while its upper part may still show.
  const Vec3 head{object.position.x, object.position.y + kHeadHeight, object.position.z};
  float headX = 0, headY = 0, headDepth = 0;
  if (!ProjectToScreen(projection, head, headX, headY, headDepth)) return true;
  return headY > h + kBottomMargin;
}

void DrawListsReset(DrawLists& lists) {
  lists.opaque.count = 0;
  lists.translucent.count = 0;
}

void DrawListPush(DrawList& list, DrawEntry entry) {
  // With 10 entries stored and count 10, the storage becomes 20 and the new entry goes to index
  // 10.
  if (list.count >= static_cast<int32_t>(list.entries.size())) list.entries.resize(list.entries.size() + kDrawListGrowth);
  list.entries[static_cast<size_t>(list.count++)] = entry;
}

bool PartTranslucent(const ModelMaterial& material, std::span<const uint8_t> textureHasAlpha) {
  const int32_t t = material.texture;
  // A texture index outside the span counts as a picture without alpha, and the colour and alpha
  // test decide.
  if (t >= 0 && static_cast<size_t>(t) < textureHasAlpha.size() && textureHasAlpha[static_cast<size_t>(t)]) return true;
  return material.colour.w < 255.0f || material.alphaTest != 0;
}

void DrawListsAddModel(DrawLists& lists, int32_t objectIndex, int32_t modelId, Vec3 objectPosition,
                       const Model3& model, std::span<const uint8_t> textureHasAlpha, const Mat4& view) {
  for (size_t j = 0; j < model.materials.size(); ++j) {
    const ModelMaterial& material = model.materials[j];
    DrawEntry entry;
    entry.objectIndex = objectIndex;
    entry.modelId = modelId;
    entry.partIndex = static_cast<int32_t>(j);
    entry.centre = material.centre;
    entry.distance = Vec3Length(Vec3TransformCoord(objectPosition + material.centre, view));
    DrawListPush(PartTranslucent(material, textureHasAlpha) ? lists.translucent : lists.opaque, entry);
  }
}

void DrawListSortFarFirst(DrawList& list) {
  // Insertion sort: stable, in place, and the lists hold one entry per translucent part.
  for (int32_t i = 1; i < list.count; ++i) {
    const DrawEntry entry = list.entries[static_cast<size_t>(i)];
    int32_t j = i;
    // The strict comparison stops at equal distances, which keeps the sort stable: 3, 7, 7 becomes
    // 7, 7, 3 with the sevens in their old order.
    while (j > 0 && list.entries[static_cast<size_t>(j - 1)].distance < entry.distance) {
      list.entries[static_cast<size_t>(j)] = list.entries[static_cast<size_t>(j - 1)];
      --j;
    }
    list.entries[static_cast<size_t>(j)] = entry;
  }
}

Mat4 BillboardWorld(Vec3 eye, Vec3 target, Vec3 up, const Mat4& objectWorld) {
  Mat4 world;
  MatrixInverse(MatrixLookAtLH(target, eye, up), world);
  // Row 3 is the translation. Only the rotation of the inverse survives, so `target` sets the
  // direction but not the place.
  for (int32_t c = 0; c < 4; ++c) world.m[3][c] = objectWorld.m[3][c];
  return world;
}

Mat4 PlanarShadowWorld(float shadowHeight, const Mat4& objectWorld) {
  // With shadowHeight 0.5 the point (2, 7, 3) becomes (2, 0.5, 3), and the object's matrix is
  // applied to that.
  Mat4 flatten = MatrixIdentity();
  flatten.m[1][1] = 0.0f;
  flatten.m[3][1] = shadowHeight;
  return MatrixMultiply(flatten, objectWorld);
}

bool ShadowIsBlob(int32_t shadowKind) { return shadowKind == 1 || shadowKind == 11; }
bool ShadowIsPlanar(int32_t shadowKind) { return shadowKind == 3 || shadowKind == 21; }

void BlobShadowCorners(float shadowSize, float shadowHeight, int32_t objectIndex, Vec3 out[4]) {
  // Size 2, height 0 and object index 3 give d = 10 and e = 0.003: a square 20 units wide.
  const float d = 5.0f * shadowSize;
  const float e = shadowHeight + static_cast<float>(objectIndex) * 0.001f;
  out[0] = {-d, e, d};
  out[1] = {d, e, d};
  out[2] = {d, e, -d};
  out[3] = {-d, e, -d};
}

}  // namespace qz
