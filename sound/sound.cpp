/*
 * Mixes wave voices, two synthesizers and a media file into one 16-bit stereo stream, and loads,
 * starts and stops what feeds it. MixLocked does the mixing, driven by one of two clocks:
 * SoundStep, which hands the result to the recording and the device queue, or SoundDevicePull on
 * the device thread. `mixLock` guards what both threads touch, and the end flags MixLocked leaves
 * are acted on by the next SoundStep. SoundInit has to run before sounds are loaded or songs
 * started, since it sets `output` and makes the synthesizers.
 */
#include "sound/sound.h"

#include <algorithm>
#include <span>
#include <utility>

#include "common/path.h"
#include "common/text.h"
#include "core/engine.h"
#include "core/messages.h"
#include "core/timing.h"
#include "formats/midi.h"
#include "formats/wave.h"
#include "sound/mixer.h"

namespace qz {

// The old samples are dropped before the file is opened, so a failed load leaves a sound that
// knows its path but has no samples. `format` changes only on success.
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
  // A fresh WaveSound replaces the old one instead of being refilled in place, so whatever still
  // holds the old shared pointer keeps its samples unchanged.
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
  std::lock_guard<std::mutex> hold(*state.mixLock);
  VoicePlay(state.pool, s.sound, state.pool.balance, state.pool.volume, false, voiceUsed);
  return true;
}

bool ModelSoundLoad(SoundState& state, int32_t model, int32_t index, const std::string& path,
                    WaveLoadResult* result) {
  if (model < 0 || model >= kModelSoundModels || index < 0 || index >= kModelSoundsPerModel) return false;
  if (!state.output) return true;
  // The table is sized once, from empty, so its slots do not move afterwards. It is flat: with 100
  // sounds per model, model 2, index 5 is element 2 * 100 + 5 = 205.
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
  // The file is read into a sound of its own before the loader lock is taken, so the other thread
  // waits only for the table and slot update, not for the disk.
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
  // `device` has to be set by the time this runs. A recording wins over the device: with both,
  // `deviceClock` stays false, the steps do the mixing and the device is fed from the queue.
  state.output = state.device || state.recording;
  state.mixedSteps = 0;
  {
    std::lock_guard<std::mutex> hold(*state.mixLock);
    state.deviceClock = state.device && !state.recording;
  }
  MusicInit(engine);
}

void SoundShutdown(Engine& engine) {
  SoundState& state = engine.sound;
  // The device thread stops first, so nothing mixes while the rest is released.
  if (state.services.deviceClose && state.services.deviceHandle) state.services.deviceClose(state.services.deviceHandle);
  state.services.deviceHandle = nullptr;
  // MediaClose goes before MusicShutdown because it may still have to stop the media synthesizer,
  // which MusicShutdown destroys. Both lock `mixLock` themselves, so neither may be called with it
  // held.
  MediaClose(engine);
  MusicShutdown(engine);
  {
    std::lock_guard<std::mutex> hold(*state.mixLock);
    VoicesStop(state.pool);
    state.deviceClock = false;
  }
  state.output = false;
  state.device = false;
  std::lock_guard<std::mutex> hold(state.queue->lock);
  state.queue->samples.clear();
}

namespace {

// The device queue holds at most this much: a device that stopped pulling does not fill memory.
constexpr size_t kQueueMaxSeconds = 1;

// Adds `frames` frames of a synthesizer's song into `accum`; false once the song has ended.
bool SynthMix(SoundState& state, void* synth, int32_t frames, std::span<int32_t> accum) {
  // `resize` does not clear what an earlier call left in the buffer, so the synthesizer must fill
  // all `frames` frames. Without `synthPlaying` a song counts as still going on.
  state.mixPcm.resize(accum.size());
  state.services.synthRender(synth, state.mixPcm.data(), frames);
  SoundMixAddPcm(state.mixPcm, accum);
  return !state.services.synthPlaying || state.services.synthPlaying(synth);
}

// The media window's picture moves on to the newest one due at its time. Mix lock held.
void PictureTake(SoundState& state) {
  const SoundServices& sv = state.services;
  if (sv.mediaVideoAt &&
      sv.mediaVideoAt(state.mediaFile, state.mediaSeconds, state.mediaRgba, state.mediaWidth, state.mediaHeight))
    ++state.mediaSerial;
}

// Mixes `frames` frames of everything playing into `accum` (`frames` x 2 values; empty without an
// output, when only the media window's time moves on), with the mix lock held. On the step clock
// the media picture moves with the sound; on the device clock the step moves it (the picture
// belongs to the main thread). What ends is left in `musicEnded` and `mediaEnded`.
void MixLocked(SoundState& state, int32_t frames, std::span<int32_t> accum, bool stepClock) {
  const SoundServices& sv = state.services;
  const bool output = !accum.empty();
  if (output) {
    SoundMixAdd(state.pool, state.outputRate, accum);
    // A looping song is started over by the synthesizer itself; only a song without loop ends.
    if (state.musicSounding && state.musicSynth && sv.synthRender &&
        !SynthMix(state, state.musicSynth, frames, accum) && !state.music.loop) {
      state.musicSounding = false;
      state.musicEnded = true;
    }
    // SynthMix stands before the repeat test because it also does the mixing: with the two
    // swapped, a repeating song would not be rendered at all. The same holds for the music path
    // above.
    if (state.mediaMidiSounding && state.mediaSynth && sv.synthRender &&
        !SynthMix(state, state.mediaSynth, frames, accum) && !state.media.repeat) {
      state.mediaMidiSounding = false;
      state.mediaEnded = true;
    }
  }
  // The media window plays on the same clock; its picture moves on without an output.
  if (state.mediaFile) {
    // At 44100 Hz, 735 frames move the time on by 735 / 44100 = 1/60 second. It advances first, so
    // the picture matches the end of this block.
    state.mediaSeconds += static_cast<double>(frames) / state.outputRate;
    if (stepClock) PictureTake(state);
    if (output && sv.mediaAudio) {
      state.mixPcm.assign(accum.size(), 0);
      sv.mediaAudio(state.mediaFile, state.mixPcm.data(), frames);
      SoundMixAddPcm(state.mixPcm, accum);
    }
    // Once the end is flagged, the decoder is not asked again until the flag is cleared; several
    // device pulls can fall between two steps. A failed rewind counts as an end, even with repeat.
    if (!state.mediaEnded && sv.mediaEnded && sv.mediaEnded(state.mediaFile)) {
      // With repeat it starts over at once, on whichever thread mixes.
      if (state.media.repeat && sv.mediaRewind && sv.mediaRewind(state.mediaFile)) state.mediaSeconds = 0.0;
      else state.mediaEnded = true;
    }
  }
}

}  // namespace

void SoundStep(Engine& engine) {
  SoundState& state = engine.sound;
  const int32_t frames = SoundStepFrames(state.mixedSteps, state.outputRate);
  ++state.mixedSteps;
  bool musicEnded = false;
  bool mediaEnded = false;
  {
    std::lock_guard<std::mutex> hold(*state.mixLock);
    if (state.deviceClock) {
      if (state.mediaFile) PictureTake(state);
    } else {
      std::vector<int32_t>& accum = state.mixAccum;
      // Two values per frame: 735 frames need 1470. Without an output the buffer is empty, which
      // tells MixLocked to move only the media time and picture on.
      accum.assign(state.output ? static_cast<size_t>(frames) * 2 : 0, 0);
      MixLocked(state, frames, accum, true);
      if (state.output) {
        std::vector<int16_t> out(accum.size());
        SoundMixClamp(accum, out);
        if (state.recording) state.recorded.insert(state.recorded.end(), out.begin(), out.end());
        if (state.device) {
          std::lock_guard<std::mutex> queued(state.queue->lock);
          // The limit counts values, not frames: 1 * 44100 * 2 = 88200. The oldest go first, and
          // as all sizes are even, left and right stay paired. The queue lock nests inside the mix
          // lock here; the opposite order elsewhere could deadlock.
          const size_t limit = kQueueMaxSeconds * static_cast<size_t>(state.outputRate) * 2;
          auto& q = state.queue->samples;
          q.insert(q.end(), out.begin(), out.end());
          if (q.size() > limit) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(q.size() - limit));
        }
      }
    }
    // The flags are taken and cleared under the lock but acted on after it, because MediaClose
    // locks `mixLock` again and a std::mutex must not be locked twice by one thread.
    musicEnded = std::exchange(state.musicEnded, false);
    mediaEnded = std::exchange(state.mediaEnded, false);
  }
  if (musicEnded) state.music.playing = false;
  if (mediaEnded) MediaClose(engine);
}

void SoundQueueDrain(SoundQueue& queue, int16_t* stereo, int32_t frames) {
  std::lock_guard<std::mutex> hold(queue.lock);
  // A negative `frames` counts as zero. A request for 1000 frames wants 2000 values; if 1470 are
  // queued, these are copied and the other 530 become silence.
  const size_t want = static_cast<size_t>(std::max(frames, 0)) * 2;
  const size_t have = std::min(want, queue.samples.size());
  std::copy_n(queue.samples.begin(), have, stereo);
  queue.samples.erase(queue.samples.begin(), queue.samples.begin() + static_cast<std::ptrdiff_t>(have));
  std::fill(stereo + have, stereo + want, int16_t{0});
}

void SoundDevicePull(SoundState& state, int16_t* stereo, int32_t frames) {
  if (frames <= 0) return;
  {
    std::lock_guard<std::mutex> hold(*state.mixLock);
    if (state.deviceClock) {
      std::vector<int32_t>& accum = state.mixAccum;
      accum.assign(static_cast<size_t>(frames) * 2, 0);
      MixLocked(state, frames, accum, false);
      SoundMixClamp(accum, std::span<int16_t>(stereo, accum.size()));
      return;
    }
  }
  SoundQueueDrain(*state.queue, stereo, frames);
}

std::array<Voice, kVoiceCount> SoundVoices(const SoundState& state) {
  std::lock_guard<std::mutex> hold(*state.mixLock);
  return state.pool.voices;
}

void MusicInit(Engine& engine) {
  SoundState& state = engine.sound;
  if (!state.output || !state.services.synthCreate) return;
  // The loop takes the addresses of both pointers so that it can store into them. A synthesizer
  // that exists is kept, and creation runs outside the lock, which guards just the store.
  for (void** synth : {&state.musicSynth, &state.mediaSynth}) {
    if (*synth) continue;
    std::string error;
    void* made = state.services.synthCreate(state.outputRate, error);
    if (!made) {
      LogPrint(engine, "*** ERROR *** MIDI: %s", error.c_str());
      return;  // the second would fail the same way
    }
    std::lock_guard<std::mutex> hold(*state.mixLock);
    *synth = made;
  }
}

namespace {

// The standard MIDI file a file holds (the song itself from an "RMID" wrapper); false when it
// cannot be read or is not a well-formed song (the synthesizer takes checked songs only).
bool SongRead(const std::string& name, std::vector<uint8_t>& smf) {
  std::vector<uint8_t> bytes;
  if (!FileReadAll(name, bytes)) return false;
  MidiFile song;
  if (!MidiParse(bytes, song)) return false;
  smf = std::move(song.smf);
  return true;
}

// Starts a song on one of the synthesizers. Mix lock held.
bool SynthPlayLocked(SoundState& state, void* synth, const std::vector<uint8_t>& smf, bool loop) {
  return synth && state.services.synthPlay && state.services.synthPlay(synth, smf, loop);
}

}  // namespace

bool MusicPlay(Engine& engine, const std::string& name, bool loop) {
  SoundState& state = engine.sound;
  if (name == state.music.name) return true;
  // Only standard MIDI files can be loaded here; anything else plays nothing, without a message.
  std::vector<uint8_t> smf;
  // Reading and parsing happen before the lock, so a slow disk does not hold up the device thread.
  // The name test stands first, so other files are not even opened.
  const bool readable = MusicNameIsStandardMidi(name) && SongRead(name, smf);
  std::lock_guard<std::mutex> hold(*state.mixLock);
  state.music.name = name;
  state.music.loop = loop;
  // The old song is reset and stopped before `readable` is tested, so asking for a file that
  // cannot be played still silences the one before.
  state.music.playing = false;
  state.musicSounding = false;
  state.musicEnded = false;
  if (state.musicSynth && state.services.synthStop) state.services.synthStop(state.musicSynth);
  if (!readable) return false;
  state.music.playing = SynthPlayLocked(state, state.musicSynth, smf, loop);
  state.musicSounding = state.music.playing;
  return state.music.playing;
}

void MusicStop(Engine& engine) {
  SoundState& state = engine.sound;
  std::lock_guard<std::mutex> hold(*state.mixLock);
  if (state.musicSynth && state.services.synthStop) state.services.synthStop(state.musicSynth);
  state.music.playing = false;
  state.musicSounding = false;
  // A stopped song can be asked for again by name.
  state.music.name.clear();
}

bool MediaPlay(Engine& engine, const std::string& name, bool repeat) {
  SoundState& state = engine.sound;
  if (state.media.open && name == state.media.name) return true;
  LogPrint(engine, "MediaPlay %s", name.c_str());
  MediaClose(engine);
  // MIDI plays on the media window's own synthesizer, beside whatever the music path plays.
  const bool midi = MediaNameIsMidi(name);
  std::vector<uint8_t> smf;
  void* file = nullptr;
  bool playing = false;
  if (midi) {
    playing = SongRead(name, smf);
  } else if (state.services.mediaOpen) {
    // `path` is what the decoder opens, `name` what was asked for. The video test further down
    // goes by `name`, so "A.ASX" counts as a video whatever it lists and "a.asx" does not.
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
    if (!path.empty()) file = state.services.mediaOpen(path, state.outputRate);
    playing = file != nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(*state.mixLock);
    // For MIDI, `playing` has so far meant that the song was read; from here it means that the
    // synthesizer took it. The state is filled in under the same lock, so the mixer sees it
    // complete.
    if (midi && playing) playing = SynthPlayLocked(state, state.mediaSynth, smf, repeat);
    if (playing) {
      state.media.name = name;
      state.media.open = true;
      state.media.repeat = repeat;
      state.media.midi = midi;
      state.media.video = MediaNameIsVideo(name);
      state.mediaMidiSounding = midi;
      state.mediaFile = file;
      state.mediaSeconds = 0.0;
      state.mediaEnded = false;
    }
  }
  if (!playing) {
    if (file && state.services.mediaClose) state.services.mediaClose(file);
    MediaClose(engine);
    return false;
  }
  engine.window.mediaPlaying = state.media.video;
  TimingReset(engine);
  return true;
}

void MediaClose(Engine& engine) {
  SoundState& state = engine.sound;
  void* file = nullptr;
  {
    std::lock_guard<std::mutex> hold(*state.mixLock);
    if (state.media.open && state.media.midi && state.mediaSynth && state.services.synthStop)
      state.services.synthStop(state.mediaSynth);
    // Under the lock the handle is only taken away from the mixer; the decoder closes it
    // afterwards. No mix can still be using it then, because the mixer reads `mediaFile` under the
    // same lock.
    file = std::exchange(state.mediaFile, nullptr);
    state.media = MediaState{};
    state.mediaMidiSounding = false;
    state.mediaEnded = false;
  }
  if (file && state.services.mediaClose) state.services.mediaClose(file);
  state.mediaRgba.clear();
  state.mediaWidth = state.mediaHeight = 0;
  ++state.mediaSerial;
  engine.window.mediaPlaying = false;
  TimingReset(engine);
}

void MediaStopped(Engine& engine) {
  SoundState& state = engine.sound;
  if (!state.media.open) return;
  if (state.media.repeat) {
    // The song is read again from its file before the lock is taken. If neither restart works,
    // control falls through to MediaClose, which can lock `mixLock` because `hold` ends with this
    // block.
    std::vector<uint8_t> smf;
    const bool song = state.media.midi && SongRead(state.media.name, smf);
    std::lock_guard<std::mutex> hold(*state.mixLock);
    if (song && SynthPlayLocked(state, state.mediaSynth, smf, true)) {
      state.mediaMidiSounding = true;
      return;
    }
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
  // No XML is parsed: any "href" in the text counts, in either case. For HREF = 'a.wmv' the scan
  // matches the word, skips the blanks and the equals sign and takes a.wmv from between the
  // quotes.
  while (at + 4 <= text.size()) {
    if (!(lower(text[at]) == 'h' && lower(text[at + 1]) == 'r' && lower(text[at + 2]) == 'e' &&
          lower(text[at + 3]) == 'f')) {
      ++at;
      continue;
    }
    size_t i = at + 4;
    // Moving `at` past the word first guarantees progress: each `continue` below resumes behind it
    // instead of finding the same "href" again.
    at = i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const char quote = text[i++];
    // The value ends at the same kind of quote that opened it, so the other kind may appear
    // inside. An unclosed value ends the scan and keeps the entries found so far.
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
  // MusicStop runs first, while the pointer is still there to stop. Both pointers are then taken
  // out under the lock and destroyed after it, when no mix can reach them.
  MusicStop(engine);
  void* synths[2] = {nullptr, nullptr};
  {
    std::lock_guard<std::mutex> hold(*state.mixLock);
    synths[0] = std::exchange(state.musicSynth, nullptr);
    synths[1] = std::exchange(state.mediaSynth, nullptr);
    state.mediaMidiSounding = false;
    state.music = MusicState{};
  }
  for (void* synth : synths)
    if (synth && state.services.synthDestroy) state.services.synthDestroy(synth);
}

}  // namespace qz
