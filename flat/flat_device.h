// What flat objects ask of the graphics device: their textures and their textured quads.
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
// One part's quad: the texture inset by 0.01 on every side, one colour at all four corners.
void FlatQuadDraw(Engine& engine, const FlatTextureRecord& texture, const std::array<Vec2, 4>& corners, int32_t r,
                  int32_t g, int32_t b, int32_t a);

}  // namespace qz
