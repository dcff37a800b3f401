#include "formats/qzv.h"

#include <algorithm>

#include "common/byte_reader.h"

namespace qz {

namespace {

// Smallest track of section 2: name length, key count, kind and three spare ints.
constexpr size_t kMinTrackBytes = 4 * 6;

bool IsKindFull(int32_t version, int32_t kind) {
  if (kind >= kTrackPicture && kind <= kTrackCharacter) return true;
  return version >= kQzvVersion2010000 && (kind == kTrackEffect2D || kind == kTrackEffect3D);
}

Vec3 ReadVec3(ByteReader& r) {
  Vec3 v;
  v.x = r.f32();
  v.y = r.f32();
  v.z = r.f32();
  return v;
}

Vec4 ReadVec4(ByteReader& r) {
  Vec4 v;
  v.x = r.f32();
  v.y = r.f32();
  v.z = r.f32();
  v.w = r.f32();
  return v;
}

void ReadKey(ByteReader& r, int32_t version, int32_t kind, MovieKey& key) {
  key.time = r.i32();
  // Files before 2006060 have no show byte: every key shows.
  key.show = version >= kQzvVersion2006060 ? r.u8() : 1;
  key.value = r.i32();
  switch (MovieKeyPayloadOf(version, kind)) {
    case MovieKeyPayload::kFull:
      key.position = ReadVec3(r);
      key.rotation = ReadVec3(r);
      if (version >= kQzvVersion2006000) key.quaternion = ReadVec4(r);
      key.scale = ReadVec3(r);
      key.colour = ReadVec4(r);
      break;
    case MovieKeyPayload::kPositionTarget:
      key.position = ReadVec3(r);
      key.target = ReadVec3(r);
      break;
    case MovieKeyPayload::kColour:
      key.colour = ReadVec4(r);
      break;
    case MovieKeyPayload::kNone:
      break;
  }
}

// A negative count is no entries; entries beyond the list are read and set aside.
int32_t ListCount(int32_t fileCount) { return std::clamp(fileCount, 0, kMovieMaxEntries); }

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

bool QzvHeaderRead(std::span<const uint8_t> bytes, int32_t& version) {
  ByteReader r(bytes);
  version = 0;
  if (!r.tag("QZV")) return false;
  version = r.i32();
  return true;
}

bool QzvParse(std::span<const uint8_t> bytes, QzvFile& out, std::string* error) {
  out = QzvFile{};
  ByteReader r(bytes);
  if (!r.tag("QZV")) {
    if (error) *error = "not a QZV file";
    return false;
  }
  const int32_t version = r.i32();
  if (!r.ok() || !MovieVersionKnown(version)) {
    if (error) *error = "QZV version " + std::to_string(version) + " is not one of 2004050, 2006000, 2006060, 2010000";
    return false;
  }
  QzvFile& movie = out;
  movie.version = version;

  // Section 1: header.
  out.fileLength = r.i32();
  int32_t length = out.fileLength;
  if (version == kQzvVersion2004050) length = std::clamp(length, 1, kMovieDefaultLength);
  // The motion-frame tables bound every movie to 18000 frames.
  length = std::clamp(length, 1, kMovieMaxLength);
  out.fileTrackCount = r.i32();
  if (!r.ok()) {
    out.truncated = true;
    return true;
  }
  movie.length = length;

  // Section 2: tracks and keys. Only tracks whose first bytes are present are made.
  const int32_t trackCount = std::max(out.fileTrackCount, 0);
  for (int32_t i = 0; i < trackCount && r.ok(); ++i) {
    if (!r.canHold(1, kMinTrackBytes)) {
      r.fail();
      break;
    }
    QzvTrack track;
    track.name.set(r.counted());
    const int32_t keyCount = r.i32();
    track.kind = r.i32();
    for (int32_t& spare : track.spareInts) spare = r.i32();
    const int32_t kept = std::clamp(keyCount, 0, kMovieMaxKeys);
    track.keyCount = kept;
    // Keys beyond 16 are not the player's, but are kept aside whole for a rewrite. Each takes
    // at least 8 bytes, so a huge count ends with the bytes.
    std::vector<MovieKey> dropped;
    for (int32_t k = 0; k < keyCount && r.ok(); ++k) {
      if (k < kept) {
        ReadKey(r, version, track.kind, track.keys[k]);
        continue;
      }
      MovieKey key;
      ReadKey(r, version, track.kind, key);
      if (r.ok()) dropped.push_back(key);
    }
    out.fileKeyCounts.push_back(keyCount);
    out.droppedKeys.push_back(std::move(dropped));
    out.firstNames.push_back(track.name);
    out.firstExtraInts.push_back(0);
    movie.tracks.push_back(std::move(track));
  }

  // Section 3: resource texts.
  for (size_t i = 0; i < movie.tracks.size() && r.ok(); ++i) {
    QzvTrack& track = movie.tracks[i];
    if (!MovieHasResourceTexts(version, track.kind)) continue;
    track.folder.set(r.counted());
    track.file.set(r.counted());
    track.extraText.set(r.counted());
    track.extraInt = r.i32();
    out.firstExtraInts[i] = track.extraInt;
  }

  // Section 4: background music.
  if (r.ok()) {
    movie.musicFlag = r.i32();
    if (movie.musicFlag == 1) {
      movie.musicName.set(r.counted());
      movie.musicFile.set(r.counted());
    }
  }

  // Section 5: sounds, entry 0 never stored.
  if (r.ok()) {
    out.fileSoundCount = r.i32();
    movie.soundCount = ListCount(out.fileSoundCount);
    for (int32_t i = 1; i < out.fileSoundCount && r.ok(); ++i) {
      std::string name = r.counted();
      std::string file = r.counted();
      if (i < kMovieMaxEntries) {
        movie.soundNames[i].set(name);
        movie.soundFiles[i].set(file);
      } else if (r.ok()) {
        out.droppedSounds.emplace_back(std::move(name), std::move(file));
      }
    }
  }

  // Section 6: captions.
  if (r.ok()) {
    out.fileCaptionCount = r.i32();
    movie.captionCount = ListCount(out.fileCaptionCount);
    for (int32_t i = 1; i < out.fileCaptionCount && r.ok(); ++i) {
      std::string caption = r.counted();
      if (i < kMovieMaxEntries) movie.captions[i].set(caption);
      else if (r.ok()) out.droppedCaptions.push_back(std::move(caption));
    }
  }

  // Section 7: spare int and the following movie.
  if (r.ok()) {
    movie.spareInt = r.i32();
    movie.nextMovie.set(r.counted());
  }

  // Section 8: the final names and extra ints.
  for (size_t i = 0; i < movie.tracks.size() && r.ok(); ++i) {
    QzvTrack& track = movie.tracks[i];
    std::string name = r.counted();
    const int32_t extraInt = r.i32();
    if (!r.ok()) break;
    track.name.set(name);
    track.extraInt = extraInt;
  }

  out.truncated = !r.ok();
  return true;
}

}  // namespace qz
