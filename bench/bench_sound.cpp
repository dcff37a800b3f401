// Sound: the cost of mixing a second of eight voices, and of rendering a second of MIDI.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/byte_reader.h"
#include "platform/midi.h"
#include "sound/mixer.h"
#include "sound/voice.h"

namespace {

constexpr int32_t kOutputRate = 44100;
constexpr int32_t kStepFrames = kOutputRate / 60;

std::shared_ptr<qz::WaveSound> Tone(uint16_t channels, uint32_t rate, uint16_t bits, int seconds) {
  auto s = std::make_shared<qz::WaveSound>();
  s->format.channels = channels;
  s->format.samplesPerSecond = rate;
  s->format.bitsPerSample = bits;
  s->data.resize(static_cast<size_t>(rate) * seconds * channels * (bits / 8));
  for (size_t i = 0; i < s->data.size(); ++i) s->data[i] = static_cast<uint8_t>(i * 37);
  return s;
}

// Eight voices of mixed formats (the usual 22050 Hz 8-bit mono, 44100 Hz 16-bit stereo and
// 11025 Hz 16-bit mono), mixed a step at a time as the player does: one second of sound per
// iteration, so the time is the cost of each second played.
void BM_MixEightVoicesOneSecond(benchmark::State& state) {
  qz::VoicePool pool;
  const std::shared_ptr<qz::WaveSound> sounds[] = {Tone(1, 22050, 8, 4), Tone(2, 44100, 16, 4),
                                                   Tone(1, 11025, 16, 4)};
  std::vector<int16_t> out(2 * kStepFrames);
  for (auto _ : state) {
    state.PauseTiming();
    qz::VoicePlay(pool, sounds[0], 0, 0, true);
    for (int v = 1; v < qz::kVoiceCount; ++v) qz::VoicePlay(pool, sounds[v % 3], 0, -300, false);
    state.ResumeTiming();
    for (int step = 0; step < 60; ++step) qz::SoundMix(pool, kOutputRate, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MixEightVoicesOneSecond)->Unit(benchmark::kMicrosecond)->UseRealTime();

void U32Be(qz::ByteWriter& w, uint32_t v) {
  for (int i = 3; i >= 0; --i) w.u8(static_cast<uint8_t>(v >> (8 * i)));
}

// A busy song: eight channels each playing a four-note chord every beat, looping.
std::vector<uint8_t> BusySong() {
  qz::ByteWriter track;
  for (int ch = 0; ch < 8; ++ch) {
    track.u8(0);
    track.u8(static_cast<uint8_t>(0xC0 | ch));
    track.u8(static_cast<uint8_t>(ch * 8));
  }
  for (int beat = 0; beat < 16; ++beat) {
    for (int ch = 0; ch < 8; ++ch) {
      for (int n = 0; n < 4; ++n) {
        track.u8(0);
        track.u8(static_cast<uint8_t>(0x90 | ch));
        track.u8(static_cast<uint8_t>(48 + ch * 3 + n * 4 + beat % 5));
        track.u8(90);
      }
    }
    track.u8(0x60);  // one beat later every note goes off
    for (int ch = 0; ch < 8; ++ch) {
      for (int n = 0; n < 4; ++n) {
        if (ch || n) track.u8(0);
        track.u8(static_cast<uint8_t>(0x80 | ch));
        track.u8(static_cast<uint8_t>(48 + ch * 3 + n * 4 + beat % 5));
        track.u8(0);
      }
    }
  }
  track.u8(0);
  track.u8(0xFF);
  track.u8(0x2F);
  track.u8(0);
  qz::ByteWriter w;
  w.text("MThd");
  U32Be(w, 6);
  for (uint8_t b : {0, 0, 0, 1, 0, 96}) w.u8(b);
  w.text("MTrk");
  U32Be(w, static_cast<uint32_t>(track.data.size()));
  w.bytes(track.data.data(), track.data.size());
  return w.data;
}

// Time per second of sound: below one second the synthesizer keeps up.
void BM_MidiRenderOneSecond(benchmark::State& state) {
  std::string error;
  qz::MidiSynth* synth = qz::MidiSynthCreate(kOutputRate, error);
  if (!synth) {
    state.SkipWithError(error.c_str());
    return;
  }
  qz::MidiSynthPlay(synth, BusySong(), true);
  std::vector<int16_t> out(2 * kStepFrames);
  for (int step = 0; step < 60; ++step) qz::MidiSynthRender(synth, out.data(), kStepFrames);  // warm up
  for (auto _ : state) {
    for (int step = 0; step < 60; ++step) qz::MidiSynthRender(synth, out.data(), kStepFrames);
    benchmark::DoNotOptimize(out.data());
  }
  qz::MidiSynthDestroy(synth);
}
BENCHMARK(BM_MidiRenderOneSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
