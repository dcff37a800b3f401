#include "movie/movie.h"

#include "app/engine.h"

namespace qz {

void MovieLoad(Engine&, std::string_view) {}
void MovieStep(Engine&) {}
void MovieTracksRemove(Engine& engine) { engine.lib.movieState = kMovieEnded; }
void MovieDumpState(const Engine&, Json&) {}
void MoviePicturesDraw(Engine&) {}
std::vector<std::string> MovieCaptionTexts(const Engine&) { return {}; }

}  // namespace qz
