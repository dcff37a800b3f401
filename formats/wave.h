// RIFF/WAVE sounds: the chunk walk that finds the format and the sample data, and the writer used
// for recorded output. Bytes in, record out; nothing here knows a device or an engine.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace qz {

inline constexpr uint16_t kWaveFormatPcm = 1;

// The wave-format record handed to the sound output.
struct WaveFormat {
  uint16_t formatTag = kWaveFormatPcm;  // always PCM, whatever the file says
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint32_t averageBytesPerSecond = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;  // always 0
};

struct WaveFile {
  WaveFormat format;
  std::vector<uint8_t> data;  // a copy of the "data" chunk's body
};

// Walks the chunks: a chunk whose identifier begins with "fmt" supplies the format (a later one
// overrides an earlier one; its format tag is ignored), "data" ends the walk, anything else is
// skipped, odd sizes are followed by a pad byte. False for anything that is not RIFF/WAVE, has no
// "data" chunk, has a format chunk too short for its fields, or claims more bytes than it holds.
bool WaveParse(std::span<const uint8_t> bytes, WaveFile& out);

// A canonical 44-byte header ("RIFF", "WAVE", a 16-byte "fmt " chunk, the "data" chunk header)
// for `dataBytes` bytes of samples, so a recorder can write the header first and patch it later.
std::vector<uint8_t> WaveHeader(const WaveFormat& format, uint32_t dataBytes);
// The whole file: header, samples and the pad byte an odd data size needs.
std::vector<uint8_t> WaveWrite(const WaveFile& file);
// The format of interleaved 16-bit PCM.
WaveFormat WaveFormatPcm16(uint16_t channels, uint32_t samplesPerSecond);

}  // namespace qz
