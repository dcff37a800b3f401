#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/text_lines.h"
#include "tests/formats/mesh_test_util.h"

namespace qz {
namespace {

std::vector<std::string> Buffered(const std::string& text, size_t maxChars, LineMode mode) {
  ByteReader reader(Bytes(text));
  std::vector<std::string> lines;
  std::string line;
  while (ReadBufferedLine(reader, maxChars, mode, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> Short(const std::string& text, size_t maxChars) {
  ByteReader reader(Bytes(text));
  std::vector<std::string> lines;
  std::string line;
  while (ReadShortLine(reader, maxChars, line)) lines.push_back(line);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextLines, BufferedLinesCountTheirLineFeed) {
  EXPECT_EQ(Buffered("abc\ndef", 4, LineMode::Binary), (Lines{"abc", "def"}));
  // Four characters and the line feed do not fit in four: the line feed makes a line of its own.
  EXPECT_EQ(Buffered("abcd\nef\n", 4, LineMode::Binary), (Lines{"abcd", "", "ef"}));
  EXPECT_EQ(Buffered("abcdefghij\n", 4, LineMode::Binary), (Lines{"abcd", "efgh", "ij"}));
  // A CR is an ordinary character in binary mode; in text mode CR LF is one line feed.
  EXPECT_EQ(Buffered("ab\r\ncd\r\n", 4, LineMode::Binary), (Lines{"ab\r", "cd\r"}));
  EXPECT_EQ(Buffered("abc\r\nd\r\n", 4, LineMode::TextMode), (Lines{"abc", "d"}));
  EXPECT_EQ(Buffered("abcd\r\ne", 4, LineMode::TextMode), (Lines{"abcd", "", "e"}));
  EXPECT_EQ(Buffered("abcde\r\n", 4, LineMode::TextMode), (Lines{"abcd", "e"}));
  EXPECT_EQ(Buffered("a\rb\n", 4, LineMode::TextMode), (Lines{"a\rb"}));
  EXPECT_EQ(Buffered("", 4, LineMode::TextMode), Lines{});
  EXPECT_EQ(Buffered("\n\n", 4, LineMode::TextMode), (Lines{"", ""}));
}

TEST(TextLines, ShortLinesEndAtEitherLineEnd) {
  EXPECT_EQ(Short("a\rb\nc\r\nd\n\re", 4), (Lines{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Short("a\n\nb", 4), (Lines{"a", "", "b"}));
  // Four characters are a whole line; a fifth starts the next one.
  EXPECT_EQ(Short("abcd\nabcde\n", 4), (Lines{"abcd", "abcd", "e"}));
}

}  // namespace
}  // namespace qz
