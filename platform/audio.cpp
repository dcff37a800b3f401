/*
 * Opens a signed 16-bit stereo output through SDL and fills it from a caller's pull function.
 * AudioOpen starts SDL's audio subsystem, builds the AudioDevice and unpauses it; from then on
 * SDL's thread runs Callback, which reads pull and user from that same struct. Later failures in
 * AudioOpen shut the subsystem down again, and AudioClose does the same for a successful open, so
 * the two calls pair up.
 */
#include "platform/audio.h"

#include <SDL.h>

#include <cstring>

namespace qz {

struct AudioDevice {
  SDL_AudioDeviceID id = 0;
  SDL_AudioSpec obtained{};
  AudioPullFn pull = nullptr;
  void* user = nullptr;
  std::string driver;
};

namespace {

void Callback(void* userdata, Uint8* stream, int len) {
  auto* device = static_cast<AudioDevice*>(userdata);
  // A stereo frame takes 4 bytes, so a 4096-byte buffer asks the mixer for 1024 frames.
  const int32_t frames = len / static_cast<int>(2 * sizeof(int16_t));
  if (device->pull) {
    device->pull(device->user, reinterpret_cast<int16_t*>(stream), frames);
  } else {
    std::memset(stream, 0, static_cast<size_t>(len));
  }
}

}  // namespace

AudioDevice* AudioOpen(const AudioDesc& desc, std::string& error) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  const std::string driverName = driver ? driver : "";
  if (!desc.acceptSilentDriver && (driverName.empty() || driverName == "dummy" || driverName == "disk")) {
    error = "no sound device (driver \"" + driverName + "\")";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  auto* device = new AudioDevice;
  device->pull = desc.pull;
  device->user = desc.user;
  device->driver = driverName;
  SDL_AudioSpec want{};
  want.freq = desc.rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(desc.bufferFrames);
  want.callback = Callback;
  want.userdata = device;
  // The mixer renders at any rate, so the device's own rate is taken; the format stays fixed.
  device->id = SDL_OpenAudioDevice(nullptr, 0, &want, &device->obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device->id == 0) {
    error = SDL_GetError();
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  // SDL opens devices paused, so the callback starts here, once id and obtained are filled in.
  SDL_PauseAudioDevice(device->id, 0);
  return device;
}

void AudioClose(AudioDevice* device) {
  if (!device) return;
  // Closing comes before the delete because the callback holds this struct as its userdata.
  SDL_CloseAudioDevice(device->id);
  delete device;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int32_t AudioRate(const AudioDevice* device) { return device ? device->obtained.freq : 0; }
void AudioLock(AudioDevice* device) { if (device) SDL_LockAudioDevice(device->id); }
void AudioUnlock(AudioDevice* device) { if (device) SDL_UnlockAudioDevice(device->id); }
std::string AudioDriverName(const AudioDevice* device) { return device ? device->driver : std::string(); }

}  // namespace qz
