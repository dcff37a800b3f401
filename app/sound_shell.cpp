/*
 * Connects the engine's sound code to the platform's synthesizer, media decoder and audio device,
 * and saves recorded sound as a wave file. The engine side holds void pointers and a table of
 * functions, and the small wrappers cast each pointer back to its platform type. LibInit calls
 * ShellSoundOpen before SoundInit, so the table is filled by then. Once a device is open, it asks
 * for sound through Pull.
 */
#include "app/sound_shell.h"

#include "common/path.h"
#include "core/engine.h"
#include "core/messages.h"
#include "formats/wave.h"
#include "platform/audio.h"
#include "platform/media.h"
#include "platform/midi.h"

namespace qz {
namespace {

// user is the SoundState set in ShellSoundOpen, a part of the engine, so the engine must stay at
// its address while the device is open.
void Pull(void* user, int16_t* stereo, int32_t frameCount) {
  SoundDevicePull(*static_cast<SoundState*>(user), stereo, frameCount);
}

void DeviceClose(void* handle) { AudioClose(static_cast<AudioDevice*>(handle)); }

// The pointer returned here is a MidiSynth and may go only to the Synth wrappers; the compiler
// cannot catch a mix-up with a media pointer.
void* SynthCreate(int32_t rate, std::string& error) { return MidiSynthCreate(rate, error); }
void SynthDestroy(void* synth) { MidiSynthDestroy(static_cast<MidiSynth*>(synth)); }
bool SynthPlay(void* synth, const std::vector<uint8_t>& smf, bool loop) {
  return MidiSynthPlay(static_cast<MidiSynth*>(synth), smf, loop);
}
void SynthStop(void* synth) { MidiSynthStop(static_cast<MidiSynth*>(synth)); }
bool SynthPlaying(const void* synth) { return MidiSynthPlaying(static_cast<const MidiSynth*>(synth)); }
void SynthRender(void* synth, int16_t* stereo, int32_t frames) {
  MidiSynthRender(static_cast<MidiSynth*>(synth), stereo, frames);
}

// Likewise, the result is a MediaFile for the Decoder wrappers alone, released through
// DecoderClose.
void* DecoderOpen(const std::string& path, int32_t rate) { return MediaFileOpen(path, rate); }
void DecoderClose(void* media) { MediaFileClose(static_cast<MediaFile*>(media)); }
bool DecoderHasVideo(const void* media) { return MediaFileInfo(static_cast<const MediaFile*>(media)).hasVideo; }
bool DecoderVideoAt(void* media, double seconds, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height) {
  return MediaFileVideoAt(static_cast<MediaFile*>(media), seconds, rgba, width, height);
}
int32_t DecoderAudio(void* media, int16_t* stereo, int32_t frames) {
  return MediaFileAudio(static_cast<MediaFile*>(media), stereo, frames);
}
bool DecoderEnded(const void* media) { return MediaFileEnded(static_cast<const MediaFile*>(media)); }
bool DecoderRewind(void* media) { return MediaFileRewind(static_cast<MediaFile*>(media)); }

}  // namespace

void ShellSoundOpen(Engine& engine) {
  SoundState& state = engine.sound;
  SoundServices& services = state.services;
  // The table is filled before the early return below, so a headless run has the synthesizer and
  // decoder too.
  services.synthCreate = SynthCreate;
  services.synthDestroy = SynthDestroy;
  services.synthPlay = SynthPlay;
  services.synthStop = SynthStop;
  services.synthPlaying = SynthPlaying;
  services.synthRender = SynthRender;
  services.mediaOpen = DecoderOpen;
  services.mediaClose = DecoderClose;
  services.mediaHasVideo = DecoderHasVideo;
  services.mediaVideoAt = DecoderVideoAt;
  services.mediaAudio = DecoderAudio;
  services.mediaEnded = DecoderEnded;
  services.mediaRewind = DecoderRewind;
  services.deviceClose = DeviceClose;
  // An existing handle means a device is already open, so a repeated call does not open a second.
  if (engine.options.headless || services.deviceHandle) return;
  AudioDesc desc;
  desc.rate = state.outputRate;
  desc.pull = Pull;
  desc.user = &state;
  std::string error;
  AudioDevice* device = AudioOpen(desc, error);
  if (!device) {
    LogPrint(engine, "no sound device: %s", error.c_str());
    return;
  }
  services.deviceHandle = device;
  // The rate the device reports replaces the one asked for. If it is not kVideoAudioRate,
  // VideoRenderFrame leaves the recording out of the video.
  state.outputRate = AudioRate(device);
  state.device = true;
}

// Writes whatever is in recorded, which VideoRenderFrame trims only when no audioOut path is set.
bool ShellAudioOutWrite(const Engine& engine) {
  WaveFile file;
  file.format.channels = 2;
  file.format.samplesPerSecond = static_cast<uint32_t>(engine.sound.outputRate);
  file.format.bitsPerSample = 16;
  // Two channels of two bytes make 4 bytes a sample frame, so 44100 Hz gives 176400 bytes a
  // second.
  file.format.blockAlign = 4;
  file.format.averageBytesPerSecond = file.format.samplesPerSecond * 4;
  const std::vector<int16_t>& pcm = engine.sound.recorded;
  file.data.resize(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // Going through unsigned makes the shift well defined, and the low byte goes first whatever
    // the machine's byte order: -2 becomes 0xFFFE, stored as FE FF.
    const auto v = static_cast<uint16_t>(pcm[i]);
    file.data[2 * i] = static_cast<uint8_t>(v & 0xFF);
    file.data[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return FileWriteAll(engine.options.audioOut, WaveWrite(file));
}

}  // namespace qz
