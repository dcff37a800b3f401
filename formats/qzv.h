// Movie files (.QZV): the file record and its reader (the JSON codec is in formats/codec.h). Pure: bytes in, record
// out; nothing here touches an engine.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/math.h"
#include "common/text.h"

namespace qz {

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

// One track as the file gives it.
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

// Everything of a movie file but its tracks, after the limits were applied.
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

// A whole file: the movie, its tracks, and what the reader found besides: the values as written,
// before the limits were applied, and whether the file ended early.
struct QzvFile : QzvMovie {
  std::vector<QzvTrack> tracks;
  int32_t fileLength = 0;      // length as written
  int32_t fileTrackCount = 0;  // track count as written
  std::vector<int32_t> fileKeyCounts;   // per track, as written
  std::vector<Text256> firstNames;      // per track, the name before the last section
  std::vector<int32_t> firstExtraInts;  // per track, the extra int before the last section
  int32_t fileSoundCount = 0;
  int32_t fileCaptionCount = 0;
  // What the player does not keep but a rewrite of the file needs, in file order: per track the
  // keys past the sixteenth, and the sound and caption entries past the list.
  std::vector<std::vector<MovieKey>> droppedKeys;
  std::vector<std::pair<std::string, std::string>> droppedSounds;  // name, file
  std::vector<std::string> droppedCaptions;
  bool truncated = false;
};

// Reads the magic and version; false when the bytes do not begin with "QZV" (a missing version
// reads as 0).
bool QzvHeaderRead(std::span<const uint8_t> bytes, int32_t& version);
// Reads a whole file of a known version into `out` (tracks beyond the file's end are not made;
// what the file lacks keeps its reset value). False for a wrong magic or an unknown version.
bool QzvParse(std::span<const uint8_t> bytes, QzvFile& out, std::string* error = nullptr);

}  // namespace qz
