#include "formats/x_mesh.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/byte_reader.h"
#include "common/math.h"

namespace qz {
namespace {

constexpr size_t kHeaderSize = 16;
// Frames nest at most this deep; deeper files are refused rather than followed.
constexpr int kMaxFrameDepth = 64;
// A compressed file inflates to at most this much; a block may claim far more than it holds.
constexpr size_t kMaxInflated = size_t{256} << 20;
constexpr size_t kInflateWindow = 32768;
// A mesh without a material list is drawn with one grey material.
constexpr Vec4 kDefaultDiffuse{0.5f, 0.5f, 0.5f, 1.0f};
// The reserved byte after the display mode of every material read from a .x file.
constexpr uint8_t kXMaterialMark = 10;

// ---------------------------------------------------------------------------------------------
// Tokens. The text and binary encodings are read into one stream of tokens, so the data objects
// are parsed once. Separators (',' and ';') carry no meaning for the objects read here and are
// dropped; the values of a binary number list come out one token each.

enum class Tok : uint8_t { End, Word, String, Int, Float, Open, Close, Guid, Template, Other, Bad };

struct Token {
  Tok kind = Tok::End;
  std::string_view text;  // Word (a name, or in text files also a number) and String
  uint32_t integer = 0;   // Int
  double real = 0;        // Float
};

// Token ids of the binary encoding.
enum : uint16_t {
  kBinName = 1,
  kBinString = 2,
  kBinInteger = 3,
  kBinGuid = 5,
  kBinIntegerList = 6,
  kBinFloatList = 7,
  kBinOpenBrace = 10,
  kBinCloseBrace = 11,
  kBinOpenParen = 12,   // 12 ... 18: brackets and the dot of template declarations
  kBinDot = 18,
  kBinComma = 19,
  kBinSemicolon = 20,
  kBinTemplate = 31,
  kBinWord = 40,        // 40 ... 53: the primitive type keywords of template declarations
  kBinLastKeyword = 53,
};

bool IsTextDelimiter(uint8_t c) {
  return c <= ' ' || c == ',' || c == ';' || c == '{' || c == '}' || c == '<' || c == '>' ||
         c == '"';
}

class Lexer {
 public:
  Lexer(std::span<const uint8_t> body, bool binary, bool doubles)
      : data_(body.data()), size_(body.size()), reader_(body), binary_(binary), doubles_(doubles) {}

  Token next() {
    if (peeked_) {
      peeked_ = false;
      return peek_;
    }
    return binary_ ? scanBinary() : scanText();
  }
  const Token& peek() {
    if (!peeked_) {
      peek_ = binary_ ? scanBinary() : scanText();
      peeked_ = true;
    }
    return peek_;
  }

  // True when `count` records of `valuesEach` values can still follow. A text value takes at
  // least one byte and a binary one at least four, so no count larger than the file passes.
  bool canHold(int64_t count, int64_t valuesEach) const {
    if (count < 0) return false;
    const int64_t pending = peeked_ && (peek_.kind == Tok::Int || peek_.kind == Tok::Float ||
                                        peek_.kind == Tok::Word) ? 1 : 0;
    const int64_t values = binary_ ? static_cast<int64_t>(listLeft_) +
                                         static_cast<int64_t>(reader_.remaining() / 4) + pending
                                   : static_cast<int64_t>(size_ - pos_) + pending;
    return valuesEach <= 0 || count <= values / valuesEach;
  }

  // Skips what is left of the current binary number list (objects being passed over).
  void dropList() {
    if (!binary_ || listLeft_ == 0) return;
    const size_t each = listFloat_ ? (doubles_ ? 8 : 4) : 4;
    reader_.skip(static_cast<size_t>(listLeft_) * each);
    listLeft_ = 0;
  }

 private:
  Token scanText() {
    while (pos_ < size_) {
      const uint8_t c = data_[pos_];
      if (c <= ' ' || c == ',' || c == ';') {
        ++pos_;
      } else if (c == '#' || (c == '/' && pos_ + 1 < size_ && data_[pos_ + 1] == '/')) {
        while (pos_ < size_ && data_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
    Token t;
    if (pos_ >= size_) return t;
    const uint8_t c = data_[pos_];
    if (c == '{' || c == '}') {
      ++pos_;
      t.kind = c == '{' ? Tok::Open : Tok::Close;
      return t;
    }
    if (c == '<' || c == '"') {
      const uint8_t close = c == '<' ? '>' : '"';
      const void* end = std::memchr(data_ + pos_ + 1, close, size_ - pos_ - 1);
      if (!end) {
        t.kind = Tok::Bad;
        pos_ = size_;
        return t;
      }
      const size_t endPos = static_cast<size_t>(static_cast<const uint8_t*>(end) - data_);
      t.kind = c == '<' ? Tok::Guid : Tok::String;
      t.text = view(pos_ + 1, endPos - pos_ - 1);
      pos_ = endPos + 1;
      return t;
    }
    if (c == '>') {
      ++pos_;
      t.kind = Tok::Other;
      return t;
    }
    const size_t start = pos_;
    while (pos_ < size_ && !IsTextDelimiter(data_[pos_])) ++pos_;
    t.text = view(start, pos_ - start);
    t.kind = t.text == "template" ? Tok::Template : Tok::Word;
    return t;
  }

  Token scanBinary() {
    Token t;
    for (;;) {
      if (listLeft_ > 0) {
        --listLeft_;
        if (listFloat_) {
          t.kind = Tok::Float;
          t.real = doubles_ ? reader_.f64() : reader_.f32();
        } else {
          t.kind = Tok::Int;
          t.integer = reader_.u32();
        }
        if (!reader_.ok()) t.kind = Tok::Bad;
        return t;
      }
      if (reader_.atEnd()) return t;
      const uint16_t id = reader_.u16();
      if (!reader_.ok()) break;
      switch (id) {
        case kBinName:
        case kBinString: {
          const uint32_t n = reader_.u32();
          if (!reader_.ok() || n > reader_.remaining()) break;
          t.kind = id == kBinName ? Tok::Word : Tok::String;
          t.text = view(reader_.position(), n);
          reader_.skip(n);
          return t;
        }
        case kBinInteger:
          t.kind = Tok::Int;
          t.integer = reader_.u32();
          if (!reader_.ok()) break;
          return t;
        case kBinGuid:
          if (!reader_.skip(16)) break;
          t.kind = Tok::Guid;
          return t;
        case kBinIntegerList:
        case kBinFloatList: {
          listFloat_ = id == kBinFloatList;
          const uint32_t n = reader_.u32();
          const size_t each = listFloat_ ? (doubles_ ? 8 : 4) : 4;
          if (!reader_.ok() || !reader_.canHold(n, each)) break;
          listLeft_ = n;
          continue;
        }
        case kBinOpenBrace:
          t.kind = Tok::Open;
          return t;
        case kBinCloseBrace:
          t.kind = Tok::Close;
          return t;
        case 0:  // a separator written four bytes wide leaves a zero word behind
        case kBinComma:
        case kBinSemicolon:
          continue;
        case kBinTemplate:
          t.kind = Tok::Template;
          return t;
        default:
          if ((id >= kBinOpenParen && id <= kBinDot) || (id >= kBinWord && id <= kBinLastKeyword)) {
            t.kind = Tok::Other;
            return t;
          }
          break;
      }
      break;
    }
    reader_.fail();
    t.kind = Tok::Bad;
    return t;
  }

  std::string_view view(size_t offset, size_t length) const {
    return {reinterpret_cast<const char*>(data_ + offset), length};
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;  // text
  ByteReader reader_;  // binary
  bool binary_;
  bool doubles_;
  uint32_t listLeft_ = 0;
  bool listFloat_ = false;
  bool peeked_ = false;
  Token peek_;
};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// What the data objects say, before the meshes are merged.

struct RawMaterial {
  Vec4 diffuse = kDefaultDiffuse;
  std::string texture;
  bool isReference = false;  // `{ name }`: resolved once the whole file is read
  std::string referenceName;
};

struct RawMesh {
  int frame = -1;  // enclosing frame, -1 at the top
  std::vector<Vec3> positions;
  std::vector<uint32_t> faceStart{0};  // face f has corners [faceStart[f], faceStart[f + 1])
  std::vector<uint32_t> corners;
  bool hasNormals = false;
  std::vector<Vec3> normals;
  std::vector<uint32_t> normalFaceStart{0};
  std::vector<uint32_t> normalCorners;
  std::vector<Vec2> uvs;  // empty or one per position
  std::vector<uint32_t> colours;  // empty or one per position, bytes R, G, B, A from low to high
  bool hasMaterialList = false;
  std::vector<uint32_t> faceMaterials;
  std::vector<RawMaterial> materials;
  // Per-vertex values of a vertex declaration, used where the objects above give none.
  std::vector<Vec3> declNormals;
  std::vector<Vec2> declUvs;
  std::vector<uint32_t> declColours;
};

struct FrameNode {
  int parent = -1;
  Mat4 local;
};

uint8_t ColourByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(v * 255.0f);
}

class XParser {
 public:
  XParser(std::span<const uint8_t> body, bool binary, bool doubles, std::string& error)
      : lex_(body, binary, doubles), error_(error) {}

  bool parse(MeshFile& out) {
    for (;;) {
      const Token t = lex_.next();
      switch (t.kind) {
        case Tok::End:
          return finish(out);
        case Tok::Template:
          if (!skipTemplate()) return false;
          break;
        case Tok::Word:
          if (!object(t.text, -1, 0)) return false;
          break;
        case Tok::Open:  // a reference at the top says nothing
          if (!skipBody()) return false;
          break;
        case Tok::Int:
        case Tok::Float:
        case Tok::Guid:
        case Tok::Other:
          break;
        default:
          return fail("unexpected token at the top of the file");
      }
    }
  }

 private:
  bool fail(const char* message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  // After `template`: its name, then the braced declaration.
  bool skipTemplate() {
    if (lex_.next().kind != Tok::Word) return fail("template without a name");
    if (lex_.next().kind != Tok::Open) return fail("template without a body");
    return skipBody();
  }

  // Passes over the rest of an object whose opening brace was read, nested objects included.
  bool skipBody() {
    int depth = 1;
    while (depth > 0) {
      const Token t = lex_.next();
      switch (t.kind) {
        case Tok::Open: ++depth; break;
        case Tok::Close: --depth; break;
        case Tok::Int:
        case Tok::Float: lex_.dropList(); break;
        case Tok::End: return fail("object not closed");
        case Tok::Bad: return fail("damaged token");
        default: break;
      }
    }
    return true;
  }

  // After an object's type name: the optional object name and GUID, then its opening brace.
  bool objectHeader(std::string_view& name) {
    name = {};
    if (lex_.peek().kind == Tok::Word) name = lex_.next().text;
    if (lex_.peek().kind == Tok::Guid) lex_.next();
    if (lex_.next().kind != Tok::Open) return fail("data object without a body");
    return true;
  }

  // One data object met at the top of the file or inside a frame.
  bool object(std::string_view type, int frame, int depth) {
    std::string_view name;
    if (!objectHeader(name)) return false;
    if (SameName(type, "Frame")) return parseFrame(frame, depth + 1);
    if (SameName(type, "Mesh")) return parseMesh(frame);
    if (SameName(type, "Material")) {
      RawMaterial material;
      if (!parseMaterial(material)) return false;
      if (!name.empty()) namedMaterials_.emplace(std::string(name), std::move(material));
      return true;
    }
    return skipBody();
  }

  bool readInt(int64_t& value) {
    const Token t = lex_.next();
    switch (t.kind) {
      case Tok::Int:
        value = t.integer;
        return true;
      case Tok::Float:
        if (std::isfinite(t.real) && t.real == std::floor(t.real) && std::fabs(t.real) < 4e9) {
          value = static_cast<int64_t>(t.real);
          return true;
        }
        break;
      case Tok::Word: {
        // Plain digits are by far the most common; anything else goes the long way.
        if (!t.text.empty() && t.text.size() <= 9) {
          int64_t digits = 0;
          bool plain = true;
          for (const char c : t.text) {
            if (c < '0' || c > '9') {
              plain = false;
              break;
            }
            digits = digits * 10 + (c - '0');
          }
          if (plain) {
            value = digits;
            return true;
          }
        }
        const char* first = t.text.data();
        const char* last = first + t.text.size();
        if (first != last && *first == '+') ++first;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && end == last) return true;
        break;
      }
      default:
        break;
    }
    return fail("expected a whole number");
  }

  bool readFloat(float& value) {
    const Token t = lex_.next();
    switch (t.kind) {
      case Tok::Float:
        value = static_cast<float>(t.real);
        return true;
      case Tok::Int:
        value = static_cast<float>(t.integer);
        return true;
      case Tok::Word: {
        const char* first = t.text.data();
        const char* last = first + t.text.size();
        if (first != last && *first == '+') ++first;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && end == last) return true;
        break;
      }
      default:
        break;
    }
    return fail("expected a number");
  }

  // A count of records of `valuesEach` values each, checked against what the file still holds.
  bool readCount(uint32_t& count, int64_t valuesEach) {
    int64_t value = 0;
    if (!readInt(value)) return false;
    if (value < 0 || value > INT32_MAX || !lex_.canHold(value, valuesEach))
      return fail("count larger than the file");
    count = static_cast<uint32_t>(value);
    return true;
  }

  bool readVec3(Vec3& v) { return readFloat(v.x) && readFloat(v.y) && readFloat(v.z); }

  // A face list: count, then per face a corner count and that many indices below `limit`.
  bool readFaces(std::vector<uint32_t>& starts, std::vector<uint32_t>& corners, size_t limit) {
    uint32_t faceCount = 0;
    if (!readCount(faceCount, 1)) return false;
    starts.reserve(size_t{faceCount} + 1);
    // Room for triangles when the file can hold that many; a face takes at least four values.
    corners.reserve(lex_.canHold(faceCount, 4) ? size_t{faceCount} * 3 : faceCount);
    for (uint32_t f = 0; f < faceCount; ++f) {
      uint32_t cornerCount = 0;
      if (!readCount(cornerCount, 1)) return false;
      for (uint32_t c = 0; c < cornerCount; ++c) {
        int64_t index = 0;
        if (!readInt(index)) return false;
        if (index < 0 || static_cast<uint64_t>(index) >= limit) return fail("face index out of range");
        corners.push_back(static_cast<uint32_t>(index));
      }
      starts.push_back(static_cast<uint32_t>(corners.size()));
    }
    return true;
  }

  bool parseFrame(int parent, int depth) {
    if (depth > kMaxFrameDepth) return fail("frames nested too deep");
    const int self = static_cast<int>(frames_.size());
    frames_.push_back(FrameNode{parent, Mat4{}});
    for (;;) {
      const Token t = lex_.next();
      switch (t.kind) {
        case Tok::Close:
          return true;
        case Tok::Word:
          if (SameName(t.text, "FrameTransformMatrix")) {
            std::string_view name;
            if (!objectHeader(name)) return false;
            Mat4 m;
            for (int i = 0; i < 16; ++i)
              if (!readFloat(m.m[i / 4][i % 4])) return false;
            frames_[self].local = m;
            if (!skipBody()) return false;
          } else if (!object(t.text, self, depth)) {
            return false;
          }
          break;
        case Tok::Open:
          if (!skipBody()) return false;
          break;
        case Tok::End:
          return fail("frame not closed");
        case Tok::Bad:
          return fail("damaged token");
        default:
          break;
      }
    }
  }

  bool parseMesh(int frame) {
    RawMesh mesh;
    mesh.frame = frame;
    uint32_t vertexCount = 0;
    if (!readCount(vertexCount, 3)) return false;
    mesh.positions.resize(vertexCount);
    for (Vec3& p : mesh.positions)
      if (!readVec3(p)) return false;
    if (!readFaces(mesh.faceStart, mesh.corners, vertexCount)) return false;

    for (;;) {
      const Token t = lex_.next();
      if (t.kind == Tok::Close) break;
      if (t.kind == Tok::End) return fail("mesh not closed");
      if (t.kind == Tok::Bad) return fail("damaged token");
      if (t.kind == Tok::Open) {
        if (!skipBody()) return false;
        continue;
      }
      if (t.kind != Tok::Word) continue;
      std::string_view name;
      if (!objectHeader(name)) return false;
      bool ok = true;
      if (SameName(t.text, "MeshNormals") && !mesh.hasNormals) {
        ok = parseNormals(mesh);
      } else if (SameName(t.text, "MeshTextureCoords") && mesh.uvs.empty()) {
        ok = parseTextureCoords(mesh);
      } else if (SameName(t.text, "MeshVertexColors") && mesh.colours.empty()) {
        ok = parseVertexColours(mesh);
      } else if (SameName(t.text, "MeshMaterialList") && !mesh.hasMaterialList) {
        ok = parseMaterialList(mesh);
      } else if (SameName(t.text, "DeclData")) {
        ok = parseDeclData(mesh);
      }
      if (!ok || !skipBody()) return false;
    }
    meshes_.push_back(std::move(mesh));
    return true;
  }

  bool parseNormals(RawMesh& mesh) {
    uint32_t count = 0;
    if (!readCount(count, 3)) return false;
    mesh.normals.resize(count);
    for (Vec3& n : mesh.normals)
      if (!readVec3(n)) return false;
    if (!readFaces(mesh.normalFaceStart, mesh.normalCorners, count)) return false;
    mesh.hasNormals = true;
    return true;
  }

  bool parseTextureCoords(RawMesh& mesh) {
    uint32_t count = 0;
    if (!readCount(count, 2)) return false;
    mesh.uvs.assign(mesh.positions.size(), Vec2{});
    for (uint32_t i = 0; i < count; ++i) {
      Vec2 uv;
      if (!readFloat(uv.x) || !readFloat(uv.y)) return false;
      if (i < mesh.uvs.size()) mesh.uvs[i] = uv;
    }
    return true;
  }

  bool parseVertexColours(RawMesh& mesh) {
    uint32_t count = 0;
    if (!readCount(count, 5)) return false;
    mesh.colours.assign(mesh.positions.size(), 0);
    for (uint32_t i = 0; i < count; ++i) {
      int64_t index = 0;
      float rgba[4];
      if (!readInt(index)) return false;
      for (float& c : rgba)
        if (!readFloat(c)) return false;
      if (index < 0 || static_cast<uint64_t>(index) >= mesh.colours.size()) continue;
      mesh.colours[static_cast<size_t>(index)] =
          static_cast<uint32_t>(ColourByte(rgba[0])) | (static_cast<uint32_t>(ColourByte(rgba[1])) << 8) |
          (static_cast<uint32_t>(ColourByte(rgba[2])) << 16) | (static_cast<uint32_t>(ColourByte(rgba[3])) << 24);
    }
    return true;
  }

  // A vertex declaration: elements {type, method, usage, usage index}, then the vertices as
  // 32-bit words. Normals (three floats), the first texture coordinate (two floats) and the
  // colour (a packed ARGB word) are taken; a declaration with a type of unknown size, or whose
  // words do not fill the vertices exactly, is passed over.
  bool parseDeclData(RawMesh& mesh) {
    enum : uint32_t { kFloat2 = 1, kFloat3 = 2, kColour = 4 };                     // element types
    enum : uint32_t { kUsageNormal = 3, kUsageTexcoord = 5, kUsageColour = 10 };  // element usages
    // Size in words of each element type, by type number.
    static constexpr uint8_t kWords[] = {1, 2, 3, 4, 1, 1, 1, 2, 1, 1, 2, 1, 2, 1, 1, 1, 2};
    uint32_t elementCount = 0;
    if (!readCount(elementCount, 4)) return false;
    struct Element { uint32_t type, usage, usageIndex, offset; };
    std::vector<Element> elements(elementCount);
    uint32_t stride = 0;
    bool known = true;
    for (Element& e : elements) {
      int64_t v[4];
      for (int64_t& x : v)
        if (!readInt(x)) return false;
      e = Element{static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3]), stride};
      if (v[0] < 0 || v[0] >= static_cast<int64_t>(sizeof(kWords))) {
        known = false;
      } else {
        stride += kWords[v[0]];
      }
    }
    uint32_t wordCount = 0;
    if (!readCount(wordCount, 1)) return false;
    std::vector<uint32_t> words(wordCount);
    for (uint32_t& w : words) {
      int64_t x = 0;
      if (!readInt(x)) return false;
      w = static_cast<uint32_t>(x);
    }
    const size_t vertexCount = mesh.positions.size();
    if (!known || stride == 0 || words.size() != size_t{stride} * vertexCount) return true;
    const auto real = [&](size_t at) {
      float f;
      std::memcpy(&f, &words[at], 4);
      return f;
    };
    for (const Element& e : elements) {
      if (e.usage == kUsageNormal && e.type == kFloat3 && mesh.declNormals.empty()) {
        mesh.declNormals.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
          const size_t at = i * stride + e.offset;
          mesh.declNormals[i] = {real(at), real(at + 1), real(at + 2)};
        }
      } else if (e.usage == kUsageTexcoord && e.usageIndex == 0 && e.type == kFloat2 && mesh.declUvs.empty()) {
        mesh.declUvs.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
          const size_t at = i * stride + e.offset;
          mesh.declUvs[i] = {real(at), real(at + 1)};
        }
      } else if (e.usage == kUsageColour && e.usageIndex == 0 && e.type == kColour && mesh.declColours.empty()) {
        mesh.declColours.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
          const uint32_t argb = words[i * stride + e.offset];
          mesh.declColours[i] =
              ((argb >> 16) & 0xff) | (argb & 0xff00) | ((argb & 0xff) << 16) | (argb & 0xff000000u);
        }
      }
    }
    return true;
  }

  bool parseMaterialList(RawMesh& mesh) {
    uint32_t materialCount = 0, indexCount = 0;
    // Materials may all be references of a few bytes each, so the count is bounded by the
    // bytes left rather than by a record size; only the materials given are kept.
    if (!readCount(materialCount, 1) || !readCount(indexCount, 1)) return false;
    mesh.faceMaterials.resize(indexCount);
    for (uint32_t& m : mesh.faceMaterials) {
      int64_t index = 0;
      if (!readInt(index)) return false;
      if (index < 0 || index >= materialCount) return fail("material index out of range");
      m = static_cast<uint32_t>(index);
    }
    mesh.hasMaterialList = true;
    // The materials themselves, inline or by reference; the list ends at the closing brace.
    for (;;) {
      const Token& t = lex_.peek();
      if (t.kind == Tok::Close || t.kind == Tok::End || t.kind == Tok::Bad) break;
      const Token next = lex_.next();
      if (next.kind == Tok::Open) {
        RawMaterial material;
        material.isReference = true;
        const Token ref = lex_.next();
        if (ref.kind == Tok::Word) material.referenceName = std::string(ref.text);
        if (ref.kind != Tok::Close && !skipBody()) return false;
        if (mesh.materials.size() < materialCount) mesh.materials.push_back(std::move(material));
      } else if (next.kind == Tok::Word) {
        std::string_view name;
        if (!objectHeader(name)) return false;
        if (SameName(next.text, "Material")) {
          RawMaterial material;
          if (!parseMaterial(material)) return false;
          if (!name.empty()) namedMaterials_.emplace(std::string(name), material);
          if (mesh.materials.size() < materialCount) mesh.materials.push_back(std::move(material));
        } else if (!skipBody()) {
          return false;
        }
      }
    }
    return true;
  }

  // The body of a Material after its opening brace, up to and including the closing one.
  bool parseMaterial(RawMaterial& material) {
    float values[11];  // diffuse RGBA, power, specular RGB, emissive RGB
    for (float& v : values)
      if (!readFloat(v)) return false;
    material.diffuse = {values[0], values[1], values[2], values[3]};
    for (;;) {
      const Token t = lex_.next();
      if (t.kind == Tok::Close) return true;
      if (t.kind == Tok::End) return fail("material not closed");
      if (t.kind == Tok::Bad) return fail("damaged token");
      if (t.kind == Tok::Open) {
        if (!skipBody()) return false;
        continue;
      }
      if (t.kind != Tok::Word) continue;
      std::string_view name;
      if (!objectHeader(name)) return false;
      if (SameName(t.text, "TextureFilename") && material.texture.empty()) {
        const Token s = lex_.next();
        if (s.kind == Tok::String) {
          material.texture = std::string(s.text);
        } else if (s.kind == Tok::Close) {
          continue;
        }
      }
      if (!skipBody()) return false;
    }
  }

  // ---- merging the meshes into the one the importer sees ----

  const RawMaterial& resolve(const RawMaterial& m) const {
    if (!m.isReference) return m;
    const auto found = namedMaterials_.find(m.referenceName);
    static const RawMaterial kGrey;
    return found != namedMaterials_.end() ? found->second : kGrey;
  }

  bool finish(MeshFile& out) {
    if (meshes_.empty()) return fail("no mesh in the file");
    out = MeshFile{};

    // Frame matrices: a parent is always recorded before its children.
    std::vector<Mat4> world(frames_.size());
    for (size_t i = 0; i < frames_.size(); ++i) {
      const int parent = frames_[i].parent;
      world[i] = parent < 0 ? frames_[i].local : MatrixMultiply(frames_[i].local, world[parent]);
    }

    struct Triangle { int32_t v[3]; int32_t material; };
    std::vector<Triangle> triangles;
    size_t vertexTotal = 0, cornerTotal = 0;
    for (const RawMesh& mesh : meshes_) {
      vertexTotal += mesh.positions.size();
      cornerTotal += mesh.corners.size();
    }
    out.positions.reserve(vertexTotal);
    out.normals.reserve(vertexTotal);
    out.colours.reserve(vertexTotal);
    out.uvs.reserve(vertexTotal);
    triangles.reserve(cornerTotal / 3);
    for (const RawMesh& mesh : meshes_) {
      const bool transformed = mesh.frame >= 0;
      const Mat4 m = transformed ? world[mesh.frame] : Mat4{};
      const size_t base = out.positions.size();
      const size_t vertexCount = mesh.positions.size();
      const int32_t materialBase = static_cast<int32_t>(out.materials.size());

      const std::vector<Vec2>& uvs = mesh.uvs.empty() ? mesh.declUvs : mesh.uvs;
      const std::vector<uint32_t>& colours = mesh.colours.empty() ? mesh.declColours : mesh.colours;
      for (size_t i = 0; i < vertexCount; ++i) {
        out.positions.push_back(transformed ? TransformPoint(mesh.positions[i], m) : mesh.positions[i]);
        out.uvs.push_back(uvs.empty() ? Vec2{} : uvs[i]);
        const uint32_t c = colours.empty() ? 0u : colours[i];
        out.colours.push_back(Vec4{static_cast<float>(c & 0xff), static_cast<float>((c >> 8) & 0xff),
                                   static_cast<float>((c >> 16) & 0xff), static_cast<float>(c >> 24)});
      }
      out.normals.resize(out.positions.size());

      // One vertex per (position, normal) pair: the first normal met stays on the position's
      // own vertex, every other one gets a copy appended after the mesh's vertices.
      std::vector<uint8_t> assigned(vertexCount, 0);
      struct Key {
        uint32_t position, x, y, z;
        bool operator==(const Key&) const = default;
      };
      struct KeyHash {
        size_t operator()(const Key& k) const {
          uint64_t h = k.position * 0x9E3779B97F4A7C15ull;
          h ^= (uint64_t{k.x} << 1) * 0xC2B2AE3D27D4EB4Full;
          h ^= (uint64_t{k.y} << 7) * 0x165667B19E3779F9ull;
          h ^= (uint64_t{k.z} << 13) * 0x27D4EB2F165667C5ull;
          return static_cast<size_t>(h ^ (h >> 29));
        }
      };
      std::unordered_map<Key, int32_t, KeyHash> copies;
      const auto bits = [](float f) {
        f += 0.0f;  // -0 and 0 are one normal
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
      };
      const auto same = [&](Vec3 a, Vec3 b) {
        return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z);
      };
      const auto vertexFor = [&](uint32_t p, Vec3 n) -> int32_t {
        const size_t own = base + p;
        if (!assigned[p]) {
          assigned[p] = 1;
          out.normals[own] = n;
          return static_cast<int32_t>(own);
        }
        if (same(out.normals[own], n)) return static_cast<int32_t>(own);
        const Key key{p, bits(n.x), bits(n.y), bits(n.z)};
        const auto found = copies.find(key);
        if (found != copies.end()) return found->second;
        const int32_t copy = static_cast<int32_t>(out.positions.size());
        out.positions.push_back(out.positions[own]);
        out.uvs.push_back(out.uvs[own]);
        out.colours.push_back(out.colours[own]);
        out.normals.push_back(n);
        copies.emplace(key, copy);
        return copy;
      };

      // Materials of this mesh. Faces naming a material the list counts but does not give
      // share one grey material after the given ones; so does a mesh without materials.
      const uint32_t given = static_cast<uint32_t>(mesh.materials.size());
      for (const RawMaterial& raw : mesh.materials) addMaterial(out, resolve(raw));
      bool greyUsed = false;

      const size_t faceCount = mesh.faceStart.size() - 1;
      const size_t normalFaceCount = mesh.normalFaceStart.size() - 1;
      std::vector<int32_t> fan;
      for (size_t f = 0; f < faceCount; ++f) {
        const uint32_t first = mesh.faceStart[f], count = mesh.faceStart[f + 1] - first;
        if (count < 3) continue;
        uint32_t normalFirst = 0, normalCount = 0;
        if (mesh.hasNormals && f < normalFaceCount) {
          normalFirst = mesh.normalFaceStart[f];
          normalCount = mesh.normalFaceStart[f + 1] - normalFirst;
        }
        fan.clear();
        const bool vertexNormals = !mesh.hasNormals && !mesh.declNormals.empty();
        for (uint32_t c = 0; c < count; ++c) {
          Vec3 n{};
          if (c < normalCount || vertexNormals) {
            n = vertexNormals ? mesh.declNormals[mesh.corners[first + c]]
                              : mesh.normals[mesh.normalCorners[normalFirst + c]];
            if (transformed) n = Vec3Normalize(Vec3TransformNormal(n, m));
          }
          fan.push_back(vertexFor(mesh.corners[first + c], n));
        }
        // Faces past the end of the material list take its last entry.
        uint32_t material = 0;
        if (!mesh.faceMaterials.empty())
          material = f < mesh.faceMaterials.size() ? mesh.faceMaterials[f] : mesh.faceMaterials.back();
        if (material >= given) {
          material = given;
          greyUsed = true;
        }
        for (uint32_t c = 1; c + 1 < count; ++c)
          triangles.push_back(Triangle{{fan[0], fan[c], fan[c + 1]}, materialBase + static_cast<int32_t>(material)});
      }
      if (greyUsed || given == 0) addMaterial(out, RawMaterial{});
      if (out.positions.size() > static_cast<size_t>(INT32_MAX) / 2) return fail("mesh too large");
    }

    // Faces sorted by material, keeping the file's order within each material.
    std::vector<size_t> firstOfMaterial(out.materials.size() + 1, 0);
    for (const Triangle& t : triangles) ++firstOfMaterial[static_cast<size_t>(t.material) + 1];
    for (size_t i = 1; i < firstOfMaterial.size(); ++i) firstOfMaterial[i] += firstOfMaterial[i - 1];
    std::vector<uint32_t> order(triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i)
      order[firstOfMaterial[static_cast<size_t>(triangles[i].material)]++] = static_cast<uint32_t>(i);
    out.faces.reserve(triangles.size());
    for (const uint32_t i : order) {
      const Triangle& t = triangles[i];
      MeshFace& face = out.faces.emplace_back();
      for (int c = 0; c < 3; ++c) face.corners[c] = MeshCorner{t.v[c], t.v[c], t.v[c], t.v[c]};
      face.material = t.material;
    }
    return true;
  }

  static void addMaterial(MeshFile& out, const RawMaterial& raw) {
    MeshMaterial material;
    material.colour = {raw.diffuse.x * 255.0f, raw.diffuse.y * 255.0f, raw.diffuse.z * 255.0f,
                       raw.diffuse.w * 255.0f};
    material.reserved0 = kXMaterialMark;
    if (!raw.texture.empty()) {
      out.textures.push_back(raw.texture);
      material.texture = static_cast<int32_t>(out.textures.size());
    }
    out.materials.push_back(std::move(material));
  }

  Lexer lex_;
  std::string& error_;
  std::vector<FrameNode> frames_;
  std::vector<RawMesh> meshes_;
  std::unordered_map<std::string, RawMaterial> namedMaterials_;
};

// The compressed forms: after the header, the size of the whole file once inflated, then blocks
// of {uint16 inflated size, uint16 stored size, "CK", raw deflate data (stored size - 2 bytes)}.
// Each block is a deflate stream of its own whose dictionary is what came before it.
bool Inflate(std::span<const uint8_t> packed, std::vector<uint8_t>& out, std::string& error) {
  ByteReader r(packed);
  r.u32();  // the announced size is not needed: every block says its own
  if (!r.ok()) {
    error = "compressed file without a size";
    return false;
  }
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
    error = "inflate cannot start";
    return false;
  }
  bool ok = true;
  while (ok && !r.atEnd()) {
    const uint16_t inflated = r.u16();
    const uint16_t stored = r.u16();
    if (!r.ok() || stored < 2 || !r.canHold(stored, 1) || !r.tag("CK")) {
      error = "damaged compressed block";
      ok = false;
      break;
    }
    if (out.size() + inflated > kMaxInflated) {
      error = "compressed file too large";
      ok = false;
      break;
    }
    const size_t start = r.position();
    r.skip(size_t{stored} - 2);
    inflateReset(&zs);
    if (!out.empty()) {
      const size_t dictionary = std::min(out.size(), kInflateWindow);
      inflateSetDictionary(&zs, out.data() + out.size() - dictionary, static_cast<uInt>(dictionary));
    }
    const size_t at = out.size();
    out.resize(at + inflated);
    zs.next_in = const_cast<Bytef*>(packed.data() + start);
    zs.avail_in = static_cast<uInt>(stored - 2);
    zs.next_out = out.data() + at;
    zs.avail_out = inflated;
    const int result = inflate(&zs, Z_FINISH);
    if (result != Z_STREAM_END || zs.avail_out != 0) {
      error = "damaged compressed block";
      ok = false;
    }
  }
  inflateEnd(&zs);
  return ok;
}

}  // namespace

bool XMeshParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error) {
  error.clear();
  ByteReader header(bytes);
  if (!header.tag("xof ")) {
    error = "not a .x file";
    return false;
  }
  header.skip(4);  // version
  const std::string_view format(reinterpret_cast<const char*>(bytes.data()) + 8,
                                bytes.size() >= kHeaderSize ? 4 : 0);
  header.skip(4);
  const bool doubles = header.tag("0064");
  if (!header.ok() || (!doubles && std::memcmp(bytes.data() + 12, "0032", 4) != 0)) {
    error = "not a .x file";
    return false;
  }
  const std::span<const uint8_t> body = bytes.subspan(kHeaderSize);
  bool binary = false, compressed = false;
  if (format == "txt ") {
  } else if (format == "bin ") {
    binary = true;
  } else if (format == "tzip") {
    compressed = true;
  } else if (format == "bzip") {
    binary = compressed = true;
  } else {
    error = "unknown .x encoding";
    return false;
  }
  std::vector<uint8_t> inflated;
  if (compressed && !Inflate(body, inflated, error)) return false;
  XParser parser(compressed ? std::span<const uint8_t>(inflated) : body, binary, doubles, error);
  return parser.parse(out);
}

}  // namespace qz
