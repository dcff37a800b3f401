// The realtime movie: one in-memory movie and its playback on the step clock.
#pragma once
#include <string_view>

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

}  // namespace qz
