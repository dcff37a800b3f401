// Speed of one movie step: key search, spline evaluation and driving for every track.
#include <benchmark/benchmark.h>

#include "core/engine.h"
#include "movie/movie.h"

namespace {

// A looping movie of `trackCount` camera tracks of 16 keys each, every one evaluated per step.
void MovieOfTracks(qz::Engine& engine, int32_t trackCount) {
  qz::MovieReset(engine);
  qz::MovieData& movie = engine.movie;
  movie.length = 600;
  movie.endFrame = 600;
  for (int32_t i = 0; i < trackCount; ++i) {
    qz::MovieTrack& track = qz::MovieTrackAdd(engine);
    track.kind = qz::kTrackCamera;
    track.keyCount = qz::kMovieMaxKeys;
    for (int32_t k = 0; k < qz::kMovieMaxKeys; ++k) {
      qz::MovieKey& key = track.keys[k];
      key.time = k * 40;
      key.show = 1;
      key.position = {static_cast<float>(k), static_cast<float>(i), -10.0f - k};
      key.target = {0.0f, static_cast<float>(k % 3), 0.0f};
    }
  }
  movie.loaded = true;
  engine.play.movieState = qz::kMoviePlaying;
  engine.play.movieMode = 8;
  engine.play.movieLoop = 1;
  engine.play.movieFrame = 0;
  qz::MovieMotionTables(engine);
}

void BM_MovieStep(benchmark::State& state) {
  qz::Engine engine;
  const int32_t tracks = static_cast<int32_t>(state.range(0));
  MovieOfTracks(engine, tracks);
  for (auto _ : state) {
    qz::MovieStep(engine);
    benchmark::DoNotOptimize(engine.scene.cameraEye);
  }
  state.SetItemsProcessed(state.iterations() * tracks);
}
BENCHMARK(BM_MovieStep)->Arg(64)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
