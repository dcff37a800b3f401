// RIFF/WAVE sounds: the chunk walk that finds the format and the sample data, and the writer used
// for recorded output. Bytes in, record out; nothing here knows a device or an engine.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/json_util.h"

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

// One chunk header the walk met, in file order.
struct WaveChunk {
  uint8_t id[4] = {};
  size_t offset = 0;  // of the chunk header
  uint32_t size = 0;  // as written
  uint16_t formatTag = 0;  // as written, for a format chunk read
};

// What the walk did, for tools: the chunks met, which format chunk and "data" were taken (indices
// into `chunks`, -1 for none) and why a file was refused.
struct WaveWalk {
  std::vector<WaveChunk> chunks;
  int formatChunk = -1;
  int dataChunk = -1;
  std::string problem;
};

// Walks the chunks: a chunk whose identifier begins with "fmt" supplies the format (a later one
// overrides an earlier one; its format tag is ignored), "data" ends the walk, anything else is
// skipped, odd sizes are followed by a pad byte. False for anything that is not RIFF/WAVE, has no
// "data" chunk, has a format chunk too short for its fields, or claims more bytes than it holds.
bool WaveParse(std::span<const uint8_t> bytes, WaveFile& out, WaveWalk* walk = nullptr);

// The file as the reader sees it, for `qztool inspect`: the format record handed over, the format
// tag as written, the frame count and the chunks walked. False, with the reason, when the reader
// refuses the file.
bool WaveToJson(std::span<const uint8_t> bytes, Json& out, std::string& error);

// A canonical 44-byte header ("RIFF", "WAVE", a 16-byte "fmt " chunk, the "data" chunk header)
// for `dataBytes` bytes of samples, so a recorder can write the header first and patch it later.
std::vector<uint8_t> WaveHeader(const WaveFormat& format, uint32_t dataBytes);
// The whole file: header, samples and the pad byte an odd data size needs.
std::vector<uint8_t> WaveWrite(const WaveFile& file);
// The format of interleaved 16-bit PCM.
WaveFormat WaveFormatPcm16(uint16_t channels, uint32_t samplesPerSecond);

}  // namespace qz
