// Line reading for the text mesh formats. Every byte comes through ByteReader, so a reader never
// looks past the end however its lines are cut.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/byte_reader.h"

namespace qz {

enum class LineMode : uint8_t {
  Binary,    // a line ends with its LF; a CR is an ordinary character
  TextMode,  // as Binary, but a CR right before an LF reads as part of the line end
};

// Reads one line the way a fixed buffer of `maxChars` + 1 bytes takes it: at most `maxChars`
// characters, its LF included, so a longer line continues as the next one. `line` receives the
// characters without the LF. False only when the bytes have ended before the call.
bool ReadBufferedLine(ByteReader& reader, size_t maxChars, LineMode mode, std::string& line);
// The same line as a view into the bytes (the line end dropped); empty at the end of the bytes,
// so tell the end from an empty line with `reader.atEnd()` before the call.
std::string_view TakeBufferedLine(ByteReader& reader, size_t maxChars, LineMode mode);

// Reads one line that ends at a CR or an LF (a CR LF or LF CR pair is one line end, not part of
// the line), taking at most `maxChars` characters; a longer line continues as the next one. False
// only when the bytes have ended before the call.
bool ReadShortLine(ByteReader& reader, size_t maxChars, std::string& line);

}  // namespace qz
