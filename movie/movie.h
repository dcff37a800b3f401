// The realtime movie: one in-memory movie and its playback on the step clock.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "common/text.h"

namespace qz {

struct Engine;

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

struct MovieTrack {
  Text256 name;
  int32_t keyCount = 5;
  int32_t kind = 0;
  int32_t spareInts[3] = {0, 0, 0};
  MovieKey keys[kMovieMaxKeys];
  Text256 folder;
  Text256 file;
  Text256 extraText;
  int32_t extraInt = 0;       // character tracks: the shadow kind
  int32_t index = 0;
  int32_t effectInstance = 0;
  int32_t resourceId = 0;     // image id (pictures) or effect data id (effects)
  int32_t objectId = -1;
  int32_t modelSlot = -1;
  int32_t currentKey = 0;
  int32_t nextKey = 0;
  float fraction = 0.0f;
  // Motion frame per movie frame. Kept only for the tracks that are driven by it (loaded bone
  // models and characters); an empty table reads as zeros.
  std::vector<int32_t> motionFrames;
  Vec3 position{0, 0, 0};
  Vec3 target{0, 0, 0};
  Vec3 rotation{0, 0, 0};
  Vec3 scale{0, 0, 0};
  Vec4 colour{0, 0, 0, 0};

  int32_t MotionFrameAt(int32_t frame) const {
    return frame >= 0 && static_cast<size_t>(frame) < motionFrames.size() ? motionFrames[static_cast<size_t>(frame)] : 0;
  }
};

// "新規.QZV" in CP932.
inline Text256 MovieDefaultPath() {
  Text256 t;
  t.set("\x90\x56\x8B\x4B.QZV");
  return t;
}

struct MovieData {
  std::vector<std::unique_ptr<MovieTrack>> tracks;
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
  bool loaded = false;
  Text256 loadFolder;
  Text256 path = MovieDefaultPath();
  // Playback registers.
  int32_t loopStart = 0;
  int32_t endFrame = kMovieDefaultLength;
};

// What a reader found in a file besides the movie itself: the values as written, before the
// limits were applied, and whether the file ended early.
struct QzvFile {
  MovieData movie;             // tracks carry no scene objects
  int32_t fileLength = 0;      // length as written
  int32_t fileTrackCount = 0;  // track count as written
  std::vector<int32_t> fileKeyCounts;   // per track, as written
  std::vector<Text256> firstNames;      // per track, the name before the last section
  std::vector<int32_t> firstExtraInts;  // per track, the extra int before the last section
  int32_t fileSoundCount = 0;
  int32_t fileCaptionCount = 0;
  bool truncated = false;
};

// Reads the magic and version; false when the bytes do not begin with "QZV" (a missing version
// reads as 0).
bool QzvHeaderRead(std::span<const uint8_t> bytes, int32_t& version);
// Reads a whole file of a known version into `out` (tracks beyond the file's end are not made;
// what the file lacks keeps its reset value). False for a wrong magic or an unknown version.
bool QzvParse(std::span<const uint8_t> bytes, QzvFile& out);

// Checks and reads `name` (CP932, relative to the current folder), loads every track's
// resource and starts playback.
void MovieLoad(Engine& engine, std::string_view name);
// Removes every track and gives the movie its reset values.
void MovieReset(Engine& engine);
// Appends a track with its initial values and its own scene object.
MovieTrack& MovieTrackAdd(Engine& engine);
void MovieStep(Engine& engine);
void MovieTracksRemove(Engine& engine);
// Key bracket and fraction of every track for the current movie frame.
void MovieKeySearch(Engine& engine);
void MovieKeySearchTrack(MovieTrack& track, int32_t frame);
// The track's interpolated values between key `key` and the next, at fraction `t`.
void MovieTrackEvaluate(MovieTrack& track, int32_t key, float t);
// Per movie frame, the motion frame of every character and bone-model track.
void MovieMotionTables(Engine& engine);
// The caption texts (CP932) the caption tracks show now, in track order; empty when no movie
// is loaded.
std::vector<std::string> MovieCaptionTexts(const Engine& engine);

}  // namespace qz
