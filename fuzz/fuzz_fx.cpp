// libFuzzer entry for the effect source reader; links only the formats and common libraries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/fx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::FxFile out;
  std::string error;
  qz::FxParse(std::span<const uint8_t>(data, size), out, error);
  return 0;
}
