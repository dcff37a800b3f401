// libFuzzer entry for one content format's reader (chosen at build time by QZ_FUZZ_KIND): the
// bytes become JSON through the format's codec. Where the format can be written, whatever was
// read must build, and a whole file built from JSON must read back as the same JSON. (The first
// reading may still differ: texts that are not CP932 come back with '?', and what the reader
// noticed about the bytes, such as a file ending early, is not written. A description of a file
// that ends early, with counts beyond what it lists, builds a file that ends early again.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/codec.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qz::FormatCodec* codec = qz::FormatCodecFind(QZ_FUZZ_KIND);
  if (!codec || !codec->inspect) std::abort();
  qz::Json read;
  std::string error;
  if (!codec->inspect(std::span<const uint8_t>(data, size), read, error) || !codec->build) return 0;
  std::vector<uint8_t> built, rebuilt;
  qz::Json first, second;
  if (!codec->build(read, built, error)) Fail("what was read does not build", error);
  if (!codec->inspect(built, first, error)) Fail("what was built does not read", error);
  if (first.value("truncated", false)) return 0;
  if (!codec->build(first, rebuilt, error)) Fail("what was built and read does not build", error);
  if (!codec->inspect(rebuilt, second, error)) Fail("what was built twice does not read", error);
  // Compared as text: a NaN is never equal to itself, but it is written the same way.
  if (first.dump() != second.dump()) Fail("a built file does not read back the same", first.dump());
  return 0;
}
