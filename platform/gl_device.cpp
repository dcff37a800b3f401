// The drawing device over OpenGL 3.3 core: fixed-function states carried out by two shader
// programs (Gouraud and flat), one point/directional light, stage-0 texture x diffuse.
#include "platform/device.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "platform/platform.h"

namespace qz {

namespace {

struct TextureEntry {
  GLuint name = 0;
  int32_t width = 0, height = 0;
  int32_t levels = 1;
};

struct BufferEntry {
  GLuint name = 0;
  bool index = false;
  int32_t bytes = 0;
};

// Attribute locations shared by every layout.
enum : GLuint { kAttrPosition = 0, kAttrNormal, kAttrDiffuse, kAttrSpecular, kAttrTexCoord };

constexpr const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec4 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec4 inDiffuse;
layout(location = 3) in vec4 inSpecular;
layout(location = 4) in vec2 inTexCoord;
uniform bool uScreen;            // pre-transformed pixels
uniform vec4 uViewport;          // x, y, width, height
uniform mat4 uWorld, uView, uProjection;
uniform bool uLighting, uSpecularEnable, uNormalize, uHasSpecular;
uniform bool uLightOn;
uniform int uLightType;          // 1 point, 2 spot, 3 directional
uniform vec4 uLightDiffuse, uLightSpecular, uLightAmbient;
uniform vec3 uLightPosition, uLightDirection;
uniform vec4 uLightRangeAtt;     // range, attenuation 0, 1, 2
uniform vec4 uMatAmbient, uMatSpecular, uMatEmissive;
uniform float uMatPower;
VARYING_QUALIFIER out vec4 vDiffuse;
VARYING_QUALIFIER out vec4 vSpecular;
out vec2 vTexCoord;
void main() {
  vTexCoord = inTexCoord;
  if (uScreen) {
    float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;
    vec2 ndc = vec2((inPosition.x - uViewport.x) / uViewport.z * 2.0 - 1.0,
                    1.0 - (inPosition.y - uViewport.y) / uViewport.w * 2.0);
    gl_Position = vec4(ndc * w, (inPosition.z * 2.0 - 1.0) * w, w);
    vDiffuse = inDiffuse;
    vSpecular = uHasSpecular ? inSpecular : vec4(0.0);
    return;
  }
  // Row vectors p x World x View x Projection: the row-major matrices arrive transposed, so
  // they multiply from the left here.
  vec4 world = uWorld * inPosition;
  vec4 view = uView * world;
  vec4 clip = uProjection * view;
  gl_Position = vec4(clip.x, clip.y, clip.z * 2.0 - clip.w, clip.w);
  vec4 matSpecular = uHasSpecular ? inSpecular : uMatSpecular;
  if (!uLighting) {
    vDiffuse = inDiffuse;
    vSpecular = uSpecularEnable && uHasSpecular ? vec4(inSpecular.rgb, 0.0) : vec4(0.0);
    return;
  }
  vec3 n = (uView * (uWorld * vec4(inNormal, 0.0))).xyz;
  if (uNormalize) n = normalize(n);
  vec3 diffuse = vec3(0.0), specular = vec3(0.0), ambient = vec3(0.0);
  if (uLightOn) {
    vec3 l;
    float attenuation = 1.0;
    bool reached = true;
    if (uLightType == 3) {
      l = -normalize((uView * vec4(uLightDirection, 0.0)).xyz);
    } else {
      vec3 lightView = (uView * vec4(uLightPosition, 1.0)).xyz;
      vec3 toLight = lightView - view.xyz;
      float d = length(toLight);
      reached = d <= uLightRangeAtt.x;
      l = d > 0.0 ? toLight / d : vec3(0.0, 0.0, 1.0);
      float denominator = uLightRangeAtt.y + uLightRangeAtt.z * d + uLightRangeAtt.w * d * d;
      attenuation = denominator > 0.0 ? 1.0 / denominator : 1.0;
    }
    if (reached) {
      ambient = uLightAmbient.rgb * attenuation;
      float nl = max(dot(n, l), 0.0);
      diffuse = uLightDiffuse.rgb * nl * attenuation;
      if (uSpecularEnable && nl > 0.0) {
        vec3 h = normalize(normalize(-view.xyz) + l);
        specular = uLightSpecular.rgb * pow(max(dot(n, h), 0.0), uMatPower) * attenuation;
      }
    }
  }
  vec3 colour = uMatEmissive.rgb + uMatAmbient.rgb * ambient + inDiffuse.rgb * diffuse;
  vDiffuse = vec4(clamp(colour, 0.0, 1.0), inDiffuse.a);
  vSpecular = vec4(clamp(matSpecular.rgb * specular, 0.0, 1.0), 0.0);
}
)";

constexpr const char* kFragmentSource = R"(#version 330 core
VARYING_QUALIFIER in vec4 vDiffuse;
VARYING_QUALIFIER in vec4 vSpecular;
in vec2 vTexCoord;
uniform bool uTextured;
uniform sampler2D uTexture;
uniform bool uAlphaTest;
uniform float uAlphaRef;
out vec4 outColour;
void main() {
  vec4 c = vDiffuse;
  if (uTextured) c *= texture(uTexture, vTexCoord);
  c.rgb = min(c.rgb + vSpecular.rgb, vec3(1.0));
  if (uAlphaTest && floor(c.a * 255.0 + 0.5) < uAlphaRef) discard;
  outColour = c;
}
)";

struct Program {
  GLuint name = 0;
  GLint screen = -1, viewport = -1, world = -1, view = -1, projection = -1;
  GLint lighting = -1, specularEnable = -1, normalize = -1, hasSpecular = -1;
  GLint lightOn = -1, lightType = -1, lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1;
  GLint lightPosition = -1, lightDirection = -1, lightRangeAtt = -1;
  GLint matAmbient = -1, matSpecular = -1, matEmissive = -1, matPower = -1;
  GLint textured = -1, texture = -1, alphaTest = -1, alphaRef = -1;
};

}  // namespace

struct Device {
  Platform* platform = nullptr;
  int32_t width = 0, height = 0;
  int32_t viewport[4] = {0, 0, 0, 0};
  Mat4 transforms[3];
  int32_t states[static_cast<int>(DeviceState::Count)] = {};
  int32_t samplers[static_cast<int>(DeviceSampler::Count)] = {};
  DeviceLight lights[kDeviceMaxLights];
  bool lightEnabled[kDeviceMaxLights] = {};
  DeviceMaterial material;
  DeviceTexture boundTexture = 0;
  std::unordered_map<DeviceTexture, TextureEntry> textures;
  std::unordered_map<DeviceBuffer, BufferEntry> buffers;
  uint32_t nextTexture = 1, nextBuffer = 1;
  Program programs[2];  // Gouraud, flat
  GLuint vao = 0, streamVertices = 0, streamIndices = 0, sampler = 0;
  // Draws from memory append to ring buffers, which start over (orphaned) when full, so that no
  // write waits for a draw still reading.
  int64_t streamVertexOffset = 0, streamIndexOffset = 0;
  int64_t streamVertexSize = 0, streamIndexSize = 0;
  GLint maxTextureSize = 0;
  bool inScene = false;
  std::thread::id owner;  // GL objects are made and released on this thread only
  // Every change of recorded state bumps `version`; a draw with the same version and layout
  // kind as the last one skips setting the pipeline again.
  uint64_t version = 1, appliedVersion = 0;
  bool appliedScreen = false, appliedSpecular = false;
};

namespace {

GLuint Compile(GLenum kind, const char* source, const char* qualifier, std::string& error) {
  std::string text(source);
  const std::string marker = "VARYING_QUALIFIER";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker))
    text.replace(at, marker.size(), qualifier);
  const GLuint shader = glCreateShader(kind);
  const char* p = text.c_str();
  glShaderSource(shader, 1, &p, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    error = log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

bool MakeProgram(Program& p, const char* qualifier, std::string& error) {
  const GLuint vs = Compile(GL_VERTEX_SHADER, kVertexSource, qualifier, error);
  if (!vs) return false;
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, kFragmentSource, qualifier, error);
  if (!fs) { glDeleteShader(vs); return false; }
  p.name = glCreateProgram();
  glAttachShader(p.name, vs);
  glAttachShader(p.name, fs);
  glLinkProgram(p.name);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p.name, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p.name, sizeof log, nullptr, log);
    error = log;
    return false;
  }
  auto at = [&](const char* n) { return glGetUniformLocation(p.name, n); };
  p.screen = at("uScreen"); p.viewport = at("uViewport"); p.world = at("uWorld"); p.view = at("uView");
  p.projection = at("uProjection"); p.lighting = at("uLighting"); p.specularEnable = at("uSpecularEnable");
  p.normalize = at("uNormalize"); p.hasSpecular = at("uHasSpecular"); p.lightOn = at("uLightOn");
  p.lightType = at("uLightType"); p.lightDiffuse = at("uLightDiffuse"); p.lightSpecular = at("uLightSpecular");
  p.lightAmbient = at("uLightAmbient"); p.lightPosition = at("uLightPosition");
  p.lightDirection = at("uLightDirection"); p.lightRangeAtt = at("uLightRangeAtt");
  p.matAmbient = at("uMatAmbient"); p.matSpecular = at("uMatSpecular"); p.matEmissive = at("uMatEmissive");
  p.matPower = at("uMatPower"); p.textured = at("uTextured"); p.texture = at("uTexture");
  p.alphaTest = at("uAlphaTest"); p.alphaRef = at("uAlphaRef");
  return true;
}

int32_t& State(Device* d, DeviceState s) { return d->states[static_cast<int>(s)]; }

constexpr int64_t kStreamBytes = 4 << 20;

// Copies `bytes` into a ring buffer and returns the offset they start at.
int64_t StreamWrite(GLenum target, GLuint buffer, int64_t& offset, int64_t& size, const void* data, int64_t bytes,
                    int64_t alignment) {
  glBindBuffer(target, buffer);
  offset = (offset + alignment - 1) / alignment * alignment;
  if (offset + bytes > size) {
    size = bytes > kStreamBytes ? bytes : kStreamBytes;
    glBufferData(target, size, nullptr, GL_STREAM_DRAW);
    offset = 0;
  }
  void* target_memory = glMapBufferRange(target, offset, bytes,
                                         GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
  const int64_t start = offset;
  if (target_memory) {
    std::memcpy(target_memory, data, static_cast<size_t>(bytes));
    glUnmapBuffer(target);
  } else {
    glBufferSubData(target, offset, bytes, data);
  }
  offset += bytes;
  return start;
}

GLenum BlendFactor(int32_t v) {
  switch (v) {
    case kBlendZero: return GL_ZERO;
    case kBlendOne: return GL_ONE;
    case kBlendSrcAlpha: return GL_SRC_ALPHA;
    case kBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    default: return GL_ONE;
  }
}

GLenum BlendEquation(int32_t v) {
  switch (v) {
    case kBlendOpSubtract: return GL_FUNC_SUBTRACT;
    case kBlendOpRevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    default: return GL_FUNC_ADD;
  }
}

// Sets the GL pipeline from the recorded states right before a draw.
void ApplyPipeline(Device* d, bool screen, bool hasSpecular) {
  glBindFramebuffer(GL_FRAMEBUFFER, PlatformFramebuffer(d->platform));
  glViewport(d->viewport[0], d->height - d->viewport[1] - d->viewport[3], d->viewport[2], d->viewport[3]);
  if (d->appliedVersion == d->version && d->appliedScreen == screen && d->appliedSpecular == hasSpecular) return;
  d->appliedVersion = d->version;
  d->appliedScreen = screen;
  d->appliedSpecular = hasSpecular;
  if (State(d, DeviceState::AlphaBlendEnable)) {
    glEnable(GL_BLEND);
    glBlendEquation(BlendEquation(State(d, DeviceState::BlendOp)));
    glBlendFunc(BlendFactor(State(d, DeviceState::SrcBlend)), BlendFactor(State(d, DeviceState::DestBlend)));
  } else {
    glDisable(GL_BLEND);
  }
  if (State(d, DeviceState::ZEnable)) glEnable(GL_DEPTH_TEST); else glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(State(d, DeviceState::ZWriteEnable) ? GL_TRUE : GL_FALSE);
  const int32_t fill = State(d, DeviceState::FillMode);
  glPolygonMode(GL_FRONT_AND_BACK, fill == kFillPoint ? GL_POINT : fill == kFillWireframe ? GL_LINE : GL_FILL);
  const int32_t cull = State(d, DeviceState::CullMode);
  if (cull == kCullNone) {
    glDisable(GL_CULL_FACE);
  } else {
    // The winding is the one seen on screen: culling counter-clockwise triangles keeps the
    // clockwise ones as the front.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(cull == kCullCounterClockwise ? GL_CW : GL_CCW);
  }
  const bool flat = State(d, DeviceState::ShadeMode) == kShadeFlat;
  const Program& p = d->programs[flat ? 1 : 0];
  glUseProgram(p.name);
  glUniform1i(p.screen, screen);
  glUniform4f(p.viewport, static_cast<float>(d->viewport[0]), static_cast<float>(d->viewport[1]),
              static_cast<float>(std::max(1, d->viewport[2])), static_cast<float>(std::max(1, d->viewport[3])));
  // Uploaded as they are: GLSL reads the rows as columns, which is the transpose the shader's
  // matrix-on-the-left products need.
  glUniformMatrix4fv(p.world, 1, GL_FALSE, &d->transforms[0].m[0][0]);
  glUniformMatrix4fv(p.view, 1, GL_FALSE, &d->transforms[1].m[0][0]);
  glUniformMatrix4fv(p.projection, 1, GL_FALSE, &d->transforms[2].m[0][0]);
  glUniform1i(p.lighting, State(d, DeviceState::Lighting) != 0);
  glUniform1i(p.specularEnable, State(d, DeviceState::SpecularEnable) != 0);
  glUniform1i(p.normalize, State(d, DeviceState::NormalizeNormals) != 0);
  glUniform1i(p.hasSpecular, hasSpecular);
  int light = -1;
  for (int i = 0; i < kDeviceMaxLights && light < 0; ++i)
    if (d->lightEnabled[i]) light = i;
  glUniform1i(p.lightOn, light >= 0);
  if (light >= 0) {
    const DeviceLight& l = d->lights[light];
    glUniform1i(p.lightType, l.type);
    glUniform4f(p.lightDiffuse, l.diffuse.r, l.diffuse.g, l.diffuse.b, l.diffuse.a);
    glUniform4f(p.lightSpecular, l.specular.r, l.specular.g, l.specular.b, l.specular.a);
    glUniform4f(p.lightAmbient, l.ambient.r, l.ambient.g, l.ambient.b, l.ambient.a);
    glUniform3f(p.lightPosition, l.position.x, l.position.y, l.position.z);
    glUniform3f(p.lightDirection, l.direction.x, l.direction.y, l.direction.z);
    glUniform4f(p.lightRangeAtt, l.range, l.attenuation0, l.attenuation1, l.attenuation2);
  }
  const DeviceMaterial& m = d->material;
  glUniform4f(p.matAmbient, m.ambient.r, m.ambient.g, m.ambient.b, m.ambient.a);
  glUniform4f(p.matSpecular, m.specular.r, m.specular.g, m.specular.b, m.specular.a);
  glUniform4f(p.matEmissive, m.emissive.r, m.emissive.g, m.emissive.b, m.emissive.a);
  glUniform1f(p.matPower, m.power);
  const auto texture = d->textures.find(d->boundTexture);
  const bool textured = texture != d->textures.end();
  glUniform1i(p.textured, textured);
  glUniform1i(p.texture, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, textured ? texture->second.name : 0);
  if (textured) {
    const int32_t minFilter = d->samplers[static_cast<int>(DeviceSampler::MinFilter)];
    const int32_t magFilter = d->samplers[static_cast<int>(DeviceSampler::MagFilter)];
    int32_t mipFilter = d->samplers[static_cast<int>(DeviceSampler::MipFilter)];
    if (texture->second.levels == 1) mipFilter = kFilterNone;
    const bool minLinear = minFilter == kFilterLinear;
    GLenum min = minLinear ? GL_LINEAR : GL_NEAREST;
    if (mipFilter == kFilterPoint) min = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mipFilter == kFilterLinear) min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(d->sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
    glSamplerParameteri(d->sampler, GL_TEXTURE_MAG_FILTER, magFilter == kFilterLinear ? GL_LINEAR : GL_NEAREST);
    auto address = [](int32_t v) { return v == kAddressClamp ? GL_CLAMP_TO_EDGE : GL_REPEAT; };
    glSamplerParameteri(d->sampler, GL_TEXTURE_WRAP_S, address(d->samplers[static_cast<int>(DeviceSampler::AddressU)]));
    glSamplerParameteri(d->sampler, GL_TEXTURE_WRAP_T, address(d->samplers[static_cast<int>(DeviceSampler::AddressV)]));
    glBindSampler(0, d->sampler);
  }
  glUniform1i(p.alphaTest, State(d, DeviceState::AlphaTestEnable) != 0);
  glUniform1f(p.alphaRef, static_cast<float>(State(d, DeviceState::AlphaRef)));
}

void SetLayout(DeviceVertexFormat format, const uint8_t* base) {
  const GLsizei stride = DeviceVertexSize(format);
  auto at = [&](size_t offset) { return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset); };
  glDisableVertexAttribArray(kAttrNormal);
  glDisableVertexAttribArray(kAttrSpecular);
  glVertexAttrib3f(kAttrNormal, 0, 0, 1);
  glVertexAttrib4f(kAttrSpecular, 0, 0, 0, 0);
  glEnableVertexAttribArray(kAttrPosition);
  glEnableVertexAttribArray(kAttrDiffuse);
  glEnableVertexAttribArray(kAttrTexCoord);
  switch (format) {
    case DeviceVertexFormat::Screen28:
      glVertexAttribPointer(kAttrPosition, 4, GL_FLOAT, GL_FALSE, stride, at(0));
      glVertexAttribPointer(kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(16));
      glVertexAttribPointer(kAttrTexCoord, 2, GL_FLOAT, GL_FALSE, stride, at(20));
      break;
    case DeviceVertexFormat::Lit36:
    case DeviceVertexFormat::Prepared44:
      glEnableVertexAttribArray(kAttrNormal);
      glVertexAttribPointer(kAttrPosition, 3, GL_FLOAT, GL_FALSE, stride, at(0));
      glVertexAttribPointer(kAttrNormal, 3, GL_FLOAT, GL_FALSE, stride, at(12));
      glVertexAttribPointer(kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(24));
      glVertexAttribPointer(kAttrTexCoord, 2, GL_FLOAT, GL_FALSE, stride, at(28));
      break;
    case DeviceVertexFormat::Lit40:
      glEnableVertexAttribArray(kAttrNormal);
      glEnableVertexAttribArray(kAttrSpecular);
      glVertexAttribPointer(kAttrPosition, 3, GL_FLOAT, GL_FALSE, stride, at(0));
      glVertexAttribPointer(kAttrNormal, 3, GL_FLOAT, GL_FALSE, stride, at(12));
      glVertexAttribPointer(kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(24));
      glVertexAttribPointer(kAttrSpecular, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(28));
      glVertexAttribPointer(kAttrTexCoord, 2, GL_FLOAT, GL_FALSE, stride, at(32));
      break;
    case DeviceVertexFormat::Bone44:
      // Drawn unskinned here; skinning on the GPU belongs to the bone effect.
      glEnableVertexAttribArray(kAttrNormal);
      glVertexAttribPointer(kAttrPosition, 3, GL_FLOAT, GL_FALSE, stride, at(0));
      glVertexAttribPointer(kAttrNormal, 3, GL_FLOAT, GL_FALSE, stride, at(20));
      glVertexAttribPointer(kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(32));
      glVertexAttribPointer(kAttrTexCoord, 2, GL_FLOAT, GL_FALSE, stride, at(36));
      break;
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

int32_t DeviceVertexSize(DeviceVertexFormat format) {
  switch (format) {
    case DeviceVertexFormat::Screen28: return 28;
    case DeviceVertexFormat::Lit36: return 36;
    case DeviceVertexFormat::Lit40: return 40;
    case DeviceVertexFormat::Prepared44: return 44;
    case DeviceVertexFormat::Bone44: return 44;
  }
  return 0;
}

Device* DeviceCreate(Platform* platform, std::string& error) {
  if (!platform) { error = "no platform"; return nullptr; }
  auto* d = new Device;
  d->platform = platform;
  d->owner = std::this_thread::get_id();
  if (!MakeProgram(d->programs[0], "smooth", error) || !MakeProgram(d->programs[1], "flat", error)) {
    DeviceDestroy(d);
    return nullptr;
  }
  glGenVertexArrays(1, &d->vao);
  glBindVertexArray(d->vao);
  glGenBuffers(1, &d->streamVertices);
  glGenBuffers(1, &d->streamIndices);
  glGenSamplers(1, &d->sampler);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &d->maxTextureSize);
  // Flat shading takes the first vertex's colour.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  State(d, DeviceState::Lighting) = 1;
  State(d, DeviceState::BlendOp) = kBlendOpAdd;
  State(d, DeviceState::SrcBlend) = kBlendOne;
  State(d, DeviceState::DestBlend) = kBlendZero;
  State(d, DeviceState::ZEnable) = 1;
  State(d, DeviceState::ZWriteEnable) = 1;
  State(d, DeviceState::FillMode) = kFillSolid;
  State(d, DeviceState::ShadeMode) = kShadeGouraud;
  State(d, DeviceState::CullMode) = kCullCounterClockwise;
  State(d, DeviceState::Dither) = 0;
  d->samplers[static_cast<int>(DeviceSampler::MinFilter)] = kFilterPoint;
  d->samplers[static_cast<int>(DeviceSampler::MagFilter)] = kFilterPoint;
  d->samplers[static_cast<int>(DeviceSampler::MipFilter)] = kFilterNone;
  d->samplers[static_cast<int>(DeviceSampler::AddressU)] = kAddressWrap;
  d->samplers[static_cast<int>(DeviceSampler::AddressV)] = kAddressWrap;
  DeviceReset(d);
  return d;
}

void DeviceDestroy(Device* d) {
  if (!d) return;
  for (auto& [id, t] : d->textures) glDeleteTextures(1, &t.name);
  for (auto& [id, b] : d->buffers) glDeleteBuffers(1, &b.name);
  for (Program& p : d->programs)
    if (p.name) glDeleteProgram(p.name);
  if (d->vao) glDeleteVertexArrays(1, &d->vao);
  if (d->streamVertices) glDeleteBuffers(1, &d->streamVertices);
  if (d->streamIndices) glDeleteBuffers(1, &d->streamIndices);
  if (d->sampler) glDeleteSamplers(1, &d->sampler);
  delete d;
}

void DeviceBackBufferSize(const Device* d, int32_t& width, int32_t& height) {
  width = d ? d->width : 0;
  height = d ? d->height : 0;
}

void DeviceReset(Device* d) {
  if (!d) return;
  ++d->version;
  int w = 0, h = 0;
  PlatformDrawableSize(d->platform, w, h);
  d->width = w;
  d->height = h;
  d->viewport[0] = 0;
  d->viewport[1] = 0;
  d->viewport[2] = w;
  d->viewport[3] = h;
}

int32_t DeviceMaxSamples(const Device* d) {
  if (!d) return 0;
  GLint samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &samples);
  return samples;
}

void DeviceClear(Device* d, uint32_t argb, float depth, bool colour, bool depthToo) {
  if (!d) return;
  ++d->version;
  glBindFramebuffer(GL_FRAMEBUFFER, PlatformFramebuffer(d->platform));
  glViewport(0, 0, d->width, d->height);
  GLbitfield mask = 0;
  if (colour) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(static_cast<float>((argb >> 16) & 255) / 255.0f, static_cast<float>((argb >> 8) & 255) / 255.0f,
                 static_cast<float>(argb & 255) / 255.0f, static_cast<float>(argb >> 24) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (depthToo) {
    glDepthMask(GL_TRUE);
    glClearDepth(depth);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  glClear(mask);
}

bool DeviceBeginScene(Device* d) {
  if (!d || d->inScene) return false;
  d->inScene = true;
  ++d->version;
  glBindVertexArray(d->vao);
  return true;
}

void DeviceEndScene(Device* d) {
  if (d) d->inScene = false;
}

void DeviceViewportSet(Device* d, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!d) return;
  ++d->version;
  d->viewport[0] = x;
  d->viewport[1] = y;
  d->viewport[2] = width;
  d->viewport[3] = height;
}

void DeviceViewportGet(const Device* d, int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
  x = d ? d->viewport[0] : 0;
  y = d ? d->viewport[1] : 0;
  width = d ? d->viewport[2] : 0;
  height = d ? d->viewport[3] : 0;
}

void DeviceTransformSet(Device* d, DeviceTransform which, const Mat4& m) {
  if (!d) return;
  d->transforms[static_cast<int>(which)] = m;
  ++d->version;
}

Mat4 DeviceTransformGet(const Device* d, DeviceTransform which) {
  return d ? d->transforms[static_cast<int>(which)] : Mat4{};
}

void DeviceStateSet(Device* d, DeviceState state, int32_t value) {
  if (!d || state == DeviceState::Count || State(d, state) == value) return;
  State(d, state) = value;
  ++d->version;
}

int32_t DeviceStateGet(const Device* d, DeviceState state) {
  return d && state != DeviceState::Count ? d->states[static_cast<int>(state)] : 0;
}

void DeviceSamplerSet(Device* d, DeviceSampler sampler, int32_t value) {
  if (!d || sampler == DeviceSampler::Count || d->samplers[static_cast<int>(sampler)] == value) return;
  d->samplers[static_cast<int>(sampler)] = value;
  ++d->version;
}

int32_t DeviceSamplerGet(const Device* d, DeviceSampler sampler) {
  return d && sampler != DeviceSampler::Count ? d->samplers[static_cast<int>(sampler)] : 0;
}

void DeviceLightSet(Device* d, int32_t index, const DeviceLight& light) {
  if (!d || index < 0 || index >= kDeviceMaxLights) return;
  d->lights[index] = light;
  ++d->version;
}

void DeviceLightEnable(Device* d, int32_t index, bool enable) {
  if (!d || index < 0 || index >= kDeviceMaxLights) return;
  d->lightEnabled[index] = enable;
  ++d->version;
}

void DeviceMaterialSet(Device* d, const DeviceMaterial& material) {
  if (!d) return;
  d->material = material;
  ++d->version;
}

DeviceTexture DeviceTextureCreate(Device* d, int32_t width, int32_t height, int32_t levels, const uint8_t* bgra) {
  if (!d || width <= 0 || height <= 0 || width > d->maxTextureSize || height > d->maxTextureSize) return 0;
  // Another thread has no GL context: it must decode only and leave the upload to this one.
  if (std::this_thread::get_id() != d->owner) return 0;
  while (glGetError() != GL_NO_ERROR) {
  }
  TextureEntry t;
  t.width = width;
  t.height = height;
  int32_t full = 1;
  for (int32_t side = std::max(width, height); side > 1; side >>= 1) ++full;
  t.levels = levels <= 0 || levels > full ? full : levels;
  ++d->version;  // the texture binding changes
  glGenTextures(1, &t.name);
  glBindTexture(GL_TEXTURE_2D, t.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::vector<uint8_t> zero;
  if (!bgra) {
    zero.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    bgra = zero.data();
  }
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, t.levels - 1);
  if (t.levels > 1) glGenerateMipmap(GL_TEXTURE_2D);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t.name);
    return 0;
  }
  const DeviceTexture id = d->nextTexture++;
  d->textures[id] = t;
  return id;
}

DeviceTexture DeviceTextureCreateChain(Device* d, int32_t width, int32_t height, int32_t levels,
                                       const uint8_t* bgraChain) {
  if (!d || !bgraChain || levels <= 0 || width <= 0 || height <= 0 || width > d->maxTextureSize ||
      height > d->maxTextureSize)
    return 0;
  if (std::this_thread::get_id() != d->owner) return 0;
  while (glGetError() != GL_NO_ERROR) {
  }
  TextureEntry t;
  t.width = width;
  t.height = height;
  t.levels = levels;
  ++d->version;  // the texture binding changes
  glGenTextures(1, &t.name);
  glBindTexture(GL_TEXTURE_2D, t.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const uint8_t* level = bgraChain;
  int32_t w = width, h = height;
  for (int32_t i = 0; i < levels; ++i) {
    glTexImage2D(GL_TEXTURE_2D, i, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, level);
    level += static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t.name);
    return 0;
  }
  const DeviceTexture id = d->nextTexture++;
  d->textures[id] = t;
  return id;
}

bool DeviceTextureWrite(Device* d, DeviceTexture texture, const uint8_t* bgra) {
  if (!d || !bgra) return false;
  const auto it = d->textures.find(texture);
  if (it == d->textures.end()) return false;
  ++d->version;
  glBindTexture(GL_TEXTURE_2D, it->second.name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, it->second.width, it->second.height, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  if (it->second.levels > 1) glGenerateMipmap(GL_TEXTURE_2D);
  return true;
}

bool DeviceTextureSize(const Device* d, DeviceTexture texture, int32_t& width, int32_t& height) {
  width = height = 0;
  if (!d) return false;
  const auto it = d->textures.find(texture);
  if (it == d->textures.end()) return false;
  width = it->second.width;
  height = it->second.height;
  return true;
}

void DeviceTextureRelease(Device* d, DeviceTexture texture) {
  if (!d || std::this_thread::get_id() != d->owner) return;
  const auto it = d->textures.find(texture);
  if (it == d->textures.end()) return;
  glDeleteTextures(1, &it->second.name);
  d->textures.erase(it);
  ++d->version;
  if (d->boundTexture == texture) d->boundTexture = 0;
}

void DeviceTextureBind(Device* d, DeviceTexture texture) {
  if (!d || d->boundTexture == texture) return;
  d->boundTexture = texture;
  ++d->version;
}

namespace {

DeviceBuffer BufferCreate(Device* d, const void* data, int32_t bytes, bool index) {
  if (!d || bytes <= 0) return 0;
  BufferEntry b;
  b.index = index;
  b.bytes = bytes;
  glGenBuffers(1, &b.name);
  const GLenum target = index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
  glBindVertexArray(d->vao);
  glBindBuffer(target, b.name);
  glBufferData(target, bytes, data, GL_DYNAMIC_DRAW);
  const DeviceBuffer id = d->nextBuffer++;
  d->buffers[id] = b;
  return id;
}

}  // namespace

DeviceBuffer DeviceVertexBufferCreate(Device* d, const void* data, int32_t bytes) {
  return BufferCreate(d, data, bytes, false);
}

DeviceBuffer DeviceIndexBufferCreate(Device* d, const void* data, int32_t bytes) {
  return BufferCreate(d, data, bytes, true);
}

bool DeviceBufferWrite(Device* d, DeviceBuffer buffer, int32_t offset, const void* data, int32_t bytes) {
  if (!d || !data || offset < 0 || bytes < 0) return false;
  const auto it = d->buffers.find(buffer);
  if (it == d->buffers.end() || static_cast<int64_t>(offset) + bytes > it->second.bytes) return false;
  const GLenum target = it->second.index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
  glBindVertexArray(d->vao);
  glBindBuffer(target, it->second.name);
  glBufferSubData(target, offset, bytes, data);
  return true;
}

void DeviceBufferRelease(Device* d, DeviceBuffer buffer) {
  if (!d) return;
  const auto it = d->buffers.find(buffer);
  if (it == d->buffers.end()) return;
  glDeleteBuffers(1, &it->second.name);
  d->buffers.erase(it);
}

bool DeviceDrawUp(Device* d, DevicePrimitive primitive, DeviceVertexFormat format, int32_t primitiveCount,
                  const void* vertices) {
  if (!d || !vertices || primitiveCount <= 0) return false;
  const int64_t count = VertexCount(primitive, primitiveCount);
  const int64_t bytes = count * DeviceVertexSize(format);
  if (bytes > INT32_MAX) return false;
  glBindVertexArray(d->vao);
  ApplyPipeline(d, format == DeviceVertexFormat::Screen28, format == DeviceVertexFormat::Lit40);
  const int32_t stride = DeviceVertexSize(format);
  const int64_t start = StreamWrite(GL_ARRAY_BUFFER, d->streamVertices, d->streamVertexOffset, d->streamVertexSize,
                                    vertices, bytes, stride);
  SetLayout(format, nullptr);
  glDrawArrays(PrimitiveMode(primitive), static_cast<GLint>(start / stride), static_cast<GLsizei>(count));
  return true;
}

bool DeviceDrawIndexedUp(Device* d, DevicePrimitive primitive, DeviceVertexFormat format, int32_t vertexCount,
                         int32_t primitiveCount, const void* indices, bool indices32, const void* vertices) {
  if (!d || !vertices || !indices || primitiveCount <= 0 || vertexCount <= 0) return false;
  const int64_t count = VertexCount(primitive, primitiveCount);
  const int64_t indexBytes = count * (indices32 ? 4 : 2);
  const int64_t vertexBytes = static_cast<int64_t>(vertexCount) * DeviceVertexSize(format);
  if (indexBytes > INT32_MAX || vertexBytes > INT32_MAX) return false;
  glBindVertexArray(d->vao);
  ApplyPipeline(d, format == DeviceVertexFormat::Screen28, format == DeviceVertexFormat::Lit40);
  const int32_t stride = DeviceVertexSize(format);
  const int64_t start = StreamWrite(GL_ARRAY_BUFFER, d->streamVertices, d->streamVertexOffset, d->streamVertexSize,
                                    vertices, vertexBytes, stride);
  SetLayout(format, nullptr);
  const int64_t indexStart = StreamWrite(GL_ELEMENT_ARRAY_BUFFER, d->streamIndices, d->streamIndexOffset,
                                         d->streamIndexSize, indices, indexBytes, 4);
  glDrawElementsBaseVertex(PrimitiveMode(primitive), static_cast<GLsizei>(count),
                           indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(static_cast<uintptr_t>(indexStart)),
                           static_cast<GLint>(start / stride));
  return true;
}

bool DeviceDrawBuffer(Device* d, DevicePrimitive primitive, DeviceVertexFormat format, DeviceBuffer vertices,
                      int32_t firstVertex, int32_t primitiveCount, DeviceBuffer indices, bool indices32) {
  if (!d || primitiveCount <= 0 || firstVertex < 0) return false;
  const auto vb = d->buffers.find(vertices);
  if (vb == d->buffers.end() || vb->second.index) return false;
  const int64_t count = VertexCount(primitive, primitiveCount);
  const int32_t stride = DeviceVertexSize(format);
  glBindVertexArray(d->vao);
  ApplyPipeline(d, format == DeviceVertexFormat::Screen28, format == DeviceVertexFormat::Lit40);
  glBindBuffer(GL_ARRAY_BUFFER, vb->second.name);
  if (!indices) {
    // Never draw past the buffer's end.
    if ((static_cast<int64_t>(firstVertex) + count) * stride > vb->second.bytes) return false;
    SetLayout(format, nullptr);
    glDrawArrays(PrimitiveMode(primitive), firstVertex, static_cast<GLsizei>(count));
    return true;
  }
  const auto ib = d->buffers.find(indices);
  if (ib == d->buffers.end() || !ib->second.index) return false;
  if (count * (indices32 ? 4 : 2) > ib->second.bytes) return false;
  SetLayout(format, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(firstVertex) * static_cast<uintptr_t>(stride)));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->second.name);
  glDrawElements(PrimitiveMode(primitive), static_cast<GLsizei>(count), indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                 nullptr);
  return true;
}

uint32_t DeviceTextureGlName(const Device* d, DeviceTexture texture) {
  if (!d) return 0;
  const auto it = d->textures.find(texture);
  return it == d->textures.end() ? 0 : it->second.name;
}

uint32_t DeviceBufferGlName(const Device* d, DeviceBuffer buffer) {
  if (!d) return 0;
  const auto it = d->buffers.find(buffer);
  return it == d->buffers.end() ? 0 : it->second.name;
}

void DeviceApplyStatesForOwnDraw(Device* d) {
  if (!d) return;
  glBindVertexArray(d->vao);
  d->appliedVersion = 0;
  ApplyPipeline(d, false, false);
  d->appliedVersion = 0;  // the caller changes the program, textures and attributes
}

void DeviceFinish(Device* d) {
  if (d) glFinish();
}

bool DeviceReadPixels(Device* d, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height) {
  if (!d) return false;
  return PlatformReadPixels(d->platform, rgba, width, height);
}

}  // namespace qz
