// libFuzzer entry for one content format's reader (chosen at build time by QZ_FUZZ_KIND): the
// bytes become JSON through the format's codec, and where the format can be written, the JSON
// must build a file that reads back as the same JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qz::FormatCodec* codec = qz::FormatCodecFind(QZ_FUZZ_KIND);
  if (!codec || !codec->inspect) std::abort();
  qz::Json first;
  std::string error;
  if (!codec->inspect(std::span<const uint8_t>(data, size), first, error) || !codec->build) return 0;
  std::vector<uint8_t> bytes;
  if (!codec->build(first, bytes, error)) {
    std::fprintf(stderr, "what was read does not build: %s\n", error.c_str());
    std::abort();
  }
  qz::Json second;
  if (!codec->inspect(bytes, second, error) || second != first) {
    std::fprintf(stderr, "what was built does not read back the same: %s\n", error.c_str());
    std::abort();
  }
  return 0;
}
