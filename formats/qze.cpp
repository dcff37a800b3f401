#include "formats/qze.h"

#include <algorithm>

#include "common/byte_reader.h"

namespace qz {
namespace {

// What changes from one version's layout to the next.
struct Layout {
  bool models = false;        // a model list after the pictures
  bool keyModel = false;      // int32 model index and uint8 billboard flag in every key
  bool compactBlock = false;  // only the accelerations and second velocity jitters, as triples
};

bool LayoutFor(int32_t version, Layout& l) {
  switch (version) {
    case kQzeVersion2009000:
      l.compactBlock = true;
      return true;
    case kQzeVersion2009100:
      return true;
    case kQzeVersion2009110:
      l.models = l.keyModel = true;
      return true;
    default:
      return false;
  }
}

// Smallest size of each entry, for checking a count against the bytes left before reserving.
constexpr size_t kResourceMinBytes = 8;          // two empty strings
constexpr size_t kPartMinBytes = 4 + 4 + 4 + 4 + 4 + 12;  // three empty strings, kind, key count, origin

// One description of the layout serves both directions. Reading stops at the end of the file:
// a field cut short reads as zero, and no entry is started once the bytes are used up.
struct ReadIo {
  static constexpr bool kReading = true;
  ByteReader r;
  void u8(uint8_t& v) { v = r.u8(); }
  void i16(int16_t& v) { v = r.i16(); }
  void i32(int32_t& v) { v = r.i32(); }
  void f32(float& v) { v = r.f32(); }
  // Texts keep every byte the file gives; the effect record cuts them to its fields.
  void text(std::string& s) { s = r.counted(SIZE_MAX); }
  // A count read from the file: entries are started only while bytes are left, and the list
  // reserves no more than the bytes left could hold.
  template <typename T>
  int32_t count(std::vector<T>& list, size_t minBytes) {
    const int32_t n = r.i32();
    list.clear();
    if (n <= 0 || !r.ok()) return 0;
    list.reserve(static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(r.remaining() / minBytes))));
    return n;
  }
  // True while another entry may start; an entry the file has no bytes left for marks the
  // file as ending early.
  bool more() {
    if (r.ok() && !r.atEnd()) return true;
    r.fail();
    return false;
  }
  template <typename T>
  T* next(std::vector<T>& list) {
    return more() ? &list.emplace_back() : nullptr;
  }
};

struct WriteIo {
  static constexpr bool kReading = false;
  ByteWriter w;
  void u8(uint8_t& v) { w.u8(v); }
  void i16(int16_t& v) { w.u16(static_cast<uint16_t>(v)); }
  void i32(int32_t& v) { w.i32(v); }
  void f32(float& v) { w.f32(v); }
  void text(std::string& s) { w.counted(s); }
  template <typename T>
  int32_t count(std::vector<T>& list, size_t) {
    const int32_t n = static_cast<int32_t>(list.size());
    w.i32(n);
    return n;
  }
};

template <typename Io> void Xf(Io& io, Vec3& v) { io.f32(v.x); io.f32(v.y); io.f32(v.z); }
template <typename Io> void Xf(Io& io, Vec4& v) { io.f32(v.x); io.f32(v.y); io.f32(v.z); io.f32(v.w); }
template <typename Io> void XfXyz(Io& io, Vec4& v) { io.f32(v.x); io.f32(v.y); io.f32(v.z); }

template <typename Io>
void XfResource(Io& io, QzeResource& res) {
  io.text(res.folder);
  io.text(res.file);
}

template <typename Io>
void XfKey(Io& io, EffectKey& k, const Layout& l) {
  io.i32(k.frame);
  io.i32(k.reserved);
  io.u8(k.visible);
  io.i32(k.blendMode);
  Xf(io, k.position);
  Xf(io, k.spare);
  Xf(io, k.rotation);
  Xf(io, k.scale);
  Xf(io, k.colour);
  io.i32(k.image);
  if (l.keyModel) {
    io.i32(k.model);
    io.u8(k.billboard);
  }
  io.i16(k.emissionInterval);
  io.i16(k.emissionCount);
  if (!l.compactBlock) {
    for (auto& channel : k.block)
      for (Vec4& entry : channel) Xf(io, entry);
    return;
  }
  // The compact block keeps the acceleration and the second velocity jitter of each channel:
  // x, y, z for position, rotation and scale, all four components for colour.
  if constexpr (Io::kReading)
    for (auto& channel : k.block)
      for (Vec4& entry : channel) entry = {};
  for (int c = 0; c < 3; ++c) {
    XfXyz(io, k.block[c][kBlockAcceleration]);
    XfXyz(io, k.block[c][kBlockVelocityJitter2]);
  }
  Xf(io, k.block[3][kBlockAcceleration]);
  Xf(io, k.block[3][kBlockVelocityJitter2]);
}

template <typename Io>
void XfResources(Io& io, std::vector<QzeResource>& list) {
  const int32_t n = io.count(list, kResourceMinBytes);
  if constexpr (Io::kReading) {
    for (int32_t i = 0; i < n; ++i) {
      QzeResource* res = io.next(list);
      if (!res) break;
      XfResource(io, *res);
    }
  } else {
    for (QzeResource& res : list) XfResource(io, res);
    (void)n;
  }
}

template <typename Io>
void XfPart(Io& io, QzePart& p, const Layout& l) {
  io.text(p.name);
  io.i32(p.kind);
  io.text(p.textA);
  io.text(p.textB);
  if constexpr (Io::kReading) {
    int32_t n = 0;
    io.i32(n);
    p.keys.clear();
    // Every key is kept, past the 16 a player takes too; a key the file ends inside keeps what
    // was read. Each takes more than a byte, so a huge count ends with the bytes.
    for (int32_t i = 0; i < n && io.more(); ++i) XfKey(io, p.keys.emplace_back(), l);
  } else {
    int32_t n = static_cast<int32_t>(p.keys.size());
    io.i32(n);
    for (EffectKey& k : p.keys) XfKey(io, k, l);
  }
  Xf(io, p.origin);
}

template <typename Io>
void XfBody(Io& io, QzeFile& f, const Layout& l) {
  io.i32(f.frameCount);
  XfResources(io, f.images);
  if (l.models) XfResources(io, f.models);
  const int32_t n = io.count(f.parts, kPartMinBytes);
  if constexpr (Io::kReading) {
    for (int32_t i = 0; i < n; ++i) {
      QzePart* part = io.next(f.parts);
      if (!part) break;
      XfPart(io, *part, l);
    }
  } else {
    for (QzePart& part : f.parts) XfPart(io, part, l);
    (void)n;
  }
}

}  // namespace

bool QzeVersionRead(int32_t version) {
  Layout l;
  return LayoutFor(version, l);
}

QzeStatus QzeParse(std::span<const uint8_t> bytes, QzeFile& out, std::string* error) {
  auto status = [&](QzeStatus result, std::string text) {
    if (error) *error = std::move(text);
    return result;
  };
  out = QzeFile{};
  ReadIo io{ByteReader(bytes)};
  if (bytes.size() < 3 || bytes[0] != 'Q' || bytes[1] != 'Z' || bytes[2] != 'E') return status(QzeStatus::NotQze, "not a QZE file");
  out.magicLast = bytes.size() > 3 ? bytes[3] : 0;
  // A file cut inside the magic or the version reads the version as zero, which is too old.
  io.r.skip(4);
  out.version = io.r.i32();
  if (out.version <= kQzeNewestTooOld)
    return status(QzeStatus::TooOld, "QZE version " + std::to_string(out.version) + " is too old");
  if (out.version > kQzeNewest) return status(QzeStatus::TooNew, "QZE version " + std::to_string(out.version) + " is too new");
  Layout l;
  if (!LayoutFor(out.version, l)) return QzeStatus::Unread;
  XfBody(io, out, l);
  if (!io.r.ok()) {
    out.damaged = true;
    return status(QzeStatus::Damaged, "the QZE file ends early");
  }
  return QzeStatus::Read;
}

std::vector<uint8_t> QzeWrite(const QzeFile& source) {
  QzeFile file = source;  // the layout description takes references
  WriteIo io;
  io.w.text("QZE");
  io.w.u8(file.magicLast);
  io.w.i32(file.version);
  Layout l;
  if (LayoutFor(file.version, l)) XfBody(io, file, l);
  return std::move(io.w.data);
}

}  // namespace qz
