// The mesh record as JSON, for qztool inspect (read only): positions, normals, colours, texture
// coordinates, faces with their corners and material, materials, texture names, model colour.
#pragma once
#include "common/json_util.h"
#include "formats/mesh.h"

namespace qz {

Json MeshToJson(const MeshFile& mesh);

}  // namespace qz
