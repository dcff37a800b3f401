// The text overlay queue: lines asked for during a step, drawn by the next frame.
#pragma once
#include <cstdint>
#include <string_view>

namespace qz {

struct Engine;

// Queues a CP932 line (cut to 255 bytes) in opaque white at drawing-surface pixels (x, y).
void TextPrint(Engine& engine, int32_t x, int32_t y, std::string_view text);

}  // namespace qz
