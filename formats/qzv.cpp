#include "formats/qzv.h"

#include <algorithm>
#include <cstdint>

#include "common/byte_reader.h"

namespace qz {

namespace {

// Smallest track of section 2: name length, key count, kind and three spare ints.
constexpr size_t kMinTrackBytes = 4 * 6;

bool IsKindFull(int32_t version, int32_t kind) {
  if (kind >= kTrackPicture && kind <= kTrackCharacter) return true;
  return version >= kQzvVersion2010000 && (kind == kTrackEffect2D || kind == kTrackEffect3D);
}

// One description of the layout serves both directions: the reader makes list entries as it
// meets them (so a huge count ends with the bytes), the writer takes the lists as they are.
struct ReadIo {
  static constexpr bool kReading = true;
  ByteReader r;
  bool ok() const { return r.ok(); }
  void u8(uint8_t& v) { v = r.u8(); }
  void i32(int32_t& v) { v = r.i32(); }
  void f32(float& v) { v = r.f32(); }
  void text(std::string& s) { s = r.counted(SIZE_MAX); }
};

struct WriteIo {
  static constexpr bool kReading = false;
  ByteWriter w;
  bool ok() const { return true; }
  void u8(uint8_t& v) { w.u8(v); }
  void i32(int32_t& v) { w.i32(v); }
  void f32(float& v) { w.f32(v); }
  void text(std::string& s) { w.counted(s); }
};

template <typename Io> void Xf(Io& io, Vec3& v) { io.f32(v.x); io.f32(v.y); io.f32(v.z); }
template <typename Io> void Xf(Io& io, Vec4& v) { io.f32(v.x); io.f32(v.y); io.f32(v.z); io.f32(v.w); }

template <typename Io>
void XfKey(Io& io, int32_t version, int32_t kind, MovieKey& key) {
  io.i32(key.time);
  // Files before 2006060 have no show byte: every key shows.
  if (version >= kQzvVersion2006060) io.u8(key.show);
  else if (Io::kReading) key.show = 1;
  io.i32(key.value);
  switch (MovieKeyPayloadOf(version, kind)) {
    case MovieKeyPayload::kFull:
      Xf(io, key.position);
      Xf(io, key.rotation);
      if (version >= kQzvVersion2006000) Xf(io, key.quaternion);
      Xf(io, key.scale);
      Xf(io, key.colour);
      break;
    case MovieKeyPayload::kPositionTarget:
      Xf(io, key.position);
      Xf(io, key.target);
      break;
    case MovieKeyPayload::kColour:
      Xf(io, key.colour);
      break;
    case MovieKeyPayload::kNone:
      break;
  }
}

// Entries of a list the file counts: as many as the count says when reading (a negative count is
// none), as many as the list holds when writing. `reserved` entries of the count are not stored.
template <typename Io, typename T>
size_t ListSize(const Io&, int32_t count, int32_t reserved, const std::vector<T>& list) {
  if (Io::kReading) return static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(count) - reserved, 0));
  return list.size();
}

template <typename Io>
void XfMovie(Io& io, QzvFile& f) {
  const int32_t version = f.version;

  // Section 1: header. Its values are taken only when both are there.
  int32_t length = f.length, trackCount = f.trackCount;
  io.i32(length);
  io.i32(trackCount);
  if (!io.ok()) return;
  f.length = length;
  f.trackCount = trackCount;

  // Section 2: tracks and keys. Only tracks whose first bytes are present are made.
  const size_t tracks = ListSize(io, f.trackCount, 0, f.tracks);
  for (size_t i = 0; i < tracks && io.ok(); ++i) {
    if constexpr (Io::kReading) {
      if (!io.r.canHold(1, kMinTrackBytes)) {
        io.r.fail();
        break;
      }
      f.tracks.emplace_back();
    }
    QzvFileTrack& track = f.tracks[i];
    io.text(track.firstName);
    io.i32(track.keyCount);
    io.i32(track.kind);
    for (int32_t& spare : track.spareInts) io.i32(spare);
    // Each key takes at least 8 bytes.
    const size_t keys = ListSize(io, track.keyCount, 0, track.keys);
    for (size_t k = 0; k < keys && io.ok(); ++k) {
      if constexpr (Io::kReading) track.keys.emplace_back();
      XfKey(io, version, track.kind, track.keys[k]);
    }
    if (Io::kReading) track.name = track.firstName;
  }

  // Section 3: resource texts.
  for (QzvFileTrack& track : f.tracks) {
    if (!io.ok()) break;
    if (!MovieHasResourceTexts(version, track.kind)) continue;
    io.text(track.folder);
    io.text(track.file);
    io.text(track.extraText);
    io.i32(track.firstExtraInt);
  }
  if (Io::kReading)
    for (QzvFileTrack& track : f.tracks) track.extraInt = track.firstExtraInt;

  // Section 4: background music.
  if (!io.ok()) return;
  io.i32(f.musicFlag);
  if (f.musicFlag == 1) {
    io.text(f.musicName);
    io.text(f.musicFile);
  }

  // Section 5: sounds, entry 0 never stored.
  if (!io.ok()) return;
  io.i32(f.soundCount);
  const size_t sounds = ListSize(io, f.soundCount, 1, f.sounds);
  for (size_t i = 0; i < sounds && io.ok(); ++i) {
    if constexpr (Io::kReading) f.sounds.emplace_back();
    io.text(f.sounds[i].name);
    io.text(f.sounds[i].file);
  }

  // Section 6: captions, entry 0 never stored.
  if (!io.ok()) return;
  io.i32(f.captionCount);
  const size_t captions = ListSize(io, f.captionCount, 1, f.captions);
  for (size_t i = 0; i < captions && io.ok(); ++i) {
    if constexpr (Io::kReading) f.captions.emplace_back();
    io.text(f.captions[i]);
  }

  // Section 7: spare int and the following movie.
  if (!io.ok()) return;
  io.i32(f.spareInt);
  io.text(f.nextMovie);

  // Section 8: the final names and extra ints, taken only when whole.
  for (QzvFileTrack& track : f.tracks) {
    if (!io.ok()) break;
    std::string name = track.name;
    int32_t extraInt = track.extraInt;
    io.text(name);
    io.i32(extraInt);
    if (!io.ok()) break;
    track.name = std::move(name);
    track.extraInt = extraInt;
  }
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

MovieKeyPayload MovieKeyPayloadOf(int32_t version, int32_t kind) {
  if (IsKindFull(version, kind)) return MovieKeyPayload::kFull;
  if (kind == kTrackCamera) return MovieKeyPayload::kPositionTarget;
  if (kind == kTrackColourOnly) return MovieKeyPayload::kColour;
  return MovieKeyPayload::kNone;
}

bool MovieHasResourceTexts(int32_t version, int32_t kind) {
  if (kind >= kTrackPicture && kind <= kTrackCharacter) return true;
  if (kind == kTrackEffect2D) return version >= kQzvVersion2006060;
  if (kind == kTrackEffect3D) return version >= kQzvVersion2010000;
  return false;
}

bool MovieVersionKnown(int32_t version) {
  return version == kQzvVersion2004050 || version == kQzvVersion2006000 || version == kQzvVersion2006060 ||
         version == kQzvVersion2010000;
}

QzvStatus QzvParse(std::span<const uint8_t> bytes, QzvFile& out, std::string* error) {
  out = QzvFile{};
  ReadIo io{ByteReader(bytes)};
  if (!io.r.tag("QZV")) {
    SetError(error, "not a QZV file");
    return QzvStatus::NotQzv;
  }
  // A missing version reads as 0, which is too old.
  const int32_t version = io.r.i32();
  out.version = version;
  if (!MovieVersionKnown(version)) {
    SetError(error, "QZV version " + std::to_string(version) + " is not one of 2004050, 2006000, 2006060, 2010000");
    if (version < kQzvVersion2004050) return QzvStatus::TooOld;
    if (version > kQzvVersion2010000) return QzvStatus::TooNew;
    return QzvStatus::OtherVersion;
  }
  XfMovie(io, out);
  out.truncated = !io.ok();
  if (out.truncated) {
    SetError(error, "the QZV file ends early");
    return QzvStatus::Truncated;
  }
  return QzvStatus::Ok;
}

std::vector<uint8_t> QzvWrite(const QzvFile& file) {
  WriteIo io;
  io.w.text("QZV");
  io.w.i32(file.version);
  if (!MovieVersionKnown(file.version)) return std::move(io.w.data);
  QzvFile copy = file;  // the description takes references
  XfMovie(io, copy);
  return std::move(io.w.data);
}

}  // namespace qz
