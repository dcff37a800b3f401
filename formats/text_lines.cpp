#include "formats/text_lines.h"

namespace qz {

std::string_view TakeBufferedLine(ByteReader& reader, size_t maxChars, LineMode mode) {
  if (reader.atEnd() || maxChars == 0) return {};
  // A CR LF pair is one character in text mode, so one more byte may belong to the line.
  const size_t start = reader.position();
  std::string_view raw = reader.takeUntil('\n', mode == LineMode::TextMode ? maxChars + 1 : maxChars);
  const bool crlf = mode == LineMode::TextMode && raw.size() >= 2 && raw.substr(raw.size() - 2) == "\r\n";
  const size_t chars = crlf ? raw.size() - 1 : raw.size();
  if (chars > maxChars) {
    raw = raw.substr(0, maxChars);  // the rest continues as the next line
    reader.seek(start + maxChars);
  }
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(crlf ? 2 : 1);
  return raw;
}

bool ReadBufferedLine(ByteReader& reader, size_t maxChars, LineMode mode, std::string& line) {
  if (reader.atEnd()) {
    line.clear();
    return false;
  }
  line.assign(TakeBufferedLine(reader, maxChars, mode));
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
