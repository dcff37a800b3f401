// Effect programs over GL 3.3: the translated GLSL pair linked, the members of its two uniform
// blocks found by HLSL name ("QzVsGlobals.matWorld[0]" is the parameter "matWorld"), values
// written into each block's bytes as GL lays them out and sent when they changed. Blocks, not
// plain uniforms: a palette indexed per vertex reads from a block many times faster.
#include "platform/gl_effect.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

namespace qz {

namespace {

// Reflect strips these from the names GL reports, so a parameter present in both stages gets the
// same bare name in each and becomes one Parameter with two members.
constexpr std::string_view kBlockPrefixes[] = {"QzVsGlobals.", "QzPsGlobals."};
// A plain uniform outside the blocks. Reflect keeps its location and Prepare rewrites it before
// each draw, so it never shows up as a settable parameter.
constexpr const char* kHalfPixelUniform = "qz_halfPixel";

// Where one parameter is stored in one stage's uniform block.
struct Member {
  // Index into EffectProgram::blocks, which is also GL's own index for the block.
  int32_t block = 0;
  GLenum type = 0;
  GLint size = 1;  // array elements
  // All three are in bytes, as GL reports them. matrixStride is the distance between columns, or
  // between rows when rowMajor is set.
  GLint offset = 0, arrayStride = 0, matrixStride = 0;
  bool rowMajor = false;
  // A compiled shader's parameter: registers of the array at `offset`, `arrayStride` apart.
  const HlslRegisterParameter* registers = nullptr;
};

// A uniform block's bytes kept on the CPU side, with the GL buffer they are sent to. The setters
// touch only `data` and `dirty`; Prepare does the upload.
struct Block {
  GLuint binding = 0;
  GLuint buffer = 0;
  std::vector<uint8_t> data;  // sent whole when it changed
  // Starts true so that the first draw gives the buffer its storage even if no parameter was ever
  // set.
  bool dirty = true;
};

struct Parameter {
  std::string name;
  std::vector<Member> members;  // one per stage that holds it
};

// A sampler uniform with the texture and state last given for it. Both are only stored here and
// reach GL in Prepare.
struct Sampler {
  std::string name;
  GLint location = -1;
  GLenum target = GL_TEXTURE_2D;
  // Equals the sampler's index in EffectProgram::samplers, so no two samplers of a program share a
  // texture unit.
  int32_t unit = 0;
  DeviceTexture texture = 0;
  EffectSamplerState state;
  // Owned here and deleted by EffectProgramDestroy. It carries the filter and address modes apart
  // from the texture.
  GLuint samplerObject = 0;
};

enum class Scalar { Float, Int, Uint, Bool, None };

// A GL type's scalar kind, and its shape: `columns` x `rows` (a vector is 1 column).
Scalar TypeShape(GLenum type, int32_t& columns, int32_t& rows) {
  // Scalars keep this 1 x 1 shape. GLSL names matrices columns first, so GL_FLOAT_MAT4x3 gives 4
  // columns of 3 rows, which is how an HLSL matrix of 4 rows by 3 columns arrives.
  columns = 1;
  rows = 1;
  switch (type) {
    case GL_FLOAT: return Scalar::Float;
    case GL_FLOAT_VEC2: rows = 2; return Scalar::Float;
    case GL_FLOAT_VEC3: rows = 3; return Scalar::Float;
    case GL_FLOAT_VEC4: rows = 4; return Scalar::Float;
    case GL_INT: return Scalar::Int;
    case GL_INT_VEC2: rows = 2; return Scalar::Int;
    case GL_INT_VEC3: rows = 3; return Scalar::Int;
    case GL_INT_VEC4: rows = 4; return Scalar::Int;
    case GL_UNSIGNED_INT: return Scalar::Uint;
    case GL_UNSIGNED_INT_VEC2: rows = 2; return Scalar::Uint;
    case GL_UNSIGNED_INT_VEC3: rows = 3; return Scalar::Uint;
    case GL_UNSIGNED_INT_VEC4: rows = 4; return Scalar::Uint;
    case GL_BOOL: return Scalar::Bool;
    case GL_BOOL_VEC2: rows = 2; return Scalar::Bool;
    case GL_BOOL_VEC3: rows = 3; return Scalar::Bool;
    case GL_BOOL_VEC4: rows = 4; return Scalar::Bool;
    case GL_FLOAT_MAT2: columns = 2; rows = 2; return Scalar::Float;
    case GL_FLOAT_MAT3: columns = 3; rows = 3; return Scalar::Float;
    case GL_FLOAT_MAT4: columns = 4; rows = 4; return Scalar::Float;
    case GL_FLOAT_MAT2x3: columns = 2; rows = 3; return Scalar::Float;
    case GL_FLOAT_MAT2x4: columns = 2; rows = 4; return Scalar::Float;
    case GL_FLOAT_MAT3x2: columns = 3; rows = 2; return Scalar::Float;
    case GL_FLOAT_MAT3x4: columns = 3; rows = 4; return Scalar::Float;
    case GL_FLOAT_MAT4x2: columns = 4; rows = 2; return Scalar::Float;
    case GL_FLOAT_MAT4x3: columns = 4; rows = 3; return Scalar::Float;
    default: return Scalar::None;  // samplers and types a Direct3D 9 shader does not have
  }
}

// Zero means the type is not one of these four samplers, and Reflect then passes the uniform over.
GLenum SamplerTarget(GLenum type) {
  switch (type) {
    case GL_SAMPLER_1D: return GL_TEXTURE_1D;
    case GL_SAMPLER_2D: return GL_TEXTURE_2D;
    case GL_SAMPLER_3D: return GL_TEXTURE_3D;
    case GL_SAMPLER_CUBE: return GL_TEXTURE_CUBE_MAP;
    default: return 0;
  }
}

// Stores one 32-bit word and tells whether it differed from what was there. An address outside the
// block writes nothing and counts as unchanged, so it does not cause an upload.
bool WriteWord(std::vector<uint8_t>& data, int64_t address, uint32_t bits) {
  if (address < 0 || address + 4 > static_cast<int64_t>(data.size())) return false;
  uint8_t* target = data.data() + address;
  if (std::memcmp(target, &bits, 4) == 0) return false;
  std::memcpy(target, &bits, 4);
  return true;
}

// Values in HLSL order into the registers a compiled shader's parameter takes: a row per
// register, or a column per register for matrices packed by columns.
bool WriteRegisters(const Member& m, std::vector<uint8_t>& data, const float* values, int32_t count) {
  // This points into EffectProgram::registers. `slots` maps each register of the parameter to an
  // entry of the stage's register array.
  const HlslRegisterParameter& r = *m.registers;
  const int32_t per = r.rows * r.columns;
  const int32_t perElement = r.columnMajor ? r.columns : r.rows;
  bool changed = false;
  // Stops at the shorter of what was given and what the parameter holds: surplus values are
  // ignored, and missing ones leave the old bytes. A parameter with no rows or columns makes `per`
  // zero and ends the loop before the divisions below.
  for (int32_t at = 0; at < count && at < per * r.elements; ++at) {
    const int32_t element = at / per, k = at % per, row = k / r.columns, column = k % r.columns;
    // For 4 rows by 3 columns packed by columns, value 7 is row 2, column 1, so it goes to
    // register 1, component 2. In the next array element the same place is value 19 and register 3
    // + 1 = 4. Packed by rows, value 7 would go to register 2, component 1.
    const int32_t reg = element * perElement + (r.columnMajor ? column : row);
    const int32_t component = r.columnMajor ? row : column;
    // A register beyond the slot list or with a negative slot has no place in the array. Its
    // values are dropped, and the loop goes on because later registers may still have one.
    if (reg >= static_cast<int32_t>(r.slots.size()) || r.slots[static_cast<size_t>(reg)] < 0) continue;
    // Slots need not be consecutive, so each register's address is worked out from its own slot:
    // slot 5 with a stride of 16 lies 80 bytes past `offset`.
    const int64_t base = m.offset + static_cast<int64_t>(r.slots[static_cast<size_t>(reg)]) * m.arrayStride;
    const float v = values[at];
    uint32_t bits = 0;
    switch (r.set) {
      case HlslRegisterSet::Float4: std::memcpy(&bits, &v, 4); break;
      case HlslRegisterSet::Int4: bits = static_cast<uint32_t>(static_cast<int32_t>(v)); break;
      case HlslRegisterSet::Bool: bits = v != 0.0f ? 1u : 0u; break;
    }
    // Only the first component of a bool register is stored; writing the others would spill into
    // the bytes that follow it.
    if (r.set == HlslRegisterSet::Bool && component != 0) continue;
    if (WriteWord(data, base + component * 4, bits)) changed = true;
  }
  return changed;
}

// Writes values in HLSL order into a block member; true when a byte changed.
bool WriteMember(const Member& m, std::vector<uint8_t>& data, const float* values, int32_t count) {
  // Compiled shaders keep their parameters in shared register arrays, so GL's type and size
  // describe the whole array and not the parameter. They need the slot map instead.
  if (m.registers) return WriteRegisters(m, data, values, count);
  int32_t columns = 1, rows = 1;
  const Scalar scalar = TypeShape(m.type, columns, rows);
  const int32_t perElement = columns * rows;
  bool changed = false;
  for (int32_t e = 0; e < m.size; ++e) {
    for (int32_t k = 0; k < perElement; ++k) {
      const int64_t at = static_cast<int64_t>(e) * perElement + k;
      // Running out of values is no error: the remaining elements keep what they held, so the
      // front of an array can be updated alone.
      if (at >= count) return changed;
      // The HLSL rows are the GL columns: value k is column k / rows, row k % rows.
      const int32_t column = k / rows, row = k % rows;
      // Array elements are arrayStride apart, which can be more than their own size; in std140 a
      // float array takes 16 bytes per element.
      int64_t address = m.offset + static_cast<int64_t>(e) * m.arrayStride;
      // For a GL type of 4 columns by 3 rows with a matrix stride of 16, value 7 is column 2, row
      // 1. That is byte 2 * 16 + 4 = 36 when stored by columns, or 1 * 16 + 2 * 4 = 24 when stored
      // by rows.
      if (columns > 1)
        address += m.rowMajor ? static_cast<int64_t>(row) * m.matrixStride + column * 4
                              : static_cast<int64_t>(column) * m.matrixStride + row * 4;
      else
        address += row * 4;
      if (address < 0 || address + 4 > static_cast<int64_t>(data.size())) continue;
      const float v = values[at];
      uint32_t bits = 0;
      // Values always come as floats and are converted to the member's own type here. Ints drop
      // the fraction. For uints 2.7 becomes 2, while 0.5 and -3 both become 1, since anything
      // non-zero must stay true.
      switch (scalar) {
        case Scalar::Float: std::memcpy(&bits, &v, 4); break;
        case Scalar::Int: bits = static_cast<uint32_t>(static_cast<int32_t>(v)); break;
        // A bool arrives as a uint: any non-zero value is true.
        case Scalar::Uint: bits = v > 1.0f ? static_cast<uint32_t>(v) : v != 0.0f ? 1u : 0u; break;
        case Scalar::Bool: bits = v != 0.0f ? 1u : 0u; break;
        case Scalar::None: return changed;
      }
      uint8_t* target = data.data() + address;
      // Comparing first is what keeps a block clean when the same value is set again, which saves
      // sending the whole block.
      if (std::memcmp(target, &bits, 4) != 0) {
        std::memcpy(target, &bits, 4);
        changed = true;
      }
    }
  }
  return changed;
}

// Returns 0 on failure, with GL's log in `error` and the shader already deleted. On success the
// caller owns the shader and `error` is left alone.
GLuint CompileStage(GLenum kind, const std::string& source, std::string& error) {
  const GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one character, because the driver may report no log at all. Going through c_str()
    // below drops the terminator that the reported length includes.
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    error = std::string(kind == GL_VERTEX_SHADER ? "vertex shader: " : "pixel shader: ") + log.c_str();
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Takes Direct3D 9 address mode numbers. Wrap, and any number not listed, repeats.
GLint AddressMode(int32_t mode) {
  switch (mode) {
    case 2: return GL_MIRRORED_REPEAT;
    case 3: return GL_CLAMP_TO_EDGE;
    case 4: return GL_CLAMP_TO_BORDER;
    case 5: return GL_CLAMP_TO_EDGE;  // mirror-once needs GL 4.4; its positive half is a clamp
    default: return GL_REPEAT;
  }
}

GLenum PrimitiveMode(DevicePrimitive p) {
  switch (p) {
    case DevicePrimitive::PointList: return GL_POINTS;
    case DevicePrimitive::LineList: return GL_LINES;
    case DevicePrimitive::LineStrip: return GL_LINE_STRIP;
    case DevicePrimitive::TriangleList: return GL_TRIANGLES;
    case DevicePrimitive::TriangleStrip: return GL_TRIANGLE_STRIP;
    case DevicePrimitive::TriangleFan: return GL_TRIANGLE_FAN;
  }
  return GL_TRIANGLES;
}

// Counted in 64 bits so that large primitive counts cannot overflow before the callers compare
// them with a limit. Ten triangles take 30 vertices as a list but 12 as a strip or fan, where each
// one after the first adds a single vertex.
int64_t VertexCount(DevicePrimitive p, int32_t primitives) {
  switch (p) {
    case DevicePrimitive::PointList: return primitives;
    case DevicePrimitive::LineList: return 2LL * primitives;
    case DevicePrimitive::LineStrip: return primitives + 1LL;
    case DevicePrimitive::TriangleList: return 3LL * primitives;
    case DevicePrimitive::TriangleStrip:
    case DevicePrimitive::TriangleFan: return primitives + 2LL;
  }
  return 0;
}

}  // namespace

// Owns its GL objects, which EffectProgramDestroy releases. Once created, `registers` must not be
// resized or reassigned, because members hold pointers into it, and `blocks` must keep its order,
// because members hold indices into it.
struct EffectProgram {
  GLuint name = 0;
  GLuint stream = 0;  // vertices of draws from memory
  GLint halfPixel = -1;
  std::vector<Block> blocks;
  std::vector<Parameter> parameters;
  std::vector<Sampler> samplers;
  std::vector<HlslInput> inputs;
  // Compiled shaders: their parameters' registers and their samplers' effect names.
  std::vector<HlslRegisterParameter> registers[2];
  // First the name in the GLSL, then the name the effect uses, for both stages together.
  std::vector<std::pair<std::string, std::string>> samplerNames;
};

namespace {

// The pointer is good only until `parameters` grows, since adding an entry can move them all. A
// null program finds nothing, which lets the setters pass theirs on unchecked.
Parameter* FindParameter(EffectProgram* p, std::string_view name) {
  if (!p) return nullptr;
  for (Parameter& q : p->parameters)
    if (q.name == name) return &q;
  return nullptr;
}

// Reads the linked program's uniform blocks, their members (the parameters) and its samplers.
void Reflect(EffectProgram& p) {
  // The program has to be current for glUniform1i below, which writes to whichever program is in
  // use.
  glUseProgram(p.name);
  GLint blockCount = 0;
  glGetProgramiv(p.name, GL_ACTIVE_UNIFORM_BLOCKS, &blockCount);
  for (GLint b = 0; b < blockCount; ++b) {
    Block block;
    // Each block takes its own index as binding point, so Prepare can bind them all without
    // clashes within the program.
    block.binding = static_cast<GLuint>(b);
    GLint size = 0;
    glGetActiveUniformBlockiv(p.name, static_cast<GLuint>(b), GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    // Filled with zeros, so a parameter nobody sets reads as zero in the shader.
    block.data.assign(static_cast<size_t>(std::max(size, 0)), 0);
    glUniformBlockBinding(p.name, static_cast<GLuint>(b), block.binding);
    glGenBuffers(1, &block.buffer);
    p.blocks.push_back(std::move(block));
  }
  GLint count = 0, longest = 0;
  glGetProgramiv(p.name, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(p.name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
  std::vector<char> buffer(static_cast<size_t>(std::max(longest, 1)) + 1);
  for (GLint i = 0; i < count; ++i) {
    const GLuint index = static_cast<GLuint>(i);
    GLint size = 0;
    GLenum type = 0;
    GLsizei length = 0;
    glGetActiveUniform(p.name, index, static_cast<GLsizei>(buffer.size()), &length, &size, &type, buffer.data());
    std::string glName(buffer.data(), static_cast<size_t>(length));
    GLint blockIndex = -1;
    glGetActiveUniformsiv(p.name, 1, &index, GL_UNIFORM_BLOCK_INDEX, &blockIndex);
    // GL gives -1 for uniforms outside any block. Of these only the half-pixel shift and the
    // samplers are kept.
    if (blockIndex < 0) {
      const GLint location = glGetUniformLocation(p.name, glName.c_str());
      if (location < 0) continue;
      if (glName == kHalfPixelUniform) { p.halfPixel = location; continue; }
      if (const GLenum target = SamplerTarget(type)) {
        // The effect's name replaces the GLSL name if a pair exists, so that callers can set the
        // sampler by the name they know.
        Sampler s;
        s.name = glName;
        for (const auto& [translated, effectName] : p.samplerNames)
          if (translated == glName) s.name = effectName;
        s.location = location;
        s.target = target;
        s.unit = static_cast<int32_t>(p.samplers.size());
        glUniform1i(location, s.unit);  // units are bound here, not in the GLSL
        glGenSamplers(1, &s.samplerObject);
        p.samplers.push_back(s);
      }
      continue;
    }
    if (blockIndex >= static_cast<GLint>(p.blocks.size())) continue;
    int32_t columns = 1, rows = 1;
    // Types that TypeShape does not list get no parameter, so setting them by name returns false.
    if (TypeShape(type, columns, rows) == Scalar::None) continue;
    Member m;
    m.block = blockIndex;
    m.type = type;
    m.size = std::max<GLint>(size, 1);
    GLint rowMajor = 0;
    glGetActiveUniformsiv(p.name, 1, &index, GL_UNIFORM_OFFSET, &m.offset);
    glGetActiveUniformsiv(p.name, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &m.arrayStride);
    glGetActiveUniformsiv(p.name, 1, &index, GL_UNIFORM_MATRIX_STRIDE, &m.matrixStride);
    glGetActiveUniformsiv(p.name, 1, &index, GL_UNIFORM_IS_ROW_MAJOR, &rowMajor);
    m.rowMajor = rowMajor != 0;
    std::string name = glName;
    for (std::string_view prefix : kBlockPrefixes)
      if (name.starts_with(prefix)) name = name.substr(prefix.size());
    // GL lists an array once, under its first element, with the element count in `size`.
    // AddRegisterParameters also relies on this, as it looks the register arrays up by bare name.
    if (name.ends_with("[0]")) name.resize(name.size() - 3);
    Parameter* parameter = FindParameter(&p, name);
    // The second stage with the same name adds its member to the existing parameter, so one set
    // call writes both stages.
    if (!parameter) {
      p.parameters.emplace_back();
      parameter = &p.parameters.back();
      parameter->name = name;
    }
    parameter->members.push_back(m);
  }
}

// A compiled shader's parameters, each a member over its stage's register array.
void AddRegisterParameters(EffectProgram& p, int32_t stage) {
  // Indexed by stage, then by the numeric value of HlslRegisterSet, so the order of the names has
  // to follow that enum. Reflect must have run before, as it is what finds these arrays.
  static constexpr const char* kArrays[2][3] = {{"vs_uniforms_bool", "vs_uniforms_ivec4", "vs_uniforms_vec4"},
                                                {"ps_uniforms_bool", "ps_uniforms_ivec4", "ps_uniforms_vec4"}};
  for (const HlslRegisterParameter& r : p.registers[stage]) {
    const Parameter* array = FindParameter(&p, kArrays[stage][static_cast<int>(r.set)]);
    if (!array || array->members.empty()) continue;  // the shader reads none of this set
    // A copy, taken before anything is added: the emplace_back below can move the parameters and
    // leave `array` dangling. Block, offset and stride come from the whole array, and the slots in
    // `r` pick out the parameter's part.
    Member m = array->members[0];
    m.registers = &r;
    Parameter* parameter = FindParameter(&p, r.name);
    if (!parameter) {
      p.parameters.emplace_back();
      parameter = &p.parameters.back();
      parameter->name = r.name;
    }
    parameter->members.push_back(m);
  }
}

// Points the program's inputs at the vertex elements of `layout` in the bound array buffer,
// starting `base` bytes in. Returns the locations enabled.
std::vector<GLuint> BindInputs(const EffectProgram& p, const EffectVertexLayout& layout, uintptr_t base) {
  std::vector<GLuint> enabled;
  // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at the time of the call, so
  // the vertex buffer must be bound before coming here.
  for (const HlslInput& input : p.inputs) {
    const GLuint location = static_cast<GLuint>(input.location);
    const EffectVertexElement* element = nullptr;
    for (const EffectVertexElement& e : layout.elements) {
      std::string semantic;
      int32_t index = 0;
      HlslSplitSemantic(e.semantic, semantic, index);
      // The number split from the element's semantic is added to its index field: a split number
      // of 2 with an index of 1 matches input index 3. If several elements match, the last one
      // wins.
      if (semantic == input.semantic && e.index + index == input.index) element = &e;
    }
    // An input the layout lacks reads the constant (0, 0, 0, 1) for every vertex. The array must
    // be disabled for that constant to be used.
    if (!element) {
      glDisableVertexAttribArray(location);
      glVertexAttrib4f(location, 0, 0, 0, 1);
      continue;
    }
    const void* at = reinterpret_cast<const void*>(base + static_cast<uintptr_t>(element->offset));
    const GLsizei stride = layout.stride;
    switch (element->type) {
      case EffectElementType::Float1: case EffectElementType::Float2:
      case EffectElementType::Float3: case EffectElementType::Float4:
        // Uses the enum's value as a count, so Float1 to Float4 must stay numbered 0 to 3.
        glVertexAttribPointer(location, static_cast<GLint>(element->type) + 1, GL_FLOAT, GL_FALSE, stride, at);
        break;
      case EffectElementType::Colour:
        // GL_BGRA swaps the blue-first bytes of a Direct3D colour into red, green, blue, alpha,
        // and normalising brings 255 to 1.0.
        glVertexAttribPointer(location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at);
        break;
      case EffectElementType::UByte4:
        // Not normalised: a byte of 3 reaches the shader as 3.0, as bone indices need. UByte4N
        // below scales 0 to 255 down to 0 to 1.
        glVertexAttribPointer(location, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, at);
        break;
      case EffectElementType::UByte4N:
        glVertexAttribPointer(location, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at);
        break;
    }
    glEnableVertexAttribArray(location);
    enabled.push_back(location);
  }
  return enabled;
}

// Program, parameters, samplers and the half-pixel shift, after the device's own states.
void Prepare(Device* device, EffectProgram& p) {
  // Comes first so that the program, textures and samplers set below are not overwritten by the
  // device's states.
  DeviceApplyStatesForOwnDraw(device);
  glUseProgram(p.name);
  for (Block& b : p.blocks) {
    glBindBuffer(GL_UNIFORM_BUFFER, b.buffer);
    if (b.dirty) {
      // New storage each time, so no draw still reading the old values makes this wait.
      glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(b.data.size()), b.data.data(), GL_STREAM_DRAW);
      b.dirty = false;
    }
    // Done for every block on each draw, changed or not, because binding points belong to the
    // context and another program's blocks use the same numbers.
    glBindBufferBase(GL_UNIFORM_BUFFER, b.binding, b.buffer);
  }
  // Clip space is 2 units wide, so half a pixel is 1 / width: 0.00125 and about -0.00167 for 800 x
  // 600. It is taken from the viewport at each draw since that can change between draws. The max
  // keeps an empty viewport from dividing by zero.
  if (p.halfPixel >= 0) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    DeviceViewportGet(device, x, y, w, h);
    glUniform2f(p.halfPixel, 1.0f / static_cast<float>(std::max(1, w)), -1.0f / static_cast<float>(std::max(1, h)));
  }
  for (const Sampler& s : p.samplers) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(s.unit));
    // Only two-dimensional device textures exist; other kinds read an empty texture.
    const GLuint texture = s.target == GL_TEXTURE_2D ? DeviceTextureGlName(device, s.texture) : 0;
    glBindTexture(s.target, texture);
    const bool minLinear = s.state.minFilter >= kFilterLinear;
    // With a mip filter that is neither point nor linear and above, this choice stands and only
    // the base level is read. Otherwise one of the next two lines picks the mipmapped form.
    GLint min = minLinear ? GL_LINEAR : GL_NEAREST;
    if (s.state.mipFilter == kFilterPoint) min = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (s.state.mipFilter >= kFilterLinear) min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_MIN_FILTER, min);
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_MAG_FILTER, s.state.magFilter >= kFilterLinear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_WRAP_S, AddressMode(s.state.addressU));
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_WRAP_T, AddressMode(s.state.addressV));
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_WRAP_R, AddressMode(s.state.addressW));
    // A bound sampler object overrides the texture's own parameters, so one texture can be read
    // with different states on different units.
    glBindSampler(static_cast<GLuint>(s.unit), s.samplerObject);
  }
}

// Leaves GL as the device expects to find it.
void Finish(const EffectProgram& p, const std::vector<GLuint>& enabled) {
  for (GLuint location : enabled) glDisableVertexAttribArray(location);
  for (const Sampler& s : p.samplers) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(s.unit));
    glBindTexture(s.target, 0);
    // A sampler object left here would go on overriding the parameters of whatever texture is
    // bound to this unit next.
    glBindSampler(static_cast<GLuint>(s.unit), 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace

// Returns null with the reason in `error`. On success the caller owns the program and frees it
// with EffectProgramDestroy.
EffectProgram* EffectProgramCreate(Device* device, const HlslShader& vertex, const HlslShader& pixel,
                                   std::string& error) {
  if (!device) { error = "no device"; return nullptr; }
  if (vertex.stage != HlslStage::Vertex || pixel.stage != HlslStage::Pixel) {
    error = "a program needs a vertex and a pixel shader";
    return nullptr;
  }
  const GLuint vs = CompileStage(GL_VERTEX_SHADER, vertex.glsl, error);
  if (!vs) return nullptr;
  const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, pixel.glsl, error);
  // The vertex shader is not attached to anything yet, so it has to be deleted by hand.
  if (!fs) { glDeleteShader(vs); return nullptr; }
  auto* p = new EffectProgram;
  p->name = glCreateProgram();
  glAttachShader(p->name, vs);
  glAttachShader(p->name, fs);
  glLinkProgram(p->name);
  // An attached shader is only marked by this and goes away with the program, so both can be
  // dropped whether or not the link worked.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p->name, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetProgramiv(p->name, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(p->name, length, nullptr, log.data());
    error = std::string("link: ") + log.c_str();
    // Works on a program that is only partly built, as names still zero are skipped.
    EffectProgramDestroy(p);
    return nullptr;
  }
  // These copies come before Reflect, which needs samplerNames, and before AddRegisterParameters,
  // whose members point into `registers`. Pointing at the program's own copies lets the caller
  // discard the HlslShaders afterwards.
  p->inputs = vertex.inputs;
  p->registers[0] = vertex.registers;
  p->registers[1] = pixel.registers;
  p->samplerNames = vertex.samplerNames;
  p->samplerNames.insert(p->samplerNames.end(), pixel.samplerNames.begin(), pixel.samplerNames.end());
  Reflect(*p);
  AddRegisterParameters(*p, 0);
  AddRegisterParameters(*p, 1);
  glGenBuffers(1, &p->stream);
  DeviceGlStateForget(device);  // reflecting made this program current
  return p;
}

// Accepts null. Deleting GL objects needs the context they were created in to be current.
void EffectProgramDestroy(EffectProgram* p) {
  if (!p) return;
  for (Sampler& s : p->samplers)
    if (s.samplerObject) glDeleteSamplers(1, &s.samplerObject);
  for (Block& b : p->blocks)
    if (b.buffer) glDeleteBuffers(1, &b.buffer);
  if (p->stream) glDeleteBuffers(1, &p->stream);
  if (p->name) glDeleteProgram(p->name);
  delete p;
}

bool EffectHasParameter(const EffectProgram* p, std::string_view name) {
  return FindParameter(const_cast<EffectProgram*>(p), name) != nullptr;
}

bool EffectHasSampler(const EffectProgram* p, std::string_view name) {
  if (!p) return false;
  for (const Sampler& s : p->samplers)
    if (s.name == name) return true;
  return false;
}

// False means the name is unknown; null or empty values for a known name return true and write
// nothing. Values are floats whatever the parameter's type. GL is not called here, so setting a
// parameter many times between draws costs at most one upload per block.
bool EffectSetFloats(EffectProgram* p, std::string_view name, const float* values, int32_t count) {
  Parameter* q = FindParameter(p, name);
  if (!q) return false;
  if (!values || count <= 0) return true;
  for (const Member& m : q->members) {
    Block& block = p->blocks[static_cast<size_t>(m.block)];
    if (WriteMember(m, block.data, values, count)) block.dirty = true;
  }
  return true;
}

bool EffectSetFloat(EffectProgram* p, std::string_view name, float value) { return EffectSetFloats(p, name, &value, 1); }

bool EffectSetFloat4(EffectProgram* p, std::string_view name, const Vec4& value) {
  const float v[4] = {value.x, value.y, value.z, value.w};
  return EffectSetFloats(p, name, v, 4);
}

bool EffectSetMatrix(EffectProgram* p, std::string_view name, const Mat4& value) {
  return EffectSetFloats(p, name, &value.m[0][0], 16);
}

// The matrices are passed as one run of 16 floats each, so the parameter's elements must hold 16
// values too. With 12 per element, the second element would start reading at value 12, inside the
// first matrix.
bool EffectSetMatrices(EffectProgram* p, std::string_view name, const Mat4* values, int32_t count) {
  if (count <= 0) return FindParameter(p, name) != nullptr;
  // Rules out padding between matrices, without which the run of floats would not be continuous.
  static_assert(sizeof(Mat4) == 16 * sizeof(float));
  return EffectSetFloats(p, name, &values[0].m[0][0], 16 * count);
}

bool EffectSetBool(EffectProgram* p, std::string_view name, bool value) {
  return EffectSetFloat(p, name, value ? 1.0f : 0.0f);
}

// Only stores the handle and state. The handle is turned into a GL texture at each draw, so a
// later change to the sampler affects the next draw and not earlier ones.
bool EffectSetSampler(EffectProgram* p, std::string_view sampler, DeviceTexture texture,
                      const EffectSamplerState& state) {
  if (!p) return false;
  for (Sampler& s : p->samplers) {
    if (s.name != sampler) continue;
    s.texture = texture;
    s.state = state;
    return true;
  }
  return false;
}

bool EffectDrawUp(Device* device, EffectProgram* p, const EffectVertexLayout& layout, DevicePrimitive primitive,
                  int32_t primitiveCount, const void* vertices) {
  if (!device || !p || !vertices || primitiveCount <= 0 || layout.stride <= 0) return false;
  const int64_t count = VertexCount(primitive, primitiveCount);
  const int64_t bytes = count * layout.stride;
  // The stride is at least 1, so this limit also guarantees that `count` fits the GLsizei passed
  // to glDrawArrays.
  if (bytes > INT32_MAX) return false;
  Prepare(device, *p);
  glBindBuffer(GL_ARRAY_BUFFER, p->stream);
  // Fresh storage for each draw, so the caller's memory is free again on return and earlier draws
  // keep the vertices they were given.
  glBufferData(GL_ARRAY_BUFFER, bytes, vertices, GL_STREAM_DRAW);
  const std::vector<GLuint> enabled = BindInputs(*p, layout, 0);
  glDrawArrays(PrimitiveMode(primitive), 0, static_cast<GLsizei>(count));
  Finish(*p, enabled);
  return true;
}

// Draws from device buffers, with `indices` null for a plain draw. firstVertex is the first vertex
// drawn without indices; with them it is added to every index by shifting where the attributes
// start.
bool EffectDrawBuffer(Device* device, EffectProgram* p, const EffectVertexLayout& layout, DevicePrimitive primitive,
                      DeviceBuffer vertices, int32_t firstVertex, int32_t primitiveCount, DeviceBuffer indices,
                      bool indices32) {
  if (!device || !p || primitiveCount <= 0 || firstVertex < 0 || layout.stride <= 0) return false;
  const GLuint vb = DeviceBufferGlName(device, vertices);
  const GLuint ib = indices ? DeviceBufferGlName(device, indices) : 0;
  if (!vb || (indices && !ib)) return false;
  const int64_t count = VertexCount(primitive, primitiveCount);
  GLint vertexBytes = 0, indexBytes = 0;
  glBindBuffer(GL_ARRAY_BUFFER, vb);
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &vertexBytes);
  // Without indices the count gives the last vertex read: 6 vertices from vertex 100 at a stride
  // of 32 need 106 * 32 = 3392 bytes. Passing this also keeps `count` within a GLsizei.
  if (!ib && (static_cast<int64_t>(firstVertex) + count) * layout.stride > vertexBytes) {
    DeviceGlStateForget(device);  // the buffer bound to read its size
    return false;
  }
  Prepare(device, *p);
  // Bound again because Prepare hands control to the device in between, and BindInputs depends on
  // this binding.
  glBindBuffer(GL_ARRAY_BUFFER, vb);
  std::vector<GLuint> enabled;
  if (!ib) {
    enabled = BindInputs(*p, layout, 0);
    glDrawArrays(PrimitiveMode(primitive), firstVertex, static_cast<GLsizei>(count));
  } else {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &indexBytes);
    // Six indices need 12 bytes at 16 bits or 24 at 32 bits. By now Prepare has run, so the early
    // return must go through Finish; `enabled` is still empty as no input was bound.
    if (count * (indices32 ? 4 : 2) > indexBytes) {
      Finish(*p, enabled);
      return false;
    }
    // For firstVertex 100 and a stride of 32 the attributes start 3200 bytes in, so index 0
    // fetches vertex 100.
    enabled = BindInputs(*p, layout, static_cast<uintptr_t>(firstVertex) * static_cast<uintptr_t>(layout.stride));
    glDrawElements(PrimitiveMode(primitive), static_cast<GLsizei>(count), indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                   nullptr);
  }
  Finish(*p, enabled);
  return true;
}

}  // namespace qz
