// The one way file bytes are read. Reading past the end sets a sticky error and yields zeros,
// so a parser can read a whole record and check `ok()` once afterwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return !failed_; }
  bool failed() const { return failed_; }
  bool atEnd() const { return pos_ >= size_; }
  size_t position() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }
  void fail() { failed_ = true; pos_ = size_; }

  // True when `count` records of `recordSize` bytes can still follow; use before allocating.
  bool canHold(int64_t count, size_t recordSize) const {
    if (count < 0) return false;
    if (recordSize == 0) return true;
    return static_cast<uint64_t>(count) <= remaining() / recordSize;
  }

  bool bytes(void* out, size_t n) {
    if (n > remaining()) {
      if (out) std::memset(out, 0, n);
      fail();
      return false;
    }
    if (out && n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool skip(size_t n) { return bytes(nullptr, n); }
  bool seek(size_t offset) {
    if (offset > size_) { fail(); return false; }
    pos_ = offset;
    return true;
  }

  uint8_t u8() { uint8_t v = 0; bytes(&v, 1); return v; }
  int8_t i8() { return static_cast<int8_t>(u8()); }
  uint16_t u16() { uint8_t b[2]; bytes(b, 2); return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() {
    uint8_t b[4];
    bytes(b, 4);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  float f32() { uint32_t bits = u32(); float v; std::memcpy(&v, &bits, 4); return v; }
  // Big-endian forms, for the formats that store their numbers most significant byte first.
  uint16_t u16be() { uint8_t b[2]; bytes(b, 2); return static_cast<uint16_t>((b[0] << 8) | b[1]); }
  int16_t i16be() { return static_cast<int16_t>(u16be()); }
  uint32_t u32be() {
    uint8_t b[4];
    bytes(b, 4);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
  }
  float f32be() { uint32_t bits = u32be(); float v; std::memcpy(&v, &bits, 4); return v; }
  // Up to `max` bytes, ending just after the first `stop` byte when one comes within them; the
  // bytes are consumed. Text readers take their lines this way.
  std::string_view takeUntil(uint8_t stop, size_t max) {
    const size_t n = max < remaining() ? max : remaining();
    const void* hit = n ? std::memchr(data_ + pos_, stop, n) : nullptr;
    const size_t take = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - (data_ + pos_)) + 1 : n;
    const std::string_view s(reinterpret_cast<const char*>(data_ + pos_), take);
    pos_ += take;
    return s;
  }
  // The next byte without consuming it; -1 at the end.
  int peek() const { return pos_ < size_ ? data_[pos_] : -1; }
  double f64() {
    uint64_t lo = u32(), hi = u32();
    uint64_t bits = lo | (hi << 32);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }

  // A counted string: int32 length n, then n bytes with no terminator; n <= 0 is empty.
  // All n bytes are consumed; at most `keep` of them are returned (texts live in 256-byte fields).
  std::string counted(size_t keep = 255) {
    const int32_t n = i32();
    if (n <= 0 || failed_) return {};
    if (static_cast<uint64_t>(n) > remaining()) { fail(); return {}; }
    const size_t take = static_cast<size_t>(n) < keep ? static_cast<size_t>(n) : keep;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), take);
    pos_ += static_cast<size_t>(n);
    return s;
  }
  // A fixed field of n bytes holding a zero-terminated text.
  std::string fixedText(size_t n) {
    if (n > remaining()) { fail(); return {}; }
    const char* p = reinterpret_cast<const char*>(data_ + pos_);
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    pos_ += n;
    return std::string(p, len);
  }
  // True when the next bytes equal `tag`; consumes them either way (when present).
  bool tag(const char* text) {
    const size_t n = std::strlen(text);
    if (n > remaining()) { fail(); return false; }
    const bool same = std::memcmp(data_ + pos_, text, n) == 0;
    pos_ += n;
    return same;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool failed_ = false;
};

// The writer used by qztool build and by tests to make fixtures.
class ByteWriter {
 public:
  std::vector<uint8_t> data;
  void bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    data.insert(data.end(), b, b + n);
  }
  void u8(uint8_t v) { data.push_back(v); }
  void u16(uint16_t v) { u8(static_cast<uint8_t>(v)); u8(static_cast<uint8_t>(v >> 8)); }
  void u32(uint32_t v) { for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i))); }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void f32(float v) { uint32_t bits; std::memcpy(&bits, &v, 4); u32(bits); }
  void u16be(uint16_t v) { u8(static_cast<uint8_t>(v >> 8)); u8(static_cast<uint8_t>(v)); }
  void u32be(uint32_t v) { for (int i = 3; i >= 0; --i) u8(static_cast<uint8_t>(v >> (8 * i))); }
  void f32be(float v) { uint32_t bits; std::memcpy(&bits, &v, 4); u32be(bits); }
  void text(std::string_view s) { bytes(s.data(), s.size()); }
  void counted(std::string_view s) { i32(static_cast<int32_t>(s.size())); text(s); }
  void fixedText(std::string_view s, size_t n) {
    for (size_t i = 0; i < n; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
};

}  // namespace qz
