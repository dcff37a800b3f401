// qzfx: what the player makes of an effect file, for authors (`qztool fx` runs it, so that qztool
// itself needs no GL). On a headless GL context it reads a source (.fx) or compiled (.fxo)
// effect, compiles and links every pass as the player would, and prints JSON: techniques, passes
// with their states and shader entries, parameters with types and defaults, textures, samplers,
// and for every pass whether it compiles and links here (with --glsl the GLSL it becomes).
//   qzfx [--glsl] FILE.fx|FILE.fxo       exit 0 when every pass of the first technique compiles
//                                       and links, 1 otherwise (the errors on stderr)
//   qzfx --build DESCRIPTION.json OUT.fxo   a compiled effect from shader assembly (app/fx_build.h)
#pragma once
#include <ostream>

namespace qz {

int FxCheckMain(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace qz
