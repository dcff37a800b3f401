// The sound device: one stereo 16-bit output whose callback pulls frames from a mixer function on
// the device's own thread. No SDL type leaks out of here.
#pragma once
#include <cstdint>
#include <string>

namespace qz {

struct AudioDevice;  // opaque

// Fills `frameCount` frames of interleaved left/right samples; runs on the device thread.
using AudioPullFn = void (*)(void* user, int16_t* stereo, int32_t frameCount);

struct AudioDesc {
  int32_t rate = 44100;
  int32_t bufferFrames = 1024;
  AudioPullFn pull = nullptr;
  void* user = nullptr;
  // The "dummy" driver plays nowhere; it counts as no device unless asked for (tests).
  bool acceptSilentDriver = false;
};

// Null when there is no device to play on; `error` says why.
AudioDevice* AudioOpen(const AudioDesc& desc, std::string& error);
void AudioClose(AudioDevice* device);
// The rate the device really runs at.
int32_t AudioRate(const AudioDevice* device);
// Holds the callback off while the caller changes what it reads.
void AudioLock(AudioDevice* device);
void AudioUnlock(AudioDevice* device);
// The name of the driver in use ("pulseaudio", "alsa", "dummy", ...).
std::string AudioDriverName(const AudioDevice* device);

}  // namespace qz
