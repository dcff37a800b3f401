// libFuzzer entry for one content format's reader (chosen at build time by QZ_FUZZ_KIND): the
// pure parser alone, bytes in, record out, so that each run is cheap and the fuzzer goes deep.
// The JSON codecs over the same readers have a target of their own (fuzz_codec.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::string_view kind = QZ_FUZZ_KIND;
  const std::span<const uint8_t> bytes(data, size);
  std::string error;
  if (kind == "QZV") {
    qz::QzvFile file;
    qz::QzvParse(bytes, file, &error);
  } else if (kind == "QZA") {
    qz::QzaFile file;
    qz::QzaRead(bytes, file, &error);
  } else if (kind == "QZS") {
    qz::QzsFile file;
    qz::QzsParse(bytes, file, &error);
  } else if (kind == "QZP") {
    auto file = std::make_unique<qz::QzpFile>();
    qz::PackageParse(bytes, qz::PackageLimits{}, *file);
  } else if (kind == "QZB") {
    qz::QzbFile file;
    qz::QzbParse(bytes, file);
  } else if (kind == "QZE") {
    qz::QzeFile file;
    qz::QzeParse(bytes, file);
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
