/*
 * Appends each requested line, with its position, to the text queue held in the engine.
 */
#include "core/overlay.h"

#include "core/engine.h"

namespace qz {

void TextPrint(Engine& engine, int32_t x, int32_t y, std::string_view text) {
  TextItem item;
  item.text.set(text);  // cut to 255 bytes
  item.x = x;
  item.y = y;
  engine.overlay.textQueue.push_back(item);
}

}  // namespace qz
