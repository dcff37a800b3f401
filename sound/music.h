// Music and the media window: what is playing and by which path. The synthesizer path plays MIDI
// as background music; the media window plays MIDI, wave and audio files and videos, a video
// owning the window while it plays.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

struct MusicState {
  std::string name;        // the file being played; empty when stopped
  bool playing = false;    // the synthesizer has a song
  bool loop = false;
};

struct MediaState {
  std::string name;        // the file last opened
  bool open = false;
  bool repeat = false;     // play again each time it stops
  bool video = false;      // the file is a video that owns the window
  bool midi = false;       // the file plays on the synthesizer
};

// A video owns the window only for the extensions ASX, AVI, MPG and WMV written in upper case:
// the text after the last "." compared byte for byte.
bool MediaNameIsVideo(std::string_view name);
// A name holding ".mid" or ".rmi" anywhere (case-sensitive) is flagged as a standard MIDI file.
bool MusicNameIsStandardMidi(std::string_view name);

}  // namespace qz
