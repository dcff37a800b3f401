#include "sound/sound.h"

#include <algorithm>

#include "common/path.h"
#include "common/text.h"
#include "core/engine.h"
#include "core/messages.h"
#include "core/timing.h"
#include "formats/midi.h"
#include "formats/wave.h"
#include "sound/mixer.h"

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

WaveLoadResult WaveLoad(Engine& engine, WaveSound& sound, const std::string& path) {
  LogPrint(engine, "WaveLoad %s", path.c_str());
  const WaveLoadResult result = WaveLoad(sound, path);
  if (result == WaveLoadResult::kOpenFailed)
    LogPrint(engine, "*** ERROR *** %s Loadできませんでした。", path.c_str());
  return result;
}

bool MovieSoundLoad(Engine& engine, int32_t slot, const std::string& path) {
  SoundState& state = engine.sound;
  if (slot < 0 || slot >= kMovieSoundSlots) return false;
  if (!state.output) return true;
  auto sound = std::make_shared<WaveSound>();
  WaveLoad(engine, *sound, path);
  state.movieSlots[slot].sound = std::move(sound);
  state.movieSlots[slot].loaded = 1;
  return true;
}

bool ModelSoundLoad(Engine& engine, int32_t model, int32_t index, const std::string& path) {
  SoundState& state = engine.sound;
  if (model < 0 || model >= kModelSoundModels || index < 0 || index >= kModelSoundsPerModel) return false;
  if (!state.output) return true;
  auto sound = std::make_shared<WaveSound>();
  WaveLoad(engine, *sound, path);
  // Packages are read on the loader thread while programs load on the main thread.
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  if (state.modelSlots.empty()) state.modelSlots.resize(kModelSoundModels * kModelSoundsPerModel);
  SoundSlot& s = state.modelSlots[model * kModelSoundsPerModel + index];
  s.sound = std::move(sound);
  s.loaded = 0;
  return true;
}

void SoundInit(Engine& engine) {
  SoundState& state = engine.sound;
  // --audio-out and a rendered video both take what is mixed, device or not.
  if (!engine.options.audioOut.empty() || !engine.options.renderVideo.empty()) state.recording = true;
  state.output = state.device || state.recording;
  state.mixedSteps = 0;
  MusicInit(engine);
}

void SoundShutdown(Engine& engine) {
  SoundState& state = engine.sound;
  if (state.services.deviceClose && state.services.deviceHandle) state.services.deviceClose(state.services.deviceHandle);
  state.services.deviceHandle = nullptr;
  MediaClose(engine);
  MusicShutdown(engine);
  VoicesStop(state.pool);
  state.output = false;
  state.device = false;
  std::lock_guard<std::mutex> hold(state.queue->lock);
  state.queue->samples.clear();
}

namespace {

// The device queue holds at most this much: a device that stopped pulling does not fill memory.
constexpr size_t kQueueMaxSeconds = 1;

}  // namespace

void SoundStep(Engine& engine) {
  SoundState& state = engine.sound;
  const int32_t frames = SoundStepFrames(state.mixedSteps, state.outputRate);
  ++state.mixedSteps;
  std::vector<int32_t> accum;
  if (state.output) {
    accum.assign(static_cast<size_t>(frames) * 2, 0);
    SoundMixAdd(state.pool, state.outputRate, accum);
    const bool synthInUse = state.music.playing || (state.media.open && state.media.midi);
    if (state.synth && state.services.synthRender && synthInUse) {
      std::vector<int16_t> music(accum.size());
      state.services.synthRender(state.synth, music.data(), frames);
      SoundMixAddPcm(music, accum);
      // A looping song is started over by the synthesizer itself; only a song without loop ends.
      if (state.services.synthPlaying && !state.services.synthPlaying(state.synth)) {
        if (!state.music.loop) state.music.playing = false;
        if (state.media.open && state.media.midi && !state.media.repeat) MediaStopped(engine);
      }
    }
  }
  // The media window plays on the step clock too; its picture moves on without an output.
  if (state.mediaFile) {
    const SoundServices& sv = state.services;
    state.mediaSeconds += static_cast<double>(frames) / state.outputRate;
    if (sv.mediaVideoAt &&
        sv.mediaVideoAt(state.mediaFile, state.mediaSeconds, state.mediaRgba, state.mediaWidth, state.mediaHeight))
      ++state.mediaSerial;
    if (state.output && sv.mediaAudio) {
      std::vector<int16_t> pcm(accum.size(), 0);
      sv.mediaAudio(state.mediaFile, pcm.data(), frames);
      SoundMixAddPcm(pcm, accum);
    }
    if (sv.mediaEnded && sv.mediaEnded(state.mediaFile)) MediaStopped(engine);
  }
  if (!state.output) return;
  std::vector<int16_t> out(accum.size());
  SoundMixClamp(accum, out);
  if (state.recording) state.recorded.insert(state.recorded.end(), out.begin(), out.end());
  if (state.device) {
    std::lock_guard<std::mutex> hold(state.queue->lock);
    const size_t limit = kQueueMaxSeconds * static_cast<size_t>(state.outputRate) * 2;
    auto& q = state.queue->samples;
    q.insert(q.end(), out.begin(), out.end());
    if (q.size() > limit) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(q.size() - limit));
  }
}

void SoundQueueDrain(SoundQueue& queue, int16_t* stereo, int32_t frames) {
  std::lock_guard<std::mutex> hold(queue.lock);
  const size_t want = static_cast<size_t>(std::max(frames, 0)) * 2;
  const size_t have = std::min(want, queue.samples.size());
  std::copy_n(queue.samples.begin(), have, stereo);
  queue.samples.erase(queue.samples.begin(), queue.samples.begin() + static_cast<std::ptrdiff_t>(have));
  std::fill(stereo + have, stereo + want, int16_t{0});
}

void MusicInit(Engine& engine) {
  SoundState& state = engine.sound;
  if (state.synth || !state.output || !state.services.synthCreate) return;
  std::string error;
  state.synth = state.services.synthCreate(state.outputRate, error);
  if (!state.synth) LogPrint(engine, "*** ERROR *** MIDI: %s", error.c_str());
}

namespace {

// Starts a standard MIDI file on the synthesizer; false when it cannot be read or played.
bool SynthStart(Engine& engine, const std::string& name, bool loop) {
  SoundState& state = engine.sound;
  if (!state.synth || !state.services.synthPlay) return false;
  std::vector<uint8_t> bytes;
  if (!FileReadAll(name, bytes)) return false;
  MidiFile song;
  if (!MidiParse(bytes, song)) return false;  // the synthesizer takes checked songs only
  return state.services.synthPlay(state.synth, bytes, loop);
}

}  // namespace

bool MusicPlay(Engine& engine, const std::string& name, bool loop) {
  SoundState& state = engine.sound;
  if (name == state.music.name) return true;
  state.music.name = name;
  state.music.loop = loop;
  state.music.playing = false;
  if (state.synth && state.services.synthStop) state.services.synthStop(state.synth);
  // Only standard MIDI files can be loaded here; anything else plays nothing, without a message.
  if (!MusicNameIsStandardMidi(name)) return false;
  state.music.playing = SynthStart(engine, name, loop);
  return state.music.playing;
}

void MusicStop(Engine& engine) {
  SoundState& state = engine.sound;
  if (state.synth && state.services.synthStop) state.services.synthStop(state.synth);
  state.music.playing = false;
  // A stopped song can be asked for again by name.
  state.music.name.clear();
}

bool MediaPlay(Engine& engine, const std::string& name, bool repeat) {
  SoundState& state = engine.sound;
  if (state.media.open && name == state.media.name) return true;
  LogPrint(engine, "MediaPlay %s", name.c_str());
  MediaClose(engine);
  state.media.name = name;
  // MIDI plays on the synthesizer (the music path is stopped first by the callers that switch).
  bool playing = false;
  if (MusicNameIsStandardMidi(name) || name.ends_with(".MID") || name.ends_with(".RMI")) {
    state.media.midi = true;
    state.music = MusicState{};
    playing = SynthStart(engine, name, repeat);
  } else if (state.services.mediaOpen) {
    std::string path = name;
    if (EqualsIgnoreCase(FileExtension(name), "asx")) {
      // A playlist plays the first local file it names, found beside the playlist.
      std::vector<uint8_t> text;
      path.clear();
      if (FileReadAll(name, text)) {
        const auto entries = AsxEntries(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        if (!entries.empty()) path = ContentPath(PathFolder(name), entries.front());
      }
    }
    if (!path.empty()) state.mediaFile = state.services.mediaOpen(path, state.outputRate);
    playing = state.mediaFile != nullptr;
    state.mediaSeconds = 0.0;
  }
  if (!playing) {
    MediaClose(engine);
    return false;
  }
  state.media.video = MediaNameIsVideo(name);
  engine.window.mediaPlaying = state.media.video;
  state.media.open = true;
  state.media.repeat = repeat;
  TimingReset(engine);
  return true;
}

void MediaClose(Engine& engine) {
  SoundState& state = engine.sound;
  if (state.media.open && state.media.midi && state.synth && state.services.synthStop)
    state.services.synthStop(state.synth);
  if (state.mediaFile && state.services.mediaClose) state.services.mediaClose(state.mediaFile);
  state.mediaFile = nullptr;
  state.mediaRgba.clear();
  state.mediaWidth = state.mediaHeight = 0;
  ++state.mediaSerial;
  state.media = MediaState{};
  engine.window.mediaPlaying = false;
  TimingReset(engine);
}

void MediaStopped(Engine& engine) {
  SoundState& state = engine.sound;
  if (!state.media.open) return;
  if (state.media.repeat) {
    if (state.media.midi && SynthStart(engine, state.media.name, true)) return;
    if (state.mediaFile && state.services.mediaRewind && state.services.mediaRewind(state.mediaFile)) {
      state.mediaSeconds = 0.0;
      return;
    }
  }
  MediaClose(engine);
}

std::vector<std::string> AsxEntries(std::string_view text) {
  std::vector<std::string> entries;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  size_t at = 0;
  while (at + 4 <= text.size()) {
    if (!(lower(text[at]) == 'h' && lower(text[at + 1]) == 'r' && lower(text[at + 2]) == 'e' &&
          lower(text[at + 3]) == 'f')) {
      ++at;
      continue;
    }
    size_t i = at + 4;
    at = i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const char quote = text[i++];
    const size_t end = text.find(quote, i);
    if (end == std::string_view::npos) break;
    std::string value(text.substr(i, end - i));
    at = end + 1;
    if (value.rfind("file://", 0) == 0) value.erase(0, 7);
    else if (value.find("://") != std::string::npos) continue;  // nothing is fetched from a network
    if (value.empty() || value.rfind("\\\\", 0) == 0) continue;  // nor from a shared folder
    entries.push_back(std::move(value));
  }
  return entries;
}

void MusicShutdown(Engine& engine) {
  SoundState& state = engine.sound;
  MusicStop(engine);
  if (state.synth && state.services.synthDestroy) state.services.synthDestroy(state.synth);
  state.synth = nullptr;
  state.music = MusicState{};
}

}  // namespace qz
