// Sound fixtures written as bytes in the test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_reader.h"

namespace qz::test {

struct Chunk {
  std::string id;  // four characters
  std::vector<uint8_t> body;
  bool pad = true;  // write the pad byte after an odd body
};

inline std::vector<uint8_t> FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                    size_t extra = 0) {
  const uint16_t block = static_cast<uint16_t>(channels * (bits / 8));
  ByteWriter w;
  w.u16(tag);
  w.u16(channels);
  w.u32(rate);
  w.u32(rate * block);
  w.u16(block);
  w.u16(bits);
  for (size_t i = 0; i < extra; ++i) w.u8(0xEE);
  return w.data;
}

inline std::vector<uint8_t> RiffWave(const std::vector<Chunk>& chunks, const char* form = "WAVE") {
  ByteWriter body;
  for (const Chunk& c : chunks) {
    body.text(c.id);
    body.u32(static_cast<uint32_t>(c.body.size()));
    body.bytes(c.body.data(), c.body.size());
    if ((c.body.size() & 1u) && c.pad) body.u8(0);
  }
  ByteWriter w;
  w.text("RIFF");
  w.u32(static_cast<uint32_t>(4 + body.data.size()));
  w.text(form);
  w.bytes(body.data.data(), body.data.size());
  return w.data;
}

inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  ByteWriter w;
  for (int16_t s : samples) w.u16(static_cast<uint16_t>(s));
  return w.data;
}

// A simple mono 16-bit sound at `rate` with the given samples.
inline std::vector<uint8_t> MonoWave(const std::vector<int16_t>& samples, uint32_t rate = 44100) {
  return RiffWave({{"fmt ", FmtBody(1, 1, rate, 16)}, {"data", Pcm16(samples)}});
}

inline void U32Be(ByteWriter& w, uint32_t v) {
  for (int i = 3; i >= 0; --i) w.u8(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> Smf(const std::vector<std::vector<uint8_t>>& tracks, uint16_t division = 96) {
  ByteWriter w;
  w.text("MThd");
  U32Be(w, 6);
  w.u8(0);
  w.u8(tracks.size() > 1 ? 1 : 0);
  w.u8(0);
  w.u8(static_cast<uint8_t>(tracks.size()));
  w.u8(static_cast<uint8_t>(division >> 8));
  w.u8(static_cast<uint8_t>(division));
  for (const auto& t : tracks) {
    w.text("MTrk");
    U32Be(w, static_cast<uint32_t>(t.size()));
    w.bytes(t.data(), t.size());
  }
  return w.data;
}

// A standard MIDI file wrapped in a RIFF "RMID" file, after a "LIST" chunk of odd size.
inline std::vector<uint8_t> Rmid(const std::vector<uint8_t>& smf) {
  ByteWriter w;
  w.text("RIFF");
  w.u32(static_cast<uint32_t>(4 + 8 + 3 + 1 + 8 + smf.size()));
  w.text("RMID");
  w.text("LIST");
  w.u32(3);
  w.bytes("abc", 3);
  w.u8(0);  // pad
  w.text("data");
  w.u32(static_cast<uint32_t>(smf.size()));
  w.bytes(smf.data(), smf.size());
  return w.data;
}

// A piano C major chord held for one beat (half a second at 120 bpm), with running status.
inline const std::vector<uint8_t> kChord = {
    0x00, 0xC0, 0x00,              // program: piano
    0x00, 0x90, 60, 100, 0x00, 64, 100, 0x00, 67, 100,
    0x60, 0x80, 60, 0, 0x00, 64, 0, 0x00, 67, 0,
    0x00, 0xFF, 0x2F, 0x00};

}  // namespace qz::test
