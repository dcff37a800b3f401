/*
 * Draws queued text lines and then movie captions, remaking the font whenever a line asks for
 * another size than the last one. Drawing changes only the render state, so the queue outlives the
 * pass; TextFrameShown must follow it to record the lines and empty the queue. Both walk the
 * captions through the same template, so they see the same places and sizes.
 */
#include "render/text_overlay.h"

#include <string>

#include "common/text.h"
#include "core/engine.h"
#include "movie/movie.h"
#include "platform/device.h"
#include "platform/font.h"
#include "render/draw2d.h"

namespace qz {
namespace {

constexpr float kFontBaseHeight = 21.0f;
constexpr float kCaptionSize = 2.0f;
constexpr int32_t kCaptionY = 640;

// CR, LF and CR LF each start a new line at the same x, one font height lower.
void DrawLine(const Engine& engine, RenderState& render, const TextItem& item) {
  Device* device = engine.window.device;
  if (!device || !render.fontMade) return;
  const std::string text = Cp932ToUtf8(item.text.view());
  const uint32_t colour = DeviceColour(item.alpha, item.red, item.green, item.blue);
  const int32_t lineHeight = FontHeight(render.font);
  int32_t y = item.y;
  size_t start = 0;
  // Testing with <= gives an empty text one empty line. "A", CR, LF, "B" breaks at 1 and goes on
  // at 3, since the pair counts as one break.
  while (start <= text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    const std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    FontDraw(render.font, device, item.x, y, colour, line);
    if (end == std::string::npos) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    y += lineHeight;
  }
  render.texture2D = 0;
}

// The font at `size` on the renderer's side only: the glyph atlas follows the lines drawn.
void FontAtSize(const Engine& engine, RenderState& render, float size) {
  render.fontSize = size;
  // Cleared first so that a failed font leaves nothing to draw with: DrawLine returns early, and
  // the next TextDraw tries again.
  render.fontMade = false;
  if (!render.font) {
    std::string error;
    render.font = FontCreate(error);
    // Without a face nothing is drawn; a later pass tries again.
    if (!render.font) return;
  }
  const float designScaleX = static_cast<float>(engine.window.renderWidth) / 1280.0f;
  render.fontMade = FontHeightSet(render.font, TextFontHeight(designScaleX, size));
}

// The captions of the playing movie as lines of the text pass.
template <typename Each>
void CaptionsEach(const Engine& engine, Each each) {
  if (!engine.movie.loaded) return;
  for (const std::string& caption : MovieCaptionTexts(engine)) {
    TextItem item;
    item.text.set(caption);
    TextCaptionPlace(static_cast<int32_t>(item.text.size()), engine.window.renderWidth, engine.window.renderHeight, item.x, item.y);
    item.size = kCaptionSize;
    each(item);
  }
}

}  // namespace

int32_t TextFontHeight(float designScaleX, float size) {
  // On a 1920-wide surface the scale is 1.5, so size 2 gives 1.5 x 21 x 2 = 63 pixels.
  return static_cast<int32_t>(designScaleX * kFontBaseHeight * size);
}

void TextCaptionPlace(int32_t byteLength, int32_t renderWidth, int32_t renderHeight, int32_t& x, int32_t& y) {
  // Centres the line on design x 640 when a byte takes 16 units. 20 bytes give 480, which is 720
  // on a 1920-wide surface; beyond 80 bytes x turns negative.
  const int32_t designX = (80 - byteLength) * 8;
  x = static_cast<int32_t>(static_cast<float>(designX * renderWidth) / 1280.0f);
  y = static_cast<int32_t>(static_cast<float>(kCaptionY * renderHeight) / 720.0f);
}

void TextFontMake(Engine& engine, float size) {
  engine.overlay.textFontSize = size;
  engine.overlay.designScaleX = static_cast<float>(engine.window.renderWidth) / 1280.0f;
  engine.overlay.designScaleY = static_cast<float>(engine.window.renderHeight) / 720.0f;
  FontAtSize(engine, engine.render, size);
}

void TextDraw(const Engine& engine, RenderState& render) {
  if (!render.fontMade) FontAtSize(engine, render, render.fontSize);
  for (const TextItem& item : engine.overlay.textQueue) {
    if (item.size != render.fontSize) FontAtSize(engine, render, item.size);
    // A size of zero or less draws nothing; TextFrameShown leaves the same lines out.
    if (render.fontSize > 0.0f) DrawLine(engine, render, item);
  }
  CaptionsEach(engine, [&](const TextItem& item) {
    if (render.fontSize != kCaptionSize) FontAtSize(engine, render, kCaptionSize);
    if (render.fontSize > 0.0f) DrawLine(engine, render, item);
  });
}

void TextFrameShown(Engine& engine) {
  OverlayQueue& overlay = engine.overlay;
  overlay.textDrawn.clear();
  for (const TextItem& item : overlay.textQueue)
    if (item.size > 0.0f) overlay.textDrawn.push_back(item);
  CaptionsEach(engine, [&](const TextItem& item) { overlay.textDrawn.push_back(item); });
  // Emptied last, since the loop above copies from it.
  overlay.textQueue.clear();
}

}  // namespace qz
