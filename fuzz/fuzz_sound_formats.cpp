// libFuzzer entry for the sound readers (chosen at build time by QZ_FUZZ_KIND: WAVE or MIDI).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "formats/midi.h"
#include "formats/wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (std::strcmp(QZ_FUZZ_KIND, "WAVE") == 0) {
    qz::WaveFile file;
    qz::WaveParse(bytes, file);
  } else {
    qz::MidiFile song;
    qz::MidiParse(bytes, song);
  }
  return 0;
}
