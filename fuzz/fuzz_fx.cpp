// libFuzzer entry for the effect readers. FX: the source reader; links only the formats and common
// libraries. FXO: compiled effects, the input taken as what follows the compiled effect's tag, and
// every shader the reader finds translated to GLSL as the player would (MojoShader, no GL needed).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/fx.h"
#ifdef QZ_FUZZ_TRANSLATE
#include "platform/d3d_shader.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::string_view kKind = QZ_FUZZ_KIND;
  std::vector<uint8_t> bytes;
  if (kKind == "FXO") bytes = {0x01, 0x09, 0xFF, 0xFE};
  bytes.insert(bytes.end(), data, data + size);
  qz::FxFile out;
  std::string error;
  if (!qz::FxParse(bytes, out, error)) return 0;
#ifdef QZ_FUZZ_TRANSLATE
  for (const qz::FxTechnique& t : out.techniques) {
    for (const qz::FxPass& p : t.passes) {
      for (const qz::FxShaderEntry* e : {&p.vertexShader, &p.pixelShader}) {
        if (!e->present) continue;
        qz::HlslShader shader;
        qz::D3dShaderTranslate(e->bytecode, "fuzz", shader, error);
      }
    }
  }
#endif
  return 0;
}
