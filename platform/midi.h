// The MIDI synthesizer: FluidSynth with a General MIDI soundfont, rendered on demand into 16-bit
// stereo. Every call renders a bounded number of frames, so no song can hang the caller. No
// FluidSynth type leaks out of here.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace qz {

struct MidiSynth;  // opaque: a synthesizer with its soundfont and at most one song

inline constexpr const char* kSoundfontEnv = "QZ_SOUNDFONT";
inline constexpr const char* kDefaultSoundfont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
inline constexpr const char* kSystemSoundfont = "/usr/share/sounds/sf2/default-GM.sf2";

// The soundfont to use: $QZ_SOUNDFONT when set and not empty, else the Debian TimGM6mb one, else
// whichever General MIDI soundfont the system names its default.
std::string MidiSoundfontPath();
// Null when the synthesizer or its soundfont cannot be made; `error` says why.
MidiSynth* MidiSynthCreate(int32_t rate, std::string& error);
void MidiSynthDestroy(MidiSynth* synth);
// Replaces the song with a standard MIDI file (checked beforehand) and starts it; `loop` plays it
// over and over. False when the synthesizer cannot read it (nothing plays then).
bool MidiSynthPlay(MidiSynth* synth, std::span<const uint8_t> smf, bool loop);
// Stops the song and silences every note.
void MidiSynthStop(MidiSynth* synth);
// True while a song is playing (false once a song without loop has ended).
bool MidiSynthPlaying(const MidiSynth* synth);
// Renders exactly `frames` frames of interleaved stereo (silence with no song).
void MidiSynthRender(MidiSynth* synth, int16_t* stereo, int32_t frames);

}  // namespace qz
