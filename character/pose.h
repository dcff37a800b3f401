// Motions, key search, bone pose, blending and CPU skinning of one model record. Pure over the
// record and its runtime companion: no engine, no GPU, no allocation per frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "character/model.h"

namespace qz {

// Finds the key pair around frame `f` in a motion of `frameCount` frames: the key index and the
// spline parameter. Past the last key (or before the first) the span wraps from the last key
// to the first across the end of the motion; a zero-length span gives t = 0.
template <typename FrameOf>
void KeySpanFind(int32_t keyCount, FrameOf frameOf, int32_t f, int32_t frameCount, int32_t& index, float& t) {
  index = 0;
  t = 0.0f;
  if (keyCount <= 1) return;
  int32_t i = 0;
  for (int32_t k = 0; k < keyCount; ++k)
    if (frameOf(k) <= f) i = k;
  // Key times come straight from the file and may sit at the ends of the int range, so the
  // differences are taken in 64 bits.
  const int64_t first = frameOf(0);
  if (i == keyCount - 1 || f < first) {
    const int64_t last = frameOf(keyCount - 1);
    const int64_t gap = int64_t{frameCount} - last;
    const int64_t span = gap + first;
    const int64_t into = f < first ? gap + f : f - last;
    t = span != 0 ? static_cast<float>(static_cast<double>(into) / static_cast<double>(span)) : 0.0f;
    index = keyCount - 1;
    return;
  }
  const int64_t a = frameOf(i), b = frameOf(i + 1);
  t = b != a ? static_cast<float>(static_cast<double>(f - a) / static_cast<double>(b - a)) : 0.0f;
  index = i;
}

// Told of a bone index out of range in a material's own vertex list (which: 0 first bone, 1 second).
using BoneIndexReport = void (*)(void* context, int32_t which, int32_t index, int32_t boneCount);

// Sizes the runtime to the model (bone poses, per-material buffers, texture handles).
void ModelRuntimeSize(const Model3& model, ModelRuntime& runtime);
// Switches motion with a blend of `seconds`; false (nothing changed) for a motion the model lacks.
bool MotionSetRecord(Model3& model, ModelRuntime& runtime, int32_t motion, float seconds);
// One fixed step of playback: frame, blend progress, texture scroll, end of motion, key search.
void ModelStepRecord(Model3& model, ModelRuntime& runtime);
// Key index and t of every bone and material track for the current motion and frame.
void ModelKeySearch(Model3& model);
// Bind matrices: base positions accumulated down the hierarchy.
void ModelBindPose(const Model3& model, ModelRuntime& runtime);
// Bone evaluation and local, rotation and world results of every bone.
void ModelPose(Model3& model, ModelRuntime& runtime);
// Bind pose, pose (through the blend once a motion was set) and skinning.
void ModelEvaluateRecord(Model3& model, ModelRuntime& runtime, BoneIndexReport report = nullptr,
                         void* context = nullptr);
// Skinned positions and normals from the current poses: the model's vertex list for draw kinds
// 0, 1, 2, 6 and 9, each material's own list for kinds 4 and 5; the bone shader skins the rest.
void ModelSkin(Model3& model, ModelRuntime& runtime, BoneIndexReport report = nullptr, void* context = nullptr);
// Lists of more vertices than this are skinned by two threads when there are two cores.
inline constexpr size_t kSkinSharedVertices = 20000;
// At most this many threads skin one list (0: as many as there are cores, at most 2). For
// measurements.
void SkinThreadLimitSet(int32_t threads);
// Markers of the bones and the binding of vertices flagged for automatic binding.
void AutoBind(Model3& model, const ModelRuntime& runtime);

// Face normals and smoothed per-vertex normals (a vertex no face uses gets (0, 0, 0)).
void ModelNormalsBuild(Model3& model);
// Merges equal positions, colours and texture coordinates and re-points the corners.
void ModelWeld(Model3& model);
// Normal of a face from three corner positions; (0, 0, 1) when degenerate.
Vec3 FaceNormal(Vec3 c0, Vec3 c1, Vec3 c2);

}  // namespace qz
