#include <algorithm>

#include "common/convert.h"
#include "core/engine.h"
#include "movie/movie.h"
#include "render/image_list.h"
#include "render/overlay.h"

namespace qz {
namespace {

float ClampColour(float c) {
  if (!(c > 0.0f)) return 0.0f;  // NaN too
  return c > 255.0f ? 255.0f : c;
}

// A float from a file as a pixel position, pinned well inside the int range so that the
// corner offsets added to it cannot overflow.
int32_t ToPixel(float v) { return SaturateToInt(std::clamp(v, -1.0e9f, 1.0e9f)); }

}  // namespace

void MoviePicturesDraw(Engine& engine) {
  if (engine.play.movieState != kMoviePlaying) return;
  for (auto& trackPtr : engine.movie.tracks) {
    MovieTrack& track = *trackPtr;
    if (track.kind != kTrackPicture || track.resourceId < 0 || track.keyCount <= 0) continue;
    if (track.keys[std::clamp(track.currentKey, 0, kMovieMaxKeys - 1)].show == 0) continue;
    MovieTrackEvaluate(track, track.currentKey, track.fraction);
    if (track.file.empty()) continue;
    ImageDraw(engine, track.resourceId, ToPixel(track.position.x), ToPixel(track.position.y), track.rotation.z,
              track.scale.x, track.scale.y, static_cast<int32_t>(ClampColour(track.colour.x)),
              static_cast<int32_t>(ClampColour(track.colour.y)), static_cast<int32_t>(ClampColour(track.colour.z)),
              static_cast<int32_t>(ClampColour(track.colour.w)));
  }
}

}  // namespace qz
