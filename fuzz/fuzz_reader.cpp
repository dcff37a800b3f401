// libFuzzer entry for one content format's reader (chosen at build time by QZ_FUZZ_FORMAT).
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qz::FormatCodec* codec = qz::FormatCodecFind(QZ_FUZZ_FORMAT);
  if (!codec || !codec->inspect) return 0;
  qz::Json out;
  std::string error;
  codec->inspect(std::span<const uint8_t>(data, size), out, error);
  return 0;
}
