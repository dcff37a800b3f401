// Compiled effects: the Direct3D 9 effect binary ("fx_2_0") read into the effect record and
// written from it. The layout, all numbers little-endian:
//   u32 tag 0xFEFF0901, u32 offset of the tables (from byte 8); bytes 8 on are the data area,
//   where names, type descriptions and values sit and every other offset points;
//   tables: u32 parameter count, technique count, (unused), object count;
//     parameters: u32 type offset, value offset, flags, annotation count, then per annotation
//                 u32 type offset, value offset;
//     techniques: u32 name offset, annotation count, pass count, annotations, then passes:
//                 u32 name offset, annotation count, state count, annotations, then states:
//                 u32 state, index, type offset, value offset;
//   u32 small object count, large object count; small objects (strings): u32 object, length,
//   bytes padded to 4; large objects (shaders): u32 technique, pass, element, state, usage,
//   length, bytes padded to 4 (technique 0xFFFFFFFF: the object belongs to a parameter).
//   A type: u32 type, class, name offset, semantic offset, element count, then for numbers u32
//   columns, rows; for structures u32 member count and the members' types one after another.
//   A string: u32 length (with its terminator), bytes. Objects (textures, shaders, strings) are
//   named by their index in the effect's object table.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/byte_reader.h"
#include "common/text.h"
#include "formats/fx.h"

namespace qz {

namespace {

// Turns a Direct3D 9 effect binary into an FxFile and an FxFile back into such a binary. When
// reading, one cursor walks the tables strictly in order (parameters, techniques, objects), while
// Reader follows offsets into the data area with cursors of its own. Shader code and by-name
// sampler textures come last in the file, so the parameter and technique passes leave behind
// lookup tables that the object loop uses to place them. Sampler states are resolved after that,
// once the textures are known. When writing, Writer grows the data area while the table rows are
// collected in separate buffers, and the two are joined at the end.
constexpr uint32_t kTag = 0xFEFF0901u;
constexpr uint32_t kNoTechnique = 0xFFFFFFFFu;
// Longer names are cut to this many bytes, not refused.
constexpr size_t kMaxName = 1024;
constexpr int32_t kMaxAnnotations = 1024;
constexpr int32_t kMaxStructDepth = 8;
// Bounds the object numbers and both object lists, so a damaged count cannot drive a huge loop.
constexpr uint32_t kMaxObjects = 1u << 16;

// The order matters: the reader tests textures (5 to 9) and samplers (10 to 14) as ranges and
// subtracts the first of each range to index its type name table.
enum ParamType : uint32_t {
  kTypeVoid = 0, kTypeBool = 1, kTypeInt = 2, kTypeFloat = 3, kTypeString = 4, kTypeTexture = 5,
  kTypeTexture1D = 6, kTypeTexture2D = 7, kTypeTexture3D = 8, kTypeTextureCube = 9, kTypeSampler = 10,
  kTypeSampler1D = 11, kTypeSampler2D = 12, kTypeSampler3D = 13, kTypeSamplerCube = 14, kTypePixelShader = 15,
  kTypeVertexShader = 16,
};
// Classes up to kClassMatrixColumns are the numeric ones. Both the reader and the writer use that
// comparison to decide whether columns and rows follow in a type description, so the order must
// stay.
enum ParamClass : uint32_t {
  kClassScalar = 0, kClassVector = 1, kClassMatrixRows = 2, kClassMatrixColumns = 3, kClassObject = 4,
  kClassStruct = 5,
};

// Both numbers lie beyond the end of kRenderStates (103 entries, 0 to 102) and below
// kSamplerStateFirst, so the three groups do not overlap.
constexpr uint32_t kStateVertexShader = 146, kStatePixelShader = 147;
constexpr uint32_t kSamplerStateFirst = 164;  // Texture; the sampler states follow in this order

// Render states by number, as effect binaries count them.
constexpr const char* kRenderStates[] = {
    "ZEnable", "FillMode", "ShadeMode", "ZWriteEnable", "AlphaTestEnable", "LastPixel", "SrcBlend", "DestBlend",
    "CullMode", "ZFunc", "AlphaRef", "AlphaFunc", "DitherEnable", "AlphaBlendEnable", "FogEnable", "SpecularEnable",
    "FogColor", "FogTableMode", "FogStart", "FogEnd", "FogDensity", "RangeFogEnable", "StencilEnable", "StencilFail",
    "StencilZFail", "StencilPass", "StencilFunc", "StencilRef", "StencilMask", "StencilWriteMask", "TextureFactor",
    "Wrap0", "Wrap1", "Wrap2", "Wrap3", "Wrap4", "Wrap5", "Wrap6", "Wrap7", "Wrap8", "Wrap9", "Wrap10", "Wrap11",
    "Wrap12", "Wrap13", "Wrap14", "Wrap15", "Clipping", "Lighting", "Ambient", "FogVertexMode", "ColorVertex",
    "LocalViewer", "NormalizeNormals", "DiffuseMaterialSource", "SpecularMaterialSource", "AmbientMaterialSource",
    "EmissiveMaterialSource", "VertexBlend", "ClipPlaneEnable", "PointSize", "PointSize_Min", "PointSpriteEnable",
    "PointScaleEnable", "PointScale_A", "PointScale_B", "PointScale_C", "MultiSampleAntialias", "MultiSampleMask",
    "PatchEdgeStyle", "DebugMonitorToken", "PointSize_Max", "IndexedVertexBlendEnable", "ColorWriteEnable",
    "TweenFactor", "BlendOp", "PositionDegree", "NormalDegree", "ScissorTestEnable", "SlopeScaleDepthBias",
    "AntialiasedLineEnable", "MinTessellationLevel", "MaxTessellationLevel", "AdaptiveTess_X", "AdaptiveTess_Y",
    "AdaptiveTess_Z", "AdaptiveTess_W", "EnableAdaptiveTessellation", "TwoSidedStencilMode", "CCW_StencilFail",
    "CCW_StencilZFail", "CCW_StencilPass", "CCW_StencilFunc", "ColorWriteEnable1", "ColorWriteEnable2",
    "ColorWriteEnable3", "BlendFactor", "SRGBWriteEnable", "DepthBias", "SeparateAlphaBlendEnable", "SrcBlendAlpha",
    "DestBlendAlpha", "BlendOpAlpha",
};
// The position here is the offset from kSamplerStateFirst. FxParseCompiled and FxWriteCompiled use
// the same offsets as bare numbers (1 to 3 for addresses, 5 to 7 for filters), so inserting an
// entry would shift them. Example: 164 + 5 = 169 is MagFilter.
constexpr const char* kSamplerStates[] = {"Texture", "AddressU", "AddressV", "AddressW", "BorderColor", "MagFilter",
                                          "MinFilter", "MipFilter", "MipMapLodBias", "MaxMipLevel",
                                          "MaxAnisotropy", "SRGBTexture", "ElementIndex", "DMapOffset"};

// Gives a name for any number: 8 yields "CullMode", 146 "VertexShader", 165 "AddressU". A number
// outside the tables becomes a made-up name such as "State120", which StateNumber does not
// recognise, so the writer leaves that state out.
std::string StateName(uint32_t op) {
  if (op < std::size(kRenderStates)) return kRenderStates[op];
  if (op == kStateVertexShader) return "VertexShader";
  if (op == kStatePixelShader) return "PixelShader";
  if (op >= kSamplerStateFirst && op - kSamplerStateFirst < std::size(kSamplerStates))
    return kSamplerStates[op - kSamplerStateFirst];
  return StringFormat("State%u", op);
}

// The reverse of StateName for the two tables, ignoring case; `op` is untouched when nothing
// matches. The shader states are not found here, since the writer emits them from a pass's shader
// entries. Sampler state names are found too, so a caller that wants pass states must refuse
// numbers from kSamplerStateFirst up.
bool StateNumber(std::string_view name, uint32_t& op) {
  for (size_t i = 0; i < std::size(kRenderStates); ++i)
    if (EqualsIgnoreCase(name, kRenderStates[i])) { op = static_cast<uint32_t>(i); return true; }
  for (size_t i = 0; i < std::size(kSamplerStates); ++i)
    if (EqualsIgnoreCase(name, kSamplerStates[i])) { op = kSamplerStateFirst + static_cast<uint32_t>(i); return true; }
  return false;
}

// One type description as read.
struct TypeInfo {
  // `type` holds a ParamType and `cls` a ParamClass, but as raw words, because the file may
  // contain values outside both enums.
  uint32_t type = 0, cls = 0;
  std::string name, semantic;
  // `elements` is 0 for something that is not an array, so users take at least 1 when counting
  // values. Columns and rows stay 1 for objects and structures, which store no dimensions of this
  // kind.
  uint32_t elements = 0, columns = 1, rows = 1;
};

// Follows offsets into the data area. Each public lookup opens its own ByteReader, so the caller's
// cursor in the tables does not move. The data and the error string are borrowed and must outlive
// the reader.
class Reader {
 public:
  Reader(std::span<const uint8_t> data, std::string& error) : data_(data), error_(error) {}

  // Keeps the first message and always returns false, so callers can write `return
  // reader.Fail(...)`. The innermost failure reports first and survives the vaguer messages added
  // further up the call chain.
  bool Fail(const std::string& what) {
    if (error_.empty()) error_ = "the compiled effect is damaged: " + what;
    return false;
  }

  // A string at `offset` of the data area; fails when it reaches past the end.
  bool String(uint32_t offset, std::string& out) {
    // The length is checked against the bytes left before anything is copied. The copy is capped
    // at kMaxName and then ends at the first zero byte, so the stored length, which counts the
    // terminator, does not leave a trailing zero in the name. A length of 0 gives an empty name.
    ByteReader r(data_);
    if (!r.seek(offset)) return Fail(StringFormat("a name at %u lies outside the file", offset));
    const uint32_t length = r.u32();
    if (!r.ok() || length > r.remaining()) return Fail(StringFormat("the name at %u runs past the end", offset));
    std::string s(reinterpret_cast<const char*>(data_.data()) + r.position(), std::min<size_t>(length, kMaxName));
    const size_t end = s.find('\0');
    if (end != std::string::npos) s.resize(end);
    out = std::move(s);
    return true;
  }

  // The type at `offset`; structures are walked (to check them) but only their outer shape kept.
  bool Type(uint32_t offset, TypeInfo& out) {
    // Depth starts at 0 here and grows by one for each structure inside another.
    ByteReader r(data_);
    if (!r.seek(offset)) return Fail(StringFormat("a type at %u lies outside the file", offset));
    return TypeAt(r, out, 0);
  }

  // `count` 32-bit words at `offset`.
  bool Words(uint32_t offset, uint64_t count, std::vector<uint32_t>& out) {
    ByteReader r(data_);
    // The room is checked before the vector is resized, so a damaged count fails here and does not
    // cause a large allocation.
    if (!r.seek(offset) || !r.canHold(static_cast<int64_t>(count), 4))
      return Fail(StringFormat("a value at %u runs past the end", offset));
    out.resize(static_cast<size_t>(count));
    for (uint32_t& w : out) w = r.u32();
    return r.ok();
  }

 private:
  // Reads from the caller's cursor because the members of a structure follow one another without
  // offsets; on success the cursor stands just behind this type. String works with its own cursor,
  // so looking up the two names does not disturb that position.
  bool TypeAt(ByteReader& r, TypeInfo& out, int32_t depth) {
    out.type = r.u32();
    out.cls = r.u32();
    const uint32_t nameOffset = r.u32(), semanticOffset = r.u32();
    out.elements = r.u32();
    if (!r.ok()) return Fail("a type runs past the end");
    if (!String(nameOffset, out.name) || !String(semanticOffset, out.semantic)) return false;
    if (out.cls <= kClassMatrixColumns) {
      out.columns = r.u32();
      out.rows = r.u32();
      if (!r.ok()) return Fail("a type runs past the end");
      // Dimensions of 1 to 4 are a guarantee later code builds on: products of rows and columns
      // stay between 1 and 16 and are not zero.
      if (out.columns < 1 || out.columns > 4 || out.rows < 1 || out.rows > 4)
        return Fail(StringFormat("'%s' is %u x %u", out.name.c_str(), out.rows, out.columns));
    } else if (out.cls == kClassStruct) {
      const uint32_t members = r.u32();
      // A member takes at least five words, 20 bytes, so a count that cannot fit is refused before
      // the loop. The depth limit stops the recursion: structures at depths 0 to 7 are walked, one
      // at depth 8 is refused.
      if (!r.ok() || depth >= kMaxStructDepth || !r.canHold(members, 20))
        return Fail(StringFormat("the structure '%s' cannot be read", out.name.c_str()));
      for (uint32_t i = 0; i < members; ++i) {
        // The member is read only to check it and to move the cursor on; its description is
        // dropped afterwards.
        TypeInfo member;
        if (!TypeAt(r, member, depth + 1)) return false;
      }
    } else if (out.cls != kClassObject) {
      return Fail(StringFormat("'%s' has the unknown class %u", out.name.c_str(), out.cls));
    }
    // Together with the dimension check this keeps any value at 4096 * 16 = 65536 words or fewer.
    if (out.elements > static_cast<uint32_t>(kFxMaxDefaultValues))
      return Fail(StringFormat("'%s' has %u elements", out.name.c_str(), out.elements));
    return true;
  }

  std::span<const uint8_t> data_;
  std::string& error_;
};

// Formats one stored word by its type. Floats have their bits reinterpreted and print with six
// significant digits; other types, including booleans and object numbers, print as signed
// integers, so a true boolean gives "1" and the word 0xFFFFFFFF gives "-1".
std::string NumberText(uint32_t word, uint32_t type) {
  if (type == kTypeFloat) {
    float f = 0;
    std::memcpy(&f, &word, 4);
    return StringFormat("%g", static_cast<double>(f));
  }
  return StringFormat("%d", static_cast<int32_t>(word));
}

// Builds the HLSL spelling, rows before columns: a matrix with 4 rows and 3 columns becomes
// "float4x3", a vector of 3 "float3". Whatever is neither bool nor int is called float, so the
// caller must first make sure the type is one of the three.
std::string TypeName(const TypeInfo& t) {
  const char* base = t.type == kTypeBool ? "bool" : t.type == kTypeInt ? "int" : "float";
  if (t.cls == kClassScalar) return base;
  if (t.cls == kClassVector) return StringFormat("%s%u", base, t.columns);
  return StringFormat("%s%ux%u", base, t.rows, t.columns);
}

// A state of a pass or a sampler: its number, index and value as text (object values: the object).
struct RawState {
  // `index` is as stored, where 0 also stands for no index; StateRecord turns that into the
  // record's -1.
  uint32_t op = 0, index = 0;
  TypeInfo type;
  // The whole value for numeric types, a single word for objects and structures. For a texture
  // state that word is the object number.
  std::vector<uint32_t> words;
};

// Reads `count` states at the cursor, both for passes (in the tables) and for samplers (in the
// data area). The order is kept, because large objects refer to a state by its position in this
// list.
bool ReadStates(Reader& reader, ByteReader& r, uint32_t count, std::vector<RawState>& out) {
  // A state is four words, 16 bytes; the types and values sit elsewhere and are checked when their
  // offsets are followed.
  if (!r.canHold(count, 16) || count > static_cast<uint32_t>(kFxMaxStates))
    return reader.Fail(StringFormat("%u states cannot follow", count));
  for (uint32_t i = 0; i < count; ++i) {
    RawState s;
    s.op = r.u32();
    s.index = r.u32();
    const uint32_t typeOffset = r.u32(), valueOffset = r.u32();
    if (!r.ok()) return reader.Fail("a state runs past the end");
    if (!reader.Type(typeOffset, s.type)) return false;
    // Numeric values take rows * columns * elements words, with 0 elements counted as one: a
    // float4 needs 1 * 4 * 1 = 4 words, an array of three of them 12.
    const uint64_t count32 = s.type.cls == kClassObject || s.type.cls == kClassStruct
                                 ? 1
                                 : uint64_t{s.type.rows} * s.type.columns * std::max<uint32_t>(s.type.elements, 1);
    if (!reader.Words(valueOffset, count32, s.words)) return false;
    out.push_back(std::move(s));
  }
  return true;
}

// Moves the cursor past the annotations, which are not kept. It must consume exactly two words for
// each, since the next table entry begins right behind them. The types are still checked, while
// the value offsets are read and dropped.
bool SkipAnnotations(Reader& reader, ByteReader& r, uint32_t count) {
  if (count > static_cast<uint32_t>(kMaxAnnotations) || !r.canHold(count, 8))
    return reader.Fail(StringFormat("%u annotations cannot follow", count));
  for (uint32_t i = 0; i < count; ++i) {
    TypeInfo t;
    const uint32_t typeOffset = r.u32();
    r.u32();
    if (!r.ok() || !reader.Type(typeOffset, t)) return reader.Fail("an annotation cannot be read");
  }
  return true;
}

// Values of several words are joined by single spaces, so a float4 gives four numbers, e.g. "1 0 0
// 1". The line number stays 0, as a binary has no source lines.
FxState StateRecord(const RawState& s) {
  FxState state;
  state.name = StateName(s.op);
  state.index = s.index != 0 ? static_cast<int32_t>(s.index) : -1;
  for (size_t i = 0; i < s.words.size(); ++i) {
    if (i) state.value += ' ';
    state.value += NumberText(s.words[i], s.type.type);
  }
  return state;
}

}  // namespace

// The upper half of the first word tells the stage (0xFFFE vertex, 0xFFFF pixel), the lower half
// holds major and minor version. Example: 0xFFFE0200 gives "vs_2_0" and 0xFFFF0300 gives "ps_3_0".
// Fewer than four bytes, another upper half or a major version outside 1 to 3 gives an empty
// string.
std::string FxBytecodeProfile(std::span<const uint8_t> bytecode) {
  ByteReader r(bytecode);
  const uint32_t token = r.u32();
  if (!r.ok()) return {};
  const uint32_t kind = token >> 16;
  if (kind != 0xFFFEu && kind != 0xFFFFu) return {};
  const uint32_t major = (token >> 8) & 0xFF, minor = token & 0xFF;
  if (major < 1 || major > 3) return {};
  return StringFormat("%s_%u_%u", kind == 0xFFFEu ? "vs" : "ps", major, minor);
}

bool FxParseCompiled(std::span<const uint8_t> bytes, FxFile& out, std::string& error) {
  out = FxFile{};
  error.clear();
  if (bytes.size() > kFxMaxBytes) { error = "the effect file is too large"; return false; }
  ByteReader head(bytes);
  if (head.u32() != kTag) { error = "not a compiled effect"; return false; }
  const uint32_t tablesOffset = head.u32();
  if (!head.ok()) { error = "the compiled effect is damaged: its header is cut short"; return false; }
  // Offsets count from byte 8, so everything from here on works on this span and no 8 has to be
  // added anywhere. The header check above proves that the 8 bytes exist.
  const std::span<const uint8_t> data = bytes.subspan(8);
  Reader reader(data, error);
  // This cursor passes through the tables once, front to back. Each loop below has to consume its
  // entries completely, or the next one starts in the wrong place.
  ByteReader r(data);
  if (!r.seek(tablesOffset)) return reader.Fail("its tables lie outside the file");
  const uint32_t parameterCount = r.u32(), techniqueCount = r.u32();
  r.u32();
  const uint32_t objectCount = r.u32();
  if (!r.ok()) return reader.Fail("its tables are cut short");
  // 16 bytes is the fixed part of a parameter entry; annotations come on top and are checked entry
  // by entry. The technique test below is an early lower bound as well, made while the cursor is
  // still before the parameters.
  if (parameterCount > static_cast<uint32_t>(kFxMaxParameters) || !r.canHold(parameterCount, 16))
    return reader.Fail(StringFormat("%u parameters cannot follow", parameterCount));
  if (techniqueCount > static_cast<uint32_t>(kFxMaxTechniques) || !r.canHold(techniqueCount, 12))
    return reader.Fail(StringFormat("%u techniques cannot follow", techniqueCount));
  if (objectCount > kMaxObjects) return reader.Fail(StringFormat("%u objects", objectCount));

  // The result is built in a local record and moved to `out` at the very end, so a failure at any
  // point leaves `out` empty.
  FxFile file;
  file.compiled = true;
  // Filled by the parameter loop and read after all parameters are in, so a sampler may stand
  // before the texture it uses.
  std::map<uint32_t, std::string> textureObjects;  // object -> texture parameter
  // States are held back in raw form because their texture may be named by an object at the end of
  // the file. `sampler` is the position in file.samplers.
  struct SamplerStates { size_t sampler; std::vector<RawState> states; std::string textureName; };
  std::vector<SamplerStates> samplerStates;
  // Maps a parameter's number in the file to its entry in samplerStates, -1 for parameters that
  // are not samplers. Objects refer to parameters by that number, which counts every kind of
  // parameter.
  std::vector<int32_t> samplerOfParameter(parameterCount, -1);
  for (uint32_t i = 0; i < parameterCount; ++i) {
    const uint32_t typeOffset = r.u32(), valueOffset = r.u32();
    r.u32();  // flags
    const uint32_t annotations = r.u32();
    if (!r.ok()) return reader.Fail(StringFormat("parameter %u is cut short", i));
    if (!SkipAnnotations(reader, r, annotations)) return false;
    TypeInfo t;
    if (!reader.Type(typeOffset, t)) return false;
    const uint32_t elements = std::max<uint32_t>(t.elements, 1);
    if (t.cls <= kClassMatrixColumns && (t.type == kTypeFloat || t.type == kTypeInt || t.type == kTypeBool)) {
      FxParameter p;
      p.name = t.name;
      p.semantic = t.semantic;
      p.typeName = TypeName(t);
      p.base = t.type == kTypeFloat ? FxBaseType::Float : t.type == kTypeInt ? FxBaseType::Int : FxBaseType::Bool;
      p.rows = static_cast<int32_t>(t.rows);
      p.columns = static_cast<int32_t>(t.columns);
      p.arraySize = static_cast<int32_t>(t.elements);
      // Numbers in one element; `elements` is at least 1, so a plain float4x4 reads 16 words and
      // an array of 10 of them 160.
      const uint32_t per = t.rows * t.columns;
      std::vector<uint32_t> words;
      if (uint64_t{per} * elements > static_cast<uint64_t>(kFxMaxDefaultValues))
        return reader.Fail(StringFormat("'%s' holds too many values", t.name.c_str()));
      if (!reader.Words(valueOffset, uint64_t{per} * elements, words)) return false;
      p.defaults.resize(words.size());
      for (uint32_t e = 0; e < elements; ++e) {
        for (uint32_t row = 0; row < t.rows; ++row) {
          for (uint32_t column = 0; column < t.columns; ++column) {
            // Matrices packed by columns keep each column's numbers together; the record holds rows.
            const uint32_t from = e * per + (t.cls == kClassMatrixColumns ? column * t.rows + row : row * t.columns + column);
            const uint32_t word = words[from];
            float v = 0;
            if (t.type == kTypeFloat) std::memcpy(&v, &word, 4);
            else if (t.type == kTypeInt) v = static_cast<float>(static_cast<int32_t>(word));
            else v = word != 0 ? 1.0f : 0.0f;
            p.defaults[e * per + row * t.columns + column] = v;
          }
        }
      }
      file.parameters.push_back(std::move(p));
    } else if (t.cls == kClassObject && t.type >= kTypeTexture && t.type <= kTypeTextureCube) {
      // An array of textures has one object number per element, and each of them leads back to the
      // same parameter name.
      std::vector<uint32_t> words;
      if (!reader.Words(valueOffset, elements, words)) return false;
      for (uint32_t w : words) textureObjects[w] = t.name;
      static constexpr const char* kNames[] = {"texture", "texture1D", "texture2D", "texture3D", "textureCUBE"};
      file.textures.push_back({t.name, kNames[t.type - kTypeTexture], 0});
    } else if (t.cls == kClassObject && t.type >= kTypeSampler && t.type <= kTypeSamplerCube) {
      FxSampler s;
      s.name = t.name;
      static constexpr const char* kNames[] = {"sampler", "sampler1D", "sampler2D", "sampler3D", "samplerCUBE"};
      s.typeName = kNames[t.type - kTypeSampler];
      s.kind = t.type == kTypeSampler1D ? FxSamplerKind::Sampler1D
               : t.type == kTypeSampler3D ? FxSamplerKind::Sampler3D
               : t.type == kTypeSamplerCube ? FxSamplerKind::SamplerCube
                                            : FxSamplerKind::Sampler2D;
      // A sampler's value is a state list in the data area, a count followed by the states, so it
      // needs a cursor separate from the one in the tables.
      ByteReader v(data);
      if (!v.seek(valueOffset)) return reader.Fail(StringFormat("the sampler '%s' lies outside the file", t.name.c_str()));
      SamplerStates states{file.samplers.size(), {}, {}};
      // The entry's future position: it is pushed at the end of this branch, in step with
      // file.samplers.
      samplerOfParameter[i] = static_cast<int32_t>(samplerStates.size());
      const uint32_t count = v.u32();
      if (!v.ok() || !ReadStates(reader, v, count, states.states)) return reader.Fail("a sampler's states cannot be read");
      s.hasState = !states.states.empty();
      file.samplers.push_back(std::move(s));
      samplerStates.push_back(std::move(states));
    } else {
      // Strings, structures and shader variables are kept by the file but not set by the player.
      FxParameter p;
      p.name = t.name;
      p.semantic = t.semantic;
      p.typeName = t.type == kTypeString ? "string" : t.cls == kClassStruct ? "struct" : "object";
      p.base = t.type == kTypeString ? FxBaseType::String : FxBaseType::Other;
      p.arraySize = static_cast<int32_t>(t.elements);
      file.parameters.push_back(std::move(p));
    }
  }

  // Which pass state holds which shader, so the large objects can find their place.
  struct ShaderSlot { uint32_t technique, pass, state, op; };
  // One slot for each shader state, empty until an object with matching technique, pass and state
  // brings the bytecode. A slot without an object leaves the pass's entry at present = false.
  std::vector<ShaderSlot> slots;
  file.techniques.reserve(techniqueCount);
  for (uint32_t ti = 0; ti < techniqueCount; ++ti) {
    FxTechnique technique;
    const uint32_t nameOffset = r.u32(), annotations = r.u32(), passCount = r.u32();
    if (!r.ok()) return reader.Fail(StringFormat("technique %u is cut short", ti));
    if (!reader.String(nameOffset, technique.name) || !SkipAnnotations(reader, r, annotations)) return false;
    if (passCount > static_cast<uint32_t>(kFxMaxPasses) || !r.canHold(passCount, 12))
      return reader.Fail(StringFormat("technique '%s' has %u passes", technique.name.c_str(), passCount));
    technique.passes.resize(passCount);
    for (uint32_t pi = 0; pi < passCount; ++pi) {
      FxPass& pass = technique.passes[pi];
      const uint32_t passName = r.u32(), passAnnotations = r.u32(), stateCount = r.u32();
      if (!r.ok()) return reader.Fail(StringFormat("pass %u of '%s' is cut short", pi, technique.name.c_str()));
      if (!reader.String(passName, pass.name) || !SkipAnnotations(reader, r, passAnnotations)) return false;
      std::vector<RawState> states;
      if (!ReadStates(reader, r, stateCount, states)) return false;
      // `si` counts all states of the pass, shaders or not, because objects use that same
      // position. In a pass with two render states before its vertex shader, the shader's slot has
      // state 2.
      for (uint32_t si = 0; si < states.size(); ++si) {
        const RawState& s = states[si];
        // A shader state without code (a null shader) leaves its stage to the fixed pipeline.
        if (s.op == kStateVertexShader || s.op == kStatePixelShader) slots.push_back({ti, pi, si, s.op});
        else pass.states.push_back(StateRecord(s));
      }
    }
    file.techniques.push_back(std::move(technique));
  }

  // The cursor has now passed all parameters and techniques, and the object lists begin directly
  // behind them.
  const uint32_t smallCount = r.u32(), largeCount = r.u32();
  if (!r.ok()) return reader.Fail("its object tables are missing");
  if (smallCount > kMaxObjects || largeCount > kMaxObjects || !r.canHold(smallCount, 8))
    return reader.Fail("its object tables cannot be read");
  for (uint32_t i = 0; i < smallCount; ++i) {
    r.u32();
    const uint32_t length = r.u32();
    // Rounds up to a multiple of four, so 5 bytes occupy 8. The sum is made in 64 bits because a
    // length near 0xFFFFFFFF would wrap to a small number in 32. The contents are passed over, as
    // nothing in the record takes them.
    if (!r.ok() || !r.skip((uint64_t{length} + 3) & ~uint64_t{3}))
      return reader.Fail(StringFormat("string object %u runs past the end", i));
  }
  for (uint32_t i = 0; i < largeCount; ++i) {
    const uint32_t technique = r.u32(), index = r.u32();
    r.u32();  // element
    const uint32_t state = r.u32(), usage = r.u32(), length = r.u32();
    if (!r.ok() || length > r.remaining()) return reader.Fail(StringFormat("object %u runs past the end", i));
    // The length was checked against the remaining bytes just above, so the span lies inside the
    // data. It is only a view; names and bytecode are copied out of it below.
    const std::span<const uint8_t> payload = data.subspan(r.position(), length);
    // The padding after the last object may be missing; the object itself is whole.
    r.skip(std::min<size_t>((uint64_t{length} + 3) & ~uint64_t{3}, r.remaining()));
    if (technique == kNoTechnique) {
      // A sampler naming its texture by the parameter's name rather than by object.
      if (usage != 1 || index >= samplerOfParameter.size() || samplerOfParameter[index] < 0) continue;
      SamplerStates& ss = samplerStates[static_cast<size_t>(samplerOfParameter[index])];
      if (state >= ss.states.size() || ss.states[state].op != kSamplerStateFirst) continue;
      std::string name(reinterpret_cast<const char*>(payload.data()), std::min<size_t>(payload.size(), kMaxName));
      // Cuts the name at its first zero byte, dropping the terminator and any bytes behind it.
      name.resize(std::strlen(name.c_str()));
      ss.textureName = name;
      continue;
    }
    // All three numbers must match. A match also proves that technique and pass are valid
    // positions in file.techniques, since slots were recorded from those very loops, so the
    // indexing further down needs no check of its own.
    const ShaderSlot* slot = nullptr;
    for (const ShaderSlot& s : slots)
      if (s.technique == technique && s.pass == index && s.state == state) slot = &s;
    if (!slot) return reader.Fail(StringFormat("object %u belongs to no shader of a pass", i));
    if (usage != 0) return reader.Fail(StringFormat("object %u chooses a shader by an expression", i));
    const std::string profile = FxBytecodeProfile(payload);
    const bool vertex = slot->op == kStateVertexShader;
    // The stage in the bytecode must agree with the state that holds it: a "ps_2_0" object in a
    // VertexShader state is refused.
    if (profile.empty() || (profile[0] == 'v') != vertex)
      return reader.Fail(StringFormat("object %u is no %s shader", i, vertex ? "vertex" : "pixel"));
    FxShaderEntry& entry = vertex ? file.techniques[technique].passes[index].vertexShader
                                  : file.techniques[technique].passes[index].pixelShader;
    entry.present = true;
    entry.profile = profile;
    // The record needs an entry point name and bytecode carries none here, so one is made from the
    // object's position in the list, e.g. "vs0" or "ps1". That position is different for each
    // object, so names do not repeat within a file.
    entry.function = StringFormat("%s%u", vertex ? "vs" : "ps", i);
    entry.bytecode.assign(payload.begin(), payload.end());
  }

  // Sampler states: the known ones into the sampler's fields, every one kept as written.
  for (SamplerStates& ss : samplerStates) {
    FxSampler& s = file.samplers[ss.sampler];
    for (const RawState& raw : ss.states) {
      const FxState state = StateRecord(raw);
      const uint32_t word = raw.words.empty() ? 0 : raw.words[0];
      const int32_t value = static_cast<int32_t>(word);
      // Switches on the offset from kSamplerStateFirst, as laid out in kSamplerStates; numbers
      // below it go to 99, which matches no case. Offsets without a case, such as 4 (BorderColor),
      // are kept in the state list alone.
      switch (raw.op >= kSamplerStateFirst ? raw.op - kSamplerStateFirst : 99) {
        case 0: {
          const auto t = textureObjects.find(word);
          if (t != textureObjects.end()) s.texture = t->second;
          // A texture given by name wins over one found through its object number.
          if (!ss.textureName.empty()) s.texture = ss.textureName;
          // The record shows the texture as source text would, e.g. "< DecaleTex >"; if no texture
          // was found, the object number stays as the value. The `continue` goes on to the next
          // state, so this one is not added a second time below the switch.
          FxState named = state;
          named.value = s.texture.empty() ? state.value : "< " + s.texture + " >";
          s.states.push_back(named);
          continue;
        }
        case 1: s.addressU = value; break;
        case 2: s.addressV = value; break;
        case 3: s.addressW = value; break;
        case 5: s.magFilter = value; break;
        case 6: s.minFilter = value; break;
        case 7: s.mipFilter = value; break;
        default: break;
      }
      s.states.push_back(state);
    }
  }
  out = std::move(file);
  return true;
}

namespace {

// The data area and the tables as they are written.
struct Writer {
  std::vector<uint8_t> data, tables;
  // The next free object number. Numbering starts at 1 and is shared by textures and shaders, so
  // at the end this value is one more than the highest number in use and serves as the object
  // count.
  uint32_t nextObject = 1;

  static void Put(std::vector<uint8_t>& to, uint32_t v) {
    // Lowest byte first, independent of the machine's own byte order: 0xFEFF0901 becomes 01 09 FF
    // FE.
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  static void Pad(std::vector<uint8_t>& to) {
    while (to.size() % 4) to.push_back(0);
  }
  uint32_t String(std::string_view s) {
    const uint32_t at = static_cast<uint32_t>(data.size());
    // The stored length includes the terminator but not the padding. "Tex" is written as length 4
    // and four bytes; "Tex0" as length 5, five bytes and three of padding.
    Put(data, static_cast<uint32_t>(s.size() + 1));
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
    Pad(data);
    return at;
  }
  uint32_t Type(uint32_t type, uint32_t cls, std::string_view name, std::string_view semantic, uint32_t elements,
                uint32_t columns = 1, uint32_t rows = 1) {
    // Both strings are written before `at` is taken, because the words of the type description
    // must follow one another without a gap.
    const uint32_t nameAt = String(name), semanticAt = String(semantic);
    const uint32_t at = static_cast<uint32_t>(data.size());
    Put(data, type);
    Put(data, cls);
    Put(data, nameAt);
    Put(data, semanticAt);
    Put(data, elements);
    // Must stay in step with Reader::TypeAt, which reads columns and rows for exactly these
    // classes, columns first.
    if (cls <= kClassMatrixColumns) {
      Put(data, columns);
      Put(data, rows);
    }
    return at;
  }
  uint32_t Words(const std::vector<uint32_t>& words) {
    const uint32_t at = static_cast<uint32_t>(data.size());
    for (uint32_t w : words) Put(data, w);
    return at;
  }
  // A state with one 32-bit value.
  void State(std::vector<uint8_t>& to, uint32_t op, uint32_t index, uint32_t type, uint32_t cls, uint32_t word) {
    Put(to, op);
    Put(to, index);
    Put(to, Type(type, cls, "", "", 0));
    Put(to, Words({word}));
  }
};

// A state's value as the writer takes it: a number, TRUE or FALSE.
bool StateWord(const std::string& text, uint32_t& word, bool& isFloat) {
  if (EqualsIgnoreCase(text, "TRUE")) { word = 1; isFloat = false; return true; }
  if (EqualsIgnoreCase(text, "FALSE")) { word = 0; isFloat = false; return true; }
  if (text.empty()) return false;
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 0);
  if (end && *end == 0) { word = static_cast<uint32_t>(n); isFloat = false; return true; }
  const float f = std::strtof(text.c_str(), &end);
  if (end && *end == 0) { std::memcpy(&word, &f, 4); isFloat = true; return true; }
  return false;
}

}  // namespace

std::vector<uint8_t> FxWriteCompiled(const FxFile& file) {
  Writer w;
  std::vector<uint8_t> params;
  uint32_t parameterCount = 0;
  for (const FxParameter& p : file.parameters) {
    // Only numeric parameters can be written; strings and other kinds are left out, so parameter
    // numbers in the binary may differ from positions in file.parameters.
    if (p.base != FxBaseType::Float && p.base != FxBaseType::Int && p.base != FxBaseType::Bool) continue;
    const uint32_t rows = static_cast<uint32_t>(std::clamp(p.rows, 1, 4));
    const uint32_t columns = static_cast<uint32_t>(std::clamp(p.columns, 1, 4));
    // An array sized by an expression has arraySize -1 and is written like a parameter that is no
    // array, with 0 elements and a single value.
    const uint32_t elements = static_cast<uint32_t>(std::max(p.arraySize, 0));
    // Anything with more than one row is written as a matrix packed by columns, one row with
    // several columns as a vector, and 1 x 1 as a scalar.
    const uint32_t cls = rows > 1 ? kClassMatrixColumns : columns > 1 ? kClassVector : kClassScalar;
    const uint32_t type = p.base == FxBaseType::Float ? kTypeFloat : p.base == FxBaseType::Int ? kTypeInt : kTypeBool;
    const uint32_t per = rows * columns;
    // Starts as zeros, and the loop below also takes 0 for every default the record does not have,
    // so the value has its full size even when `defaults` is short or empty.
    std::vector<uint32_t> words(static_cast<size_t>(per) * std::max<uint32_t>(elements, 1), 0);
    for (size_t e = 0; e < words.size() / per; ++e) {
      for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t column = 0; column < columns; ++column) {
          const size_t from = e * per + row * columns + column;
          const float v = from < p.defaults.size() ? p.defaults[from] : 0.0f;
          uint32_t word = 0;
          if (type == kTypeFloat) std::memcpy(&word, &v, 4);
          else if (type == kTypeInt) word = static_cast<uint32_t>(static_cast<int32_t>(v));
          else word = v != 0.0f ? 1u : 0u;
          // The mirror of the index in FxParseCompiled: for a float4x3 the default at 5 (row 1,
          // column 2) goes to word 2 * 4 + 1 = 9.
          words[e * per + (cls == kClassMatrixColumns ? column * rows + row : row * columns + column)] = word;
        }
      }
    }
    // One parameter entry is type offset, value offset, flags and annotation count; the last two
    // are zero here and for textures and samplers below.
    Writer::Put(params, w.Type(type, cls, p.name, p.semantic, elements, columns, rows));
    Writer::Put(params, w.Words(words));
    Writer::Put(params, 0);
    Writer::Put(params, 0);
    ++parameterCount;
  }
  // Texture name to object number. Textures are written before samplers so that every sampler can
  // look up its number here; with a repeated name the last one counts.
  std::map<std::string, uint32_t, std::less<>> textureObjects;
  for (const FxTexture& t : file.textures) {
    // Spellings other than texture2D and textureCUBE are written as the general texture type.
    uint32_t type = kTypeTexture;
    if (EqualsIgnoreCase(t.typeName, "texture2D")) type = kTypeTexture2D;
    if (EqualsIgnoreCase(t.typeName, "textureCUBE")) type = kTypeTextureCube;
    const uint32_t object = w.nextObject++;
    textureObjects[t.name] = object;
    Writer::Put(params, w.Type(type, kClassObject, t.name, "", 0));
    Writer::Put(params, w.Words({object}));
    Writer::Put(params, 0);
    Writer::Put(params, 0);
    ++parameterCount;
  }
  for (const FxSampler& s : file.samplers) {
    // FxSamplerKind starts at 0 with Sampler1D while ParamType puts the general sampler first,
    // hence the + 1: Sampler2D is 10 + 1 + 1 = 12.
    const uint32_t type = kTypeSampler + static_cast<uint32_t>(s.kind) + 1;
    // Collected apart from the data area because each State call appends its own type and value
    // there, which would land in the middle of a state list that has to be contiguous.
    std::vector<uint8_t> states;
    uint32_t count = 0;
    const auto texture = textureObjects.find(s.texture);
    if (texture != textureObjects.end()) {
      w.State(states, kSamplerStateFirst, 0, kTypeTexture, kClassObject, texture->second);
      ++count;
    }
    const std::pair<uint32_t, int32_t> fields[] = {{1, s.addressU}, {2, s.addressV}, {3, s.addressW},
                                                   {5, s.magFilter}, {6, s.minFilter}, {7, s.mipFilter}};
    // Without a state block the address and filter fields are merely the record's defaults, so
    // they are not written.
    if (s.hasState) {
      for (const auto& [offset, value] : fields) {
        w.State(states, kSamplerStateFirst + offset, 0, kTypeInt, kClassScalar, static_cast<uint32_t>(value));
        ++count;
      }
    }
    std::vector<uint8_t> value;
    Writer::Put(value, count);
    value.insert(value.end(), states.begin(), states.end());
    // Taken after all states are built, so it points at the count, with the states directly behind
    // it.
    const uint32_t valueAt = static_cast<uint32_t>(w.data.size());
    w.data.insert(w.data.end(), value.begin(), value.end());
    Writer::Put(params, w.Type(type, kClassObject, s.name, "", 0));
    Writer::Put(params, valueAt);
    Writer::Put(params, 0);
    Writer::Put(params, 0);
    ++parameterCount;
  }

  std::vector<uint8_t> techniques;
  // Shader code goes to the end of the file, so its place is noted here and the code is written
  // later. `code` points into `file`, which outlives this list.
  struct Large { uint32_t technique, pass, state; const std::vector<uint8_t>* code; };
  std::vector<Large> large;
  for (size_t ti = 0; ti < file.techniques.size(); ++ti) {
    const FxTechnique& t = file.techniques[ti];
    Writer::Put(techniques, w.String(t.name));
    Writer::Put(techniques, 0);
    Writer::Put(techniques, static_cast<uint32_t>(t.passes.size()));
    for (size_t pi = 0; pi < t.passes.size(); ++pi) {
      const FxPass& p = t.passes[pi];
      std::vector<uint8_t> states;
      uint32_t count = 0;
      for (const FxState& s : p.states) {
        uint32_t op = 0, word = 0;
        bool isFloat = false;
        // Skips states with an unknown name, states that belong to samplers, and values StateWord
        // cannot turn into one word. A skipped state does not raise `count`.
        if (!StateNumber(s.name, op) || op >= kSamplerStateFirst || !StateWord(s.value, word, isFloat)) continue;
        w.State(states, op, s.index > 0 ? static_cast<uint32_t>(s.index) : 0, isFloat ? kTypeFloat : kTypeInt,
                kClassScalar, word);
        ++count;
      }
      for (const FxShaderEntry* e : {&p.vertexShader, &p.pixelShader}) {
        if (!e->present || e->bytecode.empty()) continue;
        const bool vertex = e == &p.vertexShader;
        // `count` is the position this shader state is about to get among the states actually
        // written, which is how the reader finds it again. With three states in the record and one
        // of them skipped, the vertex shader gets 2 and the pixel shader 3.
        large.push_back({static_cast<uint32_t>(ti), static_cast<uint32_t>(pi), count, &e->bytecode});
        w.State(states, vertex ? kStateVertexShader : kStatePixelShader, 0,
                vertex ? kTypeVertexShader : kTypePixelShader, kClassObject, w.nextObject++);
        ++count;
      }
      // The state count precedes the states in a pass, so the entry can be put together only now
      // that the loops above are finished.
      Writer::Put(techniques, w.String(p.name));
      Writer::Put(techniques, 0);
      Writer::Put(techniques, count);
      techniques.insert(techniques.end(), states.begin(), states.end());
    }
  }

  // The order from here on is the one FxParseCompiled walks: counts, parameters, techniques, then
  // the two object lists.
  std::vector<uint8_t>& out = w.tables;
  Writer::Put(out, parameterCount);
  Writer::Put(out, static_cast<uint32_t>(file.techniques.size()));
  Writer::Put(out, 0);
  Writer::Put(out, w.nextObject);
  out.insert(out.end(), params.begin(), params.end());
  out.insert(out.end(), techniques.begin(), techniques.end());
  Writer::Put(out, 0);  // no strings
  Writer::Put(out, static_cast<uint32_t>(large.size()));
  // Each shader gets six words before its code: technique, pass, element, state, usage and length.
  // Usage 0 is what the reader demands for bytecode stored directly. The length is the unpadded
  // one.
  for (const Large& l : large) {
    Writer::Put(out, l.technique);
    Writer::Put(out, l.pass);
    Writer::Put(out, 0);
    Writer::Put(out, l.state);
    Writer::Put(out, 0);
    Writer::Put(out, static_cast<uint32_t>(l.code->size()));
    out.insert(out.end(), l.code->begin(), l.code->end());
    Writer::Pad(out);
  }
  std::vector<uint8_t> bytes;
  Writer::Put(bytes, kTag);
  // The tables start right behind the data area and offsets count from byte 8, so its size is
  // their offset. With 120 bytes of data the tables begin at byte 128 of the file.
  Writer::Put(bytes, static_cast<uint32_t>(w.data.size()));
  bytes.insert(bytes.end(), w.data.begin(), w.data.end());
  bytes.insert(bytes.end(), out.begin(), out.end());
  return bytes;
}

}  // namespace qz
