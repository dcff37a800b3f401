#include "formats/qzs.h"

#include "common/byte_reader.h"

namespace qz {
namespace {

constexpr size_t kTextCapacity = 255;

// Opcode, five floats, a counted text, five spare integers and five selectors: 68 bytes at least.
bool ReadCommand(ByteReader& r, QzsCommand& c) {
  c.opcode = r.i32();
  for (float& v : c.values) v = r.f32();
  // Texts longer than 255 bytes are consumed whole; their first 255 bytes are kept.
  c.text = r.counted(kTextCapacity);
  for (int32_t& v : c.spare) v = r.i32();
  for (int32_t& v : c.selectors) v = r.i32();
  return r.ok();
}

}  // namespace

bool QzsParse(std::span<const uint8_t> bytes, QzsFile& out, std::string* error) {
  out = QzsFile{};
  ByteReader r(bytes);

  // The tag is not checked; any four bytes will do.
  r.bytes(out.tag, sizeof out.tag);
  out.version = r.i32();

  // Every entry is kept, past the player's limits too (100 variables, 100 pages, 1000 commands a
  // page: the program image takes the first), so that a rewrite loses none. A variable cut off
  // by the end of the file is not kept. Every variable takes at least 8 bytes and every command
  // more, so a huge count ends with the bytes.
  const int32_t variableCount = r.i32();
  for (int32_t i = 0; i < variableCount && r.ok(); ++i) {
    QzsVariable variable;
    variable.name = r.counted(kTextCapacity);
    variable.type = r.i32();
    if (variable.type == 0) variable.value = r.f32();
    else if (variable.type == 1) variable.text = r.counted(kTextCapacity);
    if (!r.ok()) break;
    out.variables.push_back(std::move(variable));
  }

  // A page is kept once its name and command count are read, a command once it is whole.
  const int32_t pageCount = r.i32();
  QzsCommand command;
  for (int32_t p = 0; p < pageCount && r.ok(); ++p) {
    std::string name = r.counted(kTextCapacity);
    const int32_t commandCount = r.i32();
    if (!r.ok()) break;
    QzsPage& page = out.pages.emplace_back(QzsPage{std::move(name), {}});
    for (int32_t c = 0; c < commandCount && r.ok(); ++c) {
      if (!ReadCommand(r, command)) break;
      page.commands.push_back(command);
    }
  }

  out.complete = r.ok();
  out.bytesUsed = r.position();
  if (!out.complete && error) *error = "the program file ends early or is damaged";
  return out.complete;
}

}  // namespace qz
