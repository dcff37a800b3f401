// The text overlay pass: the queued lines and the movie captions, the overlay font and the design
// scale.
#pragma once
#include <cstdint>
#include <string_view>

namespace qz {

struct Engine;
struct RenderState;

// (Re)makes the screen font for `size` and sets the design scale from the render size.
void TextFontMake(Engine& engine, float size);
// The font's pixel height for a design scale and size factor: int(designScaleX x 21 x size).
int32_t TextFontHeight(float designScaleX, float size);
// Where a caption of `byteLength` bytes is drawn on a renderWidth x renderHeight surface: design
// (80 - length) x 8, 640, scaled to the surface with integer truncation.
void TextCaptionPlace(int32_t byteLength, int32_t renderWidth, int32_t renderHeight, int32_t& x, int32_t& y);
// The draw pass: queued lines, then captions. The font is remade on the renderer's side as the
// sizes of the lines ask.
void TextDraw(const Engine& engine, RenderState& render);
// After a frame was drawn: the queued lines (and captions) become what the frame showed, and the
// queue empties, so a line lasts one frame.
void TextFrameShown(Engine& engine);

}  // namespace qz
