// Wave sounds and music: what the sound subsystem keeps, and the operations on it.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sound/music.h"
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

// What the step clock has mixed and the device has not played yet; the device thread drains it
// (only while a recording keeps the mix on the step clock).
struct SoundQueue {
  std::mutex lock;
  std::deque<int16_t> samples;  // interleaved left, right
};

// The synthesizer and the media decoder, lent by the shell (the platform stays out of sound/).
// Every member may be null: that service is missing and its music stays silent.
struct SoundServices {
  // A synthesizer: MusicInit makes one per path; null when it cannot be made.
  void* (*synthCreate)(int32_t rate, std::string& error) = nullptr;
  void (*synthDestroy)(void* synth) = nullptr;
  bool (*synthPlay)(void* synth, const std::vector<uint8_t>& smf, bool loop) = nullptr;
  void (*synthStop)(void* synth) = nullptr;
  bool (*synthPlaying)(const void* synth) = nullptr;
  void (*synthRender)(void* synth, int16_t* stereo, int32_t frames) = nullptr;
  // The media decoder: video and audio files. Open returns null for a file it cannot play.
  void* (*mediaOpen)(const std::string& path, int32_t audioRate) = nullptr;
  void (*mediaClose)(void* media) = nullptr;
  bool (*mediaHasVideo)(const void* media) = nullptr;
  // The newest picture due at `seconds`: true when it is new, then RGBA, top-down, in `rgba`.
  bool (*mediaVideoAt)(void* media, double seconds, std::vector<uint8_t>& rgba, int32_t& width,
                       int32_t& height) = nullptr;
  int32_t (*mediaAudio)(void* media, int16_t* stereo, int32_t frames) = nullptr;
  bool (*mediaEnded)(const void* media) = nullptr;
  bool (*mediaRewind)(void* media) = nullptr;
  // Closes the device the shell opened (`deviceHandle`); SoundShutdown calls it first.
  void (*deviceClose)(void* handle) = nullptr;
  void* deviceHandle = nullptr;
};

struct SoundState {
  bool output = false;  // a device or a recording takes the sound; without it loads and plays do nothing
  int32_t outputRate = 44100;
  bool device = false;       // a sound device plays what is mixed
  bool recording = false;    // everything mixed is kept in `recorded` for --audio-out
  std::vector<int16_t> recorded;  // interleaved left, right at outputRate
  std::shared_ptr<SoundQueue> queue = std::make_shared<SoundQueue>();
  int64_t mixedSteps = 0;    // steps mixed so far: the step clock of the output
  SoundServices services;
  // Held while the device thread mixes, and by the main thread while it changes what the mixer
  // reads: the voices, the synthesizers, the media file and the fields marked "mixer" below.
  std::shared_ptr<std::mutex> mixLock = std::make_shared<std::mutex>();
  // The device pulls its sound from the mixer as it plays (a device and no recording), so sound
  // goes on while the steps stand still; otherwise each step mixes its own frames, which keeps a
  // recording on the step clock, and the device plays them from `queue`. Mixer.
  bool deviceClock = false;
  void* musicSynth = nullptr;  // the synthesizer of the music path (null: none)
  void* mediaSynth = nullptr;  // the media window's own synthesizer
  MusicState music;
  MediaState media;
  void* mediaFile = nullptr;   // the decoder's file while the media window plays one. Mixer.
  double mediaSeconds = 0.0;   // how far it has played. Mixer.
  // What the mixer plays (mixer): the songs of the two synthesizers, and what ended while mixing,
  // for the next step to act on.
  bool musicSounding = false;
  bool mediaMidiSounding = false;
  bool musicEnded = false;
  bool mediaEnded = false;
  std::vector<int32_t> mixAccum;  // scratch of the mixer
  std::vector<int16_t> mixPcm;
  // The media window's picture, for the renderer; `serial` changes with every new picture.
  std::vector<uint8_t> mediaRgba;
  int32_t mediaWidth = 0;
  int32_t mediaHeight = 0;
  uint64_t mediaSerial = 0;
  std::array<SoundSlot, kMovieSoundSlots> movieSlots;
  std::vector<SoundSlot> modelSlots;  // kModelSoundModels x kModelSoundsPerModel, made on first use
  VoicePool pool;  // mixer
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

// Reads a file into `sound` as the engine does: the file that cannot be opened is logged.
WaveLoadResult WaveLoad(Engine& engine, WaveSound& sound, const std::string& path);
// MovieSoundLoad and ModelSoundLoad through the logging WaveLoad.
bool MovieSoundLoad(Engine& engine, int32_t slot, const std::string& path);
bool ModelSoundLoad(Engine& engine, int32_t model, int32_t index, const std::string& path);

// The output exists when the shell opened a device (`device`) or the run records the sound
// (`recording`); SoundInit takes what is there. SoundShutdown stops every voice and the output.
void SoundInit(Engine& engine);
void SoundShutdown(Engine& engine);
// One fixed step of sound. On the step clock it mixes the step's frames (SoundStepFrames): the
// voices, both synthesizers and the media window, into the recording and the device queue. On the
// device clock the device has mixed already; the step moves the media picture on to where its
// sound is. Either way the step then acts on what ended (a song without loop, the media window).
void SoundStep(Engine& engine);
// The device thread: takes up to `frames` queued frames into `stereo`, silence for the rest.
void SoundQueueDrain(SoundQueue& queue, int16_t* stereo, int32_t frames);
// The device thread asks for `frames` frames: mixed now on the device clock, else from the queue.
void SoundDevicePull(SoundState& state, int16_t* stereo, int32_t frames);
// The voices as they are now, taken under the mix lock (for the state dump).
std::array<Voice, kVoiceCount> SoundVoices(const SoundState& state);

// Music through the synthesizers: MusicInit makes one for the music path and one for the media
// window (a log line and silence when it cannot), MusicPlay plays a standard MIDI file
// (MusicNameIsStandardMidi; an "RMID" file plays the song it wraps), the same name again does
// nothing while it plays; MusicStop stops it (the media window plays on) and MusicShutdown
// releases the synthesizers.
void MusicInit(Engine& engine);
bool MusicPlay(Engine& engine, const std::string& name, bool loop);
void MusicStop(Engine& engine);
void MusicShutdown(Engine& engine);

// The media window: plays a MIDI (MediaNameIsMidi, on its own synthesizer), wave, audio or video
// file, over and over with `repeat`. The name already open returns true without a restart; a file
// that cannot be played closes the window again and returns false. A video (MediaNameIsVideo) sets
// `mediaPlaying` and owns the window; any other file with pictures shows them at their own size.
bool MediaPlay(Engine& engine, const std::string& name, bool repeat);
void MediaClose(Engine& engine);
// The media has reached its end: it starts again with repeat, else the window closes.
void MediaStopped(Engine& engine);
// The media files an ASX playlist names, in order: the "href" values of its entries, local files
// only (anything naming a network address is left out).
std::vector<std::string> AsxEntries(std::string_view text);

}  // namespace qz
