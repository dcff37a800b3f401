#include "sound/sound.h"

#include "common/path.h"
#include "formats/wave.h"

namespace qz {

WaveLoadResult WaveLoad(WaveSound& sound, const std::string& path) {
  sound.file = path;
  sound.data.clear();
  std::vector<uint8_t> bytes;
  if (!FileReadAll(path, bytes)) return WaveLoadResult::kOpenFailed;
  WaveFile file;
  if (!WaveParse(bytes, file)) return WaveLoadResult::kNotWave;
  sound.format = file.format;
  sound.data = std::move(file.data);
  return WaveLoadResult::kLoaded;
}

bool MovieSoundLoad(SoundState& state, int32_t slot, const std::string& path, WaveLoadResult* result) {
  if (slot < 0 || slot >= kMovieSoundSlots) return false;
  if (!state.output) return true;
  auto sound = std::make_shared<WaveSound>();
  const WaveLoadResult loaded = WaveLoad(*sound, path);
  if (result) *result = loaded;
  state.movieSlots[slot].sound = std::move(sound);
  state.movieSlots[slot].loaded = 1;
  return true;
}

bool MovieSoundPlay(SoundState& state, int32_t slot, int32_t* voiceUsed) {
  if (slot < 0 || slot >= kMovieSoundSlots) return false;
  const SoundSlot& s = state.movieSlots[slot];
  if (s.loaded != 1) return false;
  VoicePlay(state.pool, s.sound, state.pool.balance, state.pool.volume, false, voiceUsed);
  return true;
}

bool ModelSoundLoad(SoundState& state, int32_t model, int32_t index, const std::string& path,
                    WaveLoadResult* result) {
  if (model < 0 || model >= kModelSoundModels || index < 0 || index >= kModelSoundsPerModel) return false;
  if (!state.output) return true;
  if (state.modelSlots.empty()) state.modelSlots.resize(kModelSoundModels * kModelSoundsPerModel);
  auto sound = std::make_shared<WaveSound>();
  const WaveLoadResult loaded = WaveLoad(*sound, path);
  if (result) *result = loaded;
  SoundSlot& s = state.modelSlots[model * kModelSoundsPerModel + index];
  s.sound = std::move(sound);
  s.loaded = 0;
  return true;
}

const SoundSlot* ModelSoundSlot(const SoundState& state, int32_t model, int32_t index) {
  if (model < 0 || model >= kModelSoundModels || index < 0 || index >= kModelSoundsPerModel) return nullptr;
  if (state.modelSlots.empty()) return nullptr;
  return &state.modelSlots[model * kModelSoundsPerModel + index];
}

// The output is opened by the shell with the device (or the recording); until then there is none.
void SoundInit(Engine&) {}
void SoundShutdown(Engine&) {}

}  // namespace qz
