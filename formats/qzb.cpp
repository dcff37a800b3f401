/*
 * Reads and writes the binary form of a bone model. QzbParse checks the tag and version, then
 * ReadBody takes the sections in file order: vertex data, faces, textures, groups, options,
 * motions and bones. QzbWrite puts out the same sections in the same order, so a change to a field
 * in one needs the matching change in the other. Counts are checked against the bytes left before
 * a list is sized, and motions come before bones because each bone stores one key list per motion.
 */
#include "formats/qzb.h"

#include <string>

#include "common/byte_reader.h"

namespace qz {
namespace {

// Reads an int32 length and then that many bytes. A length of zero or less leaves the text as it
// was and takes no more bytes; too long a length fails before anything is allocated.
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

// Fills m section by section and returns false at the first count that cannot be right. Reads
// between those checks are not tested one by one; the final r.ok() catches a file that ended
// inside a record.
bool ReadBody(ByteReader& r, QzbFile& m) {
  const uint16_t v = r.u16(), c = r.u16(), t = r.u16();
  // A vertex costs 8 bytes of position here and 12 of skin further on (two u16, a float and an
  // int32), though both share the one count v.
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
  // The smallest face has no corners: 4 bytes for enabled, 1 for the corner count and 4 for the
  // group make 9. Each corner adds 16.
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
      // These ten bytes are not kept; QzbWrite fills their place with zeros.
      r.skip(10);
    }
    face.group = r.i32();
  }
  const uint16_t textures = r.u16();
  if (textures > kFlatTextureLimit || !r.canHold(textures, 4)) return false;
  m.textures.resize(textures);
  for (BmTexture& tex : m.textures) {
    tex.used = r.i32();
    // The name is in the file only when used is exactly 1. Reading it for another value would put
    // every later field out of step.
    if (tex.used == 1 && !ReadName(r, tex.file)) return false;
  }
  const int32_t groups = r.i32();
  if (groups < 0 || groups > kFlatGroupLimit || !r.canHold(groups, 45)) return false;
  m.groups.resize(static_cast<size_t>(groups));
  for (BmGroup& g : m.groups) {
    if (!ReadName(r, g.name)) return false;
    g.texture = r.i32();
    // Braces make the four reads run left to right, which keeps the components in file order;
    // function arguments would not promise that.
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
    // The file gives no count of key lists per bone: there is one for each motion, unused motions
    // included.
    bone.keys.resize(static_cast<size_t>(motions));
    for (std::vector<BmKey>& keys : bone.keys) {
      const int32_t k = r.i32();
      // Key counts have no fixed limit, only the bytes left: 240 bytes hold at most ten 24-byte
      // keys.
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

// Counterpart of ReadName: the length, then the bytes.
void WriteName(ByteWriter& w, const Text256& t) { w.counted(t.view()); }

// Interpolated channels of one bone from its key index and t; bone-model motions always loop.

}  // namespace

// Sorts out the version before reading the body. The two layouts read are 2004000 and 2004020; a
// number between them, such as 2004010, gives Skipped, while one outside the range gives TooOld or
// TooNew. error may be null.
QzbStatus QzbParse(std::span<const uint8_t> bytes, QzbFile& out, std::string* error) {
  auto fail = [error](QzbStatus status, const char* text) {
    if (error) *error = text;
    return status;
  };
  ByteReader r(bytes);
  const bool magic = r.tag("QZB");
  const int32_t version = r.i32();
  if (!r.ok() || !magic) return fail(QzbStatus::NotQzb, "not a QZB file");
  if (version <= 2003999) return fail(QzbStatus::TooOld, "not a readable QZB version");
  if (version > 2004020) return fail(QzbStatus::TooNew, "not a readable QZB version");
  if (version != 2004000 && version != 2004020) return fail(QzbStatus::Skipped, "not a readable QZB version");
  // The body goes into a local record, so out keeps its old contents unless the result is Read.
  QzbFile m;
  m.version = version;
  if (!ReadBody(r, m)) return fail(QzbStatus::Damaged, "damaged bone model");
  out = std::move(m);
  return QzbStatus::Read;
}

// Writes what ReadBody expects. Working values such as skinned positions, texture sizes and each
// bone's evaluation are left out.
std::vector<uint8_t> QzbWrite(const QzbFile& m) {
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
    // The file has no skin count of its own, so a position without a skin entry gets a default one
    // to keep the sections in step.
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
      // ReadBody expects a count for every motion, so a bone with fewer lists writes 0 for the
      // rest, and lists past the last motion are not written.
      const std::vector<BmKey>* keys = motion < b.keys.size() ? &b.keys[motion] : nullptr;
      w.i32(keys ? static_cast<int32_t>(keys->size()) : 0);
      if (!keys) continue;
      for (const BmKey& k : *keys) {
        w.i32(k.frame);
        w.f32(k.x); w.f32(k.y); w.f32(k.angle); w.f32(k.scaleX); w.f32(k.scaleY);
      }
    }
  }
  // data is a member, so a plain return would copy the bytes.
  return std::move(w.data);
}

}  // namespace qz
