/*
 * Reads a document line by line into one mesh. The top loop looks for Material and Object lines
 * and hands each to a method that reads on through the same line buffer, so on return the buffer
 * holds the last line that method took. Materials have to come before objects, because a face gets
 * texture coordinates only if its material is already known to have a texture. Vertices of all
 * objects go into one list, and face indices are shifted to match.
 */
#include "formats/mqo.h"

#include <algorithm>
#include <string_view>

#include "common/text.h"
#include "formats/text_lines.h"

namespace qz {
namespace {

constexpr size_t kLineChars = 1023;  // a 1024-byte line buffer
constexpr size_t kMaxTexturePath = 255;
constexpr double kScale = 0.1;
constexpr uint8_t kMaterialReserved = 10;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool EndsToken(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next token at or after `pos`. A token opened by a double quote runs to the next quote
// (quotes dropped); any other runs to a blank or the line end, except that a '(' inside it takes
// everything up to its matching ')', blanks included: "col(1.000 1.000 1.000 1.000)" is one token.
std::string_view NextToken(std::string_view line, size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  // An empty token tells callers the line is used up; an empty quoted string gives the same
  // result.
  if (pos >= line.size() || line[pos] == '\r' || line[pos] == '\n') return {};
  if (line[pos] == '"') {
    const size_t start = pos + 1;
    size_t end = start;
    while (end < line.size() && line[end] != '"' && line[end] != '\r' && line[end] != '\n') ++end;
    pos = end < line.size() && line[end] == '"' ? end + 1 : end;
    return line.substr(start, end - start);
  }
  const size_t start = pos;
  while (pos < line.size() && !EndsToken(line[pos])) {
    if (line[pos] == '(') {
      // The depth counts nested brackets so that only the matching ')' ends the run; without one,
      // the rest of the line is taken.
      int depth = 0;
      while (pos < line.size()) {
        if (line[pos] == '(') ++depth;
        if (line[pos] == ')' && --depth == 0) break;
        ++pos;
      }
      if (pos < line.size()) ++pos;  // past the ')'
      continue;
    }
    ++pos;
  }
  return line.substr(start, pos - start);
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Numbers one after another, as a run of "%f" conversions reads them: reading stops at the first
// text that is no number, and the values not read stay 0.
template <typename T, typename Read>
void ReadNumbers(std::string_view text, T* values, int count, Read read) {
  // For "0 1 2)" and a count of 4, three passes each cut a number off the front and the fourth
  // stops at the bracket, leaving the last value as the caller set it.
  for (int i = 0; i < count; ++i) {
    size_t used = 0;
    const auto v = read(text, &used);
    if (used == 0) return;
    values[i] = static_cast<T>(v);
    text.remove_prefix(used);
  }
}

struct MqoReader {
  ByteReader reader;
  MeshFile& out;
  // Tokens are views into this buffer, so they are valid only until the next NextLine.
  std::string line;
  int32_t objectNumber = -1;

  bool NextLine() { return ReadBufferedLine(reader, kLineChars, LineMode::Binary, line); }

  void ReadMaterials(int32_t declared) {
    out.materials.clear();
    for (int32_t i = 0; i < declared; ++i) {
      if (!NextLine()) return;
      size_t pos = 0;
      const std::string_view name = NextToken(line, pos);
      if (name == "}") return;
      MeshMaterial material;
      material.name = std::string(name);
      material.reserved0 = kMaterialReserved;
      for (std::string_view token = NextToken(line, pos); !token.empty(); token = NextToken(line, pos)) {
        if (StartsWith(token, "col")) {
          // Four values at fixed columns, five characters each: col(r.rrr g.ggg b.bbb a.aaa).
          float rgba[4];
          for (int c = 0; c < 4; ++c) {
            // Value c starts at column 4 + 6c, that is 4, 10, 16 and 22. The column is held to the
            // token's length because substr throws beyond it.
            const size_t at = std::min<size_t>(4 + 6 * c, token.size());
            rgba[c] = static_cast<float>(TextToDouble(token.substr(at, 5)) * 255.0);
          }
          material.colour = {rgba[0], rgba[1], rgba[2], rgba[3]};
        } else if (StartsWith(token, "tex")) {
          std::string_view path;
          const size_t open = token.find('"');
          if (open != std::string_view::npos) {
            const size_t close = token.find('"', open + 1);
            path = token.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
          }
          path = path.substr(0, kMaxTexturePath);
          out.textures.emplace_back(Cp932FileName(path));
          material.texture = static_cast<int32_t>(out.textures.size());  // entry 0 is the unused one
          material.textureFlag = 1;
        }
      }
      out.materials.push_back(std::move(material));
    }
  }

  void ReadFace(int32_t base, int32_t vertexCount) {
    size_t pos = 0;
    const std::string_view first = NextToken(line, pos);
    if (first.empty()) return;
    // Only the first character counts: '3' gives 3, and a token that does not start with 2, 3 or 4
    // drops the face.
    const int corners = first[0] - '0';
    if (corners < 2 || corners > kMeshMaxCorners) return;
    const std::string_view vertexToken = NextToken(line, pos);
    int32_t vertices[kMeshMaxCorners] = {};
    const size_t open = vertexToken.find('(');
    if (open != std::string_view::npos) ReadNumbers(vertexToken.substr(open + 1), vertices, corners, TextToInt);
    // Indices count from the object's own first vertex, so they are checked against the vertices
    // really read, before base is added.
    for (int k = 0; k < corners; ++k) {
      if (vertices[k] < 0 || vertices[k] >= vertexCount) return;  // no such vertex in this object
    }
    int32_t material = 0;
    const std::string_view materialToken = NextToken(line, pos);
    if (StartsWith(materialToken, "M")) {
      const size_t paren = materialToken.find('(');
      if (paren != std::string_view::npos) material = TextToInt(materialToken.substr(paren + 1));
    }
    float uv[2 * kMeshMaxCorners] = {};
    // The last U on the line is taken as the start of "UV(", so the numbers begin three characters
    // on. The length test keeps substr in range on a short line.
    const size_t u = line.rfind('U');
    if (u != std::string::npos && u + 3 <= line.size()) {
      ReadNumbers(std::string_view(line).substr(u + 3), uv, corners == 4 ? 8 : 6, TextToDouble);
    }
    // Only textured faces add coordinates, one pair per corner.
    const bool textured = material >= 0 && static_cast<size_t>(material) < out.materials.size() &&
                          out.materials[static_cast<size_t>(material)].texture > 0;
    MeshFace face;
    face.cornerCount = static_cast<uint8_t>(corners);
    face.material = material;
    for (int k = 0; k < corners; ++k) {
      // With 8 vertices before this object, its vertex 2 becomes position 10.
      face.corners[k].position = base + vertices[k];
      if (textured) {
        face.corners[k].uv = static_cast<int32_t>(out.uvs.size());
        out.uvs.push_back({uv[2 * k], uv[2 * k + 1]});
      }
    }
    out.faces.push_back(face);
  }

  // The depth starts at 1 for the brace on the Object line, and the vertex and face lines add one
  // each. Closing braces take it back down, and the object ends at 0.
  void ReadObject() {
    ++objectNumber;
    int depth = 1;
    int32_t base = static_cast<int32_t>(out.positions.size());
    int32_t vertexCount = 0;
    while (NextLine()) {
      size_t pos = 0;
      const std::string_view token = NextToken(line, pos);
      if (token == "mirror") {
        if (static_cast<size_t>(objectNumber) < out.materials.size()) out.materials[static_cast<size_t>(objectNumber)].mirrored = 1;
      } else if (token == "vertex") {
        const int32_t count = TextToInt(NextToken(line, pos));
        if (count > kMqoMaxObjectVertices) return;
        base = static_cast<int32_t>(out.positions.size());
        vertexCount = 0;
        // The count is tested before NextLine, so no line is read beyond the last vertex and the
        // closing brace is left for the outer loop.
        for (int32_t i = 0; i < count && NextLine(); ++i) {
          double xyz[3] = {};
          ReadNumbers(line, xyz, 3, TextToDouble);
          // Lengths shrink to a tenth and z changes sign: (10, 20, 30) becomes (1, 2, -3).
          out.positions.push_back({static_cast<float>(xyz[0] * kScale), static_cast<float>(xyz[1] * kScale),
                                   static_cast<float>(-xyz[2] * kScale)});
          ++vertexCount;
        }
        ++depth;
      } else if (token == "face") {
        const int32_t count = TextToInt(NextToken(line, pos));
        ++depth;
        for (int32_t i = 0; i < count && NextLine(); ++i) ReadFace(base, vertexCount);
      } else if (token == "BVertex") {
        return;
      } else if (token == "}") {
        if (--depth == 0) return;
      }
    }
  }
};

}  // namespace

bool MqoParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error) {
  out = MeshFile{};
  error.clear();
  // Entry 0 of both lists has to exist before any face: corners keep colour index 0, and uv index
  // 0 too when untextured.
  out.colours.push_back({255, 255, 255, 255});
  out.uvs.push_back({0, 0});
  MqoReader mqo{ByteReader(bytes), out, {}};
  // The document header takes two lines.
  mqo.NextLine();
  mqo.NextLine();
  // A document of fewer than three lines is an empty mesh, not an error.
  if (!mqo.NextLine()) return true;
  while (!StartsWith(mqo.line, "Eof")) {
    size_t pos = 0;
    const std::string_view token = NextToken(mqo.line, pos);
    if (token == "Material") {
      mqo.ReadMaterials(TextToInt(NextToken(mqo.line, pos)));
    } else if (token == "Object") {
      mqo.ReadObject();
    }
    if (StartsWith(mqo.line, "eof")) break;
    if (!mqo.NextLine()) break;
  }
  return true;
}

}  // namespace qz
