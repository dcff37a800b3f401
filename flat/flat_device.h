// The textures flat objects load through the core's texture table.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "flat/flat.h"

namespace qz {

// Loads folder + the record's CP932 name; the record's size is the picture's, or 32 x 32 when
// it cannot be loaded.
void FlatTextureLoad(Engine& engine, std::string_view folder, FlatTextureRecord& record);
void FlatTextureRelease(Engine& engine, FlatTextureRecord& record);

}  // namespace qz
