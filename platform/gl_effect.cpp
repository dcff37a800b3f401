// Effect programs over GL 3.3: the translated GLSL pair linked, its uniforms found by HLSL name
// ("qz_vs.matWorld[0]" is the parameter "matWorld"), values kept and sent at each draw.
#include "platform/gl_effect.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

namespace qz {

namespace {

constexpr std::string_view kStagePrefixes[] = {"qz_vs.", "qz_ps."};
constexpr const char* kHalfPixelUniform = "qz_halfPixel";

struct Uniform {
  GLint location = -1;
  GLenum type = 0;
  GLint size = 1;  // array elements
};

struct Parameter {
  std::string name;
  std::vector<Uniform> uniforms;  // one per stage that holds it
  int32_t components = 1;         // per element
  int32_t elements = 1;
  std::vector<float> values;
  bool dirty = false;
};

struct Sampler {
  std::string name;
  GLint location = -1;
  GLenum target = GL_TEXTURE_2D;
  int32_t unit = 0;
  DeviceTexture texture = 0;
  EffectSamplerState state;
  GLuint samplerObject = 0;
};

int32_t Components(GLenum type) {
  switch (type) {
    case GL_FLOAT: case GL_INT: case GL_UNSIGNED_INT: case GL_BOOL: return 1;
    case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_UNSIGNED_INT_VEC2: case GL_BOOL_VEC2: return 2;
    case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_UNSIGNED_INT_VEC3: case GL_BOOL_VEC3: return 3;
    case GL_FLOAT_VEC4: case GL_INT_VEC4: case GL_UNSIGNED_INT_VEC4: case GL_BOOL_VEC4: return 4;
    case GL_FLOAT_MAT2: return 4;
    case GL_FLOAT_MAT3: return 9;
    case GL_FLOAT_MAT4: return 16;
    case GL_FLOAT_MAT2x3: case GL_FLOAT_MAT3x2: return 6;
    case GL_FLOAT_MAT2x4: case GL_FLOAT_MAT4x2: return 8;
    case GL_FLOAT_MAT3x4: case GL_FLOAT_MAT4x3: return 12;
    default: return 0;  // samplers and types a Direct3D 9 shader does not have
  }
}

GLenum SamplerTarget(GLenum type) {
  switch (type) {
    case GL_SAMPLER_1D: return GL_TEXTURE_1D;
    case GL_SAMPLER_2D: return GL_TEXTURE_2D;
    case GL_SAMPLER_3D: return GL_TEXTURE_3D;
    case GL_SAMPLER_CUBE: return GL_TEXTURE_CUBE_MAP;
    default: return 0;
  }
}

void Upload(const Uniform& u, const float* v) {
  const GLsizei n = u.size;
  const int32_t c = Components(u.type);
  auto ints = [&] {
    std::vector<GLint> r(static_cast<size_t>(n * c));
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<GLint>(v[i]);
    return r;
  };
  auto bools = [&] {
    std::vector<GLint> r(static_cast<size_t>(n * c));
    for (size_t i = 0; i < r.size(); ++i) r[i] = v[i] != 0.0f;
    return r;
  };
  auto uints = [&] {
    // A bool arrives as a uint: any non-zero value is true.
    std::vector<GLuint> r(static_cast<size_t>(n * c));
    for (size_t i = 0; i < r.size(); ++i) r[i] = v[i] > 0.0f ? static_cast<GLuint>(v[i]) : v[i] != 0.0f ? 1u : 0u;
    return r;
  };
  switch (u.type) {
    case GL_FLOAT: glUniform1fv(u.location, n, v); break;
    case GL_FLOAT_VEC2: glUniform2fv(u.location, n, v); break;
    case GL_FLOAT_VEC3: glUniform3fv(u.location, n, v); break;
    case GL_FLOAT_VEC4: glUniform4fv(u.location, n, v); break;
    // The HLSL rows are the GL columns: sent as they are.
    case GL_FLOAT_MAT2: glUniformMatrix2fv(u.location, n, GL_FALSE, v); break;
    case GL_FLOAT_MAT3: glUniformMatrix3fv(u.location, n, GL_FALSE, v); break;
    case GL_FLOAT_MAT4: glUniformMatrix4fv(u.location, n, GL_FALSE, v); break;
    case GL_FLOAT_MAT2x3: glUniformMatrix2x3fv(u.location, n, GL_FALSE, v); break;
    case GL_FLOAT_MAT3x2: glUniformMatrix3x2fv(u.location, n, GL_FALSE, v); break;
    case GL_FLOAT_MAT2x4: glUniformMatrix2x4fv(u.location, n, GL_FALSE, v); break;
    case GL_FLOAT_MAT4x2: glUniformMatrix4x2fv(u.location, n, GL_FALSE, v); break;
    case GL_FLOAT_MAT3x4: glUniformMatrix3x4fv(u.location, n, GL_FALSE, v); break;
    case GL_FLOAT_MAT4x3: glUniformMatrix4x3fv(u.location, n, GL_FALSE, v); break;
    case GL_INT: glUniform1iv(u.location, n, ints().data()); break;
    case GL_INT_VEC2: glUniform2iv(u.location, n, ints().data()); break;
    case GL_INT_VEC3: glUniform3iv(u.location, n, ints().data()); break;
    case GL_INT_VEC4: glUniform4iv(u.location, n, ints().data()); break;
    case GL_BOOL: glUniform1iv(u.location, n, bools().data()); break;
    case GL_BOOL_VEC2: glUniform2iv(u.location, n, bools().data()); break;
    case GL_BOOL_VEC3: glUniform3iv(u.location, n, bools().data()); break;
    case GL_BOOL_VEC4: glUniform4iv(u.location, n, bools().data()); break;
    case GL_UNSIGNED_INT: glUniform1uiv(u.location, n, uints().data()); break;
    case GL_UNSIGNED_INT_VEC2: glUniform2uiv(u.location, n, uints().data()); break;
    case GL_UNSIGNED_INT_VEC3: glUniform3uiv(u.location, n, uints().data()); break;
    case GL_UNSIGNED_INT_VEC4: glUniform4uiv(u.location, n, uints().data()); break;
    default: break;
  }
}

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
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    error = std::string(kind == GL_VERTEX_SHADER ? "vertex shader: " : "pixel shader: ") + log.c_str();
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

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

struct EffectProgram {
  GLuint name = 0;
  GLuint stream = 0;  // vertices of draws from memory
  GLint halfPixel = -1;
  std::vector<Parameter> parameters;
  std::vector<Sampler> samplers;
  std::vector<HlslInput> inputs;
};

namespace {

Parameter* FindParameter(EffectProgram* p, std::string_view name) {
  if (!p) return nullptr;
  for (Parameter& q : p->parameters)
    if (q.name == name) return &q;
  return nullptr;
}

// Reads the linked program's uniforms into parameters and samplers.
void Reflect(EffectProgram& p) {
  GLint count = 0, longest = 0;
  glGetProgramiv(p.name, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(p.name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
  std::vector<char> buffer(static_cast<size_t>(std::max(longest, 1)) + 1);
  glUseProgram(p.name);
  for (GLint i = 0; i < count; ++i) {
    GLint size = 0;
    GLenum type = 0;
    GLsizei length = 0;
    glGetActiveUniform(p.name, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()), &length, &size, &type,
                       buffer.data());
    std::string glName(buffer.data(), static_cast<size_t>(length));
    const GLint location = glGetUniformLocation(p.name, glName.c_str());
    if (location < 0) continue;
    if (glName == kHalfPixelUniform) { p.halfPixel = location; continue; }
    if (const GLenum target = SamplerTarget(type)) {
      Sampler s;
      s.name = glName;
      s.location = location;
      s.target = target;
      s.unit = static_cast<int32_t>(p.samplers.size());
      glUniform1i(location, s.unit);  // units are bound here, not in the GLSL
      glGenSamplers(1, &s.samplerObject);
      p.samplers.push_back(s);
      continue;
    }
    const int32_t components = Components(type);
    if (components == 0) continue;
    std::string name = glName;
    for (std::string_view prefix : kStagePrefixes)
      if (name.starts_with(prefix)) name = name.substr(prefix.size());
    if (name.ends_with("[0]")) name.resize(name.size() - 3);
    Parameter* parameter = FindParameter(&p, name);
    if (!parameter) {
      p.parameters.emplace_back();
      parameter = &p.parameters.back();
      parameter->name = name;
      parameter->components = components;
    }
    parameter->elements = std::max<int32_t>(parameter->elements, size);
    parameter->uniforms.push_back({location, type, size});
  }
  for (Parameter& q : p.parameters) q.values.assign(static_cast<size_t>(q.components) * static_cast<size_t>(q.elements), 0.0f);
}

// Points the program's inputs at the vertex elements of `layout` in the bound array buffer,
// starting `base` bytes in. Returns the locations enabled.
std::vector<GLuint> BindInputs(const EffectProgram& p, const EffectVertexLayout& layout, uintptr_t base) {
  std::vector<GLuint> enabled;
  for (const HlslInput& input : p.inputs) {
    const GLuint location = static_cast<GLuint>(input.location);
    const EffectVertexElement* element = nullptr;
    for (const EffectVertexElement& e : layout.elements) {
      std::string semantic;
      int32_t index = 0;
      HlslSplitSemantic(e.semantic, semantic, index);
      if (semantic == input.semantic && e.index + index == input.index) element = &e;
    }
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
        glVertexAttribPointer(location, static_cast<GLint>(element->type) + 1, GL_FLOAT, GL_FALSE, stride, at);
        break;
      case EffectElementType::Colour:
        glVertexAttribPointer(location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at);
        break;
      case EffectElementType::UByte4:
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
  DeviceApplyStatesForOwnDraw(device);
  glUseProgram(p.name);
  for (Parameter& q : p.parameters) {
    if (!q.dirty) continue;
    for (const Uniform& u : q.uniforms) Upload(u, q.values.data());
    q.dirty = false;
  }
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
    GLint min = minLinear ? GL_LINEAR : GL_NEAREST;
    if (s.state.mipFilter == kFilterPoint) min = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (s.state.mipFilter >= kFilterLinear) min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_MIN_FILTER, min);
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_MAG_FILTER, s.state.magFilter >= kFilterLinear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_WRAP_S, AddressMode(s.state.addressU));
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_WRAP_T, AddressMode(s.state.addressV));
    glSamplerParameteri(s.samplerObject, GL_TEXTURE_WRAP_R, AddressMode(s.state.addressW));
    glBindSampler(static_cast<GLuint>(s.unit), s.samplerObject);
  }
}

// Leaves GL as the device expects to find it.
void Finish(const EffectProgram& p, const std::vector<GLuint>& enabled) {
  for (GLuint location : enabled) glDisableVertexAttribArray(location);
  for (const Sampler& s : p.samplers) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(s.unit));
    glBindTexture(s.target, 0);
    glBindSampler(static_cast<GLuint>(s.unit), 0);
  }
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace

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
  if (!fs) { glDeleteShader(vs); return nullptr; }
  auto* p = new EffectProgram;
  p->name = glCreateProgram();
  glAttachShader(p->name, vs);
  glAttachShader(p->name, fs);
  glLinkProgram(p->name);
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
    EffectProgramDestroy(p);
    return nullptr;
  }
  p->inputs = vertex.inputs;
  Reflect(*p);
  glGenBuffers(1, &p->stream);
  return p;
}

void EffectProgramDestroy(EffectProgram* p) {
  if (!p) return;
  for (Sampler& s : p->samplers)
    if (s.samplerObject) glDeleteSamplers(1, &s.samplerObject);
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

bool EffectSetFloats(EffectProgram* p, std::string_view name, const float* values, int32_t count) {
  Parameter* q = FindParameter(p, name);
  if (!q) return false;
  if (!values || count <= 0) return true;
  const size_t n = std::min(q->values.size(), static_cast<size_t>(count));
  if (std::memcmp(q->values.data(), values, n * sizeof(float)) != 0) {
    std::memcpy(q->values.data(), values, n * sizeof(float));
    q->dirty = true;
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

bool EffectSetMatrices(EffectProgram* p, std::string_view name, const Mat4* values, int32_t count) {
  if (count <= 0) return FindParameter(p, name) != nullptr;
  static_assert(sizeof(Mat4) == 16 * sizeof(float));
  return EffectSetFloats(p, name, &values[0].m[0][0], 16 * count);
}

bool EffectSetBool(EffectProgram* p, std::string_view name, bool value) {
  return EffectSetFloat(p, name, value ? 1.0f : 0.0f);
}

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
  if (bytes > INT32_MAX) return false;
  Prepare(device, *p);
  glBindBuffer(GL_ARRAY_BUFFER, p->stream);
  glBufferData(GL_ARRAY_BUFFER, bytes, vertices, GL_STREAM_DRAW);
  const std::vector<GLuint> enabled = BindInputs(*p, layout, 0);
  glDrawArrays(PrimitiveMode(primitive), 0, static_cast<GLsizei>(count));
  Finish(*p, enabled);
  return true;
}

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
  if (!ib && (static_cast<int64_t>(firstVertex) + count) * layout.stride > vertexBytes) return false;
  Prepare(device, *p);
  glBindBuffer(GL_ARRAY_BUFFER, vb);
  std::vector<GLuint> enabled;
  if (!ib) {
    enabled = BindInputs(*p, layout, 0);
    glDrawArrays(PrimitiveMode(primitive), firstVertex, static_cast<GLsizei>(count));
  } else {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib);
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &indexBytes);
    if (count * (indices32 ? 4 : 2) > indexBytes) {
      Finish(*p, enabled);
      return false;
    }
    enabled = BindInputs(*p, layout, static_cast<uintptr_t>(firstVertex) * static_cast<uintptr_t>(layout.stride));
    glDrawElements(PrimitiveMode(primitive), static_cast<GLsizei>(count), indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                   nullptr);
  }
  Finish(*p, enabled);
  return true;
}

}  // namespace qz
