// Sounds and songs described in JSON, for the demo data and for fixtures: a WAVE file of tones and
// a standard MIDI file of notes. Only built, never inspected: the samples of a real recording do
// not turn back into a list of tones.
//
// WAVE: {"format": "WAVE", "rate": 22050, "tones": [{"frequency": 660, "seconds": 0.2,
//        "volume": 0.5, "shape": "sine" | "square", "fall": true}]}  (a frequency of 0 is silence)
// MID:  {"format": "MID", "division": 480, "tempo": 500000,
//        "tracks": [{"channel": 0, "program": 0, "notes": [{"tick", "length", "key", "velocity"}]}]}
#include <algorithm>
#include <cmath>
#include <numbers>

#include "formats/codec.h"
#include "formats/wave.h"

namespace qz {
namespace {

constexpr int32_t kMaxRate = 96000;
constexpr double kMaxSeconds = 600.0;  // in all, per file
constexpr size_t kMaxTracks = 16;
// Counted per track, not per file; each note turns into two events.
constexpr size_t kMaxNotes = 100000;

bool Fail(std::string& error, const char* text) {
  error = text;
  return false;
}

// A missing key and a value that is not a number both give the fallback without complaint. Where
// MidiBuild needs a key, it passes -1, which the range check then refuses.
double Number(const Json& object, const char* key, double fallback) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Writes a MIDI variable-length number: seven bits a byte, highest group first, the top bit set on
// every byte but the last. Groups come off the low end, so they are collected first and written in
// reverse: 480 yields 0x60, then 0x83, and goes out as 83 60.
void VarNumber(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[5];
  int n = 0;
  bytes[n++] = value & 0x7F;
  while ((value >>= 7) != 0) bytes[n++] = static_cast<uint8_t>((value & 0x7F) | 0x80);
  while (n > 0) out.push_back(bytes[--n]);
}

// Writes the low `bytes` bytes, highest first: 500000 in three bytes is 07 A1 20.
void BigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Checks every tone before making a sample, so a bad last tone costs no synthesis. `out` is
// replaced only at the end and keeps its content when a check refuses.
bool WaveBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  if (!doc.is_object()) return Fail(error, "a WAVE description is a JSON object");
  const double rate = Number(doc, "rate", 22050);
  // Negated so that a NaN, which fails every comparison, is refused too.
  if (!(rate >= 8000 && rate <= kMaxRate)) return Fail(error, "\"rate\" must be 8000 to 96000");
  const Json tones = doc.value("tones", Json::array());
  if (!tones.is_array()) return Fail(error, "\"tones\" must be a list");
  double total = 0;
  for (const Json& t : tones) {
    if (!t.is_object()) return Fail(error, "each tone is an object");
    const double seconds = Number(t, "seconds", 0.0);
    const double frequency = Number(t, "frequency", 0.0);
    const double volume = Number(t, "volume", 0.5);
    if (!(seconds >= 0 && seconds <= kMaxSeconds)) return Fail(error, "a tone's \"seconds\" must be 0 to 600");
    // Above half the rate, samples cannot tell a tone from a lower one; at 22050 the limit is
    // 11025.
    if (!(frequency >= 0 && frequency <= rate / 2)) return Fail(error, "a tone's \"frequency\" must be 0 to half the rate");
    if (!(volume >= 0 && volume <= 1)) return Fail(error, "a tone's \"volume\" must be 0 to 1");
    total += seconds;
  }
  // At 96000 Hz this caps the samples near 115 million bytes, well inside the 32-bit sizes of the
  // WAVE header.
  if (total > kMaxSeconds) return Fail(error, "the tones last longer than 600 seconds");
  WaveFile wave;
  wave.format = WaveFormatPcm16(1, static_cast<uint32_t>(rate));
  for (const Json& t : tones) {
    const double frequency = Number(t, "frequency", 0.0);
    const double volume = Number(t, "volume", 0.5);
    const bool square = t.value("shape", std::string("sine")) == "square";
    const bool fall = t.value("fall", true);
    // 0.2 seconds at 22050 make 4410 samples. A tone that rounds to none skips the loop, so the
    // fall never divides by zero.
    const auto samples = static_cast<int64_t>(std::llround(Number(t, "seconds", 0.0) * rate));
    for (int64_t i = 0; i < samples; ++i) {
      const double phase = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
      // Silence needs its own case: at frequency 0 the phase stays 0, and a square wave would hold
      // at 1.0.
      double v = frequency > 0 ? (square ? (std::sin(phase) >= 0 ? 1.0 : -1.0) : std::sin(phase)) : 0.0;
      // A fall to silence over the tone keeps its end from clicking.
      if (fall) v *= 1.0 - static_cast<double>(i) / static_cast<double>(samples);
      // The cast drops the fraction, so a full swing at volume 0.5 gives 16383, not 16383.5.
      const auto s = static_cast<int16_t>(std::clamp(v * volume * 32767.0, -32768.0, 32767.0));
      // WAVE samples are little-endian: -2 is stored as FE FF.
      wave.data.push_back(static_cast<uint8_t>(s & 0xFF));
      wave.data.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
  out = WaveWrite(wave);
  return true;
}

// Each track is checked just before it is encoded. The bytes gather in `file`, so a refusal at a
// later track leaves `out` as it was.
bool MidiBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  if (!doc.is_object()) return Fail(error, "a MID description is a JSON object");
  const double division = Number(doc, "division", 480);
  const double tempo = Number(doc, "tempo", 500000);
  // The header field has 16 bits, and its top bit would switch the meaning to SMPTE time, hence
  // the limit of 0x7FFF.
  if (!(division >= 24 && division <= 0x7FFF)) return Fail(error, "\"division\" must be 24 to 32767");
  // The tempo event holds three bytes. The default of 500000 microseconds per quarter note is 120
  // beats a minute.
  if (!(tempo >= 1 && tempo <= 0xFFFFFF)) return Fail(error, "\"tempo\" must be 1 to 16777215 microseconds");
  const Json tracks = doc.value("tracks", Json::array());
  if (!tracks.is_array() || tracks.empty() || tracks.size() > kMaxTracks)
    return Fail(error, "\"tracks\" must be a list of 1 to 16 tracks");
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
  // The header body is six bytes: file format 1 (simultaneous tracks), the track count and the
  // division.
  BigEndian(file, 6, 4);
  BigEndian(file, 1, 2);
  BigEndian(file, static_cast<uint32_t>(tracks.size()), 2);
  BigEndian(file, static_cast<uint32_t>(division), 2);
  for (size_t index = 0; index < tracks.size(); ++index) {
    const Json& track = tracks[index];
    if (!track.is_object()) return Fail(error, "each track is an object");
    const double channel = Number(track, "channel", 0), program = Number(track, "program", 0);
    if (!(channel >= 0 && channel <= 15) || !(program >= 0 && program <= 127))
      return Fail(error, "a track's \"channel\" is 0 to 15 and its \"program\" 0 to 127");
    const Json notes = track.value("notes", Json::array());
    if (!notes.is_array() || notes.size() > kMaxNotes) return Fail(error, "a track's \"notes\" must be a list");
    // Note-ons and note-offs at absolute ticks, offs before ons at the same tick.
    struct Event { uint32_t tick; int order; uint8_t status, key, velocity; };
    std::vector<Event> events;
    for (const Json& n : notes) {
      if (!n.is_object()) return Fail(error, "each note is an object");
      const double tick = Number(n, "tick", -1), length = Number(n, "length", -1);
      const double key = Number(n, "key", -1), velocity = Number(n, "velocity", 90);
      // The end of the note is checked as well as its start, since both become ticks; 0x0FFFFFFF
      // is the largest number four variable-length bytes hold. Velocity starts at 1 because a
      // note-on with velocity 0 means note-off.
      if (!(tick >= 0 && tick <= 0x0FFFFFFF) || !(length >= 1 && tick + length <= 0x0FFFFFFF) ||
          !(key >= 0 && key <= 127) || !(velocity >= 1 && velocity <= 127))
        return Fail(error, "a note needs \"tick\" (0 or more), \"length\" (1 or more), \"key\" and \"velocity\" (1 to 127)");
      const auto ch = static_cast<uint8_t>(channel);
      events.push_back({static_cast<uint32_t>(tick), 1, static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(key),
                        static_cast<uint8_t>(velocity)});
      events.push_back({static_cast<uint32_t>(tick + length), 0, static_cast<uint8_t>(0x80 | ch),
                        static_cast<uint8_t>(key), 0});
    }
    // With key 60 at tick 0 for 480 ticks and again at tick 480, the first note's off must come
    // before the second one's on, or it would silence the new note.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });
    std::vector<uint8_t> body;
    // In a format 1 file the first track carries the tempo for all of them.
    if (index == 0) {
      body.insert(body.end(), {0x00, 0xFF, 0x51, 0x03});
      BigEndian(body, static_cast<uint32_t>(tempo), 3);
    }
    body.insert(body.end(), {0x00, static_cast<uint8_t>(0xC0 | static_cast<uint8_t>(channel)), static_cast<uint8_t>(program)});
    uint32_t now = 0;
    for (const Event& e : events) {
      // Times are stored as the distance from the previous event; the sort keeps this unsigned
      // difference from wrapping.
      VarNumber(body, e.tick - now);
      now = e.tick;
      body.insert(body.end(), {e.status, e.key, e.velocity});
    }
    // The end-of-track event must come last; its zero delta ends the track with the final
    // note-off.
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The length precedes the events, which is why they are built in `body` first.
    BigEndian(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
  }
  out = std::move(file);
  return true;
}

}  // namespace qz
