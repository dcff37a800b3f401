// LightWave objects (LWOB, an IFF file with big-endian numbers): points, surface names, polygons
// and surface colours. One material per surface; surfaces of one colour share a material.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "formats/mesh.h"

namespace qz {

inline constexpr size_t kLwoMaxSurfaceName = 127;

// Fills `out` and returns true, or returns false (with `error`) for a wrong header or when any of
// the PNTS, SRFS and POLS chunks is missing. Polygons the model cannot hold are left out: those
// with no corner or more than 4, a point index beyond the points, or a surface number outside the
// surface list. Detail polygons (a negative surface number) end the polygon list there.
bool LwoParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error);

}  // namespace qz
