#include "formats/qzs.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common/byte_reader.h"

namespace qz {
namespace {

// One description of the layout serves both directions: the reader makes list entries as it
// meets them (every variable takes at least 8 bytes and every command more, so a huge count ends
// with the bytes), the writer takes the lists as they are.
struct ReadIo {
  static constexpr bool kReading = true;
  ByteReader r;
  bool ok() const { return r.ok(); }
  void i32(int32_t& v) { v = r.i32(); }
  void f32(float& v) { v = r.f32(); }
  void text(std::string& s) { s = r.counted(SIZE_MAX); }
};

struct WriteIo {
  static constexpr bool kReading = false;
  ByteWriter w;
  bool ok() const { return true; }
  void i32(int32_t& v) { w.i32(v); }
  void f32(float& v) { w.f32(v); }
  void text(std::string& s) { w.counted(s); }
};

// Opcode, five floats, a counted text, five spare integers and five selectors: 68 bytes at least.
template <typename Io>
void XfCommand(Io& io, QzsCommand& c) {
  io.i32(c.opcode);
  for (float& v : c.values) io.f32(v);
  io.text(c.text);
  for (int32_t& v : c.spare) io.i32(v);
  for (int32_t& v : c.selectors) io.i32(v);
}

template <typename Io>
void XfVariable(Io& io, QzsVariable& v) {
  io.text(v.name);
  io.i32(v.type);
  if (v.type == 0) io.f32(v.value);
  else if (v.type == 1) io.text(v.text);
}

template <typename Io, typename T>
size_t ListSize(const Io&, int32_t count, const std::vector<T>& list) {
  if (Io::kReading) return count > 0 ? static_cast<size_t>(count) : 0;
  return list.size();
}

template <typename Io>
void XfProgram(Io& io, QzsFile& f) {
  int32_t variableCount = static_cast<int32_t>(f.variables.size());
  io.i32(variableCount);
  const size_t variables = ListSize(io, variableCount, f.variables);
  for (size_t i = 0; i < variables && io.ok(); ++i) {
    if constexpr (Io::kReading) {
      QzsVariable variable;
      XfVariable(io, variable);
      if (io.ok()) f.variables.push_back(std::move(variable));  // a variable cut off is not kept
    } else {
      XfVariable(io, f.variables[i]);
    }
  }
  if (!io.ok()) return;
  int32_t pageCount = static_cast<int32_t>(f.pages.size());
  io.i32(pageCount);
  const size_t pages = ListSize(io, pageCount, f.pages);
  for (size_t p = 0; p < pages && io.ok(); ++p) {
    if constexpr (Io::kReading) {
      std::string name;
      int32_t commandCount = 0;
      io.text(name);
      io.i32(commandCount);
      if (!io.ok()) break;
      QzsPage& page = f.pages.emplace_back(QzsPage{std::move(name), {}});
      QzsCommand command;
      for (int32_t c = 0; c < commandCount && io.ok(); ++c) {
        XfCommand(io, command);
        if (io.ok()) page.commands.push_back(command);
      }
    } else {
      QzsPage& page = f.pages[p];
      int32_t commandCount = static_cast<int32_t>(page.commands.size());
      io.text(page.name);
      io.i32(commandCount);
      for (QzsCommand& command : page.commands) XfCommand(io, command);
    }
  }
}

}  // namespace

QzsStatus QzsParse(std::span<const uint8_t> bytes, QzsFile& out, std::string* error) {
  out = QzsFile{};
  ReadIo io{ByteReader(bytes)};
  // The tag is not checked; any four bytes will do (a file too short for it gives zeros).
  std::fill(std::begin(out.tag), std::end(out.tag), uint8_t{0});
  io.r.bytes(out.tag, sizeof out.tag);
  io.i32(out.version);
  XfProgram(io, out);
  if (!io.ok()) {
    if (error) *error = "the program file ends early or is damaged";
    return QzsStatus::Truncated;
  }
  out.trailingBytes = bytes.size() - io.r.position();
  return QzsStatus::Ok;
}

std::vector<uint8_t> QzsWrite(const QzsFile& file) {
  WriteIo io;
  io.w.bytes(file.tag, sizeof file.tag);
  io.w.i32(file.version);
  QzsFile copy = file;  // the description takes references
  XfProgram(io, copy);
  return std::move(io.w.data);
}

}  // namespace qz
