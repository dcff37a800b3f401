// libFuzzer entry for the JSON codecs (qztool inspect and build): the first byte picks a format
// of the codec table, the rest is its file. The bytes become JSON through the format's reader.
// Where the format can be written, whatever was read must build, and a whole file built from
// JSON must read back as the same JSON. (The first reading may still differ: texts that are not
// CP932 come back with '?', and what the reader noticed about the bytes, such as a file ending
// early, is not written. A description of a file that ends early, with counts beyond what it
// lists, builds a file that ends early again.)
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
  const std::span<const qz::FormatCodec> codecs = qz::FormatCodecs();
  if (size == 0) return 0;
  const qz::FormatCodec* codec = &codecs[data[0] % codecs.size()];
  if (!codec->inspect) return 0;
  qz::Json read;
  std::string error;
  if (!codec->inspect(std::span<const uint8_t>(data + 1, size - 1), read, error) || !codec->build) return 0;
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
