// Texts: the 256-byte fields content records keep, CP932 <-> UTF-8, printf-style formatting.
// Texts read from files stay in their CP932 bytes; what reaches a person (messages, the log,
// the state dump, qztool's JSON) is UTF-8.
#pragma once
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>

namespace qz {

// A text field of 256 bytes: at most 255 bytes of text and a zero.
struct Text256 {
  static constexpr size_t kCapacity = 255;
  char bytes[256] = {};

  void set(std::string_view s) {
    const size_t n = s.size() < kCapacity ? s.size() : kCapacity;
    if (n) std::memcpy(bytes, s.data(), n);
    bytes[n] = 0;
  }
  std::string_view view() const { return std::string_view(bytes, std::strlen(bytes)); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return bytes[0] == 0; }
  size_t size() const { return std::strlen(bytes); }
  const char* c_str() const { return bytes; }
};

// Undecodable bytes become U+FFFD; decoding never stops early.
std::string Cp932ToUtf8(std::string_view cp932);
// Characters CP932 cannot hold become '?'.
std::string Utf8ToCp932(std::string_view utf8);

std::string StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringFormatV(const char* format, va_list args);

// The number at the start of a text, read as C's text-to-number conversions read it: leading
// white space skipped, an optional sign, digits (for the float form also a point, more digits and
// an exponent); reading stops at the first character that does not belong to the number. A text
// without a number reads as 0. `used`, when given, receives the characters consumed (0 when there
// was no number). Integers beyond the int32 range saturate.
double TextToDouble(std::string_view text, size_t* used = nullptr);
int32_t TextToInt(std::string_view text, size_t* used = nullptr);

// What follows the last backslash of a CP932 path; the second byte of a double-byte character
// (which may be 0x5C) is never taken for a backslash.
std::string_view Cp932FileName(std::string_view path);

// ASCII-only case folding, as file names on the original platform compare.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The extension after the last '.', without the dot; empty when there is none.
std::string_view FileExtension(std::string_view name);

}  // namespace qz
