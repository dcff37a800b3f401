#include "character/bone_model.h"

#include <algorithm>

#include "character/pose.h"
#include "common/byte_reader.h"
#include "common/path.h"
#include "core/engine.h"
#include "core/messages.h"
#include "core/texture.h"
#include "core/timing.h"

namespace qz {
namespace {

bool ReadName(ByteReader& r, Text256& out) {
  const int32_t n = r.i32();
  if (n <= 0) return r.ok();
  // Names longer than their 255-byte fields are outside the format.
  if (n > static_cast<int32_t>(Text256::kCapacity) || static_cast<size_t>(n) > r.remaining()) return false;
  std::string s(static_cast<size_t>(n), '\0');
  r.bytes(s.data(), s.size());
  out.set(s);
  return r.ok();
}

bool ReadBody(ByteReader& r, BoneModel& m) {
  const uint16_t v = r.u16(), c = r.u16(), t = r.u16();
  if (!r.canHold(v, 8 + 12) || !r.canHold(c, 16) || !r.canHold(t, 8)) return false;
  m.positions.resize(v);
  for (Vec2& p : m.positions) { p.x = r.f32(); p.y = r.f32(); }
  m.colours.resize(c);
  for (Vec4& p : m.colours) { p.x = r.f32(); p.y = r.f32(); p.z = r.f32(); p.w = r.f32(); }
  m.uvs.resize(t);
  for (Vec2& p : m.uvs) { p.x = r.f32(); p.y = r.f32(); }
  m.skin.resize(v);
  for (BmSkin& s : m.skin) {
    s.bone0 = r.u16();
    s.bone1 = r.u16();
    s.weight = r.f32();
    s.reserved = r.i32();
  }
  m.skinned.assign(v, Vec2{});
  const uint16_t f = r.u16();
  if (!r.canHold(f, 9)) return false;
  m.faces.resize(f);
  for (BmFace& face : m.faces) {
    face.enabled = r.i32();
    face.cornerCount = r.u8();
    if (face.cornerCount > 4) return false;  // a face record holds four corners
    for (int32_t k = 0; k < face.cornerCount; ++k) {
      face.position[k] = r.u16();
      face.colour[k] = r.u16();
      face.uv[k] = r.u16();
      r.skip(10);
    }
    face.group = r.i32();
  }
  const uint16_t textures = r.u16();
  if (textures > kFlatTextureLimit || !r.canHold(textures, 4)) return false;
  m.textures.resize(textures);
  for (BmTexture& tex : m.textures) {
    tex.used = r.i32();
    if (tex.used == 1 && !ReadName(r, tex.file)) return false;
  }
  const int32_t groups = r.i32();
  if (groups < 0 || groups > kFlatGroupLimit || !r.canHold(groups, 45)) return false;
  m.groups.resize(static_cast<size_t>(groups));
  for (BmGroup& g : m.groups) {
    if (!ReadName(r, g.name)) return false;
    g.texture = r.i32();
    g.colour = {r.f32(), r.f32(), r.f32(), r.f32()};
    g.drawMode = r.i32();
    g.reserved0 = r.u8();
    g.reserved1 = r.i32();
    g.reserved2 = r.i32();
    g.reserved3 = r.f32();
    g.reserved4 = r.f32();
    g.reserved5 = r.i32();
  }
  m.option0 = r.i32();
  m.vertexColours = r.i32();
  m.option2 = r.i32();
  m.option3 = r.f32();
  const int32_t motions = r.i32();
  if (motions < 0 || motions > kFlatMotionLimit || !r.canHold(motions, 4)) return false;
  m.motions.resize(static_cast<size_t>(motions));
  for (BmMotion& motion : m.motions) {
    motion.used = r.i32();
    if (motion.used == 1) {
      if (!ReadName(r, motion.name)) return false;
      motion.frameCount = r.i32();
    }
  }
  const int32_t bones = r.i32();
  if (bones < 0 || bones > kFlatBoneLimit || !r.canHold(bones, 24)) return false;
  m.bones.resize(static_cast<size_t>(bones));
  for (BmBone& bone : m.bones) {
    if (!ReadName(r, bone.name)) return false;
    bone.parent = r.i32();
    bone.x = r.f32();
    bone.y = r.f32();
    bone.angle = r.f32();
    bone.scaleX = r.f32();
    bone.scaleY = r.f32();
    bone.keys.resize(static_cast<size_t>(motions));
    for (std::vector<BmKey>& keys : bone.keys) {
      const int32_t k = r.i32();
      if (k < 0 || !r.canHold(k, 24)) return false;
      keys.resize(static_cast<size_t>(k));
      for (BmKey& key : keys) {
        key.frame = r.i32();
        key.x = r.f32();
        key.y = r.f32();
        key.angle = r.f32();
        key.scaleX = r.f32();
        key.scaleY = r.f32();
      }
    }
  }
  return r.ok();
}

void WriteName(ByteWriter& w, const Text256& t) { w.counted(t.view()); }

// Interpolated channels of one bone from its key index and t; bone-model motions always loop.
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
  out.angle = CatmullRom(a.angle, b.angle, d.angle, e.angle, t);
  out.scaleX = CatmullRom(a.scaleX, b.scaleX, d.scaleX, e.scaleX, t);
  out.scaleY = CatmullRom(a.scaleY, b.scaleY, d.scaleY, e.scaleY, t);
  return out;
}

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
    KeySpanFind(k, [&](int32_t i) { return (*keys)[static_cast<size_t>(i)].frame; }, m.frame, frames, bone.keyIndex, bone.t);
  }
}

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

QzbStatus QzbParse(std::span<const uint8_t> bytes, BoneModel& out) {
  ByteReader r(bytes);
  const bool magic = r.tag("QZB");
  const int32_t version = r.i32();
  if (!r.ok() || !magic) return QzbStatus::NotQzb;
  if (version <= 2003999) return QzbStatus::TooOld;
  if (version > 2004020) return QzbStatus::TooNew;
  if (version != 2004000 && version != 2004020) return QzbStatus::Skipped;
  BoneModel m;
  m.version = version;
  if (!ReadBody(r, m)) return QzbStatus::Damaged;
  out = std::move(m);
  return QzbStatus::Read;
}

std::vector<uint8_t> QzbWrite(const BoneModel& m) {
  ByteWriter w;
  w.text("QZB");
  w.i32(m.version);
  w.u16(static_cast<uint16_t>(m.positions.size()));
  w.u16(static_cast<uint16_t>(m.colours.size()));
  w.u16(static_cast<uint16_t>(m.uvs.size()));
  for (const Vec2& p : m.positions) { w.f32(p.x); w.f32(p.y); }
  for (const Vec4& p : m.colours) { w.f32(p.x); w.f32(p.y); w.f32(p.z); w.f32(p.w); }
  for (const Vec2& p : m.uvs) { w.f32(p.x); w.f32(p.y); }
  for (size_t i = 0; i < m.positions.size(); ++i) {
    const BmSkin s = i < m.skin.size() ? m.skin[i] : BmSkin{};
    w.u16(s.bone0);
    w.u16(s.bone1);
    w.f32(s.weight);
    w.i32(s.reserved);
  }
  w.u16(static_cast<uint16_t>(m.faces.size()));
  for (const BmFace& f : m.faces) {
    w.i32(f.enabled);
    w.u8(f.cornerCount);
    for (int32_t k = 0; k < f.cornerCount && k < 4; ++k) {
      w.u16(f.position[k]);
      w.u16(f.colour[k]);
      w.u16(f.uv[k]);
      for (int i = 0; i < 10; ++i) w.u8(0);
    }
    w.i32(f.group);
  }
  w.u16(static_cast<uint16_t>(m.textures.size()));
  for (const BmTexture& t : m.textures) {
    w.i32(t.used);
    if (t.used == 1) WriteName(w, t.file);
  }
  w.i32(static_cast<int32_t>(m.groups.size()));
  for (const BmGroup& g : m.groups) {
    WriteName(w, g.name);
    w.i32(g.texture);
    w.f32(g.colour.x); w.f32(g.colour.y); w.f32(g.colour.z); w.f32(g.colour.w);
    w.i32(g.drawMode);
    w.u8(g.reserved0);
    w.i32(g.reserved1);
    w.i32(g.reserved2);
    w.f32(g.reserved3);
    w.f32(g.reserved4);
    w.i32(g.reserved5);
  }
  w.i32(m.option0);
  w.i32(m.vertexColours);
  w.i32(m.option2);
  w.f32(m.option3);
  w.i32(static_cast<int32_t>(m.motions.size()));
  for (const BmMotion& motion : m.motions) {
    w.i32(motion.used);
    if (motion.used == 1) {
      WriteName(w, motion.name);
      w.i32(motion.frameCount);
    }
  }
  w.i32(static_cast<int32_t>(m.bones.size()));
  for (const BmBone& b : m.bones) {
    WriteName(w, b.name);
    w.i32(b.parent);
    w.f32(b.x); w.f32(b.y); w.f32(b.angle); w.f32(b.scaleX); w.f32(b.scaleY);
    for (size_t motion = 0; motion < m.motions.size(); ++motion) {
      const std::vector<BmKey>* keys = motion < b.keys.size() ? &b.keys[motion] : nullptr;
      w.i32(keys ? static_cast<int32_t>(keys->size()) : 0);
      if (!keys) continue;
      for (const BmKey& k : *keys) {
        w.i32(k.frame);
        w.f32(k.x); w.f32(k.y); w.f32(k.angle); w.f32(k.scaleX); w.f32(k.scaleY);
      }
    }
  }
  return std::move(w.data);
}

void BoneModelStep(BoneModel& m) {
  m.stepAccumulator += 1.0f;
  while (m.stepAccumulator >= 1.0f) {
    m.stepAccumulator -= 1.0f;
    ++m.frame;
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
    slot.animated[static_cast<size_t>(j)] =
        Srt(b.value.scaleX, b.value.scaleY, b.value.angle * kDegToRad, b.x + b.value.x, b.y + b.value.y);
    slot.bind[static_cast<size_t>(j)] = Srt(b.scaleX, b.scaleY, -b.angle * kDegToRad, b.x, b.y);
  }
  // A parent has a lower index than its children, so it is final when its child takes it.
  for (int32_t j = 1; j < bones; ++j) {
    const int32_t p = m.bones[static_cast<size_t>(j)].parent;
    if (p < 0 || p >= j) continue;
    slot.animated[static_cast<size_t>(j)] = MatrixMultiply(slot.animated[static_cast<size_t>(j)], slot.animated[static_cast<size_t>(p)]);
    slot.bind[static_cast<size_t>(j)] = MatrixMultiply(slot.bind[static_cast<size_t>(j)], slot.bind[static_cast<size_t>(p)]);
  }
  slot.placement = Srt(m.scaleX, m.scaleY, -m.angle * kDegToRad, m.positionX, m.positionY);

  // A vertex bound to a bone the model lacks follows no bone.
  auto skinOne = [&](uint16_t bone, Vec3 v) {
    if (bone >= bones) return v;
    const Mat4& bind = slot.bind[bone];
    return TransformPoint(v - Vec3{bind.m[3][0], bind.m[3][1], bind.m[3][2]}, slot.animated[bone]);
  };
  const size_t n = std::min({m.positions.size(), m.skin.size(), m.skinned.size()});
  for (size_t i = 0; i < n; ++i) {
    const BmSkin& s = m.skin[i];
    const Vec3 v{m.positions[i].x, m.positions[i].y, 0.0f};
    Vec3 out;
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
      ReleaseTextures(engine, slot);
      slot.model = std::move(fresh);
      break;
  }
  slot.loaded = true;
  slot.model->file.set(path);
  slot.model->drawMode = 2;
  LoadTextures(engine, slot);
  TimingReset(engine);
  return true;
}

}  // namespace qz
