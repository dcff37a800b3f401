/*
 * Mixes playing voices into interleaved stereo, resampling each to the output rate. Voices and
 * extra PCM are added into a 32-bit accumulator, which must start at zero, and only the final
 * clamp narrows it to 16 bits, so loud sums are limited once. A voice's position is carried from
 * call to call, so consecutive blocks join up.
 */
#include "sound/mixer.h"

#include <algorithm>
#include <vector>

namespace qz {

namespace {

int32_t Sample(const uint8_t* p, int bits) {
  if (bits == 8) return (static_cast<int32_t>(p[0]) - 128) << 8;  // 8-bit samples are unsigned
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

// One source frame as left and right: channels 0 and 1 are the front pair (a mono sound feeds
// both sides), every further channel is shared by both sides at half strength.
void ReadFrame(const uint8_t* frame, int channels, int bits, int32_t& left, int32_t& right) {
  const int bytes = bits / 8;
  left = Sample(frame, bits);
  if (channels == 1) {
    right = left;
    return;
  }
  right = Sample(frame + bytes, bits);
  if (channels > 2) {
    int32_t rest = 0;
    for (int c = 2; c < channels; ++c) rest += Sample(frame + c * bytes, bits);
    // A left of 30000 with a rest of 10000 makes 35000, held at 32767.
    left = std::clamp(left + rest / 2, -32768, 32767);
    right = std::clamp(right + rest / 2, -32768, 32767);
  }
}

void MixVoice(Voice& voice, int32_t outputRate, std::span<int32_t> accum) {
  const WaveSound& sound = *voice.sound;
  const int channels = sound.format.channels;
  const int bits = sound.format.bitsPerSample;
  const size_t frameBytes = static_cast<size_t>(channels) * (bits / 8);
  const uint64_t frames = sound.data.size() / frameBytes;
  if (frames == 0) {
    voice.playing = false;
    return;
  }
  const uint8_t* data = sound.data.data();
  // Positions are 32.32 fixed point: the high half is the frame, the low half the fraction. A
  // 22050 Hz sound at 44100 Hz output steps by half a frame.
  const uint64_t step = (static_cast<uint64_t>(sound.format.samplesPerSecond) << 32) / outputRate;
  const uint64_t end = frames << 32;
  uint64_t pos = voice.position;
  const size_t outFrames = accum.size() / 2;
  for (size_t i = 0; i < outFrames; ++i) {
    if (pos >= end) {
      if (!voice.looping) {
        voice.playing = false;
        break;
      }
      // The remainder keeps the overshoot past the end, so a loop does not slip in time.
      pos %= end;
    }
    const uint64_t index = pos >> 32;
    const int32_t frac = static_cast<int32_t>((pos >> 16) & 0xFFFF);
    int32_t left, right;
    ReadFrame(data + index * frameBytes, channels, bits, left, right);
    if (frac != 0) {
      // Linear interpolation towards the next frame (the first again when looping).
      uint64_t next = index + 1;
      // Without looping the last frame blends with itself and so holds its value.
      if (next >= frames) next = voice.looping ? 0 : index;
      int32_t left1, right1;
      ReadFrame(data + next * frameBytes, channels, bits, left1, right1);
      // The difference can reach 65535, so the product needs 64 bits. From 100 towards 200 at frac
      // 32768 gives 150.
      left += static_cast<int32_t>((static_cast<int64_t>(left1 - left) * frac) >> 16);
      right += static_cast<int32_t>((static_cast<int64_t>(right1 - right) * frac) >> 16);
    }
    // Gains are 16.16 fixed point: 65536 leaves the sample unchanged.
    accum[2 * i] += static_cast<int32_t>((static_cast<int64_t>(left) * voice.gainLeft) >> 16);
    accum[2 * i + 1] += static_cast<int32_t>((static_cast<int64_t>(right) * voice.gainRight) >> 16);
    pos += step;
  }
  voice.position = pos;
  // Catches a voice that reaches its end with the block's last frame, where the loop stops before
  // its own test.
  if (!voice.looping && pos >= end) voice.playing = false;
}

}  // namespace

int32_t SoundStepFrames(int64_t step, int32_t outputRate) {
  if (step < 0 || outputRate <= 0) return 0;
  const int64_t rate = outputRate;
  // A difference of rounded-down running totals, so rounding does not build up: at 2.5 frames per
  // step the counts would run 2, 3, 2, 3.
  return static_cast<int32_t>((step + 1) * rate / kSoundStepsPerSecond - step * rate / kSoundStepsPerSecond);
}

void SoundMixAdd(VoicePool& pool, int32_t outputRate, std::span<int32_t> accum) {
  if (outputRate <= 0) return;
  for (Voice& voice : pool.voices) {
    if (voice.playing && voice.sound) MixVoice(voice, outputRate, accum);
  }
}

void SoundMixClamp(std::span<const int32_t> accum, std::span<int16_t> out) {
  const size_t n = std::min(accum.size(), out.size());
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::clamp(accum[i], -32768, 32767));
}

void SoundMixAddPcm(std::span<const int16_t> pcm, std::span<int32_t> accum) {
  const size_t n = std::min(pcm.size(), accum.size());
  for (size_t i = 0; i < n; ++i) accum[i] += pcm[i];
}

void SoundMix(VoicePool& pool, int32_t outputRate, std::span<int16_t> out) {
  std::vector<int32_t> accum(out.size(), 0);
  SoundMixAdd(pool, outputRate, accum);
  SoundMixClamp(accum, out);
}

}  // namespace qz
