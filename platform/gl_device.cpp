// The drawing device over OpenGL 3.3 core: fixed-function states carried out by sixteen shader
// programs (Gouraud or flat, with or without the alpha test, textured or not, with or without a
// specular colour), one point/directional light, stage-0 texture x diffuse.
#include "platform/device.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "platform/platform.h"

namespace qz {

namespace {

// What the device remembers of a GL texture. The size bounds partial writes, and `levels` decides
// two things later: whether a write must rebuild the mipmaps, and whether a mipmap filter may be
// used at all (not with one level).
struct TextureEntry {
  GLuint name = 0;
  int32_t width = 0, height = 0;
  int32_t levels = 1;
};

// The target a buffer was made for and its size. Draws and writes check their ranges against
// `bytes`, and `index` keeps a vertex buffer from being used as an index buffer and the other way
// round.
struct BufferEntry {
  GLuint name = 0;
  bool index = false;
  int32_t bytes = 0;
};

// Attribute locations shared by every layout.
enum : GLuint { kAttrPosition = 0, kAttrNormal, kAttrDiffuse, kAttrSpecular, kAttrTexCoord };

// Two paths. Screen vertices carry pixels in x, y, a 0..1 depth and the reciprocal of w: in a 640
// wide viewport at x 0, pixel 320 becomes 320 / 640 * 2 - 1 = 0. Multiplying by w undoes the later
// perspective divide while colours and texture coordinates still interpolate in perspective. Other
// vertices go through the matrices and are lit in view space. Both map depth from 0..1 to GL's
// -1..1, and screen y grows downwards, so it is turned over.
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

// The order matters: texture times diffuse first, then the specular colour is added and capped at
// 1, then the alpha test. Specular touches only rgb, so the tested alpha is diffuse times texture.
// Alpha is rounded to 0..255 before the comparison: 0.5 gives floor(127.5 + 0.5) = 128, which
// passes a reference of 128 and is discarded at 129.
constexpr const char* kFragmentSource = R"(#version 330 core
VARYING_QUALIFIER in vec4 vDiffuse;
VARYING_QUALIFIER in vec4 vSpecular;
in vec2 vTexCoord;
uniform sampler2D uTexture;
// Constants, not uniforms: the compiler drops the texture read and the discard of a program
// that never uses them, which a software rasteriser shades noticeably faster.
const bool kTextured = TEXTURED;
const bool kAlphaTest = ALPHA_TEST;
const bool kSpecular = SPECULAR;  // without it the specular colour is zero and the sum no change
uniform float uAlphaRef;
out vec4 outColour;
void main() {
  vec4 c = vDiffuse;
  if (kTextured) c *= texture(uTexture, vTexCoord);
  if (kSpecular) c.rgb = min(c.rgb + vSpecular.rgb, vec3(1.0));
  if (kAlphaTest && floor(c.a * 255.0 + 0.5) < uAlphaRef) discard;
  outColour = c;
}
)";

// One linked shader variant with its uniform locations and what was last sent to them. Uniform
// values belong to the GL program object, so each variant needs its own record: a value sent to
// one program is unknown to the others.
struct Program {
  GLuint name = 0;
  GLint screen = -1, viewport = -1, world = -1, view = -1, projection = -1;
  GLint lighting = -1, specularEnable = -1, normalize = -1, hasSpecular = -1;
  GLint lightOn = -1, lightType = -1, lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1;
  GLint lightPosition = -1, lightDirection = -1, lightRangeAtt = -1;
  GLint matAmbient = -1, matSpecular = -1, matEmissive = -1, matPower = -1;
  GLint texture = -1, alphaRef = -1;
  // The values this program's uniforms hold now: groups are sent again when marked dirty, the
  // small ones when their value differs (-1: not sent yet).
  uint32_t dirty = ~0u;
  bool failed = false;  // could not be made: its draws are left out
  // Real values here are 0 or 1, so -1 matches none of them and the first draw sends them.
  int32_t sentScreen = -1, sentHasSpecular = -1;
  int32_t sentLighting = -1, sentSpecularEnable = -1, sentNormalize = -1;
  float sentAlphaRef = -1.0f;
  // Width and height are raised to at least 1 before they are compared with this, so the initial
  // -1 can never match and the first draw sends the viewport.
  float sentViewport[4] = {-1, -1, -1, -1};
};

// A program per combination of these (its index in the device's table).
enum : uint32_t {
  // The bits are combined into an index into the device's program table, and the same value tells
  // the shader compiler which markers to fill in. Flat + textured, for instance, is 1 + 4 =
  // program 5.
  kVariantFlat = 1u << 0,
  kVariantAlphaTest = 1u << 1,
  kVariantTextured = 1u << 2,
  kVariantSpecular = 1u << 3,
};
// Two to the power of the four variant bits. The index is not range checked, so another bit needs
// a table twice as large.
constexpr uint32_t kProgramVariants = 16;

// Uniform groups that are sent again only after they changed.
enum : uint32_t { kDirtyTransforms = 1u << 0, kDirtyLights = 1u << 1, kDirtyMaterial = 1u << 2 };

// What a draw takes from the recorded states.
struct PipelineState {
  int32_t states[static_cast<int>(DeviceState::Count)] = {};
  int32_t samplers[static_cast<int>(DeviceSampler::Count)] = {};
  DeviceTexture texture = 0;
  int32_t viewport[4] = {0, 0, 0, 0};
};

// Compares bytes, so this holds only while the struct has no padding and no members whose equal
// values can differ in their bytes. A mismatch merely costs an extra flush, while a state kept
// outside the struct would let draws with different states share one batch.
bool operator==(const PipelineState& a, const PipelineState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The GL state as the device last set it; -1 means not known (set it before relying on it).
struct GlShadow {
  // GL names are unsigned 32-bit numbers. Held in 64 bits, every name fits and -1 stays free to
  // mean unknown.
  int64_t framebuffer = -1, viewport[4] = {-1, -1, -1, -1};
  int32_t blend = -1, blendEquation = -1, blendSource = -1, blendDest = -1;
  int32_t depthTest = -1, depthFunc = -1, depthMask = -1, polygonMode = -1, cull = -1, frontFace = -1;
  int64_t program = -1, texture = -1, samplerBound = -1;
  int32_t samplerParams[4] = {-1, -1, -1, -1};  // min, mag, wrap s, wrap t
  int64_t vao = -1, arrayBuffer = -1, elementBuffer = -1;
  // The vertex layout: its format, the buffer its pointers read and their base (-1 format: none).
  int32_t layoutFormat = -1;
  // Attribute pointers remember the buffer that was bound when they were set, so the layout is
  // only current while the same buffer is bound again. That is why it is kept beside the format.
  int64_t layoutBuffer = -1;
  uintptr_t layoutBase = 0;
};

// The highest index in a full batch is then 65534, which fits the uint16_t indices without
// wrapping.
constexpr int32_t kBatchMaxVertices = 65535;  // 16-bit indices

}  // namespace

// Setters only record into `current`, `transforms`, `lights` and `material`. A draw turns the
// recording into GL calls through ApplyPipeline, which compares it with `gl`, the last known GL
// state. Screen-space triangles take a detour through the batch, which keeps its own copy of the
// states, so that recording a new state does not disturb what is already gathered.
struct Device {
  Platform* platform = nullptr;
  int32_t width = 0, height = 0;
  PipelineState current;  // the recorded states, texture and viewport
  // World, view and projection, in that order: ApplyPipeline uploads them by index.
  Mat4 transforms[3];
  DeviceLight lights[kDeviceMaxLights];
  bool lightEnabled[kDeviceMaxLights] = {};
  DeviceMaterial material;
  std::unordered_map<DeviceTexture, TextureEntry> textures;
  std::unordered_map<DeviceBuffer, BufferEntry> buffers;
  // Ids start at 1, because 0 means no texture or no buffer and is also what a failed creation
  // returns.
  uint32_t nextTexture = 1, nextBuffer = 1;
  Program programs[kProgramVariants];
  GLuint vao = 0, streamVertices = 0, streamIndices = 0, sampler = 0;
  // Draws from memory append to ring buffers, which start over (orphaned) when full, so that no
  // write waits for a draw still reading.
  int64_t streamVertexOffset = 0, streamIndexOffset = 0;
  // Zero until the first write, which therefore finds no room and allocates the storage.
  int64_t streamVertexSize = 0, streamIndexSize = 0;
  GLint maxTextureSize = 0;
  bool inScene = false;
  std::thread::id owner;  // GL objects are made and released on this thread only
  GlShadow gl;
  // The pending screen-space batch: triangles in drawing order, with the states they were
  // drawn under.
  std::vector<ScreenVertex> batchVertices;
  std::vector<uint16_t> batchIndices;
  PipelineState batchState;
  // `counters` runs from one scene's begin to the next one's, so it includes work done after the
  // scene ended. `lastCounters` holds the finished span.
  DeviceCounters counters, lastCounters;
  bool outsideKnown = false;  // GL state known to the device since the last scene ended
  // A depth clear asked for and not yet made: it is made before the first draw that tests
  // depth, so that frames drawn without depth (the flat screens) never fill the buffer.
  bool depthClearPending = false;
  float pendingDepth = 1.0f;
};

namespace {

// Every GL call of the device goes through here, so that the frame's figures count it.
template <typename Function, typename... Args>
auto Gl(Device* d, Function function, Args... args) {
  // Counted before the call, including queries and calls that fail. Beginning a scene sets the
  // count back to zero.
  ++d->counters.glCalls;
  return function(args...);
}

// The search starts again from the beginning after each replacement, so `value` must not contain
// `marker`, or the loop would never end.
void ReplaceAll(std::string& text, const std::string& marker, const char* value) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker))
    text.replace(at, marker.size(), value);
}

// Builds one stage of a variant by filling the markers into the source text. A marker the source
// does not have changes nothing, so the same steps serve both stages. Both stages of a program
// must get the same variant, since the flat or smooth qualifier of a varying has to match between
// them. Returns 0 with GL's log in `error` on failure, leaving no shader behind.
GLuint Compile(Device* d, GLenum kind, const char* source, uint32_t variant, std::string& error) {
  std::string text(source);
  ReplaceAll(text, "VARYING_QUALIFIER", variant & kVariantFlat ? "flat" : "smooth");
  ReplaceAll(text, "ALPHA_TEST", variant & kVariantAlphaTest ? "true" : "false");
  ReplaceAll(text, "TEXTURED", variant & kVariantTextured ? "true" : "false");
  ReplaceAll(text, "SPECULAR", variant & kVariantSpecular ? "true" : "false");
  const GLuint shader = Gl(d, glCreateShader, kind);
  const char* p = text.c_str();
  Gl(d, glShaderSource, shader, 1, &p, nullptr);
  Gl(d, glCompileShader, shader);
  GLint ok = 0;
  Gl(d, glGetShaderiv, shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    Gl(d, glGetShaderInfoLog, shader, static_cast<GLsizei>(sizeof log), nullptr, log);
    error = log;
    Gl(d, glDeleteShader, shader);
    return 0;
  }
  return shader;
}

// Leaves the new program current on success without telling the GL shadow, so the caller must
// record it or forget the state. When linking fails, `p.name` stays set, and the caller has to
// delete that program: ApplyPipeline does so itself, DeviceCreate through DeviceDestroy.
bool MakeProgram(Device* d, Program& p, uint32_t variant, std::string& error) {
  const GLuint vs = Compile(d, GL_VERTEX_SHADER, kVertexSource, variant, error);
  if (!vs) return false;
  const GLuint fs = Compile(d, GL_FRAGMENT_SHADER, kFragmentSource, variant, error);
  if (!fs) { Gl(d, glDeleteShader, vs); return false; }
  p.name = Gl(d, glCreateProgram);
  Gl(d, glAttachShader, p.name, vs);
  Gl(d, glAttachShader, p.name, fs);
  Gl(d, glLinkProgram, p.name);
  // GL only marks an attached shader for deletion here. It lives on until the program is deleted,
  // so nothing else has to keep track of it.
  Gl(d, glDeleteShader, vs);
  Gl(d, glDeleteShader, fs);
  GLint ok = 0;
  Gl(d, glGetProgramiv, p.name, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    Gl(d, glGetProgramInfoLog, p.name, static_cast<GLsizei>(sizeof log), nullptr, log);
    error = log;
    return false;
  }
  // A uniform that the variant does not use is dropped by the GL compiler and gets location -1. GL
  // ignores values sent to -1, so the code that sends uniforms need not know which variant it has.
  auto at = [&](const char* n) { return Gl(d, glGetUniformLocation, p.name, n); };
  p.screen = at("uScreen"); p.viewport = at("uViewport"); p.world = at("uWorld"); p.view = at("uView");
  p.projection = at("uProjection"); p.lighting = at("uLighting"); p.specularEnable = at("uSpecularEnable");
  p.normalize = at("uNormalize"); p.hasSpecular = at("uHasSpecular"); p.lightOn = at("uLightOn");
  p.lightType = at("uLightType"); p.lightDiffuse = at("uLightDiffuse"); p.lightSpecular = at("uLightSpecular");
  p.lightAmbient = at("uLightAmbient"); p.lightPosition = at("uLightPosition");
  p.lightDirection = at("uLightDirection"); p.lightRangeAtt = at("uLightRangeAtt");
  p.matAmbient = at("uMatAmbient"); p.matSpecular = at("uMatSpecular"); p.matEmissive = at("uMatEmissive");
  p.matPower = at("uMatPower"); p.texture = at("uTexture");
  p.alphaRef = at("uAlphaRef");
  // The sampler always reads unit 0.
  Gl(d, glUseProgram, p.name);
  // A uniform is set on the program in use, hence the call just before. It never changes
  // afterwards, so no sent value is kept for it.
  Gl(d, glUniform1i, p.texture, 0);
  return true;
}

// A reference, so that it serves for writing as well. The caller must rule out DeviceState::Count,
// which lies one past the array's end.
int32_t& State(Device* d, DeviceState s) { return d->current.states[static_cast<int>(s)]; }
int32_t StateOf(const PipelineState& ps, DeviceState s) { return ps.states[static_cast<int>(s)]; }
int32_t SamplerOf(const PipelineState& ps, DeviceSampler s) { return ps.samplers[static_cast<int>(s)]; }

// Marks the groups in every program, also those not made yet. Each program catches up at its own
// next draw that is not screen-space, so a change costs nothing for programs that are not drawn
// with.
void MarkUniformsDirty(Device* d, uint32_t groups) {
  for (Program& p : d->programs) p.dirty |= groups;
}

// The GL state may have been changed beside the device: everything is set again before it is
// relied on. Uniform values stay known, since only the device uses its own programs.
void ForgetGl(Device* d) { d->gl = GlShadow{}; }

// Bindings an effect draw changes (program, texture unit 0, sampler, attributes, buffers).
void ForgetBindings(Device* d) {
  // Only these are forgotten. The framebuffer, viewport, blend, depth and cull values stay
  // trusted, so whoever draws in between must leave those alone or have the whole state forgotten.
  d->gl.program = d->gl.texture = d->gl.samplerBound = -1;
  d->gl.arrayBuffer = d->gl.elementBuffer = -1;
  d->gl.layoutFormat = -1;
}

// The device uses a single vertex array for everything. The index buffer binding and the attribute
// pointers are part of it, so it must be bound before either is set.
void BindVertexArray(Device* d) {
  if (d->gl.vao == d->vao) return;
  Gl(d, glBindVertexArray, d->vao);
  d->gl.vao = d->vao;
}

// Changing the array buffer does not move attribute pointers that are already set. SetLayout
// notices the new binding through the shadow updated here, and so must run after it.
void BindBuffer(Device* d, GLenum target, GLuint name) {
  int64_t& shadow = target == GL_ELEMENT_ARRAY_BUFFER ? d->gl.elementBuffer : d->gl.arrayBuffer;
  if (shadow == name) return;
  Gl(d, glBindBuffer, target, name);
  shadow = name;
}

void BindTexture(Device* d, GLuint name) {
  if (d->gl.texture == name) return;
  Gl(d, glBindTexture, GL_TEXTURE_2D, name);
  d->gl.texture = name;
}

// An unknown shadow of -1 equals neither 0 nor 1, so the first call after forgetting always
// reaches GL.
void Toggle(Device* d, GLenum capability, int32_t& shadow, bool on) {
  if (shadow == static_cast<int32_t>(on)) return;
  if (on) Gl(d, glEnable, capability); else Gl(d, glDisable, capability);
  shadow = on;
}

// 4194304 bytes, or 149796 vertices of 28 bytes, before a ring buffer starts over.
constexpr int64_t kStreamBytes = 4 << 20;

// Copies `bytes` into a ring buffer and returns the offset they start at.
int64_t StreamWrite(Device* d, GLenum target, GLuint buffer, int64_t& offset, int64_t& size, const void* data,
                    int64_t bytes, int64_t alignment) {
  // The buffer stays bound on return, and the callers rely on it: SetLayout takes its pointers
  // from the bound array buffer and the indexed draws read the bound index buffer.
  BindBuffer(d, target, buffer);
  // Rounds up to a multiple of `alignment`, which need not be a power of two. For vertices it is
  // the stride: offset 100 with 28-byte vertices becomes (100 + 27) / 28 * 28 = 112, so that the
  // data starts at the whole vertex number 4 and a draw can address it by that number.
  offset = (offset + alignment - 1) / alignment * alignment;
  if (offset + bytes > size) {
    size = bytes > kStreamBytes ? bytes : kStreamBytes;
    // Gives the buffer fresh storage under the same name. Draws already issued keep reading the
    // old storage, so writing can begin at 0 again. Attribute pointers refer to the name and stay
    // valid. A single write larger than the usual size gets storage of exactly its own size.
    Gl(d, glBufferData, target, size, nullptr, GL_STREAM_DRAW);
    offset = 0;
  }
  // Unsynchronised mapping makes GL skip the wait for earlier draws. That is sound because the
  // offset only grows until the storage is replaced, so this range was not handed to an earlier
  // draw.
  void* target_memory = Gl(d, glMapBufferRange, target, offset, bytes,
                           GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
  const int64_t start = offset;
  if (target_memory) {
    std::memcpy(target_memory, data, static_cast<size_t>(bytes));
    Gl(d, glUnmapBuffer, target);
  } else {
    // When mapping fails, the copy goes through GL, which does its own ordering with earlier
    // draws.
    Gl(d, glBufferSubData, target, offset, bytes, data);
  }
  offset += bytes;
  return start;
}

// Values without a case of their own blend as one.
GLenum BlendFactor(int32_t v) {
  switch (v) {
    case kBlendZero: return GL_ZERO;
    case kBlendOne: return GL_ONE;
    case kBlendSrcAlpha: return GL_SRC_ALPHA;
    case kBlendInvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    default: return GL_ONE;
  }
}

// Subtract is source minus destination, reverse subtract destination minus source. Other values
// add.
GLenum BlendEquation(int32_t v) {
  switch (v) {
    case kBlendOpSubtract: return GL_FUNC_SUBTRACT;
    case kBlendOpRevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    default: return GL_FUNC_ADD;
  }
}

// `sent` must belong to the program in use, because glUniform writes to that one.
void SetUniform1i(Device* d, GLint location, int32_t& sent, int32_t value) {
  if (sent == value) return;
  Gl(d, glUniform1i, location, value);
  sent = value;
}

void BindFramebuffer(Device* d) {
  // Asked for each time instead of being kept, so that a framebuffer the platform has changed is
  // picked up by the next draw or clear.
  const uint32_t framebuffer = PlatformFramebuffer(d->platform);
  if (d->gl.framebuffer == framebuffer) return;
  Gl(d, glBindFramebuffer, GL_FRAMEBUFFER, framebuffer);
  d->gl.framebuffer = framebuffer;
}

// The depth clear that was put off: depth and stencil share one buffer, and clearing both with
// every bit writable is a plain fill, while depth alone must keep the stencil bits and takes the
// slow way.
void ClearDepthNow(Device* d) {
  // Reset first, so the clear is made once, however many depth-testing draws follow.
  d->depthClearPending = false;
  // glClear obeys the depth mask: with writing off, the clear would leave the depth buffer as it
  // was. The shadow is updated too, so ApplyPipeline puts the mask back to what its draw asks for.
  if (d->gl.depthMask != 1) {
    Gl(d, glDepthMask, static_cast<GLboolean>(GL_TRUE));
    d->gl.depthMask = 1;
  }
  Gl(d, glStencilMask, ~0u);
  Gl(d, glClearDepth, static_cast<double>(d->pendingDepth));
  Gl(d, glClearStencil, 0);
  Gl(d, glClear, static_cast<GLbitfield>(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
}

// Sets the GL pipeline from `ps` (and the current transforms, light and material) right before
// a draw, sending only what differs from what GL holds. False when the program for these states
// cannot be made: the draw is left out.
bool ApplyPipeline(Device* d, const PipelineState& ps, bool screen, bool hasSpecular) {
  // Comes first because the postponed depth clear below acts on whatever framebuffer is bound.
  BindFramebuffer(d);
  // Only a draw that tests depth reads or writes it (GL writes depth only while testing).
  if (d->depthClearPending && StateOf(ps, DeviceState::ZEnable) != 0) ClearDepthNow(d);
  // Recorded viewports count y from the top, GL from the bottom. On a 480 high surface, a viewport
  // at y 20 with height 100 starts at 480 - 20 - 100 = 360 for GL.
  const int64_t viewport[4] = {ps.viewport[0], d->height - ps.viewport[1] - ps.viewport[3], ps.viewport[2],
                               ps.viewport[3]};
  if (std::memcmp(viewport, d->gl.viewport, sizeof viewport) != 0) {
    Gl(d, glViewport, static_cast<GLint>(viewport[0]), static_cast<GLint>(viewport[1]),
       static_cast<GLsizei>(viewport[2]), static_cast<GLsizei>(viewport[3]));
    std::memcpy(d->gl.viewport, viewport, sizeof viewport);
  }
  Toggle(d, GL_BLEND, d->gl.blend, StateOf(ps, DeviceState::AlphaBlendEnable) != 0);
  // With blending off GL reads neither the equation nor the factors, so they are left as they are.
  // Their shadows still say what GL holds and are compared at the next blended draw.
  if (d->gl.blend) {
    const auto equation = static_cast<int32_t>(BlendEquation(StateOf(ps, DeviceState::BlendOp)));
    if (d->gl.blendEquation != equation) {
      Gl(d, glBlendEquation, static_cast<GLenum>(equation));
      d->gl.blendEquation = equation;
    }
    const auto source = static_cast<int32_t>(BlendFactor(StateOf(ps, DeviceState::SrcBlend)));
    const auto dest = static_cast<int32_t>(BlendFactor(StateOf(ps, DeviceState::DestBlend)));
    if (d->gl.blendSource != source || d->gl.blendDest != dest) {
      Gl(d, glBlendFunc, static_cast<GLenum>(source), static_cast<GLenum>(dest));
      d->gl.blendSource = source;
      d->gl.blendDest = dest;
    }
  }
  Toggle(d, GL_DEPTH_TEST, d->gl.depthTest, StateOf(ps, DeviceState::ZEnable) != 0);
  // The depth comparison is fixed and not one of the recorded states. A fragment at the same depth
  // passes, so geometry drawn a second time over itself shows.
  if (d->gl.depthFunc != GL_LEQUAL) {
    Gl(d, glDepthFunc, GL_LEQUAL);
    d->gl.depthFunc = GL_LEQUAL;
  }
  const int32_t depthMask = StateOf(ps, DeviceState::ZWriteEnable) ? 1 : 0;
  if (d->gl.depthMask != depthMask) {
    Gl(d, glDepthMask, static_cast<GLboolean>(depthMask ? GL_TRUE : GL_FALSE));
    d->gl.depthMask = depthMask;
  }
  // Values other than point and wireframe are filled.
  const int32_t fill = StateOf(ps, DeviceState::FillMode);
  const auto polygonMode =
      static_cast<int32_t>(fill == kFillPoint ? GL_POINT : fill == kFillWireframe ? GL_LINE : GL_FILL);
  if (d->gl.polygonMode != polygonMode) {
    Gl(d, glPolygonMode, GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode));
    d->gl.polygonMode = polygonMode;
  }
  const int32_t cull = StateOf(ps, DeviceState::CullMode);
  Toggle(d, GL_CULL_FACE, d->gl.cull, cull != kCullNone);
  if (cull != kCullNone) {
    // The winding is the one seen on screen: culling counter-clockwise triangles keeps the
    // clockwise ones as the front. Back faces are GL's default and never changed.
    const auto front = static_cast<int32_t>(cull == kCullCounterClockwise ? GL_CW : GL_CCW);
    if (d->gl.frontFace != front) {
      Gl(d, glFrontFace, static_cast<GLenum>(front));
      d->gl.frontFace = front;
    }
  }
  // Looks up the recorded id at draw time. Id 0 or an id that has been released is not in the map,
  // and the draw then takes an untextured variant, which shows the diffuse colour alone.
  const auto texture = d->textures.find(ps.texture);
  const bool textured = texture != d->textures.end();
  uint32_t variant = 0;
  if (StateOf(ps, DeviceState::ShadeMode) == kShadeFlat) variant |= kVariantFlat;
  if (StateOf(ps, DeviceState::AlphaTestEnable) != 0) variant |= kVariantAlphaTest;
  if (textured) variant |= kVariantTextured;
  // A specular colour reaches the pixels from the vertices of a screen-space draw that carries
  // one, and otherwise only while specular lighting is on.
  if (screen ? hasSpecular : StateOf(ps, DeviceState::SpecularEnable) != 0) variant |= kVariantSpecular;
  // The variant bits are the index, so finding the program takes no search.
  Program& p = d->programs[variant];
  if (!p.name && !p.failed) {
    // Made when first drawn with: most runs use a few of the sixteen.
    std::string error;
    // A failure is remembered in the entry, so that later draws with this variant return false at
    // once instead of compiling the shaders again every time.
    if (!MakeProgram(d, p, variant, error)) {
      if (p.name) Gl(d, glDeleteProgram, p.name);
      p.name = 0;
      p.failed = true;
    }
    // After a failure this records 0, which no usable program has, so the next draw with a working
    // program selects it.
    d->gl.program = p.name;  // making it made it current
  }
  if (p.failed) return false;
  if (d->gl.program != p.name) {
    Gl(d, glUseProgram, p.name);
    d->gl.program = p.name;
  }
  SetUniform1i(d, p.screen, p.sentScreen, screen);
  // Here y stays counted from the top, because the shader turns it over itself. Width and height
  // are raised to at least 1 since the shader divides by them.
  const float viewportSize[4] = {static_cast<float>(ps.viewport[0]), static_cast<float>(ps.viewport[1]),
                                 static_cast<float>(std::max(1, ps.viewport[2])),
                                 static_cast<float>(std::max(1, ps.viewport[3]))};
  if (std::memcmp(viewportSize, p.sentViewport, sizeof viewportSize) != 0) {
    Gl(d, glUniform4f, p.viewport, viewportSize[0], viewportSize[1], viewportSize[2], viewportSize[3]);
    std::memcpy(p.sentViewport, viewportSize, sizeof viewportSize);
  }
  // Tells the shader that the vertices bring their own specular colour. In lit draws it then takes
  // the place of the material's, and in unlit draws it is added as it is while specular is
  // enabled.
  SetUniform1i(d, p.hasSpecular, p.sentHasSpecular, hasSpecular);
  // Screen-space vertices use neither transforms nor lighting: those wait for a draw that does.
  if (!screen) {
    if (p.dirty & kDirtyTransforms) {
      // Uploaded as they are: GLSL reads the rows as columns, which is the transpose the
      // shader's matrix-on-the-left products need.
      Gl(d, glUniformMatrix4fv, p.world, 1, static_cast<GLboolean>(GL_FALSE), &d->transforms[0].m[0][0]);
      Gl(d, glUniformMatrix4fv, p.view, 1, static_cast<GLboolean>(GL_FALSE), &d->transforms[1].m[0][0]);
      Gl(d, glUniformMatrix4fv, p.projection, 1, static_cast<GLboolean>(GL_FALSE), &d->transforms[2].m[0][0]);
    }
    SetUniform1i(d, p.lighting, p.sentLighting, StateOf(ps, DeviceState::Lighting) != 0);
    SetUniform1i(d, p.specularEnable, p.sentSpecularEnable, StateOf(ps, DeviceState::SpecularEnable) != 0);
    SetUniform1i(d, p.normalize, p.sentNormalize, StateOf(ps, DeviceState::NormalizeNormals) != 0);
    if (p.dirty & kDirtyLights) {
      // The shader knows one light, so the enabled light with the lowest index is used and the
      // others have no effect. With none enabled, lit vertices keep only the material's emissive
      // colour.
      int light = -1;
      for (int i = 0; i < kDeviceMaxLights && light < 0; ++i)
        if (d->lightEnabled[i]) light = i;
      Gl(d, glUniform1i, p.lightOn, light >= 0);
      if (light >= 0) {
        const DeviceLight& l = d->lights[light];
        // The shader treats 3 as directional and takes the positional path, with distance and
        // range, for other values.
        Gl(d, glUniform1i, p.lightType, l.type);
        Gl(d, glUniform4f, p.lightDiffuse, l.diffuse.r, l.diffuse.g, l.diffuse.b, l.diffuse.a);
        Gl(d, glUniform4f, p.lightSpecular, l.specular.r, l.specular.g, l.specular.b, l.specular.a);
        Gl(d, glUniform4f, p.lightAmbient, l.ambient.r, l.ambient.g, l.ambient.b, l.ambient.a);
        Gl(d, glUniform3f, p.lightPosition, l.position.x, l.position.y, l.position.z);
        Gl(d, glUniform3f, p.lightDirection, l.direction.x, l.direction.y, l.direction.z);
        // A positional light is divided by a0 + a1 * d + a2 * d * d. With attenuations 1, 0.1 and
        // 0, a vertex at distance 10 gets 1 / (1 + 1) = half of it. Beyond the range it gets
        // nothing, the light's ambient part included.
        Gl(d, glUniform4f, p.lightRangeAtt, l.range, l.attenuation0, l.attenuation1, l.attenuation2);
      }
    }
    if (p.dirty & kDirtyMaterial) {
      const DeviceMaterial& m = d->material;
      Gl(d, glUniform4f, p.matAmbient, m.ambient.r, m.ambient.g, m.ambient.b, m.ambient.a);
      Gl(d, glUniform4f, p.matSpecular, m.specular.r, m.specular.g, m.specular.b, m.specular.a);
      Gl(d, glUniform4f, p.matEmissive, m.emissive.r, m.emissive.g, m.emissive.b, m.emissive.a);
      Gl(d, glUniform1f, p.matPower, m.power);
    }
    // Cleared only on this path. A screen-space draw leaves the marks standing, so that the next
    // transformed draw with this program still sends what changed.
    p.dirty = 0;
  }
  // Binding 0 for an untextured draw also takes the place of the last texture on the unit, so the
  // shadow and GL agree.
  BindTexture(d, textured ? texture->second.name : 0);
  if (textured) {
    const int32_t minFilter = SamplerOf(ps, DeviceSampler::MinFilter);
    const int32_t magFilter = SamplerOf(ps, DeviceSampler::MagFilter);
    int32_t mipFilter = SamplerOf(ps, DeviceSampler::MipFilter);
    // With a single level there is nothing to choose between, so the recorded mipmap filter is set
    // aside and the plain filter is used.
    if (texture->second.levels == 1) mipFilter = kFilterNone;
    const bool minLinear = minFilter == kFilterLinear;
    GLenum min = minLinear ? GL_LINEAR : GL_NEAREST;
    if (mipFilter == kFilterPoint) min = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mipFilter == kFilterLinear) min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    // Addressing modes other than clamp repeat the texture.
    auto address = [](int32_t v) { return v == kAddressClamp ? GL_CLAMP_TO_EDGE : GL_REPEAT; };
    const GLenum names[4] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T};
    const int32_t values[4] = {static_cast<int32_t>(min),
                               static_cast<int32_t>(magFilter == kFilterLinear ? GL_LINEAR : GL_NEAREST),
                               static_cast<int32_t>(address(SamplerOf(ps, DeviceSampler::AddressU))),
                               static_cast<int32_t>(address(SamplerOf(ps, DeviceSampler::AddressV)))};
    for (int i = 0; i < 4; ++i) {
      if (d->gl.samplerParams[i] == values[i]) continue;
      // Filters and wrapping live in the device's one sampler object, which overrides the
      // texture's own parameters while bound. They therefore follow the recorded states, and
      // textures need no filter settings when they are made.
      Gl(d, glSamplerParameteri, d->sampler, names[i], values[i]);
      d->gl.samplerParams[i] = values[i];
    }
    if (d->gl.samplerBound != d->sampler) {
      Gl(d, glBindSampler, 0u, d->sampler);
      d->gl.samplerBound = d->sampler;
    }
  }
  // The reference is an integer from the recorded states, passed on the same 0..255 scale the
  // shader rounds alpha to.
  const auto alphaRef = static_cast<float>(StateOf(ps, DeviceState::AlphaRef));
  if (p.sentAlphaRef != alphaRef) {
    Gl(d, glUniform1f, p.alphaRef, alphaRef);
    p.sentAlphaRef = alphaRef;
  }
  return true;
}

// Points the attributes at the bound array buffer for `format`, unless they already are.
void SetLayout(Device* d, DeviceVertexFormat format, const uint8_t* base) {
  const auto key = static_cast<int32_t>(format);
  const auto baseValue = reinterpret_cast<uintptr_t>(base);
  // The last test matters after the bindings were forgotten: two unknown buffers would compare
  // equal as -1, although nothing is known about where the pointers lead.
  if (d->gl.layoutFormat == key && d->gl.layoutBuffer == d->gl.arrayBuffer && d->gl.layoutBase == baseValue &&
      d->gl.arrayBuffer >= 0)
    return;
  d->gl.layoutFormat = key;
  d->gl.layoutBuffer = d->gl.arrayBuffer;
  d->gl.layoutBase = baseValue;
  // The offsets below are bytes from the start of a vertex, and the stride steps over whatever is
  // not read. Prepared44 shares Lit36's offsets, which end at byte 36, and its last 8 bytes are
  // skipped.
  const GLsizei stride = DeviceVertexSize(format);
  // With a buffer bound, GL takes the pointer argument as a byte offset into that buffer. `base`
  // is such an offset too and is never read through.
  auto at = [&](size_t offset) { return reinterpret_cast<const void*>(baseValue + offset); };
  const auto byte4 = static_cast<GLboolean>(GL_TRUE), plain = static_cast<GLboolean>(GL_FALSE);
  // A previous format may have left these two enabled. They are switched off first and given
  // constants, a normal along +z and no specular colour, which GL supplies to every vertex of a
  // format that has no such data.
  Gl(d, glDisableVertexAttribArray, kAttrNormal);
  Gl(d, glDisableVertexAttribArray, kAttrSpecular);
  Gl(d, glVertexAttrib3f, kAttrNormal, 0.0f, 0.0f, 1.0f);
  Gl(d, glVertexAttrib4f, kAttrSpecular, 0.0f, 0.0f, 0.0f, 0.0f);
  Gl(d, glEnableVertexAttribArray, kAttrPosition);
  Gl(d, glEnableVertexAttribArray, kAttrDiffuse);
  Gl(d, glEnableVertexAttribArray, kAttrTexCoord);
  switch (format) {
    case DeviceVertexFormat::Screen28:
      Gl(d, glVertexAttribPointer, kAttrPosition, 4, GL_FLOAT, plain, stride, at(0));
      // GL_BGRA as the size makes GL read the bytes in the order blue, green, red, alpha, which is
      // how an A8R8G8B8 value lies in little-endian memory. GL allows this only for normalised
      // bytes, so the colour arrives as 0..1.
      Gl(d, glVertexAttribPointer, kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, byte4, stride, at(16));
      Gl(d, glVertexAttribPointer, kAttrTexCoord, 2, GL_FLOAT, plain, stride, at(20));
      break;
    case DeviceVertexFormat::Lit36:
    case DeviceVertexFormat::Prepared44:
      Gl(d, glEnableVertexAttribArray, kAttrNormal);
      Gl(d, glVertexAttribPointer, kAttrPosition, 3, GL_FLOAT, plain, stride, at(0));
      Gl(d, glVertexAttribPointer, kAttrNormal, 3, GL_FLOAT, plain, stride, at(12));
      Gl(d, glVertexAttribPointer, kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, byte4, stride, at(24));
      Gl(d, glVertexAttribPointer, kAttrTexCoord, 2, GL_FLOAT, plain, stride, at(28));
      break;
    case DeviceVertexFormat::Lit40:
      Gl(d, glEnableVertexAttribArray, kAttrNormal);
      Gl(d, glEnableVertexAttribArray, kAttrSpecular);
      Gl(d, glVertexAttribPointer, kAttrPosition, 3, GL_FLOAT, plain, stride, at(0));
      Gl(d, glVertexAttribPointer, kAttrNormal, 3, GL_FLOAT, plain, stride, at(12));
      Gl(d, glVertexAttribPointer, kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, byte4, stride, at(24));
      Gl(d, glVertexAttribPointer, kAttrSpecular, GL_BGRA, GL_UNSIGNED_BYTE, byte4, stride, at(28));
      Gl(d, glVertexAttribPointer, kAttrTexCoord, 2, GL_FLOAT, plain, stride, at(32));
      break;
    case DeviceVertexFormat::Bone44:
      // Drawn unskinned here; skinning on the GPU belongs to the bone effect.
      Gl(d, glEnableVertexAttribArray, kAttrNormal);
      // The 8 bytes from 12 to 19, between position and normal, are skipped.
      Gl(d, glVertexAttribPointer, kAttrPosition, 3, GL_FLOAT, plain, stride, at(0));
      Gl(d, glVertexAttribPointer, kAttrNormal, 3, GL_FLOAT, plain, stride, at(20));
      Gl(d, glVertexAttribPointer, kAttrDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, byte4, stride, at(32));
      Gl(d, glVertexAttribPointer, kAttrTexCoord, 2, GL_FLOAT, plain, stride, at(36));
      break;
  }
}

// Modes and vertex counts must agree: VertexCount below turns the same primitive type into the
// number of vertices or indices GL is given.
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

// Ten triangles take 30 vertices as a list and 12 as a strip or fan, where each triangle after the
// first adds one. The count is 64-bit, so tripling a large number of primitives cannot overflow
// before the callers have checked it.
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

// Sends the pending batch as one indexed draw, under the states it was gathered with.
void Flush(Device* d) {
  // An empty batch costs nothing, so callers flush whenever order might matter without checking
  // first.
  if (d->batchIndices.empty()) return;
  BindVertexArray(d);
  if (!ApplyPipeline(d, d->batchState, true, false)) {
    // Without a program the batch is dropped. Kept, it would be tried again at each flush and mix
    // with later triangles.
    d->batchVertices.clear();
    d->batchIndices.clear();
    return;
  }
  // SetLayout takes its stride from the format, so ScreenVertex has to be the same 28 bytes as
  // Screen28.
  constexpr int32_t stride = static_cast<int32_t>(sizeof(ScreenVertex));
  const int64_t start = StreamWrite(d, GL_ARRAY_BUFFER, d->streamVertices, d->streamVertexOffset, d->streamVertexSize,
                                    d->batchVertices.data(), static_cast<int64_t>(d->batchVertices.size()) * stride,
                                    stride);
  // The base stays null wherever the batch lies in the ring, so successive batches reuse the
  // pointers already set. The position is given by the base vertex of the draw: start 112 at 28
  // bytes adds 4 to each index.
  SetLayout(d, DeviceVertexFormat::Screen28, nullptr);
  const int64_t indexStart =
      StreamWrite(d, GL_ELEMENT_ARRAY_BUFFER, d->streamIndices, d->streamIndexOffset, d->streamIndexSize,
                  d->batchIndices.data(), static_cast<int64_t>(d->batchIndices.size()) * 2, 4);
  Gl(d, glDrawElementsBaseVertex, GL_TRIANGLES, static_cast<GLsizei>(d->batchIndices.size()), GL_UNSIGNED_SHORT,
     reinterpret_cast<const void*>(static_cast<uintptr_t>(indexStart)), static_cast<GLint>(start / stride));
  ++d->counters.draws;
  d->batchVertices.clear();
  d->batchIndices.clear();
}

// Adds screen-space triangles to the pending batch; false when they must be drawn on their own.
// The triangles keep GL's own order and first (provoking) corner, so that flat shading and
// every covered pixel come out as a separate draw would make them.
bool BatchAdd(Device* d, DevicePrimitive primitive, int32_t primitiveCount, const void* vertices) {
  // Outside a scene nothing is gathered. Strips, lines and points are drawn on their own as well.
  if (!d->inScene || (primitive != DevicePrimitive::TriangleList && primitive != DevicePrimitive::TriangleFan))
    return false;
  const int64_t count = VertexCount(primitive, primitiveCount);
  // Refused before anything is flushed. The caller then draws on its own, and PrepareDraw sends
  // the pending batch ahead of it, so the order holds.
  if (count > kBatchMaxVertices) return false;
  // States are compared when triangles arrive and not when a state is set, so changing a state and
  // putting it back between two draws does not split the batch. Otherwise the old batch goes out
  // first: with 65000 vertices pending, 600 more would exceed the limit.
  if (!d->batchIndices.empty() &&
      (!(d->batchState == d->current) ||
       static_cast<int64_t>(d->batchVertices.size()) + count > kBatchMaxVertices))
    Flush(d);
  // The first triangles fix the batch's states, viewport and texture included.
  if (d->batchIndices.empty()) d->batchState = d->current;
  // Fits 16 bits, since the checks above keep the pending and the new vertices together within the
  // limit.
  const auto base = static_cast<uint16_t>(d->batchVertices.size());
  const auto* first = static_cast<const ScreenVertex*>(vertices);
  // The vertices are copied, so the caller may reuse its memory as soon as the call returns.
  d->batchVertices.insert(d->batchVertices.end(), first, first + count);
  if (primitive == DevicePrimitive::TriangleList) {
    for (int64_t i = 0; i < count; ++i) d->batchIndices.push_back(static_cast<uint16_t>(base + i));
  } else if (StateOf(d->current, DeviceState::ShadeMode) == kShadeFlat) {
    // Fan triangle i is corners (0, i+1, i+2), and its colour is corner i+1's: the list names
    // that corner first (same winding).
    for (int32_t i = 0; i < primitiveCount; ++i) {
      // A fan of four corners at base 10 becomes 11, 12, 10 and 12, 13, 10. The first index of
      // each triangle supplies the flat colour.
      d->batchIndices.push_back(static_cast<uint16_t>(base + i + 1));
      d->batchIndices.push_back(static_cast<uint16_t>(base + i + 2));
      d->batchIndices.push_back(base);
    }
  } else {
    // In the fan's own order, so that the colours and texture coordinates between the corners
    // round exactly as the fan's would.
    for (int32_t i = 0; i < primitiveCount; ++i) {
      // The same fan at base 10 becomes 10, 11, 12 and 10, 12, 13.
      d->batchIndices.push_back(base);
      d->batchIndices.push_back(static_cast<uint16_t>(base + i + 1));
      d->batchIndices.push_back(static_cast<uint16_t>(base + i + 2));
    }
  }
  return true;
}

// Flushes the batch when it draws with `texture`, before that texture changes or goes.
void FlushIfUses(Device* d, DeviceTexture texture) {
  // Other pending batches may stay, because changes to a texture they do not read cannot alter
  // their look.
  if (!d->batchIndices.empty() && d->batchState.texture == texture) Flush(d);
}

// Outside a scene GL may have been used by others (the window's present and clear, reads):
// the first draw after the scene ended sets everything again. Draws there are not gathered, so
// that a read of the surface right after them finds them.
void PrepareDraw(Device* d) {
  // The pending triangles were asked for earlier, so they are sent before the coming draw changes
  // any state.
  Flush(d);
  if (!d->inScene && !d->outsideKnown) {
    ForgetGl(d);
    d->outsideKnown = true;
  }
  BindVertexArray(d);
}

}  // namespace

// Gives the stride for GL and the alignment in the ring buffers. SetLayout's offsets must stay
// within these sizes.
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

// Must run on the thread that has the GL context: that thread becomes the owner, and textures can
// be made and released there only. On failure everything made so far is released, `error` says why
// and the result is null.
Device* DeviceCreate(Platform* platform, std::string& error) {
  if (!platform) { error = "no platform"; return nullptr; }
  auto* d = new Device;
  d->platform = platform;
  d->owner = std::this_thread::get_id();
  // The plain and the textured programs are made at once, so that a GL that cannot build
  // them fails here; the other variants are made when first drawn with.
  for (const uint32_t variant : {0u, static_cast<uint32_t>(kVariantTextured)}) {
    if (!MakeProgram(d, d->programs[variant], variant, error)) {
      // Works on a half-made device, since names still 0 are skipped and the batch is empty.
      DeviceDestroy(d);
      return nullptr;
    }
  }
  Gl(d, glGenVertexArrays, 1, &d->vao);
  BindVertexArray(d);
  Gl(d, glGenBuffers, 1, &d->streamVertices);
  Gl(d, glGenBuffers, 1, &d->streamIndices);
  Gl(d, glGenSamplers, 1, &d->sampler);
  Gl(d, glGetIntegerv, GL_MAX_TEXTURE_SIZE, &d->maxTextureSize);
  // Flat shading takes the first vertex's colour.
  Gl(d, glProvokingVertex, GL_FIRST_VERTEX_CONVENTION);
  // Room for 1024 four-cornered fans, with 4 vertices and 6 indices each. The vectors grow beyond
  // that when a batch needs more, and keep their memory when cleared.
  d->batchVertices.reserve(4096);
  d->batchIndices.reserve(6144);
  // States not set here start at 0, so alpha blending, the alpha test and specular start switched
  // off.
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
  d->current.samplers[static_cast<int>(DeviceSampler::MinFilter)] = kFilterPoint;
  d->current.samplers[static_cast<int>(DeviceSampler::MagFilter)] = kFilterPoint;
  d->current.samplers[static_cast<int>(DeviceSampler::MipFilter)] = kFilterNone;
  d->current.samplers[static_cast<int>(DeviceSampler::AddressU)] = kAddressWrap;
  d->current.samplers[static_cast<int>(DeviceSampler::AddressV)] = kAddressWrap;
  // Comes last: it takes the surface size and full viewport from the platform and forgets the GL
  // shadow, which knows nothing of the program MakeProgram left current.
  DeviceReset(d);
  return d;
}

// Needs the GL context to be current still, because it deletes GL objects. Ids and GL names handed
// out by the device mean nothing afterwards.
void DeviceDestroy(Device* d) {
  if (!d) return;
  Flush(d);
  for (auto& [id, t] : d->textures) Gl(d, glDeleteTextures, 1, &t.name);
  for (auto& [id, b] : d->buffers) Gl(d, glDeleteBuffers, 1, &b.name);
  for (Program& p : d->programs)
    if (p.name) Gl(d, glDeleteProgram, p.name);
  if (d->vao) Gl(d, glDeleteVertexArrays, 1, &d->vao);
  if (d->streamVertices) Gl(d, glDeleteBuffers, 1, &d->streamVertices);
  if (d->streamIndices) Gl(d, glDeleteBuffers, 1, &d->streamIndices);
  if (d->sampler) Gl(d, glDeleteSamplers, 1, &d->sampler);
  delete d;
}

void DeviceBackBufferSize(const Device* d, int32_t& width, int32_t& height) {
  width = d ? d->width : 0;
  height = d ? d->height : 0;
}

void DeviceReset(Device* d) {
  if (!d) return;
  // Must precede the new size: the batch's viewport is turned over with `d->height`, and the
  // triangles were meant for the old height.
  Flush(d);
  ForgetGl(d);
  int w = 0, h = 0;
  PlatformDrawableSize(d->platform, w, h);
  d->width = w;
  d->height = h;
  // The viewport goes back to the whole surface, while the other recorded states, textures and
  // buffers are kept.
  d->current.viewport[0] = 0;
  d->current.viewport[1] = 0;
  d->current.viewport[2] = w;
  d->current.viewport[3] = h;
}

int32_t DeviceMaxSamples(const Device* d) {
  if (!d) return 0;
  GLint samples = 0;
  // Called directly, because counting the call would change a device that is const here.
  glGetIntegerv(GL_MAX_SAMPLES, &samples);
  return samples;
}

void DeviceClear(Device* d, uint32_t argb, float depth, bool colour, bool depthToo) {
  if (!d) return;
  // Triangles gathered before the clear must be drawn before it, or they would appear on top of
  // the cleared surface.
  Flush(d);
  if (!d->inScene) {
    ForgetGl(d);
    d->outsideKnown = true;
  }
  BindFramebuffer(d);
  // The whole surface is cleared whatever the viewport: glClear does not read it.
  GLbitfield mask = 0;
  if (colour) {
    // glClear obeys the colour mask, so a mask left by others could keep channels from being
    // cleared.
    Gl(d, glColorMask, static_cast<GLboolean>(GL_TRUE), static_cast<GLboolean>(GL_TRUE),
       static_cast<GLboolean>(GL_TRUE), static_cast<GLboolean>(GL_TRUE));
    // The channels are unpacked from A8R8G8B8: 0xFF8000FF gives red 128 / 255, green 0, blue 1 and
    // alpha 1.
    Gl(d, glClearColor, static_cast<float>((argb >> 16) & 255) / 255.0f, static_cast<float>((argb >> 8) & 255) / 255.0f,
       static_cast<float>(argb & 255) / 255.0f, static_cast<float>(argb >> 24) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (depthToo) {
    // Only noted here. A second depth clear before any depth-testing draw replaces the first one's
    // value, and the buffer is filled once.
    d->depthClearPending = true;
    d->pendingDepth = depth;
  }
  if (mask) Gl(d, glClear, mask);
}

bool DeviceBeginScene(Device* d) {
  // A nested begin is refused before the counters are touched, so the running scene's figures are
  // kept.
  if (!d || d->inScene) return false;
  d->inScene = true;
  d->lastCounters = d->counters;
  d->counters = DeviceCounters{};
  // Between scenes others draw too (present, the window's own clear, reads).
  ForgetGl(d);
  BindVertexArray(d);
  return true;
}

void DeviceEndScene(Device* d) {
  if (!d) return;
  // Sends the last triangles, so that the picture is complete before it is shown or read.
  Flush(d);
  d->inScene = false;
  // Others may use GL from here on, so the next draw outside a scene sets everything again once.
  d->outsideKnown = false;
}

void DeviceViewportSet(Device* d, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!d) return;
  // Recorded with y from the top and applied at the next draw. A pending batch has its own copy,
  // so no flush is needed.
  d->current.viewport[0] = x;
  d->current.viewport[1] = y;
  d->current.viewport[2] = width;
  d->current.viewport[3] = height;
}

void DeviceViewportGet(const Device* d, int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
  x = d ? d->current.viewport[0] : 0;
  y = d ? d->current.viewport[1] : 0;
  width = d ? d->current.viewport[2] : 0;
  height = d ? d->current.viewport[3] : 0;
}

// Transforms, lights and the material reach only draws that are not screen-space, so a pending
// screen batch needs no flush for them.
void DeviceTransformSet(Device* d, DeviceTransform which, const Mat4& m) {
  if (!d) return;
  // The matrix is stored as given, and the shader multiplies in the order World, View, Projection.
  // Programs receive it at their next transformed draw.
  d->transforms[static_cast<int>(which)] = m;
  MarkUniformsDirty(d, kDirtyTransforms);
}

Mat4 DeviceTransformGet(const Device* d, DeviceTransform which) {
  return d ? d->transforms[static_cast<int>(which)] : Mat4{};
}

void DeviceStateSet(Device* d, DeviceState state, int32_t value) {
  if (!d || state == DeviceState::Count || State(d, state) == value) return;
  // No GL call and no flush: the next draw compares the whole set of states with the batch's.
  State(d, state) = value;
}

int32_t DeviceStateGet(const Device* d, DeviceState state) {
  return d && state != DeviceState::Count ? d->current.states[static_cast<int>(state)] : 0;
}

void DeviceSamplerSet(Device* d, DeviceSampler sampler, int32_t value) {
  if (!d || sampler == DeviceSampler::Count) return;
  d->current.samplers[static_cast<int>(sampler)] = value;
}

int32_t DeviceSamplerGet(const Device* d, DeviceSampler sampler) {
  return d && sampler != DeviceSampler::Count ? d->current.samplers[static_cast<int>(sampler)] : 0;
}

void DeviceLightSet(Device* d, int32_t index, const DeviceLight& light) {
  if (!d || index < 0 || index >= kDeviceMaxLights) return;
  d->lights[index] = light;
  // Marked also for a light that is not enabled, which may send the same values again but never
  // leaves old ones.
  MarkUniformsDirty(d, kDirtyLights);
}

void DeviceLightEnable(Device* d, int32_t index, bool enable) {
  if (!d || index < 0 || index >= kDeviceMaxLights) return;
  // Switching off the light in use hands over to the next enabled index, because ApplyPipeline
  // searches from the start again.
  d->lightEnabled[index] = enable;
  MarkUniformsDirty(d, kDirtyLights);
}

void DeviceMaterialSet(Device* d, const DeviceMaterial& material) {
  if (!d) return;
  d->material = material;
  MarkUniformsDirty(d, kDirtyMaterial);
}

namespace {

// Counts 4 bytes a pixel, so 256 x 256 adds 262144. Mipmaps that GL generates are not uploads and
// are not counted.
void TextureUploadCount(Device* d, int64_t width, int64_t height) { d->counters.textureBytes += width * height * 4; }

void ClearGlErrors(Device* d) {
  // GL keeps errors until they are read. Without emptying them first, TextureKeep would blame an
  // older error on the new texture and throw it away.
  while (Gl(d, glGetError) != GL_NO_ERROR) {
  }
}

}  // namespace

namespace {

// A texture just made: kept under a new id, or deleted when GL refused any of its levels.
DeviceTexture TextureKeep(Device* d, TextureEntry& t) {
  if (Gl(d, glGetError) != GL_NO_ERROR) {
    Gl(d, glDeleteTextures, 1, &t.name);
    // Deleting the bound texture makes GL bind 0, and the name may be given out again, so the
    // shadow must not keep it.
    d->gl.texture = -1;
    return 0;
  }
  const DeviceTexture id = d->nextTexture++;
  d->textures[id] = t;
  return id;
}

}  // namespace

// Makes a texture from one image and lets GL compute the smaller levels. A null image gives a
// texture of zero bytes, ready to be filled by the write functions. The result is 0 for a size
// outside 1 to the GL maximum, for a call from another thread, and when GL reports an error.
DeviceTexture DeviceTextureCreate(Device* d, int32_t width, int32_t height, int32_t levels, const uint8_t* bgra) {
  if (!d || width <= 0 || height <= 0 || width > d->maxTextureSize || height > d->maxTextureSize) return 0;
  // Another thread has no GL context: it must decode only and leave the upload to this one.
  if (std::this_thread::get_id() != d->owner) return 0;
  ClearGlErrors(d);
  TextureEntry t;
  t.width = width;
  t.height = height;
  int32_t full = 1;
  // Counts the halvings of the longer side down to 1: 256 x 64 has 1 + 8 = 9 levels. A request of
  // 0 or of more than 9 then gives 9, and a request of 3 gives 3.
  for (int32_t side = std::max(width, height); side > 1; side >>= 1) ++full;
  t.levels = levels <= 0 || levels > full ? full : levels;
  Gl(d, glGenTextures, 1, &t.name);
  BindTexture(d, t.name);
  Gl(d, glPixelStorei, GL_UNPACK_ALIGNMENT, 1);
  std::vector<uint8_t> zero;
  if (!bgra) {
    zero.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    bgra = zero.data();
  }
  Gl(d, glTexImage2D, GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  TextureUploadCount(d, width, height);
  // Must be set before the mipmaps are generated, since GL makes levels up to this one. It also
  // makes a shorter chain complete, which sampling with a mipmap filter needs.
  Gl(d, glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, t.levels - 1);
  if (t.levels > 1) Gl(d, glGenerateMipmap, GL_TEXTURE_2D);
  return TextureKeep(d, t);
}

// Makes a texture whose levels are all supplied, one after another from the largest, without gaps.
// The length of `bgraChain` cannot be checked here, so it must hold every level asked for.
DeviceTexture DeviceTextureCreateChain(Device* d, int32_t width, int32_t height, int32_t levels,
                                       const uint8_t* bgraChain) {
  if (!d || !bgraChain || levels <= 0 || width <= 0 || height <= 0 || width > d->maxTextureSize ||
      height > d->maxTextureSize)
    return 0;
  if (std::this_thread::get_id() != d->owner) return 0;
  ClearGlErrors(d);
  TextureEntry t;
  t.width = width;
  t.height = height;
  t.levels = levels;
  Gl(d, glGenTextures, 1, &t.name);
  BindTexture(d, t.name);
  Gl(d, glPixelStorei, GL_UNPACK_ALIGNMENT, 1);
  const uint8_t* level = bgraChain;
  int32_t w = width, h = height;
  for (int32_t i = 0; i < levels; ++i) {
    Gl(d, glTexImage2D, GL_TEXTURE_2D, i, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, level);
    TextureUploadCount(d, w, h);
    // Sides are halved rounding down and stay at least 1. An 8 x 2 texture with 4 levels is 8 x 2,
    // 4 x 1, 2 x 1 and 1 x 1, so the chain holds 64 + 16 + 8 + 4 = 92 bytes.
    level += static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  Gl(d, glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  return TextureKeep(d, t);
}

bool DeviceTextureWrite(Device* d, DeviceTexture texture, const uint8_t* bgra) {
  if (!d || !bgra) return false;
  const auto it = d->textures.find(texture);
  if (it == d->textures.end()) return false;
  // The whole image as one rectangle, with rows that follow each other directly.
  return DeviceTextureWriteRect(d, texture, 0, 0, it->second.width, it->second.height, bgra, it->second.width);
}

// `bgra` points at the rectangle's first pixel, and `rowPixels` is the distance from one row to
// the next in the source. This lets a 10 pixel wide piece be taken from a 64 pixel wide image
// without copying it out first.
bool DeviceTextureWriteRect(Device* d, DeviceTexture texture, int32_t x, int32_t y, int32_t width, int32_t height,
                            const uint8_t* bgra, int32_t rowPixels) {
  if (!d || !bgra || x < 0 || y < 0 || width <= 0 || height <= 0 || rowPixels < width) return false;
  const auto it = d->textures.find(texture);
  if (it == d->textures.end()) return false;
  const TextureEntry& t = it->second;
  // Added in 64 bits, so a large x or y cannot wrap round and pass the check.
  if (static_cast<int64_t>(x) + width > t.width || static_cast<int64_t>(y) + height > t.height) return false;
  FlushIfUses(d, texture);  // triangles already drawn read the texels they were drawn with
  BindTexture(d, t.name);
  Gl(d, glPixelStorei, GL_UNPACK_ALIGNMENT, 1);
  const bool cut = rowPixels != width;
  if (cut) Gl(d, glPixelStorei, GL_UNPACK_ROW_LENGTH, rowPixels);
  Gl(d, glTexSubImage2D, GL_TEXTURE_2D, 0, x, y, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  // Back to GL's default of tightly packed rows, which the other uploads count on.
  if (cut) Gl(d, glPixelStorei, GL_UNPACK_ROW_LENGTH, 0);
  TextureUploadCount(d, width, height);
  // Level 0 alone was written, so the smaller levels are computed again. This happens at every
  // write, however small the rectangle.
  if (t.levels > 1) Gl(d, glGenerateMipmap, GL_TEXTURE_2D);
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
  // Must come before the entry is erased: the flush looks the texture up by its id and would draw
  // untextured without it.
  FlushIfUses(d, texture);
  // A deleted texture's name may come back for a new one: what GL has bound is not known then.
  if (d->gl.texture == it->second.name) d->gl.texture = -1;
  Gl(d, glDeleteTextures, 1, &it->second.name);
  d->textures.erase(it);
  // Draws that follow are untextured until another texture is bound.
  if (d->current.texture == texture) d->current.texture = 0;
}

void DeviceTextureBind(Device* d, DeviceTexture texture) {
  if (!d) return;
  // The id is not checked here but at the draw. Binding 0 makes the following draws untextured.
  d->current.texture = texture;
}

namespace {

DeviceBuffer BufferCreate(Device* d, const void* data, int32_t bytes, bool index) {
  if (!d || bytes <= 0) return 0;
  BufferEntry b;
  b.index = index;
  b.bytes = bytes;
  Gl(d, glGenBuffers, 1, &b.name);
  const GLenum target = index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
  // The index buffer binding is stored in the vertex array, so the device's own one must be bound
  // before the buffer.
  BindVertexArray(d);
  BindBuffer(d, target, b.name);
  // With null `data` GL only reserves the storage, and its contents are undefined until written.
  Gl(d, glBufferData, target, bytes, data, GL_DYNAMIC_DRAW);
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
  // The sum is 64-bit, so a large offset cannot wrap round. Writing beyond the size given at
  // creation is refused, since buffers do not grow.
  if (it == d->buffers.end() || static_cast<int64_t>(offset) + bytes > it->second.bytes) return false;
  const GLenum target = it->second.index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
  BindVertexArray(d);
  BindBuffer(d, target, it->second.name);
  Gl(d, glBufferSubData, target, offset, bytes, data);
  return true;
}

void DeviceBufferRelease(Device* d, DeviceBuffer buffer) {
  if (!d) return;
  const auto it = d->buffers.find(buffer);
  if (it == d->buffers.end()) return;
  // The name may come back for a new buffer: bindings and the layout that read it are forgotten.
  const GLuint name = it->second.name;
  if (d->gl.arrayBuffer == name) d->gl.arrayBuffer = -1;
  if (d->gl.elementBuffer == name) d->gl.elementBuffer = -1;
  // If the name came back for a new buffer, the layout would look current although its pointers
  // were set for the deleted one.
  if (d->gl.layoutBuffer == name) d->gl.layoutFormat = -1;
  Gl(d, glDeleteBuffers, 1, &it->second.name);
  d->buffers.erase(it);
}

// True means the draw was accepted. Screen-space triangles may only have been gathered and reach
// GL at a later flush. In either case the vertices have been copied when the call returns.
bool DeviceDrawUp(Device* d, DevicePrimitive primitive, DeviceVertexFormat format, int32_t primitiveCount,
                  const void* vertices) {
  if (!d || !vertices || primitiveCount <= 0) return false;
  if (format == DeviceVertexFormat::Screen28 && BatchAdd(d, primitive, primitiveCount, vertices)) return true;
  const int64_t count = VertexCount(primitive, primitiveCount);
  const int64_t bytes = count * DeviceVertexSize(format);
  // GL takes the vertex count as a 32-bit value, and a vertex is more than one byte, so a byte
  // size within the limit keeps the count within it too.
  if (bytes > INT32_MAX) return false;
  PrepareDraw(d);
  if (!ApplyPipeline(d, d->current, format == DeviceVertexFormat::Screen28, format == DeviceVertexFormat::Lit40))
    return false;
  const int32_t stride = DeviceVertexSize(format);
  const int64_t start = StreamWrite(d, GL_ARRAY_BUFFER, d->streamVertices, d->streamVertexOffset, d->streamVertexSize,
                                    vertices, bytes, stride);
  SetLayout(d, format, nullptr);
  // `start` was aligned to the stride, so the division is exact and gives the number of the first
  // vertex.
  Gl(d, glDrawArrays, PrimitiveMode(primitive), static_cast<GLint>(start / stride), static_cast<GLsizei>(count));
  ++d->counters.draws;
  return true;
}

// Indices count from the start of `vertices` and must stay below `vertexCount`, as they are not
// checked. This path does not use the batch: it flushes what is pending and draws at once.
bool DeviceDrawIndexedUp(Device* d, DevicePrimitive primitive, DeviceVertexFormat format, int32_t vertexCount,
                         int32_t primitiveCount, const void* indices, bool indices32, const void* vertices) {
  if (!d || !vertices || !indices || primitiveCount <= 0 || vertexCount <= 0) return false;
  const int64_t count = VertexCount(primitive, primitiveCount);
  const int64_t indexBytes = count * (indices32 ? 4 : 2);
  const int64_t vertexBytes = static_cast<int64_t>(vertexCount) * DeviceVertexSize(format);
  if (indexBytes > INT32_MAX || vertexBytes > INT32_MAX) return false;
  PrepareDraw(d);
  if (!ApplyPipeline(d, d->current, format == DeviceVertexFormat::Screen28, format == DeviceVertexFormat::Lit40))
    return false;
  const int32_t stride = DeviceVertexSize(format);
  const int64_t start = StreamWrite(d, GL_ARRAY_BUFFER, d->streamVertices, d->streamVertexOffset, d->streamVertexSize,
                                    vertices, vertexBytes, stride);
  SetLayout(d, format, nullptr);
  // Aligned to 4 bytes, which suits both index sizes: after 6 bytes of 16-bit indices the next
  // data starts at 8.
  const int64_t indexStart = StreamWrite(d, GL_ELEMENT_ARRAY_BUFFER, d->streamIndices, d->streamIndexOffset,
                                         d->streamIndexSize, indices, indexBytes, 4);
  // Adds the first vertex's number in the ring to each index, so the indices can be uploaded
  // unchanged.
  Gl(d, glDrawElementsBaseVertex, PrimitiveMode(primitive), static_cast<GLsizei>(count),
     static_cast<GLenum>(indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT),
     reinterpret_cast<const void*>(static_cast<uintptr_t>(indexStart)), static_cast<GLint>(start / stride));
  ++d->counters.draws;
  return true;
}

bool DeviceDrawBuffer(Device* d, DevicePrimitive primitive, DeviceVertexFormat format, DeviceBuffer vertices,
                      int32_t firstVertex, int32_t primitiveCount, DeviceBuffer indices, bool indices32) {
  if (!d || primitiveCount <= 0 || firstVertex < 0) return false;
  const auto vb = d->buffers.find(vertices);
  if (vb == d->buffers.end() || vb->second.index) return false;
  const int64_t count = VertexCount(primitive, primitiveCount);
  const int32_t stride = DeviceVertexSize(format);
  // Id 0 stands for a draw without indices. Any other id must exist and be an index buffer, or the
  // draw is refused below.
  const auto ib = indices ? d->buffers.find(indices) : d->buffers.end();
  if (!indices) {
    // Never draw past the buffer's end.
    if ((static_cast<int64_t>(firstVertex) + count) * stride > vb->second.bytes) return false;
  } else {
    if (ib == d->buffers.end() || !ib->second.index) return false;
    // Indices are read from the start of their buffer. Only their number is checked, so the values
    // themselves must stay within the vertex buffer.
    if (count * (indices32 ? 4 : 2) > ib->second.bytes) return false;
  }
  PrepareDraw(d);
  if (!ApplyPipeline(d, d->current, format == DeviceVertexFormat::Screen28, format == DeviceVertexFormat::Lit40))
    return false;
  BindBuffer(d, GL_ARRAY_BUFFER, vb->second.name);
  if (!indices) {
    SetLayout(d, format, nullptr);
    Gl(d, glDrawArrays, PrimitiveMode(primitive), firstVertex, static_cast<GLsizei>(count));
  } else {
    // The first vertex is put into the attribute pointers, so index 0 means `firstVertex`. The
    // base is part of the layout's key, so a different first vertex sets the pointers again.
    SetLayout(d, format,
              reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(firstVertex) * static_cast<uintptr_t>(stride)));
    BindBuffer(d, GL_ELEMENT_ARRAY_BUFFER, ib->second.name);
    Gl(d, glDrawElements, PrimitiveMode(primitive), static_cast<GLsizei>(count),
       static_cast<GLenum>(indices32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT), nullptr);
  }
  ++d->counters.draws;
  return true;
}

// The name stays owned by the device and is good until the texture is released. An unknown id
// gives 0, GL's name for no texture.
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

// Prepares GL for a draw the caller makes itself with its own program and buffers. Pending
// triangles are sent first, then the recorded states are applied as for a transformed draw. The
// device's vertex array stays bound, so the caller's attributes land in it, and the next draw must
// set the layout again.
void DeviceApplyStatesForOwnDraw(Device* d) {
  if (!d) return;
  // The caller may have bound buffers of its own already.
  ForgetBindings(d);
  PrepareDraw(d);
  ApplyPipeline(d, d->current, false, false);
  ++d->counters.draws;  // the caller's draw
  ForgetBindings(d);  // the caller changes the program, textures and attributes
}

void DeviceGlStateForget(Device* d) {
  if (!d) return;
  // For use after GL calls made beside the device. The recorded states and the pending batch are
  // kept, and the next draw sends everything GL needs again.
  ForgetGl(d);
  d->outsideKnown = false;
}

DeviceCounters DeviceCountersCurrent(const Device* d) { return d ? d->counters : DeviceCounters{}; }
DeviceCounters DeviceCountersLast(const Device* d) { return d ? d->lastCounters : DeviceCounters{}; }

void DeviceFlush(Device* d) {
  // Makes gathered triangles reach GL now, which a caller needs before using GL itself in the
  // middle of a scene.
  if (d) Flush(d);
}

void DeviceFinish(Device* d) {
  if (!d) return;
  Flush(d);
  // Waits until GL has completed everything sent so far, hence the flush before it.
  Gl(d, glFinish);
}

bool DeviceReadPixels(Device* d, std::vector<uint8_t>& rgba, int32_t& width, int32_t& height) {
  if (!d) return false;
  // The gathered triangles belong in the picture, so they are drawn before it is read.
  Flush(d);
  const bool ok = PlatformReadPixels(d->platform, rgba, width, height);
  ForgetGl(d);  // the read binds framebuffers of its own
  d->outsideKnown = false;
  return ok;
}

}  // namespace qz
