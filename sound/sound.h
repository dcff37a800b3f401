// Wave sounds and music: what the sound subsystem keeps, and the operations on it.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/voice.h"

namespace qz {

struct Engine;

// One sound started by a movie's sound track, for the state dump.
struct SoundPlayed {
  int64_t step = 0;
  int32_t slot = 0;
  int32_t voice = 0;
};

inline constexpr size_t kSoundPlayedKept = 1000;  // the dump keeps the first plays of a run

struct SoundState {
  bool output = false;  // a device or a recording takes the sound; without it loads and plays do nothing
  int32_t outputRate = 44100;
  std::array<SoundSlot, kMovieSoundSlots> movieSlots;
  std::vector<SoundSlot> modelSlots;  // kModelSoundModels x kModelSoundsPerModel, made on first use
  VoicePool pool;
  std::vector<SoundPlayed> played;
};

enum class WaveLoadResult : int32_t { kLoaded = 0, kOpenFailed, kNotWave };

// Reads a RIFF/WAVE file into `sound`, replacing its samples; on failure the sound has none.
WaveLoadResult WaveLoad(WaveSound& sound, const std::string& path);

// False for a slot outside 0 ... 99. Without an output, does nothing and returns true. Otherwise
// the slot gets a new sound and counts as loaded whether or not the file could be read.
bool MovieSoundLoad(SoundState& state, int32_t slot, const std::string& path,
                    WaveLoadResult* result = nullptr);
// Plays the slot's sound once when the slot is loaded; false otherwise.
bool MovieSoundPlay(SoundState& state, int32_t slot, int32_t* voiceUsed = nullptr);
// False for a model slot outside 0 ... 255 or an index outside 0 ... 99.
bool ModelSoundLoad(SoundState& state, int32_t model, int32_t index, const std::string& path,
                    WaveLoadResult* result = nullptr);
// The model sound slot (model, index); null when out of range or never made.
const SoundSlot* ModelSoundSlot(const SoundState& state, int32_t model, int32_t index);

void SoundInit(Engine& engine);
void SoundShutdown(Engine& engine);

}  // namespace qz
