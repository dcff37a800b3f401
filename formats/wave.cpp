/*
 * Reads a WAVE file by walking its chunks, describes that walk as JSON, and builds WAVE files from
 * a format and samples. WaveParse does the walking for both kinds of reader; WaveToJson passes it
 * a WaveWalk and labels the chunks from the indices recorded there, so it refuses exactly what
 * WaveParse refuses. On the writing side, WaveWrite puts the samples behind the bytes of
 * WaveHeader. Nothing is kept between calls.
 */
#include "formats/wave.h"

#include <cstdio>
#include <cstring>

#include "common/byte_reader.h"

namespace qz {

namespace {

constexpr size_t kChunkHeaderBytes = 8;
// Channels, rate, bytes per second, block alignment and bits per sample end at body offset 16.
constexpr uint32_t kFormatFieldBytes = 16;

// Comparing only `n` bytes lets "fmt" match whatever the fourth byte is.
bool SameId(const uint8_t* id, const char* text, size_t n) { return std::memcmp(id, text, n) == 0; }

}  // namespace

// `out` is filled only when "data" is reached, so a refusal leaves it alone while the walk keeps
// the chunks met and the reason. A file with no format chunk before "data" still succeeds, with
// the numeric format fields at 0.
bool WaveParse(std::span<const uint8_t> bytes, WaveFile& out, WaveWalk* walk) {
  WaveWalk ignored;
  WaveWalk& w = walk ? *walk : ignored;
  w = WaveWalk{};
  const auto refuse = [&w](const char* why) {
    w.problem = why;
    return false;
  };
  ByteReader r(bytes);
  uint8_t riff[4], wave[4];
  r.bytes(riff, 4);
  r.u32();  // the RIFF size is not trusted: the walk goes by the bytes present
  r.bytes(wave, 4);
  if (!r.ok() || !SameId(riff, "RIFF", 4) || !SameId(wave, "WAVE", 4)) return refuse("not a RIFF/WAVE file");

  WaveFormat format;
  while (r.remaining() >= kChunkHeaderBytes) {
    WaveChunk chunk;
    chunk.offset = r.position();
    r.bytes(chunk.id, 4);
    const uint32_t size = r.u32();
    chunk.size = size;
    // Recorded before the size check, so the chunk that causes a refusal is listed too. Without a
    // caller's walk nothing is recorded and `index` stays -1.
    if (walk) w.chunks.push_back(chunk);
    const int index = static_cast<int>(w.chunks.size()) - 1;
    // Everything below relies on this check: the copy of the samples takes `size` bytes from the
    // body unchecked.
    if (size > r.remaining()) return refuse("a chunk claims more bytes than the file holds");
    const size_t body = r.position();
    if (SameId(chunk.id, "data", 4)) {
      format.formatTag = kWaveFormatPcm;
      format.extraSize = 0;
      out.format = format;
      out.data.assign(bytes.begin() + body, bytes.begin() + body + size);
      w.dataChunk = index;
      return true;
    }
    if (SameId(chunk.id, "fmt", 3)) {
      if (size < kFormatFieldBytes) return refuse("a format chunk is too short for its fields");
      const uint16_t tag = r.u16();  // ignored: the sound is always handed over as PCM
      if (walk) w.chunks.back().formatTag = tag;
      format.channels = r.u16();
      format.samplesPerSecond = r.u32();
      format.averageBytesPerSecond = r.u32();
      format.blockAlign = r.u16();
      format.bitsPerSample = r.u16();
      w.formatChunk = index;
      r.seek(body);
    }
    // An odd-sized body is followed by one pad byte; a missing pad at the very end ends the walk.
    const size_t next = body + size + (size & 1u);
    // A 5-byte body at offset 20 puts the next header at 26; if the file ends at 25, the walk
    // stops here and the file is refused for lack of "data".
    if (next > bytes.size()) break;
    r.seek(next);
  }
  return refuse("no \"data\" chunk");
}

namespace {

// Chunk identifiers are any four bytes; JSON text must stay valid UTF-8.
std::string ChunkIdText(const uint8_t (&id)[4]) {
  std::string text;
  for (uint8_t c : id) {
    // The backslash is escaped as well, so an identifier containing one cannot be mistaken for an
    // escape. A zero byte becomes \x00.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      // Backslash, x, two digits and the terminating zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

}  // namespace

bool WaveToJson(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  WaveFile file;
  WaveWalk walk;
  if (!WaveParse(bytes, file, &walk)) {
    error = walk.problem;
    return false;
  }
  const WaveFormat& f = file.format;
  out = Json::object();
  out["format"] = "WAVE";
  // The record is always handed over as PCM; the tag the file wrote is shown beside it.
  out["formatTag"] = f.formatTag;
  // Null when "data" came before any format chunk.
  out["formatTagWritten"] = walk.formatChunk >= 0 ? Json(walk.chunks[walk.formatChunk].formatTag) : Json(nullptr);
  out["channels"] = f.channels;
  out["samplesPerSecond"] = f.samplesPerSecond;
  out["averageBytesPerSecond"] = f.averageBytesPerSecond;
  out["blockAlign"] = f.blockAlign;
  out["bitsPerSample"] = f.bitsPerSample;
  out["dataBytes"] = file.data.size();
  // Whole frames only; a block alignment of 0 holds none.
  out["frames"] = f.blockAlign ? file.data.size() / f.blockAlign : 0;
  Json chunks = Json::array();
  for (size_t i = 0; i < walk.chunks.size(); ++i) {
    const WaveChunk& c = walk.chunks[i];
    const int index = static_cast<int>(i);
    const char* use = "skipped";
    // The chosen chunks are tested by index first. A "fmt" chunk that reaches the last test was
    // read but replaced by a later one.
    if (index == walk.dataChunk) {
      use = "data";
    } else if (index == walk.formatChunk) {
      use = "format";
    } else if (SameId(c.id, "fmt", 3)) {
      use = "format, overridden";
    }
    Json j = {{"id", ChunkIdText(c.id)}, {"offset", c.offset}, {"size", c.size}, {"use", use}};
    chunks.push_back(std::move(j));
  }
  out["chunks"] = std::move(chunks);
  out["formatChunk"] = walk.formatChunk >= 0 ? Json(walk.formatChunk) : Json(nullptr);
  // Needs no null case: a successful walk has always set it.
  out["dataChunk"] = walk.dataChunk;
  return true;
}

// The block alignment must be set before the byte rate, which is computed from it. Two channels at
// 44100 give 4 and 176400.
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
  // The RIFF size leaves out its own eight bytes but counts the pad byte, while the "data" size
  // below does not. For 8820 bytes of samples it is 8856, in a file of 8864.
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

// The size fields are 32 bits wide, so the samples and header together must fit in that range.
std::vector<uint8_t> WaveWrite(const WaveFile& file) {
  std::vector<uint8_t> out = WaveHeader(file.format, static_cast<uint32_t>(file.data.size()));
  out.insert(out.end(), file.data.begin(), file.data.end());
  if (file.data.size() & 1u) out.push_back(0);
  return out;
}

}  // namespace qz
