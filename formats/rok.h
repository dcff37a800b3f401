// ROK meshes: a line-oriented text file of numbered sections (points, edges between points, faces
// built from edges) and a palette of 13 colours. Every face gets its own corner positions and
// colours; the numbering and the ranges are checked as the file is read.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "formats/mesh.h"

namespace qz {

inline constexpr int32_t kRokPaletteEntries = 13;

// Fills `out` and returns true, or returns false at the first broken check (a missing keyword, a
// section without records, a running number out of step, a number out of range, a palette other
// than 13 records), with `error` saying which. Point, edge and palette numbers of 0 or below fail
// too. `out` holds one material: display mode 3 (solid flat), reserved5 1.
bool RokParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error);

}  // namespace qz
