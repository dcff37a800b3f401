/*
 * Plays flat 2D models from a fixed table of slots. BoneModelLoad parses a file into a slot and
 * loads its textures; from then on BoneModelsStep advances the frame and BoneModelsUpdate turns
 * that frame into bone matrices and skinned positions. The setters only store values in the
 * record, so a new position, angle or scale reaches the placement matrix at the next evaluation.
 * The slot owns its record, and a load or a release can destroy it, so a pointer from BoneModelGet
 * must not be kept across either.
 */
#include "character/bone_model.h"

#include <algorithm>

#include "character/pose.h"
#include "common/path.h"
#include "core/engine.h"
#include "core/messages.h"
#include "core/texture.h"
#include "core/timing.h"

namespace qz {
namespace {

// Blends the four keys around index c, wrapping at both ends because motions loop: with 4 keys and
// c = 3 it takes keys 2, 3, 0 and 1. No keys gives a default BmKey, and a single key is returned
// as it is.
BmKey Channels(const std::vector<BmKey>* keys, int32_t c, float t) {
  BmKey out;
  const int32_t k = keys ? static_cast<int32_t>(keys->size()) : 0;
  if (k == 0) return out;
  if (k == 1) return (*keys)[0];
  c = std::clamp(c, 0, k - 1);
  const int32_t prev = c - 1 < 0 ? k - 1 : c - 1;
  const int32_t next = c + 1 >= k ? 0 : c + 1;
  const int32_t next2 = next + 1 >= k ? 0 : next + 1;
  const BmKey &a = (*keys)[static_cast<size_t>(prev)], &b = (*keys)[static_cast<size_t>(c)];
  const BmKey &d = (*keys)[static_cast<size_t>(next)], &e = (*keys)[static_cast<size_t>(next2)];
  out.x = CatmullRom(a.x, b.x, d.x, e.x, t);
  out.y = CatmullRom(a.y, b.y, d.y, e.y, t);
  // Angles blend as plain numbers, so keys at 350 and 10 degrees turn back through 340 degrees,
  // not forward through 20.
  out.angle = CatmullRom(a.angle, b.angle, d.angle, e.angle, t);
  out.scaleX = CatmullRom(a.scaleX, b.scaleX, d.scaleX, e.scaleX, t);
  out.scaleY = CatmullRom(a.scaleY, b.scaleY, d.scaleY, e.scaleY, t);
  return out;
}

// Null for a motion the bone has no entry for; KeySearch and Channels both treat that as zero
// keys.
const std::vector<BmKey>* KeysOf(const BmBone& bone, int32_t motion) {
  if (motion < 0 || motion >= static_cast<int32_t>(bone.keys.size())) return nullptr;
  return &bone.keys[static_cast<size_t>(motion)];
}

void KeySearch(BoneModel& m) {
  const int32_t frames =
      m.motion >= 0 && m.motion < static_cast<int32_t>(m.motions.size()) ? m.motions[static_cast<size_t>(m.motion)].frameCount : 0;
  for (BmBone& bone : m.bones) {
    const std::vector<BmKey>* keys = KeysOf(bone, m.motion);
    const int32_t k = keys ? static_cast<int32_t>(keys->size()) : 0;
    // keys may be null here, with k then 0, so the lambda may only be called with an index below
    // k.
    KeySpanFind(k, [&](int32_t i) { return (*keys)[static_cast<size_t>(i)].frame; }, m.frame, frames, bone.keyIndex, bone.t);
  }
}

// Scales first, then rotates, then moves, for row vectors: the translation ends up in row 3, where
// the skinning reads it.
Mat4 Srt(float sx, float sy, float radians, float x, float y) {
  return MatrixMultiply(MatrixMultiply(MatrixScaling(sx, sy, 1.0f), MatrixRotationZ(radians)), MatrixTranslation(x, y, 0.0f));
}

void LoadTextures(Engine& engine, BoneModelSlot& slot) {
  BoneModel& m = *slot.model;
  for (size_t i = 0; i < m.textures.size() && i < slot.textures.size(); ++i) {
    BmTexture& t = m.textures[i];
    if (t.used != 1) continue;
    DeviceTexture handle = slot.textures[i];
    TextureInfo info;
    // Pure opaque black is transparent in bone-model pictures.
    TextureLoadKeyed(engine, handle, engine.folders.currentDir, t.file.view(), info, kColourKeyBlack);
    slot.textures[i] = handle;
    t.width = info.width;
    t.height = info.height;
  }
}

void ReleaseTextures(Engine& engine, BoneModelSlot& slot) {
  for (DeviceTexture& handle : slot.textures)
    if (handle) TextureRelease(engine, handle);
}

}  // namespace

// Wraps the frame into 0 .. frameCount - 1: with 30 frames, 29 steps to 30 and becomes 0. A
// negative frame, or a motion that does not exist, also ends at 0. The key search runs before the
// wrap, so BoneModelEvaluate searches again for the final frame.
void BoneModelStep(BoneModel& m) {
  m.stepAccumulator += 1.0f;
  while (m.stepAccumulator >= 1.0f) {
    m.stepAccumulator -= 1.0f;
    m.frame = m.frame == INT32_MAX ? 0 : m.frame + 1;  // a frame set from outside may sit at the end
    KeySearch(m);
    if (m.frame < 0) m.frame = 0;
    const int32_t frames =
        m.motion >= 0 && m.motion < static_cast<int32_t>(m.motions.size()) ? m.motions[static_cast<size_t>(m.motion)].frameCount : 0;
    if (m.frame >= frames) m.frame = 0;  // bone-model motions always loop
  }
}

void BoneModelEvaluate(BoneModelSlot& slot) {
  if (!slot.model) return;
  BoneModel& m = *slot.model;
  KeySearch(m);
  const int32_t bones = static_cast<int32_t>(m.bones.size());
  for (int32_t j = 0; j < bones; ++j) {
    BmBone& b = m.bones[static_cast<size_t>(j)];
    b.value = Channels(KeysOf(b, m.motion), b.keyIndex, b.t);
    if (j == 0) {
      slot.animated[0] = MatrixIdentity();
      slot.bind[0] = MatrixIdentity();
      continue;
    }
    // Key positions are offsets from the bone's rest position, while key scale and angle are used
    // alone, without the bone's own.
    slot.animated[static_cast<size_t>(j)] =
        Srt(b.value.scaleX, b.value.scaleY, b.value.angle * kDegToRad, b.x + b.value.x, b.y + b.value.y);
    slot.bind[static_cast<size_t>(j)] = Srt(b.scaleX, b.scaleY, -b.angle * kDegToRad, b.x, b.y);
  }
  // A parent has a lower index than its children, so it is final when its child takes it.
  for (int32_t j = 1; j < bones; ++j) {
    const int32_t p = m.bones[static_cast<size_t>(j)].parent;
    // A bone whose parent is not an earlier one stays relative to the model's origin.
    if (p < 0 || p >= j) continue;
    slot.animated[static_cast<size_t>(j)] = MatrixMultiply(slot.animated[static_cast<size_t>(j)], slot.animated[static_cast<size_t>(p)]);
    slot.bind[static_cast<size_t>(j)] = MatrixMultiply(slot.bind[static_cast<size_t>(j)], slot.bind[static_cast<size_t>(p)]);
  }
  // Kept apart from the bones: the skinned positions stay in model space and do not include the
  // placement.
  slot.placement = Srt(m.scaleX, m.scaleY, -m.angle * kDegToRad, m.positionX, m.positionY);

  // A vertex bound to a bone the model lacks follows no bone.
  auto skinOne = [&](uint16_t bone, Vec3 v) {
    if (bone >= bones) return v;
    const Mat4& bind = slot.bind[bone];
    // Only the translation of the bind matrix is taken off; its rotation and scale count just
    // through the positions they give to child bones.
    return TransformPoint(v - Vec3{bind.m[3][0], bind.m[3][1], bind.m[3][2]}, slot.animated[bone]);
  };
  // The shortest list sets the count, so vertices past it keep their earlier skinned position.
  const size_t n = std::min({m.positions.size(), m.skin.size(), m.skinned.size()});
  for (size_t i = 0; i < n; ++i) {
    const BmSkin& s = m.skin[i];
    const Vec3 v{m.positions[i].x, m.positions[i].y, 0.0f};
    Vec3 out;
    // The weight is the share of bone0: 0.75 gives three quarters bone0 and one quarter bone1. At
    // exactly 0 or 1 the vertex follows bone0 alone.
    if (s.weight > 0.0f && s.weight < 1.0f) {
      const Vec3 p0 = skinOne(s.bone0, v), p1 = skinOne(s.bone1, v);
      out = p0 + (p1 - p0) * (1.0f - s.weight);
    } else {
      out = skinOne(s.bone0, v);
    }
    m.skinned[i] = {out.x, out.y};
  }
}

void BoneModelsStep(Engine& engine) {
  for (BoneModelSlot& slot : engine.boneModels.slots)
    if (slot.loaded && slot.model) BoneModelStep(*slot.model);
}

void BoneModelsUpdate(Engine& engine) {
  for (BoneModelSlot& slot : engine.boneModels.slots)
    if (slot.loaded && slot.model) BoneModelEvaluate(slot);
}

void BoneModelRelease(Engine& engine, int32_t index) {
  if (index < 0 || index >= kBoneModelSlots) return;
  BoneModelSlot& slot = engine.boneModels.slots[static_cast<size_t>(index)];
  ReleaseTextures(engine, slot);
  slot.model.reset();
  slot.loaded = false;
}

void BoneModelsDestroyAll(Engine& engine) {
  for (int32_t i = 0; i < kBoneModelSlots; ++i) BoneModelRelease(engine, i);
}

BoneModel* BoneModelGet(Engine& engine, int32_t index) {
  if (index < 0 || index >= kBoneModelSlots) return nullptr;
  BoneModelSlot& slot = engine.boneModels.slots[static_cast<size_t>(index)];
  return slot.loaded ? slot.model.get() : nullptr;
}

// Returns the slot even when nothing is loaded in it, so callers must check `loaded` themselves.
const BoneModelSlot* BoneModelSlotGet(const Engine& engine, int32_t index) {
  if (index < 0 || index >= kBoneModelSlots) return nullptr;
  return &engine.boneModels.slots[static_cast<size_t>(index)];
}

bool BoneModelPositionSet(BoneModel* m, float x, float y) {
  if (!m) return false;
  m->positionX = x;
  m->positionY = y;
  return true;
}

bool BoneModelAngleSet(BoneModel* m, float degrees) {
  if (!m) return false;
  m->angle = degrees;
  return true;
}

bool BoneModelScaleSet(BoneModel* m, float sx, float sy) {
  if (!m) return false;
  m->scaleX = sx;
  m->scaleY = sy;
  return true;
}

// Stores the frame unchecked; the next BoneModelStep brings an out-of-range value back to 0.
bool BoneModelFrameSet(BoneModel* m, int32_t frame) {
  if (!m) return false;
  m->frame = frame;
  return true;
}

bool BoneModelLoad(Engine& engine, int32_t index, std::string_view path) {
  if (path.empty()) {
    MessageShow(engine, "ファイル名が指定されていません。");
    return false;
  }
  if (index < 0 || index >= kBoneModelSlots) return false;
  std::vector<uint8_t> bytes;
  const std::string utf8 = Cp932ToUtf8(path);
  if (!FileReadAll(ContentPath(engine.folders.currentDir, path), bytes)) {
    LogPrint(engine, "%s を開くことができませんでした。", utf8.c_str());
    return false;
  }
  BoneModelSlot& slot = engine.boneModels.slots[static_cast<size_t>(index)];
  // Parsing goes into a separate record, so a failed load leaves the slot's model and textures as
  // they were.
  auto fresh = std::make_unique<BoneModel>();
  switch (QzbParse(bytes, *fresh)) {
    case QzbStatus::NotQzb:
      MessageShow(engine, StringFormat("%s は、QZB形式ではありません。", utf8.c_str()));
      return false;
    case QzbStatus::TooOld:
      MessageShow(engine, StringFormat("QZB形式のバージョンが古いので\n読み込むことができません。\n\n%s", utf8.c_str()));
      return false;
    case QzbStatus::TooNew:
      MessageShow(engine, StringFormat("QZB形式のバージョンが新しいので\n読み込むことができません。\n"
                                       "最新版へバージョンアップして下さい。\n\n%s", utf8.c_str()));
      return false;
    case QzbStatus::Damaged:
      // Counts beyond the bytes or the record's limits.
      MessageShow(engine, StringFormat("%s は、QZB形式ではありません。", utf8.c_str()));
      return false;
    case QzbStatus::Skipped:
      // Versions between the two known ones read nothing; a slot in use keeps its model.
      if (!slot.model) return false;
      break;
    case QzbStatus::Read:
      // The handles belong to the slot, not the record, so they are released here before the new
      // model's textures take their places.
      ReleaseTextures(engine, slot);
      slot.model = std::move(fresh);
      break;
  }
  slot.loaded = true;
  slot.model->file.set(path);
  // Matters for a kept model, which may have been in another draw mode; a new record already
  // starts at 2.
  slot.model->drawMode = 2;
  LoadTextures(engine, slot);
  TimingReset(engine);
  return true;
}

}  // namespace qz
