// libFuzzer entry for one picture decoder (chosen at build time by QZ_FUZZ_KIND).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "formats/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  qz::TexturePixels pixels;
  constexpr std::string_view kind = QZ_FUZZ_KIND;
  if (kind == "QZI") {
    qz::QziDecode(bytes, pixels);
  } else {
    qz::PsdImage image;
    qz::PsdRead(bytes, image);
    qz::PsdDecode(bytes, pixels);
  }
  return 0;
}
