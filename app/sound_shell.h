// The shell's part in sound: it opens the device and lends the synthesizer to sound/, and writes
// the recording of --audio-out.
#pragma once

namespace qz {

struct Engine;

// Before SoundInit: lends the synthesizer; a windowed run opens the sound device (none: no output
// unless the run records).
void ShellSoundOpen(Engine& engine);
// Writes the recorded sound as a 16-bit stereo WAV to the --audio-out file.
bool ShellAudioOutWrite(const Engine& engine);

}  // namespace qz
