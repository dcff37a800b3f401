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
void DrawLine(Engine& engine, const TextItem& item) {
  Device* device = engine.window.device;
  if (!device || !engine.render.fontMade) return;
  const std::string text = Cp932ToUtf8(item.text.view());
  const uint32_t colour = DeviceColour(item.alpha, item.red, item.green, item.blue);
  const int32_t lineHeight = FontHeight(engine.render.font);
  int32_t y = item.y;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    const std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    FontDraw(engine.render.font, device, item.x, y, colour, line);
    if (end == std::string::npos) break;
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    y += lineHeight;
  }
  engine.render.texture2D = 0;
}

}  // namespace

int32_t TextFontHeight(float designScaleX, float size) {
  return static_cast<int32_t>(designScaleX * kFontBaseHeight * size);
}

void TextCaptionPlace(int32_t byteLength, int32_t renderWidth, int32_t renderHeight, int32_t& x, int32_t& y) {
  const int32_t designX = (80 - byteLength) * 8;
  x = static_cast<int32_t>(static_cast<float>(designX * renderWidth) / 1280.0f);
  y = static_cast<int32_t>(static_cast<float>(kCaptionY * renderHeight) / 720.0f);
}

void TextFontMake(Engine& engine, float size) {
  engine.overlay.textFontSize = size;
  engine.overlay.designScaleX = static_cast<float>(engine.window.renderWidth) / 1280.0f;
  engine.overlay.designScaleY = static_cast<float>(engine.window.renderHeight) / 720.0f;
  engine.render.fontMade = false;
  if (!engine.render.font) {
    std::string error;
    engine.render.font = FontCreate(error);
    // Without a face nothing is drawn; a later pass tries again.
    if (!engine.render.font) return;
  }
  engine.render.fontMade = FontHeightSet(engine.render.font, TextFontHeight(engine.overlay.designScaleX, size));
}

void TextDraw(Engine& engine) {
  if (!engine.render.fontMade) TextFontMake(engine, engine.overlay.textFontSize);
  engine.overlay.textDrawn.clear();
  for (const TextItem& item : engine.overlay.textQueue) {
    if (item.size != engine.overlay.textFontSize) TextFontMake(engine, item.size);
    if (engine.overlay.textFontSize > 0.0f) {
      DrawLine(engine, item);
      engine.overlay.textDrawn.push_back(item);
    }
  }
  if (engine.movie.loaded) {
    for (const std::string& caption : MovieCaptionTexts(engine)) {
      if (engine.overlay.textFontSize != kCaptionSize) TextFontMake(engine, kCaptionSize);
      if (engine.overlay.textFontSize <= 0.0f) continue;
      TextItem item;
      item.text.set(caption);
      TextCaptionPlace(static_cast<int32_t>(item.text.size()), engine.window.renderWidth, engine.window.renderHeight, item.x, item.y);
      item.size = kCaptionSize;
      DrawLine(engine, item);
      engine.overlay.textDrawn.push_back(item);
    }
  }
  engine.overlay.textQueue.clear();
}

}  // namespace qz
