/*
 * Draws lines of text over the frame. TextPrint queues them, and TextDraw draws the queue, adds
 * the movie captions, keeps what it handled in textDrawn and empties the queue. The font holds one
 * size at a time, so TextFontMake runs again whenever the next line needs another.
 */
#include "app/text_overlay.h"

#include <string>

#include "app/engine.h"
#include "common/text.h"
#include "movie/movie.h"
#include "platform/device.h"
#include "platform/font.h"
#include "render/draw2d.h"

namespace qz {
namespace {

constexpr float kFontBaseHeight = 21.0f;
constexpr float kCaptionSize = 2.0f;
constexpr int32_t kCaptionY = 640;

void DrawLine(Engine& engine, const TextItem& item) {
  Device* device = engine.render.device;
  if (!device || !engine.render.fontMade) return;
  FontDraw(engine.render.font, device, item.x, item.y,
           DeviceColour(item.alpha, item.red, item.green, item.blue), Cp932ToUtf8(item.text.view()));
  engine.render.texture2D = 0;
}

}  // namespace

void TextPrint(Engine& engine, int32_t x, int32_t y, std::string_view text) {
  TextItem item;
  item.text.set(text);  // cut to 255 bytes
  item.x = x;
  item.y = y;
  engine.lib.textQueue.push_back(item);
}

int32_t TextFontHeight(float designScaleX, float size) {
  // The fraction is cut off: a scale of 0.75 and size 1 give 15.75, hence 15.
  return static_cast<int32_t>(designScaleX * kFontBaseHeight * size);
}

void TextCaptionPlace(int32_t byteLength, int32_t renderWidth, int32_t renderHeight, int32_t& x, int32_t& y) {
  // Centres the caption at 16 design pixels per byte on a width of 1280: 20 bytes give x = 480, or
  // 720 on a surface 1920 wide. Beyond 80 bytes x turns negative.
  const int32_t designX = (80 - byteLength) * 8;
  x = static_cast<int32_t>(static_cast<float>(designX * renderWidth) / 1280.0f);
  y = static_cast<int32_t>(static_cast<float>(kCaptionY * renderHeight) / 720.0f);
}

void TextFontMake(Engine& engine, float size) {
  LibState& lib = engine.lib;
  lib.textFontSize = size;
  lib.designScaleX = static_cast<float>(lib.renderWidth) / 1280.0f;
  lib.designScaleY = static_cast<float>(lib.renderHeight) / 720.0f;
  // Cleared first, so an early return leaves the font marked as not made and the next TextDraw
  // retries.
  engine.render.fontMade = false;
  if (!engine.render.font) {
    std::string error;
    engine.render.font = FontCreate(error);
    // Without a face nothing is drawn; a later pass tries again.
    if (!engine.render.font) return;
  }
  engine.render.fontMade = FontHeightSet(engine.render.font, TextFontHeight(lib.designScaleX, size));
}

void TextDraw(Engine& engine) {
  LibState& lib = engine.lib;
  if (!engine.render.fontMade) TextFontMake(engine, lib.textFontSize);
  lib.textDrawn.clear();
  for (const TextItem& item : lib.textQueue) {
    if (item.size != lib.textFontSize) TextFontMake(engine, item.size);
    if (lib.textFontSize > 0.0f) {
      DrawLine(engine, item);
      // Recorded even if DrawLine returned early for want of a device or font.
      lib.textDrawn.push_back(item);
    }
  }
  if (engine.movie.loaded) {
    for (const std::string& caption : MovieCaptionTexts(engine)) {
      if (lib.textFontSize != kCaptionSize) TextFontMake(engine, kCaptionSize);
      if (lib.textFontSize <= 0.0f) continue;
      TextItem item;
      item.text.set(caption);
      TextCaptionPlace(static_cast<int32_t>(item.text.size()), lib.renderWidth, lib.renderHeight, item.x, item.y);
      item.size = kCaptionSize;
      DrawLine(engine, item);
      lib.textDrawn.push_back(item);
    }
  }
  lib.textQueue.clear();
}

}  // namespace qz
