// The mixer: renders the voices into interleaved 16-bit stereo at the output rate, converting
// each sound's channel count, rate and 8/16-bit samples on the way. Pure: it reads the voices and
// moves their positions on, nothing else.
#pragma once
#include <cstdint>
#include <span>

#include "sound/voice.h"

namespace qz {

inline constexpr int32_t kSoundStepsPerSecond = 60;
// Output frames that belong to fixed step `step` (0-based): the steps of any second add up to the
// rate exactly, so a recording stays on the step clock at any rate.
int32_t SoundStepFrames(int64_t step, int32_t outputRate);

// Adds `accum.size() / 2` frames of every playing voice into `accum` (interleaved left, right) and
// advances the voices; a one-shot voice stops at its end, the looping voice starts over.
void SoundMixAdd(VoicePool& pool, int32_t outputRate, std::span<int32_t> accum);
// Clamps a mix to 16 bits.
void SoundMixClamp(std::span<const int32_t> accum, std::span<int16_t> out);
// Adds 16-bit stereo (music, media) into a mix.
void SoundMixAddPcm(std::span<const int16_t> pcm, std::span<int32_t> accum);
// SoundMixAdd into silence, clamped into `out`.
void SoundMix(VoicePool& pool, int32_t outputRate, std::span<int16_t> out);

}  // namespace qz
