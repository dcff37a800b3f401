/*
 * Prepares and draws the kinds that go through shader effects: bone-skinned parts, bump-mapped
 * models and the bump ground. The prepare functions load effects, textures and the ground mesh
 * into ShaderDrawState; the draw functions take the engine as const, use what is already loaded
 * and draw nothing when their effect is not, so a kind's prepare has to come before its draw. The
 * draws read the world, view and projection matrices back from the device, which must therefore
 * hold the object's transforms. The two animation clocks in the state advance by 0.01 per draw
 * call, not by elapsed time.
 */
#include "render/shader_draw.h"

#include <algorithm>
#include <limits>

#include "common/path.h"
#include "core/engine.h"
#include "core/texture.h"
#include "formats/x_mesh.h"
#include "render/scene_assembly.h"
#include "render/scene_draw.h"
#include "render/shader_params.h"

namespace qz {
namespace {

constexpr const char* kGroundDecal = "BumpGround\\BumpGround.jpg";
constexpr const char* kGroundNormal = "BumpGround\\BumpGroundNormal.tga";
constexpr const char* kGroundMesh = "BumpGround\\BumpGround.x";
constexpr const char* kGroundInitError = "*** Init Error *** BUMP_GROUND()";
constexpr int32_t kDisplayNone = 0;
// BumpModelDraw sets up materials of this mode but issues no draw for them.
constexpr int32_t kDisplayCurved = 5;

// The ground mesh's vertex: position, normal, one texture pair.
struct GroundVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};

// Must match GroundVertex byte for byte: three floats of position put the normal at 12, three more
// put the texture pair at 24, and two more end the vertex at 32. A changed field needs the stride
// and offsets changed with it.
EffectVertexLayout GroundVertexLayout() {
  return {32,
          {{"POSITION", 0, EffectElementType::Float3, 0},
           {"NORMAL", 0, EffectElementType::Float3, 12},
           {"TEXCOORD", 0, EffectElementType::Float2, 24}}};
}

// Loads a slot when it is flagged; the trace lines go to the log and a failure shows the "ERROR" box
// (once per reset cycle, as the slot is not tried again until then).
// The effect files are looked for in the data folder; when it has none of this name, in the folder
// of the movie playing, which may come from elsewhere with its own files beside it.
std::string SlotFolder(const Engine& engine, const ShaderDrawState& state, int32_t slot, const char* baseName) {
  const std::string& data = engine.folders.DataDir;
  // Folders are searched only when the slot is due to load; otherwise no file is touched.
  if (slot < 0 || slot >= kEffectSlotCount || !state.slots.slots[slot].needsLoad) return data;
  auto holds = [baseName](const std::string& folder) {
    const std::string stem = std::string("System/HLSL/") + baseName;
    // Either file is enough for a folder to count as holding the effect.
    return FileCanOpen(PathResolve(folder, stem + ".fx")) || FileCanOpen(PathResolve(folder, stem + ".fxo"));
  };
  const std::string movieFolder(engine.movie.loadFolder.view());
  // The data folder wins whenever it has the effect. If neither folder has it, the data folder is
  // returned, so the failure message names the path there.
  if (!movieFolder.empty() && !holds(data) && holds(movieFolder)) return movieFolder;
  return data;
}

// Goes through SlotFolder before the load, because that reads needsLoad to decide whether to
// search. Trace lines are logged on success as well as on failure.
ShaderEffect* SlotGet(Engine& engine, ShaderDrawState& state, int32_t slot, const char* baseName, bool fallback) {
  EffectLoadReport report;
  const std::string folder = SlotFolder(engine, state, slot, baseName);
  ShaderEffect* effect = EffectSlotGet(engine.window.device, state.slots, folder, slot, baseName, fallback, report);
  // Passed as an argument to "%s", so a percent sign in the line is not read as a format.
  for (const std::string& line : report.trace) LogPrint(engine, "%s", line.c_str());
  if (report.failed) MessageShow(engine, report.boxText, "ERROR", folder + "/System/HLSL/" + baseName + ".fx");
  return effect;
}

// A slot's effect as the frame's update left it (null when not loaded).
ShaderEffect* SlotLoaded(ShaderDrawState& state, int32_t slot) {
  // The slot is not range-checked, so pass one of the kEffectSlot constants. The pointer leads
  // into `state` and lasts no longer than it does.
  EffectSlot& s = state.slots.slots[slot];
  return s.loaded ? &s.effect : nullptr;
}

// Multiplied in the order a point passes through them: world, then view, then projection. Call it
// after the object's world transform has been set on the device.
Mat4 WorldViewProjection(const Device* device) {
  return MatrixMultiply(MatrixMultiply(DeviceTransformGet(device, DeviceTransform::World),
                                       DeviceTransformGet(device, DeviceTransform::View)),
                        DeviceTransformGet(device, DeviceTransform::Projection));
}

// Null marks an index outside the list, which lets callers choose between a default value and
// dropping the polygon.
template <typename T>
const T* At(const std::vector<T>& list, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? &list[static_cast<size_t>(index)] : nullptr;
}

// Index 0 counts as no texture, the same rule ScenePartDraw follows when it binds one.
DeviceTexture TextureAt(std::span<const DeviceTexture> textures, int32_t index) {
  return index > 0 && static_cast<size_t>(index) < textures.size() ? textures[static_cast<size_t>(index)] : 0;
}

// The vertices of every polygon of one material as fans (0, k, k + 1).
void BumpAssemble(const Model3& model, int32_t material, std::vector<BumpVertex>& out) {
  out.clear();
  const ModelVertexList& mesh = model.mesh;
  const ModelMaterial& mat = model.materials[static_cast<size_t>(material)];
  // The rule of every other kind: the vertex normal where the corner has one and the material is
  // not flat (the normals switch only decides whether deformation moves them).
  const CornerSources from = CornerSourcesOf(mesh, model.needsUpdate != 0, mat.displayMode != 3);
  for (const ModelFace& f : mesh.faces) {
    // The whole face list is scanned for one material, so assembling a model costs its materials
    // times its faces.
    if (f.material != material || f.cornerCount < 3 || f.cornerCount > kMaxCorners) continue;
    BumpVertex corners[kMaxCorners];
    bool ok = true;
    for (int32_t c = 0; c < f.cornerCount && ok; ++c) {
      const ModelCorner& k = f.corners[c];
      Vec3 position, normal;
      // One corner that cannot be resolved drops the whole polygon, so no vertex of it reaches the
      // output.
      if (!CornerResolve(from, f, k, position, normal)) {
        ok = false;
        break;
      }
      // Depends on the face normal alone, so the corners of a polygon share one tangent even where
      // their normals differ.
      const Vec3 tangent = BumpTangent(f.normal);
      const Vec2* uv = At(mesh.uvs, k.uv);
      corners[c] = {position.x, position.y, position.z, normal.x,  normal.y,  normal.z,
                    tangent.x,  tangent.y,  tangent.z,  uv ? uv->x : 0.0f, uv ? uv->y : 0.0f};
    }
    if (!ok) continue;
    // A quad gives the triangles 0-1-2 and 0-2-3, six vertices, so the length of `out` stays a
    // multiple of 3.
    for (int32_t k = 1; k + 1 < f.cornerCount; ++k) {
      out.push_back(corners[0]);
      out.push_back(corners[k]);
      out.push_back(corners[k + 1]);
    }
  }
}

// Fans of the ground mesh, grouped by material into subsets; false when nothing is left to draw.
bool GroundBuild(const MeshFile& mesh, std::vector<GroundVertex>& vertices, std::vector<GroundSubset>& subsets) {
  // A mesh without materials still gets one subset, which takes all its faces.
  const int32_t materials = std::max<int32_t>(1, static_cast<int32_t>(mesh.materials.size()));
  subsets.assign(static_cast<size_t>(materials), GroundSubset{});
  // Going material by material keeps the vertices of a subset together, so a start and a count
  // describe it. If material 0 has two quads, it fills vertices 0 to 11: its triangleCount is 12 /
  // 3 = 4 and the firstVertex of material 1 is 12.
  for (int32_t m = 0; m < materials; ++m) {
    subsets[static_cast<size_t>(m)].firstVertex = static_cast<int32_t>(vertices.size());
    for (const MeshFace& f : mesh.faces) {
      // A face with a material number out of range is drawn with material 0 instead of being lost.
      const int32_t material = f.material >= 0 && f.material < materials ? f.material : 0;
      if (material != m || f.cornerCount < 3 || f.cornerCount > kMeshMaxCorners) continue;
      GroundVertex corners[kMeshMaxCorners];
      bool ok = true;
      for (int32_t c = 0; c < f.cornerCount && ok; ++c) {
        const MeshCorner& k = f.corners[c];
        const Vec3* p = At(mesh.positions, k.position);
        if (!p) ok = false;
        if (!ok) break;
        const Vec3* n = At(mesh.normals, k.normal);
        const Vec2* uv = At(mesh.uvs, k.uv);
        // Only a missing position drops the polygon. A missing normal becomes straight up (0, 1,
        // 0) and a missing texture pair 0, 0.
        corners[c] = {p->x, p->y, p->z, n ? n->x : 0.0f, n ? n->y : 1.0f, n ? n->z : 0.0f,
                      uv ? uv->x : 0.0f, uv ? uv->y : 0.0f};
      }
      if (!ok) continue;
      for (int32_t k = 1; k + 1 < f.cornerCount; ++k)
        for (int32_t c : {0, k, k + 1}) vertices.push_back(corners[c]);
    }
    GroundSubset& s = subsets[static_cast<size_t>(m)];
    s.triangleCount = (static_cast<int32_t>(vertices.size()) - s.firstVertex) / 3;
  }
  // The size in bytes has to fit in an int32_t because GroundPrepare casts it to one when it
  // creates the vertex buffer.
  return !vertices.empty() && vertices.size() * sizeof(GroundVertex) < static_cast<size_t>(std::numeric_limits<int32_t>::max());
}

void GroundRelease(Engine& engine, ShaderDrawState& state) {
  Device* device = engine.window.device;
  if (state.ground.vertices) DeviceBufferRelease(device, state.ground.vertices);
  // The subset textures go first, since replacing state.ground below drops their handles.
  for (GroundSubset& s : state.ground.subsets)
    if (s.texture) TextureRelease(engine, s.texture);
  state.ground = GroundMesh{};
  if (state.groundDecal) TextureRelease(engine, state.groundDecal);
  if (state.groundNormal) TextureRelease(engine, state.groundNormal);
  // Makes the next BumpGroundPrepare build the ground again.
  state.groundPrepared = false;
}

// Loads the bump-ground effect, its two textures and its mesh; the prepared flag is set only when
// the textures and the mesh are there, so a missing file is looked for again on the next call.
void GroundPrepare(Engine& engine, ShaderDrawState& state) {
  // The result is not looked at: textures and mesh are loaded even when the effect fails, and
  // BumpGroundDraw checks the effect for itself.
  SlotGet(engine, state, kEffectSlotBumpGround, "BumpGround", false);
  TextureInfo info;
  // A texture that an earlier try loaded is kept, so a retry after a missing normal map or mesh
  // does not load the decal again.
  if (!state.groundDecal && !TextureLoad(engine, state.groundDecal, engine.folders.DataDir, kGroundDecal, info)) {
    LogPrint(engine, "*** Load Error *** %s", kGroundDecal);
    return;
  }
  if (!state.groundNormal && !TextureLoad(engine, state.groundNormal, engine.folders.DataDir, kGroundNormal, info)) {
    LogPrint(engine, "%s", kGroundInitError);
    return;
  }
  std::vector<uint8_t> bytes;
  MeshFile mesh;
  std::string error;
  std::vector<GroundVertex> vertices;
  std::vector<GroundSubset> subsets;
  // The steps run in order and stop at the first failure, so the parser sees only a file that was
  // read and the builder only a mesh that was parsed.
  if (!FileReadAll(ContentPath(engine.folders.DataDir, kGroundMesh), bytes) || !XMeshParse(bytes, mesh, error) ||
      !GroundBuild(mesh, vertices, subsets)) {
    LogPrint(engine, "%s", kGroundInitError);
    return;
  }
  Device* device = engine.window.device;
  // Filled as a local and moved into the state at the end, so an early return leaves state.ground
  // as it was.
  GroundMesh ground;
  ground.vertices = DeviceVertexBufferCreate(device, vertices.data(), static_cast<int32_t>(vertices.size() * sizeof(GroundVertex)));
  if (!ground.vertices) {
    LogPrint(engine, "%s", kGroundInitError);
    return;
  }
  // Each material's own picture, by its name, else one folder up; a miss is logged and left empty.
  for (size_t m = 0; m < mesh.materials.size() && m < subsets.size(); ++m) {
    // Texture numbers count from 1: number 1 is textures[0], and 0 means the material has none.
    // That is why a number equal to the list size is still valid.
    const int32_t t = mesh.materials[m].texture;
    if (t <= 0 || static_cast<size_t>(t) > mesh.textures.size()) continue;
    const std::string& name = mesh.textures[static_cast<size_t>(t - 1)];
    if (!TextureLoad(engine, subsets[m].texture, engine.folders.DataDir, name, info) &&
        !TextureLoad(engine, subsets[m].texture, engine.folders.DataDir, "..\\" + name, info))
      LogPrint(engine, "%s", kGroundInitError);
  }
  ground.subsets = std::move(subsets);
  state.ground = std::move(ground);
  state.groundPrepared = true;
}

}  // namespace

// Resets the effect slots alone; the ground's mesh and textures stay prepared.
void ShaderDrawReset(ShaderDrawState& state) { EffectSlotsReset(state.slots); }

// Has to run while the device still exists, as the ground's buffer and textures are handed back
// through it.
void ShaderDrawRelease(Engine& engine, ShaderDrawState& state) {
  EffectSlotsReset(state.slots);
  GroundRelease(engine, state);
}

void BoneEffectPrepare(Engine& engine, ShaderDrawState& state) { SlotGet(engine, state, kEffectSlotBone, "Bone", true); }

// True means this call spent its turn on loading, whether or not the load succeeded; false means
// there was no load to do or no device.
bool BumpModelPrepare(Engine& engine, ShaderDrawState& state) {
  if (!engine.window.device || !state.slots.slots[kEffectSlotBumpMap].needsLoad) return false;
  SlotGet(engine, state, kEffectSlotBumpMap, "BumpMap", true);
  return true;
}

// Returns true while the ground is still being prepared, even when that fails, so a missing file
// gives true on call after call. False follows once textures and mesh are in place, or when there
// is no device.
bool BumpGroundPrepare(Engine& engine, ShaderDrawState& state) {
  if (!engine.window.device) return false;
  if (!state.groundPrepared) {
    GroundPrepare(engine, state);
    return true;
  }
  // The ground can outlast its effect, because ShaderDrawReset resets the slots without clearing
  // groundPrepared; asking again here brings the effect back.
  SlotGet(engine, state, kEffectSlotBumpGround, "BumpGround", false);
  return false;
}

// Shared parameters are set first and the part's own after the display-mode check. `part` must be
// a valid material index; it is used here unchecked.
void BoneDrawPart(const Engine& engine, ShaderDrawState& state, const Model3& model, const ModelRuntime& runtime,
                  const PartBuffers* buffers, int32_t part) {
  Device* device = engine.window.device;
  ShaderEffect* effect = SlotLoaded(state, kEffectSlotBone);
  if (!effect || !device) return;
  const ModelMaterial& mat = model.materials[static_cast<size_t>(part)];
  ShaderEffectSetFloat4(*effect, "vLightDir", BoneLightDir(engine.scene.lightPosition, engine.scene.lightAmbient.x));
  // One palette entry per bone: Translation(-rest position) x current.
  const size_t bones = std::min<size_t>(static_cast<size_t>(std::clamp(model.boneCount, 0, kMaxBones)), runtime.poses.size());
  // The two lists run in parallel: index i is the same bone in both, and BonePalette pairs them
  // up.
  state.boneCurrent.resize(bones);
  state.boneRest.resize(bones);
  for (size_t i = 0; i < bones; ++i) {
    state.boneCurrent[i] = runtime.poses[i].local;
    state.boneRest[i] = runtime.poses[i].bind;
  }
  BonePalette(state.boneCurrent, state.boneRest, state.palette);
  if (!state.palette.empty())
    ShaderEffectSetMatrices(*effect, "matWorld", state.palette.data(), static_cast<int32_t>(state.palette.size()));
  ShaderEffectSetTechnique(*effect, "BoneTechnique");
  ShaderEffectSetBool(*effect, "bLight", true);
  // Advances per part, before the display-mode check: a model drawn in three parts moves the clock
  // by 0.03, hidden parts included.
  state.boneTime += 0.01f;
  ShaderEffectSetFloat(*effect, "fTime", state.boneTime);
  ShaderEffectSetMatrix(*effect, "mViewProj", WorldViewProjection(device));
  // Leaves before ShaderEffectBegin, so no begun effect is left without its end.
  if (mat.displayMode == kDisplayNone || !buffers || !buffers->vertices || buffers->vertexCount <= 0) return;
  DeviceStateSet(device, DeviceState::AlphaTestEnable, mat.alphaTest ? 1 : 0);
  if (mat.alphaTest) DeviceStateSet(device, DeviceState::AlphaRef, mat.alphaReference);
  // The texture as the fixed-function draw picks it, without looking at the texture flag.
  ShaderEffectSetStage(*effect, 0, TextureAt(runtime.textures, PartTextureIndex(model, part, false)));
  DeviceStateSet(device, DeviceState::SpecularEnable, mat.specular ? 1 : 0);
  ShaderEffectSetFloat(*effect, "uv_offset_u", static_cast<float>(mat.scrollOffsetU));
  ShaderEffectSetFloat(*effect, "uv_offset_v", static_cast<float>(mat.scrollOffsetV));
  const EffectVertexLayout layout = ShaderBoneVertexLayout();
  const int32_t passes = ShaderEffectBegin(device, *effect);
  for (int32_t p = 0; p < passes; ++p) {
    // A pass that cannot be set is skipped, and the effect is still ended after the loop.
    if (!ShaderEffectPass(device, *effect, p)) continue;
    if (buffers->indices && buffers->indexCount >= 3)
      ShaderEffectDrawBuffer(device, *effect, layout, DevicePrimitive::TriangleList, buffers->vertices, 0,
                             buffers->indexCount / 3, buffers->indices, buffers->wideIndices);
  }
  ShaderEffectEnd(device, *effect);
  if (mat.alphaTest) DeviceStateSet(device, DeviceState::AlphaTestEnable, 0);
}

void BumpModelDraw(const Engine& engine, ShaderDrawState& state, const Model3& model, const ModelRuntime& runtime) {
  Device* device = engine.window.device;
  if (!device) return;
  EffectSlot& slot = state.slots.slots[kEffectSlotBumpMap];
  if (!slot.loaded) return;
  ShaderEffect& effect = slot.effect;
  const Mat4 world = DeviceTransformGet(device, DeviceTransform::World);
  ShaderEffectSetTechnique(effect, "BumpMapDraw");
  // The effect is ended even when it reports no passes, so the begin stays paired on this way out
  // too.
  if (ShaderEffectBegin(device, effect) <= 0) {
    ShaderEffectEnd(device, effect);
    return;
  }
  ShaderEffectPass(device, effect, 0);  // only the first pass is used
  ShaderEffectSetMatrix(effect, "mWVP", WorldViewProjection(device));
  ShaderEffectSetFloat4(effect, "vLightDir", BumpModelLightDir(engine.scene.lightPosition, world));
  const Vec3 eye = engine.scene.cameraEye;
  ShaderEffectSetFloat4(effect, "vEyePos", {eye.x, eye.y, eye.z, 0.0f});
  const EffectVertexLayout layout = ShaderBumpVertexLayout();
  // Goes through the whole model inside one begun pass; textures, vertices and display mode change
  // from material to material.
  for (size_t i = 0; i < model.materials.size(); ++i) {
    const ModelMaterial& mat = model.materials[i];
    if (mat.displayMode == kDisplayNone) continue;
    // Stage 0 ends up with the decal: the material's texture when its index is set, else none.
    ShaderEffectSetStage(effect, 0, TextureAt(runtime.textures, mat.texture));
    ShaderEffectSetTexture(effect, "NormalMap", TextureAt(runtime.textures, mat.normalMap));
    // The scratch list is refilled for each material, so it has to be drawn before the next turn
    // of the loop.
    BumpAssemble(model, static_cast<int32_t>(i), state.bumpScratch);
    MaterialDisplayModeApply(device, mat.displayMode);
    if (mat.displayMode != kDisplayCurved && !state.bumpScratch.empty()) {
      // At most 10000 vertices a draw: longer lists go in pieces of whole triangles.
      int32_t first = 0;
      // `first` counts vertices, so adding it to the data pointer moves on by whole vertices to
      // where the next piece starts.
      for (int32_t count : BumpDrawPieces(static_cast<int32_t>(state.bumpScratch.size()))) {
        ShaderEffectDrawUp(device, effect, layout, DevicePrimitive::TriangleList, count / 3,
                           state.bumpScratch.data() + first);
        first += count;
      }
    }
    // Only the shading is reset; ScenePartDraw returns the fill mode to solid after this call.
    DeviceStateSet(device, DeviceState::ShadeMode, kShadeGouraud);
  }
  ShaderEffectEnd(device, effect);
}

void BumpGroundDraw(const Engine& engine, ShaderDrawState& state) {
  Device* device = engine.window.device;
  if (!device || !state.groundPrepared) return;
  ShaderEffect* effect = SlotLoaded(state, kEffectSlotBumpGround);
  if (!effect) return;
  // Stands after the checks, so the ground's clock rests while the ground or its effect is
  // missing. The same value feeds g_fTime and the parameters below, which keeps them in step.
  state.groundTime += 0.01f;
  ShaderEffectSetFloat(*effect, "g_fTime", state.groundTime);
  ShaderEffectSetTechnique(*effect, "RenderScene");
  ShaderEffectSetMatrix(*effect, "g_mWorldViewProjection", WorldViewProjection(device));
  const BumpGroundParams params = BumpGroundParamsAt(state.groundTime, DeviceTransformGet(device, DeviceTransform::View));
  ShaderEffectSetMatrix(*effect, "g_mWorld", params.world);
  ShaderEffectSetMatrix(*effect, "g_mWorldInv", params.worldInv);
  const EffectVertexLayout layout = GroundVertexLayout();
  const int32_t passes = ShaderEffectBegin(device, *effect);
  for (int32_t p = 0; p < passes; ++p) {
    if (!ShaderEffectPass(device, *effect, p)) continue;
    ShaderEffectSetFloat4(*effect, "vLightDir", params.lightDir);
    ShaderEffectSetFloat4(*effect, "vLightInv", params.lightInv);
    ShaderEffectSetFloat4(*effect, "vEyePos", params.eyePos);
    for (const GroundSubset& s : state.ground.subsets) {
      // A material without faces keeps an empty subset, because GroundBuild makes one per
      // material.
      if (s.triangleCount <= 0) continue;
      ShaderEffectSetTexture(*effect, "g_txScene", state.groundDecal);
      ShaderEffectSetTexture(*effect, "g_tex_nor", state.groundNormal);
      ShaderEffectDrawBuffer(device, *effect, layout, DevicePrimitive::TriangleList, state.ground.vertices,
                             s.firstVertex, s.triangleCount);
    }
  }
  ShaderEffectEnd(device, *effect);
}

// Writes an entry per slot, loaded or not, and replaces the two keys it sets in `doc`. The time
// written is the bone clock; the ground's clock is not included.
void ShaderDrawDumpState(const ShaderDrawState& state, Json& doc) {
  Json slots = Json::array();
  for (int32_t i = 0; i < kEffectSlotCount; ++i) {
    const EffectSlot& s = state.slots.slots[i];
    slots.push_back({{"slot", i},
                     {"file", JsonText(s.file)},
                     {"loaded", s.loaded},
                     {"needsLoad", s.needsLoad},
                     {"error", JsonText(s.error)}});
  }
  doc["effectSlots"] = slots;
  doc["fTime"] = JsonFloat(state.boneTime);
}

}  // namespace qz
