#include "formats/wave.h"

#include <cstring>

#include "common/byte_reader.h"

namespace qz {

namespace {

constexpr size_t kChunkHeaderBytes = 8;
// Channels, rate, bytes per second, block alignment and bits per sample end at body offset 16.
constexpr uint32_t kFormatFieldBytes = 16;

bool SameId(const uint8_t* id, const char* text, size_t n) { return std::memcmp(id, text, n) == 0; }

}  // namespace

bool WaveParse(std::span<const uint8_t> bytes, WaveFile& out) {
  ByteReader r(bytes);
  uint8_t riff[4], wave[4];
  r.bytes(riff, 4);
  r.u32();  // the RIFF size is not trusted: the walk goes by the bytes present
  r.bytes(wave, 4);
  if (!r.ok() || !SameId(riff, "RIFF", 4) || !SameId(wave, "WAVE", 4)) return false;

  WaveFormat format;
  while (r.remaining() >= kChunkHeaderBytes) {
    uint8_t id[4];
    r.bytes(id, 4);
    const uint32_t size = r.u32();
    if (size > r.remaining()) return false;  // a chunk cut short by the end of the file
    const size_t body = r.position();
    if (SameId(id, "data", 4)) {
      format.formatTag = kWaveFormatPcm;
      format.extraSize = 0;
      out.format = format;
      out.data.assign(bytes.begin() + body, bytes.begin() + body + size);
      return true;
    }
    if (SameId(id, "fmt", 3)) {
      if (size < kFormatFieldBytes) return false;
      r.u16();  // the format tag is ignored: the sound is always handed over as PCM
      format.channels = r.u16();
      format.samplesPerSecond = r.u32();
      format.averageBytesPerSecond = r.u32();
      format.blockAlign = r.u16();
      format.bitsPerSample = r.u16();
      r.seek(body);
    }
    // An odd-sized body is followed by one pad byte; a missing pad at the very end ends the walk.
    const size_t next = body + size + (size & 1u);
    if (next > bytes.size()) break;
    r.seek(next);
  }
  return false;
}

WaveFormat WaveFormatPcm16(uint16_t channels, uint32_t samplesPerSecond) {
  WaveFormat f;
  f.channels = channels;
  f.samplesPerSecond = samplesPerSecond;
  f.bitsPerSample = 16;
  f.blockAlign = static_cast<uint16_t>(channels * 2);
  f.averageBytesPerSecond = samplesPerSecond * f.blockAlign;
  return f;
}

std::vector<uint8_t> WaveHeader(const WaveFormat& format, uint32_t dataBytes) {
  ByteWriter w;
  const uint32_t padded = dataBytes + (dataBytes & 1u);
  w.text("RIFF");
  w.u32(4 + (8 + kFormatFieldBytes) + 8 + padded);
  w.text("WAVE");
  w.text("fmt ");
  w.u32(kFormatFieldBytes);
  w.u16(format.formatTag);
  w.u16(format.channels);
  w.u32(format.samplesPerSecond);
  w.u32(format.averageBytesPerSecond);
  w.u16(format.blockAlign);
  w.u16(format.bitsPerSample);
  w.text("data");
  w.u32(dataBytes);
  return std::move(w.data);
}

std::vector<uint8_t> WaveWrite(const WaveFile& file) {
  std::vector<uint8_t> out = WaveHeader(file.format, static_cast<uint32_t>(file.data.size()));
  out.insert(out.end(), file.data.begin(), file.data.end());
  if (file.data.size() & 1u) out.push_back(0);
  return out;
}

}  // namespace qz
