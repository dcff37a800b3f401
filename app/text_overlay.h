// The text overlay: lines queued for the next drawn frame, movie captions, the design scale.
#pragma once
#include <cstdint>
#include <string_view>

namespace qz {

struct Engine;

// Queues a CP932 line (cut to 255 bytes) in opaque white at drawing-surface pixels (x, y).
void TextPrint(Engine& engine, int32_t x, int32_t y, std::string_view text);
void TextFontMake(Engine& engine, float size);
// The draw pass: queued lines, then captions; empties the queue.
void TextDraw(Engine& engine);

}  // namespace qz
