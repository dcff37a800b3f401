#include "formats/text_lines.h"

namespace qz {

bool ReadBufferedLine(ByteReader& reader, size_t maxChars, LineMode mode, std::string& line) {
  line.clear();
  if (reader.atEnd()) return false;
  size_t taken = 0;
  while (taken < maxChars && !reader.atEnd()) {
    const auto c = static_cast<char>(reader.u8());
    if (c == '\r' && mode == LineMode::TextMode && reader.peek() == '\n') {
      reader.u8();
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
    ++taken;
  }
  return true;
}

bool ReadShortLine(ByteReader& reader, size_t maxChars, std::string& line) {
  line.clear();
  if (reader.atEnd()) return false;
  while (!reader.atEnd()) {
    const int c = reader.peek();
    if (c == '\r' || c == '\n') {
      reader.u8();
      const int other = c == '\r' ? '\n' : '\r';
      if (reader.peek() == other) reader.u8();
      break;
    }
    if (line.size() >= maxChars) break;  // the rest continues as the next line
    line.push_back(static_cast<char>(reader.u8()));
  }
  return true;
}

}  // namespace qz
