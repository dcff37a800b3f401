#include <algorithm>
#include <cmath>

#include "core/engine.h"
#include "core/images.h"
#include "movie/movie.h"
#include "render/draw2d.h"
#include "render/overlay.h"

namespace qz {
namespace {

float ClampColour(float c) {
  if (!(c > 0.0f)) return 0.0f;  // NaN too
  return c > 255.0f ? 255.0f : c;
}

// A float from a file as a position, pinned well inside what a vertex can hold.
float Pinned(float v) { return std::clamp(v, -1.0e9f, 1.0e9f); }

}  // namespace

void MoviePictureCorners(float width, float height, float x, float y, float angle, float sx, float sy, float xs[4],
                         float ys[4]) {
  // Scale, then turn about z by the angle in degrees, then move to the position: all in floats,
  // so a picture moving by fractions of a pixel moves smoothly.
  const float hx = width * 0.5f * sx, hy = height * 0.5f * sy;
  const float theta = angle * 6.2831855f / 360.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  const float offsets[4][2] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
  for (int i = 0; i < 4; ++i) {
    const float dx = offsets[i][0], dy = offsets[i][1];
    xs[i] = dx * c - dy * s + Pinned(x);
    ys[i] = dx * s + dy * c + Pinned(y);
  }
}

void MoviePicturesDraw(const Engine& engine, RenderState& render) {
  if (engine.play.movieState != kMoviePlaying) return;
  for (const auto& trackPtr : engine.movie.tracks) {
    const MovieTrack& track = *trackPtr;
    if (!MoviePictureKeyShown(track) || track.file.empty()) continue;
    const ImageRecord* image = ImageGet(engine, track.resourceId);
    if (!image) continue;
    float xs[4], ys[4];
    MoviePictureCorners(static_cast<float>(image->info.width), static_cast<float>(image->info.height), track.position.x,
                        track.position.y, track.rotation.z, track.scale.x, track.scale.y, xs, ys);
    Draw2DInsetQuad(engine, render, image->texture, xs, ys, static_cast<int32_t>(ClampColour(track.colour.x)),
                    static_cast<int32_t>(ClampColour(track.colour.y)), static_cast<int32_t>(ClampColour(track.colour.z)),
                    static_cast<int32_t>(ClampColour(track.colour.w)));
  }
}

bool MoviePictureKeyShown(const MovieTrack& track) {
  if (track.kind != kTrackPicture || track.resourceId < 0 || track.keyCount <= 0) return false;
  return track.keys[std::clamp(track.currentKey, 0, kMovieMaxKeys - 1)].show != 0;
}

}  // namespace qz
