// MX meshes: a little-endian header of three section sizes, then 60-byte records the player does
// not use, 168-byte face records (four corners with positions, normals and texture coordinates, a
// packed colour, a texture number and a material) and 16-byte texture names.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "formats/mesh.h"

namespace qz {

inline constexpr int32_t kMxMaxFaces = 2000;
inline constexpr int32_t kMxMaxTextureNames = 256;

// Fills `out` and returns true; false (with `error`) when the header or a section is cut short.
// `out.textures` holds every name of the texture section as written (empty ones included, no
// ".bmp" added) and there is one material per name. Each face keeps its record's texture number
// in `textureNumber`, and its texture coordinates as stored: they are scaled when the mesh is
// applied. Faces beyond the 2000th and names beyond the 256th are read past but not kept
// (`facesDropped` counts the faces).
bool MxParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error);

}  // namespace qz
