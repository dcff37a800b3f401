// Music and the media window: what is playing and by which path. The music path plays MIDI as
// background music; the media window plays MIDI, wave and audio files and videos, a video owning
// the window while it plays. Each path has a synthesizer of its own, so both may sound at once.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

struct MusicState {
  std::string name;        // the file being played; empty when stopped
  bool playing = false;    // the music path's synthesizer has a song
  bool loop = false;       // read by the mixer: changed under the mix lock
};

struct MediaState {
  std::string name;        // the file last opened
  bool open = false;
  bool repeat = false;     // play again each time it stops (read by the mixer, as `loop`)
  bool video = false;      // the file is a video that owns the window
  bool midi = false;       // the file plays on the media window's own synthesizer
};

// A video owns the window only for the extensions ASX, AVI, MPG and WMV written in upper case:
// the text after the last "." compared byte for byte.
bool MediaNameIsVideo(std::string_view name);
// The music path flags a file as a standard MIDI file when its name (the part after the last
// folder) holds ".mid" or ".rmi" in any case: the folders on the way are not looked at.
bool MusicNameIsStandardMidi(std::string_view name);
// The media window plays a file on its synthesizer when its extension is "mid" or "rmi" in any
// case; every other file goes to the media decoder.
bool MediaNameIsMidi(std::string_view name);

}  // namespace qz
