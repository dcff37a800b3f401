// Movie files (.QZV): the file record, its reader and writer (JSON in formats/qzv_json.h). Pure: bytes in, record
// out, and back; nothing here touches an engine.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/math.h"
#include "common/text.h"

namespace qz {

// What the player keeps of a file (a file may hold more; the movie subsystem applies them).
inline constexpr int32_t kMovieMaxKeys = 16;          // keys a track keeps
inline constexpr int32_t kMovieMaxEntries = 16;       // sound and caption list entries, entry 0 included
inline constexpr int32_t kMovieMaxLength = 18000;     // frames, the size of a motion-frame table
inline constexpr int32_t kMovieDefaultLength = 180;
inline constexpr int32_t kMovieMaxPictureTrack = 1022; // picture tracks own image slot = index
inline constexpr int32_t kMovieMaxBoneTrack = 31;      // bone-model tracks own bone-model slot = index

inline constexpr int32_t kQzvVersion2004050 = 2004050;
inline constexpr int32_t kQzvVersion2006000 = 2006000;
inline constexpr int32_t kQzvVersion2006060 = 2006060;
inline constexpr int32_t kQzvVersion2010000 = 2010000;

enum MovieTrackKind : int32_t {
  kTrackPicture = 0,
  kTrackFlat = 1,
  kTrackBoneModel = 2,
  kTrackNone3 = 3,
  kTrackCharacter = 4,
  kTrackCamera = 5,
  kTrackColourOnly = 6,
  kTrackNone7 = 7,
  kTrackSound = 8,
  kTrackCaption = 9,
  kTrackEffect2D = 10,
  kTrackEffect3D = 11,
};

// What a key carries after time, show and value, by kind and file version.
enum class MovieKeyPayload { kFull, kPositionTarget, kColour, kNone };
MovieKeyPayload MovieKeyPayloadOf(int32_t version, int32_t kind);
// Whether a track of this kind has folder, file, extra text and extra int in the file.
bool MovieHasResourceTexts(int32_t version, int32_t kind);
bool MovieVersionKnown(int32_t version);

struct MovieKey {
  int32_t time = 0;
  uint8_t show = 0;
  int32_t value = 0;
  Vec3 position{0, 0, 0};
  Vec3 rotation{0, 0, 0};   // degrees
  Vec4 quaternion{0, 0, 0, 0};
  Vec3 scale{0, 0, 0};
  Vec4 colour{0, 0, 0, 0};  // R, G, B, A, 0..255
  Vec3 target{0, 0, 0};
};

// One track as the player keeps it (the limits above applied).
struct QzvTrack {
  Text256 name;
  int32_t keyCount = 5;
  int32_t kind = 0;
  int32_t spareInts[3] = {0, 0, 0};
  MovieKey keys[kMovieMaxKeys];
  Text256 folder;
  Text256 file;
  Text256 extraText;
  int32_t extraInt = 0;       // character tracks: the shadow kind
};

// The movie-wide values the player keeps of a file (the movie subsystem applies the limits
// above when it fills one from a QzvFile).
struct QzvMovie {
  int32_t version = kQzvVersion2010000;
  int32_t length = kMovieDefaultLength;
  int32_t musicFlag = 0;
  Text256 musicName;
  Text256 musicFile;
  int32_t soundCount = 0;
  Text256 soundNames[kMovieMaxEntries];
  Text256 soundFiles[kMovieMaxEntries];
  int32_t captionCount = 0;
  Text256 captions[kMovieMaxEntries];
  int32_t spareInt = 0;
  Text256 nextMovie;
};

// One track as the file writes it. Its name and extra int come twice: among the tracks and the
// resource texts first, then again in the last section, whose values are the ones a player takes.
struct QzvFileTrack {
  std::string firstName;
  int32_t keyCount = 0;         // as written: negative, or more than `keys` when the file ends early
  int32_t kind = 0;
  int32_t spareInts[3] = {0, 0, 0};
  std::vector<MovieKey> keys;   // every key the file holds (one the file ends inside keeps what was read)
  std::string folder;           // resource texts, for the kinds that have them
  std::string file;
  std::string extraText;
  int32_t firstExtraInt = 0;
  std::string name;             // from the last section (the first name when the file ends before it)
  int32_t extraInt = 0;         // from the last section; character tracks: the shadow kind
};

struct QzvSound {
  std::string name;
  std::string file;
};

// A whole movie file, as written: every track, key, sound and caption, with the counts the file
// gives (a writer of a new file sets them from the lists).
struct QzvFile {
  int32_t version = kQzvVersion2010000;
  int32_t length = kMovieDefaultLength;
  int32_t trackCount = 0;
  std::vector<QzvFileTrack> tracks;
  int32_t musicFlag = 0;
  std::string musicName;        // only with music flag 1
  std::string musicFile;
  int32_t soundCount = 0;       // counts entry 0, which is never stored
  std::vector<QzvSound> sounds;  // entries 1, 2, ...
  int32_t captionCount = 0;     // likewise
  std::vector<std::string> captions;
  int32_t spareInt = 0;
  std::string nextMovie;
  bool truncated = false;       // the file ended before its last section: what was read is kept
};

enum class QzvStatus : int32_t {
  Ok = 0,
  NotQzv,        // the bytes do not begin with "QZV"
  TooOld,        // before 2004050 (a missing version reads as 0)
  TooNew,        // after 2010000
  OtherVersion,  // between the known versions: nothing read
  Truncated,     // the file ends early: the record holds what was read
};

// Reads a movie file into `out` (a fresh record; the version is set whenever one was read).
// Never reads past the end; a huge count ends with the bytes.
QzvStatus QzvParse(std::span<const uint8_t> bytes, QzvFile& out, std::string* error = nullptr);
// The bytes of `file` in the layout of its version (a version without a layout writes the header).
std::vector<uint8_t> QzvWrite(const QzvFile& file);

}  // namespace qz
