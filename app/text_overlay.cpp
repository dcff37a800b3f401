#include "app/text_overlay.h"

#include "app/engine.h"

namespace qz {

void TextPrint(Engine& engine, int32_t x, int32_t y, std::string_view text) {
  TextItem item;
  item.text.set(text);
  item.x = x;
  item.y = y;
  engine.lib.textQueue.push_back(item);
}

void TextFontMake(Engine& engine, float size) {
  LibState& lib = engine.lib;
  lib.textFontSize = size;
  lib.designScaleX = static_cast<float>(lib.renderWidth) / 1280.0f;
  lib.designScaleY = static_cast<float>(lib.renderHeight) / 720.0f;
}

void TextDraw(Engine& engine) {
  LibState& lib = engine.lib;
  lib.textDrawn = lib.textQueue;
  lib.textQueue.clear();
}

}  // namespace qz
