/*
 * Turns a request to play a sound into the state of one voice in the pool. VoicePlay picks the
 * voice, clears it, checks the samples and the format, and has VoiceGains and DecibelGain turn
 * hundredths of a decibel into gains where 65536 is 1.0. No samples are mixed here: the result is
 * left in the voice.
 */
#include "sound/voice.h"

#include <algorithm>
#include <cmath>

namespace qz {

bool WaveFormatPlayable(const WaveFormat& format) {
  return format.channels > 0 && format.samplesPerSecond > 0 &&
         (format.bitsPerSample == 8 || format.bitsPerSample == 16);
}

int32_t DecibelGain(int32_t hundredths) {
  if (hundredths <= kVolumeSilent) return 0;
  if (hundredths >= 0) return 65536;
  return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, hundredths / 2000.0)));
}

void VoiceGains(int32_t balance, int32_t volume, int32_t& left, int32_t& right) {
  balance = std::clamp(balance, kBalanceLeft, kBalanceRight);
  volume = std::clamp(volume, kVolumeSilent, 0);
  // Volume -600 with balance 600 gives the left side -1200, a gain of 16462, and the right side
  // -600, a gain of 32846.
  left = DecibelGain(volume - std::max(balance, 0));
  right = DecibelGain(volume + std::min(balance, 0));
}

int32_t VoicePlay(VoicePool& pool, std::shared_ptr<const WaveSound> sound, int32_t balance,
                  int32_t volume, bool loop, int32_t* voiceUsed) {
  int32_t index = kLoopVoice;
  if (!loop) {
    pool.counter += 1;
    // After voice 7 the count wraps to 1, not 0, so one-shot sounds leave the loop voice alone.
    if (pool.counter >= kVoiceCount) pool.counter = 1;
    index = pool.counter;
  }
  if (voiceUsed) *voiceUsed = index;
  Voice& voice = pool.voices[index];
  voice = Voice{};
  if (!sound || sound->data.empty()) return kVoiceNoData;
  if (!WaveFormatPlayable(sound->format)) return kVoiceBadFormat;
  voice.sound = std::move(sound);
  voice.looping = loop;
  voice.playing = true;
  VoiceGains(balance, volume, voice.gainLeft, voice.gainRight);
  return kVoiceOk;
}

void VoicesStop(VoicePool& pool) {
  for (Voice& voice : pool.voices) voice = Voice{};
}

}  // namespace qz
