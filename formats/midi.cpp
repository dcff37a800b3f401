/*
 * Checks a standard MIDI file by walking its chunks and the events of its tracks, then works out
 * its length in seconds. An RMID wrapper is taken off first. Each track is walked from tick 0 and
 * adds to one shared record and one shared list of tempo changes, so ticks become seconds only
 * after the last track. The result is built aside and handed over at the end, which leaves the
 * caller's record untouched on failure.
 */
#include "formats/midi.h"

#include <algorithm>
#include <cstring>

#include "common/byte_reader.h"

namespace qz {

namespace {

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note (120 bpm)
constexpr int kMaxVarBytes = 4;

// The high byte is read in its own statement because C++ does not fix which operand of | is
// evaluated first.
uint16_t U16Be(ByteReader& r) {
  const uint16_t hi = r.u8();
  return static_cast<uint16_t>((hi << 8) | r.u8());
}

uint32_t U32Be(ByteReader& r) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | r.u8();
  return v;
}

// A variable-length number of at most four bytes; false when longer or cut short.
bool VarLength(ByteReader& r, uint32_t& value) {
  // Seven bits per byte, highest first; a set top bit means more follow. 0x81 0x48 gives (1 << 7)
  // | 0x48 = 200.
  value = 0;
  for (int i = 0; i < kMaxVarBytes; ++i) {
    const uint8_t b = r.u8();
    if (!r.ok()) return false;
    value = (value << 7) | (b & 0x7Fu);
    if (!(b & 0x80u)) return true;
  }
  return false;
}

struct TempoChange {
  uint32_t tick;
  uint32_t tempo;
};

bool WalkTrack(std::span<const uint8_t> body, MidiFile& out, std::vector<TempoChange>& tempos) {
  ByteReader r(body);
  uint32_t tick = 0;
  uint8_t running = 0;
  while (!r.atEnd()) {
    uint32_t delta = 0;
    if (!VarLength(r, delta)) return false;
    // The tick stops at UINT32_MAX instead of wrapping, so a track's time never runs backwards.
    tick = delta > UINT32_MAX - tick ? UINT32_MAX : tick + delta;
    uint8_t status = r.u8();
    if (!r.ok()) return false;
    if (status < 0x80) {
      if (running == 0) return false;  // a data byte with no status to run on
      status = running;
      // The byte just read is the event's first data byte, so step back for the loop below to read
      // it again. After 90 3C 40, the bytes 00 3E 40 are another note-on, for 3E.
      r.seek(r.position() - 1);
    }
    if (status < 0xF0) {
      running = status;
      const uint8_t kind = status & 0xF0u;
      const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
      uint8_t data[2] = {0, 0};
      for (int i = 0; i < dataBytes; ++i) data[i] = r.u8();
      if (!r.ok()) return false;
      if (kind == 0x90 && data[1] > 0) ++out.noteCount;
    } else if (status == 0xF0 || status == 0xF7) {
      // These events cancel the running status, so a data byte right after one is refused.
      running = 0;
      uint32_t length = 0;
      if (!VarLength(r, length) || !r.skip(length)) return false;
    } else if (status == 0xFF) {
      running = 0;
      const uint8_t type = r.u8();
      uint32_t length = 0;
      if (!VarLength(r, length) || length > r.remaining()) return false;
      if (type == 0x51 && length == 3) {
        const uint32_t tempo = (static_cast<uint32_t>(r.u8()) << 16) | (r.u8() << 8) | r.u8();
        tempos.push_back({tick, tempo == 0 ? kDefaultTempo : tempo});
      } else {
        r.skip(length);
      }
      if (type == 0x2F) break;  // end of track: whatever follows is ignored
    } else {
      return false;  // real-time and common messages have no place in a file
    }
  }
  out.lengthTicks = std::max(out.lengthTicks, tick);
  return r.ok();
}

// Adds up the stretches between tempo changes. With 480 ticks per quarter, a change to 1000000 at
// tick 480 and a length of 960, that is 0.5 + 1.0 = 1.5 seconds. Under an SMPTE division tempo
// plays no part: 0xE728 is 25 frames of 40 ticks, 1000 ticks a second.
double TicksToSeconds(const MidiFile& song, std::vector<TempoChange>& tempos) {
  if (song.division < 0) {  // SMPTE: frames per second in the high byte, ticks per frame in the low
    const int fps = -static_cast<int8_t>(static_cast<uint16_t>(song.division) >> 8);
    const int perFrame = song.division & 0xFF;
    if (fps <= 0 || perFrame <= 0) return 0.0;
    return static_cast<double>(song.lengthTicks) / (fps * perFrame);
  }
  if (song.division == 0) return 0.0;
  // The list is in track order, not time order. A stable sort keeps changes at the same tick in
  // reading order, so the last one read wins.
  std::stable_sort(tempos.begin(), tempos.end(),
                   [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
  double seconds = 0.0;
  uint32_t tick = 0, tempo = kDefaultTempo;
  for (const TempoChange& change : tempos) {
    if (change.tick >= song.lengthTicks) break;
    seconds += static_cast<double>(change.tick - tick) * tempo / 1e6 / song.division;
    tick = change.tick;
    tempo = change.tempo;
  }
  seconds += static_cast<double>(song.lengthTicks - tick) * tempo / 1e6 / song.division;
  return seconds;
}

// The body of the "data" chunk of an "RMID" file; empty when there is none.
std::span<const uint8_t> RmidData(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  r.skip(12);
  while (r.remaining() >= 8) {
    uint8_t id[4];
    r.bytes(id, 4);
    const uint32_t size = r.u32();
    if (size > r.remaining()) return {};
    if (std::memcmp(id, "data", 4) == 0) return bytes.subspan(r.position(), size);
    // RIFF chunks are padded to an even length: 5 bytes take up 6.
    const size_t next = r.position() + size + (size & 1u);
    if (next > bytes.size()) return {};
    r.seek(next);
  }
  return {};
}

}  // namespace

bool MidiParse(std::span<const uint8_t> bytes, MidiFile& out) {
  if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
      std::memcmp(bytes.data() + 8, "RMID", 4) == 0) {
    bytes = RmidData(bytes);
  }
  ByteReader r(bytes);
  if (!r.tag("MThd")) return false;
  const uint32_t headerBytes = U32Be(r);
  if (!r.ok() || headerBytes < 6 || headerBytes > r.remaining()) return false;
  MidiFile song;
  song.format = U16Be(r);
  U16Be(r);  // the declared track count: the chunks themselves are counted
  song.division = static_cast<int16_t>(U16Be(r));
  r.skip(headerBytes - 6);
  std::vector<TempoChange> tempos;
  while (r.remaining() >= 8) {
    uint8_t id[4];
    r.bytes(id, 4);
    const uint32_t size = U32Be(r);
    if (size > r.remaining()) return false;
    if (std::memcmp(id, "MTrk", 4) == 0) {
      if (!WalkTrack(bytes.subspan(r.position(), size), song, tempos)) return false;
      ++song.trackCount;
    }
    // WalkTrack uses its own reader, so this one still stands at the start of the chunk's body,
    // whether it was a track or not.
    r.skip(size);
  }
  if (!r.ok() || song.trackCount == 0) return false;
  song.seconds = TicksToSeconds(song, tempos);
  song.smf.assign(bytes.begin(), bytes.end());
  out = std::move(song);
  return true;
}

}  // namespace qz
