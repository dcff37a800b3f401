// Standard MIDI files (and the RIFF "RMID" wrapper around one): a structural walk of every track
// and event, so that only well-formed songs reach the synthesizer, and the song's length.
// Bytes in, record out; nothing here knows a synthesizer or an engine.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace qz {

struct MidiFile {
  uint16_t format = 0;      // 0, 1 or 2
  uint32_t trackCount = 0;  // "MTrk" chunks found
  int16_t division = 0;     // ticks per quarter note, or SMPTE frames (negative high byte)
  uint32_t lengthTicks = 0; // the latest event of any track
  double seconds = 0.0;     // the song's length with its tempo changes
  uint32_t noteCount = 0;   // note-on events with a velocity above 0
  std::vector<uint8_t> smf; // the standard MIDI file itself (unwrapped from "RMID")
};

// False for anything that is not a standard MIDI file (or an "RMID" holding one), a header that
// is too short, no track, a chunk or event running past its end, an over-long variable number,
// a data byte with no status to run on, or a status byte no file may hold.
bool MidiParse(std::span<const uint8_t> bytes, MidiFile& out);

}  // namespace qz
