// DirectX .x meshes: our own reader of the text and binary encodings, their compressed forms
// ("tzip", "bzip") and both float sizes. It yields the one mesh a .x loader hands to the model
// importer: every mesh of the file merged, frame transforms applied, polygons cut into fans,
// faces sorted by material.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "formats/mesh.h"

namespace qz {

// Fills `out` with the file's mesh as one vertex list: entry i of positions, normals, colours and
// uvs is vertex i, and each corner's four indices all name its vertex. A position whose corners
// carry different normals is split into one vertex per normal. Colours are the vertex diffuse
// colours as bytes (0 0 0 0 for a vertex the file gives no colour). Materials carry the diffuse
// colour x 255 and, when they name one, a texture (1 + index into `textures`, one entry per such
// material in order); a mesh without a material list gets one grey material. False with `error`
// when the file cannot be read; `out` is then unspecified.
bool XMeshParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error);

}  // namespace qz
