// Metasequoia documents (.mqo): a line- and token-based subset reader taking material names,
// colours and texture file names, and per object the vertices and faces with their material
// numbers and texture coordinates. Everything else in the document is skipped.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "formats/mesh.h"

namespace qz {

inline constexpr int32_t kMqoMaxObjectVertices = 160000;

// Fills `out` from the document. The format has no failure: lines it does not understand are
// skipped and malformed numbers read as 0, so the result is always true (`error` stays empty).
// Faces naming a vertex outside their object, or with a corner count other than 2, 3 or 4, are
// left out.
bool MqoParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error);

}  // namespace qz
