#include "formats/dxf.h"

#include <string>
#include <string_view>

#include "common/byte_reader.h"
#include "common/text.h"
#include "formats/text_lines.h"

namespace qz {
namespace {

constexpr size_t kLineChars = 19;  // the line feed included
constexpr int kCorners = 4;
// The model's corners 0..3 take these DXF corners: the winding is reversed, starting at the third.
constexpr int kCornerFromDxf[kCorners] = {2, 1, 0, 3};
constexpr std::string_view kGroupCodes[kCorners][3] = {{"10", "20", "30"}, {"11", "21", "31"}, {"12", "22", "32"}, {"13", "23", "33"}};

// Lines as the format reads them: at most 19 characters with the line feed (a longer line
// continues as the next), CR LF read as a line feed, every space and tab removed, and lines that
// are then empty skipped.
class DxfLines {
 public:
  explicit DxfLines(std::span<const uint8_t> bytes) : reader_(bytes) {}

  // False at the end of the file.
  bool Next() {
    for (;;) {
      if (reader_.atEnd()) return false;
      length_ = 0;
      for (const char c : TakeBufferedLine(reader_, kLineChars, LineMode::TextMode)) {
        if (c != ' ' && c != '\t') text_[length_++] = c;
      }
      if (length_ > 0) return true;
    }
  }
  std::string_view Line() const { return std::string_view(text_, length_); }
  // Lines are short: comparing by hand beats a call to memcmp on every line.
  bool Is(std::string_view s) const {
    if (s.size() != length_) return false;
    for (size_t i = 0; i < length_; ++i) {
      if (text_[i] != s[i]) return false;
    }
    return true;
  }

 private:
  ByteReader reader_;
  char text_[kLineChars] = {};
  size_t length_ = 0;
};

}  // namespace

int64_t DxfFaceCount(std::span<const uint8_t> bytes) {
  DxfLines lines(bytes);
  int64_t count = 0;
  while (lines.Next()) {
    if (lines.Is("3DFACE")) ++count;
  }
  return count;
}

bool DxfParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error) {
  out = MeshFile{};
  error.clear();
  DxfLines lines(bytes);
  while (lines.Next()) {
    if (!lines.Is("3DFACE")) continue;
    // Anything may come before the first "10"; from there the twelve group codes follow strictly.
    bool found = false;
    while (lines.Next()) {
      if (lines.Is("10")) {
        found = true;
        break;
      }
    }
    if (!found) {
      error = StringFormat("3DFACE %zu ends before its first corner", out.faces.size() + 1);
      out = MeshFile{};
      return false;
    }
    Vec3 dxfCorners[kCorners];
    for (int corner = 0; corner < kCorners; ++corner) {
      float xyz[3];
      for (int axis = 0; axis < 3; ++axis) {
        if ((corner > 0 || axis > 0) && !(lines.Next() && lines.Is(kGroupCodes[corner][axis]))) {
          error = StringFormat("3DFACE %zu: group code %s expected", out.faces.size() + 1, std::string(kGroupCodes[corner][axis]).c_str());
          out = MeshFile{};
          return false;
        }
        if (!lines.Next()) {
          error = StringFormat("3DFACE %zu: the file ends before a value", out.faces.size() + 1);
          out = MeshFile{};
          return false;
        }
        xyz[axis] = static_cast<float>(TextToDouble(lines.Line()));
      }
      dxfCorners[corner] = {xyz[0], xyz[1], xyz[2]};
    }
    MeshFace face;
    face.cornerCount = kCorners;
    for (int k = 0; k < kCorners; ++k) {
      face.corners[k].position = static_cast<int32_t>(out.positions.size());
      out.positions.push_back(dxfCorners[kCornerFromDxf[k]]);
    }
    out.faces.push_back(face);
  }
  if (out.faces.empty()) {
    error = "no 3DFACE";
    return false;
  }
  out.colours.push_back({255, 255, 255, 255});
  out.uvs.push_back({0, 0});
  MeshMaterial material;
  material.displayMode = 3;
  material.colour = {200, 200, 200, 255};
  material.reserved5 = 1;
  out.materials.push_back(material);
  return true;
}

}  // namespace qz
