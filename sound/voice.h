// Wave sounds on a small pool of voices: loaded sounds, the movie and model sound slots that hold
// them, and the eight voices they play on. Voice 0 is for looping sounds; one-shot sounds take
// voices 1 ... 7 in turn, so the first one after start uses voice 2 and the eighth cuts off the first.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/wave.h"

namespace qz {

inline constexpr int32_t kVoiceCount = 8;
inline constexpr int32_t kLoopVoice = 0;
inline constexpr int32_t kMovieSoundSlots = 100;
inline constexpr int32_t kModelSoundModels = 256;
inline constexpr int32_t kModelSoundsPerModel = 100;
// Volume and balance are in hundredths of a decibel of attenuation; -10000 is silence.
inline constexpr int32_t kVolumeSilent = -10000;
inline constexpr int32_t kBalanceLeft = -10000;   // right side silent
inline constexpr int32_t kBalanceRight = 10000;   // left side silent

struct WaveSound {
  WaveFormat format;
  std::vector<uint8_t> data;  // the sample data; empty when the file could not be read
  std::string file;           // the name it was loaded from
};

struct SoundSlot {
  std::shared_ptr<const WaveSound> sound;
  int32_t loaded = 0;  // movie slots: 1 once a load ran, even a failed one; model slots stay 0
};

struct Voice {
  std::shared_ptr<const WaveSound> sound;  // the buffer the voice holds until it is replaced
  bool playing = false;
  bool looping = false;
  uint64_t position = 0;  // source frames, 32.32 fixed point
  int32_t gainLeft = 0;   // 1.0 = 65536
  int32_t gainRight = 0;
};

struct VoicePool {
  std::array<Voice, kVoiceCount> voices;
  int32_t counter = 1;  // the voice last used for a one-shot sound
  int32_t balance = 0;  // what plays use: centre
  int32_t volume = 0;   // and full volume
};

// VoicePlay results: 0 when the sound started.
enum VoiceResult : int32_t {
  kVoiceOk = 0,
  kVoiceNoData = -1,        // the sound has no samples (its file could not be read)
  kVoiceBadFormat = -2,     // the mixer cannot play what the format names
};

// The mixer plays any channel count and rate, at 8 or 16 bits per sample.
bool WaveFormatPlayable(const WaveFormat& format);
// 65536 x 10^(hundredths / 2000); 0 at -10000 (silence) and below.
int32_t DecibelGain(int32_t hundredths);
// Per-side gains: volume applies to both sides, a positive balance attenuates the left side and a
// negative one the right side; both are clamped to their ranges first.
void VoiceGains(int32_t balance, int32_t volume, int32_t& left, int32_t& right);

// Starts `sound` from its beginning on the next voice (or voice 0 when looping), cutting off what
// that voice played. The voice is taken and emptied even when the sound cannot play, so the turn
// order does not depend on which files loaded. `voiceUsed` receives the voice.
int32_t VoicePlay(VoicePool& pool, std::shared_ptr<const WaveSound> sound, int32_t balance,
                  int32_t volume, bool loop, int32_t* voiceUsed = nullptr);
// Stops and empties every voice.
void VoicesStop(VoicePool& pool);

}  // namespace qz
