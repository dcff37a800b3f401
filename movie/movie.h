// The realtime movie: one in-memory movie and its playback on the step clock, built from the
// file record of formats/qzv.h.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "common/text.h"
#include "formats/qzv.h"

namespace qz {

struct Engine;

// "新規.QZV" in CP932.
inline Text256 MovieDefaultPath() {
  Text256 t;
  t.set("\x90\x56\x8B\x4B.QZV");
  return t;
}

// A track while it plays: what the file gave it, and what playback makes of it.
struct MovieTrack : QzvTrack {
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

// The movie in memory: the file's movie-wide values, the tracks, and the playback registers.
struct MovieData : QzvMovie {
  std::vector<std::unique_ptr<MovieTrack>> tracks;
  bool loaded = false;
  Text256 loadFolder;
  Text256 path = MovieDefaultPath();
  // Playback registers.
  int32_t loopStart = 0;
  int32_t endFrame = kMovieDefaultLength;
  std::string musicPath;  // the music file as found when the movie loaded
};

// What the player keeps of a movie file: the length bounded by version and by the motion-frame
// tables, 16 keys a track, 16 sound and caption entries, texts of 255 bytes.
void MovieHeaderFromFile(const QzvFile& file, QzvMovie& movie);
void MovieTrackFromFile(const QzvFileTrack& file, QzvTrack& track);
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
