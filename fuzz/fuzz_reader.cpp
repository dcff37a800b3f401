// libFuzzer entry for one content format's reader (chosen at build time by QZ_FUZZ_KIND): the
// pure parser alone, bytes in, record out, so that each run is cheap and the fuzzer goes deep.
// Where reading and writing come from one description of the layout, a whole file's record is
// also written, read again and written again: both readings must be whole and both writings the
// same bytes. The JSON codecs over the same readers have a target of their own (fuzz_codec.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/dxf.h"
#include "formats/lwo.h"
#include "formats/mqo.h"
#include "formats/mx.h"
#include "formats/qza.h"
#include "formats/qzb.h"
#include "formats/qze.h"
#include "formats/qzp.h"
#include "formats/qzs.h"
#include "formats/qzv.h"
#include "formats/rok.h"
#include "formats/x_mesh.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Write(Parse(Write(file))) == Write(file), and the second reading is whole.
template <typename File, typename Status>
void CheckRewrite(const File& file, Status (*parse)(std::span<const uint8_t>, File&, std::string*),
                  std::vector<uint8_t> (*write)(const File&), Status whole) {
  const std::vector<uint8_t> first = write(file);
  auto again = std::make_unique<File>();
  if (parse(first, *again, nullptr) != whole) Fail("a rewritten file does not read whole");
  if (write(*again) != first) Fail("a rewritten file does not write the same bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::string_view kind = QZ_FUZZ_KIND;
  const std::span<const uint8_t> bytes(data, size);
  std::string error;
  if (kind == "QZV") {
    qz::QzvFile file;
    if (qz::QzvParse(bytes, file, &error) == qz::QzvStatus::Ok) CheckRewrite(file, qz::QzvParse, qz::QzvWrite, qz::QzvStatus::Ok);
  } else if (kind == "QZA") {
    qz::QzaFile file;
    qz::QzaParse(bytes, file, &error);
  } else if (kind == "QZS") {
    qz::QzsFile file;
    if (qz::QzsParse(bytes, file, &error) == qz::QzsStatus::Ok) CheckRewrite(file, qz::QzsParse, qz::QzsWrite, qz::QzsStatus::Ok);
  } else if (kind == "QZP") {
    auto file = std::make_unique<qz::QzpFile>();
    if (qz::QzpParse(bytes, *file, &error) == qz::QzpStatus::Ok) CheckRewrite(*file, qz::QzpParse, qz::QzpWrite, qz::QzpStatus::Ok);
  } else if (kind == "QZB") {
    qz::QzbFile file;
    qz::QzbParse(bytes, file, &error);
  } else if (kind == "QZE") {
    qz::QzeFile file;
    if (qz::QzeParse(bytes, file, &error) == qz::QzeStatus::Read) CheckRewrite(file, qz::QzeParse, qz::QzeWrite, qz::QzeStatus::Read);
  } else {
    qz::MeshFile mesh;
    if (kind == "X") qz::XMeshParse(bytes, mesh, error);
    else if (kind == "MQO") qz::MqoParse(bytes, mesh, error);
    else if (kind == "ROK") qz::RokParse(bytes, mesh, error);
    else if (kind == "LWO") qz::LwoParse(bytes, mesh, error);
    else if (kind == "MX") qz::MxParse(bytes, mesh, error);
    else if (kind == "DXF") qz::DxfParse(bytes, mesh, error);
    else std::abort();
  }
  return 0;
}
