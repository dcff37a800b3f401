// DXF drawings: the 3DFACE entities of the text form and nothing else. Every 3DFACE becomes one
// four-cornered face with its own four positions, taken as they stand; layers, colours, blocks
// and all other entities are ignored.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "formats/mesh.h"

namespace qz {

// The number of "3DFACE" lines (the first pass): 0 means the file holds no faces at all.
int64_t DxfFaceCount(std::span<const uint8_t> bytes);

// Fills `out` and returns true; false (with `error`) when the file has no 3DFACE, or when a
// 3DFACE ends before its "10" line or breaks the strict order 10 20 30 11 21 31 12 22 32 13 23
// 33 of its group codes. Corners 0 to 3 of each face are the DXF corners 3, 2, 1 and 4. `out`
// holds one white colour, one (0, 0) texture coordinate and one material: grey (200, 200, 200),
// display mode 3 (solid flat), reserved5 1.
bool DxfParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error);

}  // namespace qz
