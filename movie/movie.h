// The realtime movie: one in-memory movie and its playback on the step clock.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json_util.h"

namespace qz {

struct Engine;

struct MovieData {
  bool loaded = false;
};

void MovieLoad(Engine& engine, std::string_view name);
void MovieStep(Engine& engine);
void MovieTracksRemove(Engine& engine);
void MovieDumpState(const Engine& engine, Json& doc);
// The overlay pass's movie pictures.
void MoviePicturesDraw(Engine& engine);
// The caption texts (CP932) the caption tracks show now, in track order; empty when no movie
// is loaded.
std::vector<std::string> MovieCaptionTexts(const Engine& engine);

}  // namespace qz
