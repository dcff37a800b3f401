// The mesh record as JSON, for qztool inspect (read only): positions, normals, colours, texture
// coordinates, faces with their corners and material, materials, texture names, model colour.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "common/json_util.h"
#include "formats/mesh.h"

namespace qz {

Json MeshToJson(const MeshFile& mesh);

// qztool inspect for the outside mesh formats (read only): the reader's mesh as JSON, with the
// format's name in "format".
bool XInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool MqoInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool RokInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool LwoInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool MxInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool DxfInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);

}  // namespace qz
