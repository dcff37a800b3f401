/*
 * Issues the device calls for one model part, a blob shadow or a planar shadow. ScenePartDraw sets
 * the states from the model and the material, then either goes through DrawByKind, which picks the
 * vertex source and the draw call by draw kind, or hands over to the effect-drawn kinds; fill,
 * blend and texture are reset at the end. A part is drawn in whatever world transform the device
 * holds, so that has to be set beforehand, while the two shadow draws set their own and leave it
 * in place. The scratch vertices in SceneDrawState are overwritten from call to call.
 */
#include "render/scene_draw.h"

#include <algorithm>

#include "core/engine.h"
#include "common/path.h"
#include "render/draw2d.h"
#include "core/texture.h"

namespace qz {
namespace {

constexpr const char* kBlobTextureName = "System\\shadow2d.png";

// Display modes of a material.
enum DisplayMode : int32_t { kDisplayNone = 0, kDisplayPoints = 1, kDisplayWireframe = 2, kDisplayFlat = 3 };

// A setting other than 0 or 1, negative ones included, falls back to solid.
int32_t FillOfSetting(int32_t fillSetting) {
  return fillSetting == 0 ? kFillPoint : fillSetting == 1 ? kFillWireframe : kFillSolid;
}

}  // namespace

// Flat differs from the default in shading alone; both fill solid. Mode 0 has no case here and
// would come out as smooth solid, so callers test for kDisplayNone before they draw. The fill set
// here replaces the one ScenePartDraw took from the model's fillSetting, so for the assembled
// kinds the material has the last word.
void MaterialDisplayModeApply(Device* device, int32_t displayMode) {
  DeviceStateSet(device, DeviceState::FillMode,
                 displayMode == kDisplayPoints ? kFillPoint : displayMode == kDisplayWireframe ? kFillWireframe : kFillSolid);
  DeviceStateSet(device, DeviceState::ShadeMode, displayMode == kDisplayFlat ? kShadeFlat : kShadeGouraud);
}

namespace {

// The index is checked against the prepared parts, not the model's materials, as the two lists may
// differ in length. The sign is tested before the cast, which would turn -1 into a huge index.
const PreparedPart* PartOf(const PreparedModel* prepared, int32_t part) {
  if (!prepared || part < 0 || static_cast<size_t>(part) >= prepared->parts.size()) return nullptr;
  return &prepared->parts[static_cast<size_t>(part)];
}

// A found entry may still hold 0 handles, so the callers test `vertices` as well as the pointer.
const PartBuffers* BuffersOf(const PreparedBuffers* buffers, int32_t part) {
  if (!buffers || part < 0 || static_cast<size_t>(part) >= buffers->parts.size()) return nullptr;
  return &buffers->parts[static_cast<size_t>(part)];
}

// `part` must be a valid material index, which ScenePartDraw has checked. The cases that read
// prepared data or buffers test them first, so a missing preparation draws nothing instead of
// failing.
void DrawByKind(const Engine& engine, SceneDrawState& scene, const Model3& model, const PreparedModel* prepared,
                const PreparedBuffers* buffers, int32_t part, const OwnFramePose* pose) {
  Device* device = engine.window.device;
  const ModelMaterial& mat = model.materials[static_cast<size_t>(part)];
  const PreparedPart* data = PartOf(prepared, part);
  const PartBuffers* b = BuffersOf(buffers, part);
  switch (model.drawKind) {
    case kDrawAssembled:
    case kDrawDisplaced: {
      // Without a displaced mesh in the preparation the kind falls back to the model's plain mesh.
      // A displaced mesh is passed on as not deformed and without the pose, so neither is applied
      // on top of it.
      const bool displaced = model.drawKind == kDrawDisplaced && prepared && prepared->hasDisplaced;
      const ModelVertexList& mesh = displaced ? prepared->displaced : model.mesh;
      // When a pose is given it alone decides whether corners are deformed; needsUpdate counts
      // only without one.
      const bool deformed = !displaced && (pose ? pose->deformed : model.needsUpdate != 0);
      const int32_t triangles =
          AssembleModelPart(model, mesh, part, deformed, &scene.curved, scene.scratch, displaced ? nullptr : pose);
      MaterialDisplayModeApply(device, mat.displayMode);
      if (triangles > 0)
        DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit40, triangles,
                     scene.scratch.vertices.data());
      // Only the shading is put back here. The fill mode stays as the material set it until
      // ScenePartDraw returns it to solid.
      DeviceStateSet(device, DeviceState::ShadeMode, kShadeGouraud);
      break;
    }
    case kDrawPreparedArray:
      // Three vertices make a triangle and the division drops a remainder: 7 vertices would draw 2
      // triangles.
      if (data && data->prepared.size() >= 3)
        DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Prepared44,
                     static_cast<int32_t>(data->prepared.size() / 3), data->prepared.data());
      break;
    case kDrawTriangleBuffer:
      if (b && b->vertices && b->vertexCount >= 3)
        DeviceDrawBuffer(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit36, b->vertices, 0,
                         b->vertexCount / 3);
      break;
    case kDrawWelded:
    case kDrawOwnLists:
      // The triangle count comes from the indices, not the vertices: 12 indices draw 4 triangles
      // however many vertices they share. An index handle of 0 draws nothing for these kinds.
      if (b && b->vertices && b->indices && b->indexCount >= 3)
        DeviceDrawBuffer(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit36, b->vertices, 0,
                         b->indexCount / 3, b->indices, b->wideIndices);
      break;
    case kDrawWeldedMemory:
      if (data && !data->vertices.empty() && IndexCount(*data) >= 3) {
        // The two index lists have different element types, so the cast gives both branches a
        // common pointer type; wideIndices then tells the device which width it is reading.
        const void* indices = data->wideIndices ? static_cast<const void*>(data->indices32.data()) : data->indices16.data();
        DeviceDrawIndexedUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit36,
                            static_cast<int32_t>(data->vertices.size()), IndexCount(*data) / 3, indices,
                            data->wideIndices, data->vertices.data());
      }
      break;
    default:
      break;  // no such kind: nothing to draw
  }
}

Vec3 PositionOf(const BufferVertex& v) { return {v.x, v.y, v.z}; }

// Shared by both shadows: the blob passes white with real texture coordinates, the planar shadow
// black with 0, 0 because it is drawn without a texture. The normal points straight up in either
// case.
LitVertex40 ShadowVertex(Vec3 p, uint32_t colour, float u, float v) {
  LitVertex40 out;
  out.x = p.x; out.y = p.y; out.z = p.z;
  out.nx = 0; out.ny = 1; out.nz = 0;
  out.diffuse = colour;
  out.u = u;
  out.v = v;
  return out;
}

// ScenePartShaderKind and ScenePartDraw both ask this, which keeps them agreed on the kinds that
// go through effects. A new effect kind has to be added here and in the branch of ScenePartDraw.
bool IsShaderKind(int32_t kind) { return kind == kDrawBoneShader || kind == kDrawBumpModel || kind == kDrawBumpGround; }

}  // namespace

// Repeats the model and part checks of ScenePartDraw. A nonzero answer names the path, not a
// visible result: the runtime, the loaded effect and the display mode are looked at when drawing.
int32_t ScenePartShaderKind(const Model3& model, const PreparedModel* prepared, int32_t part) {
  if (!model.shown || model.mesh.faces.empty()) return 0;
  if (part < 0 || static_cast<size_t>(part) >= model.materials.size()) return 0;
  const int32_t kind = model.drawKind;
  if (!IsShaderKind(kind)) return 0;
  // The bone kind draws from prepared buffers, so a preparation made for another kind counts as
  // none.
  if (kind == kDrawBoneShader && !(prepared && prepared->kind == kind)) return 0;
  return kind;
}

void ScenePartDraw(const Engine& engine, SceneDrawState& scene, const Model3& model, const PreparedModel* prepared,
                   const PreparedBuffers* buffers, std::span<const DeviceTexture> textures, int32_t part,
                   const ModelRuntime* runtime, const OwnFramePose* pose, bool prepareOnly) {
  Device* device = engine.window.device;
  // These exits come before the first state change, so a skipped part leaves the device as it was.
  if (!device || !model.shown || model.mesh.faces.empty()) return;
  if (part < 0 || static_cast<size_t>(part) >= model.materials.size()) return;
  const ModelMaterial& mat = model.materials[static_cast<size_t>(part)];
  DeviceStateSet(device, DeviceState::FillMode, FillOfSetting(model.fillSetting));
  BlendModeApply(engine, mat.blendMode);
  DeviceStateSet(device, DeviceState::ZWriteEnable, mat.depthWrite ? 1 : 0);
  DeviceStateSet(device, DeviceState::Lighting, model.lightFlag == 1 ? 1 : 0);
  const int32_t kind = model.drawKind;
  // The bone effect and the bump-mapped kinds are drawn by shader effects; without them nothing.
  const bool shaderKind = IsShaderKind(kind);
  // For the kinds drawn without effects, display mode 0 passes both branches by: the states are
  // set and reset, but nothing is drawn.
  if (!shaderKind && mat.displayMode != kDisplayNone) {
    DeviceStateSet(device, DeviceState::AlphaTestEnable, mat.alphaTest ? 1 : 0);
    if (mat.alphaTest) DeviceStateSet(device, DeviceState::AlphaRef, mat.alphaReference);
    const int32_t t = PartTextureIndex(model, part, true, pose ? &pose->materialKeys : nullptr);
    // Texture index 0 means no texture, hence the test for above 0. An index outside the list
    // binds 0 too, so a texture bound earlier cannot show on this part.
    DeviceTextureBind(device, t > 0 && static_cast<size_t>(t) < textures.size() ? textures[static_cast<size_t>(t)] : 0);
    DeviceStateSet(device, DeviceState::SpecularEnable, mat.specular ? 1 : 0);
    DrawByKind(engine, scene, model, prepared, buffers, part, pose);
    if (mat.alphaTest) DeviceStateSet(device, DeviceState::AlphaTestEnable, 0);
  } else if (shaderKind && runtime && !prepareOnly) {
    // The bone effect draws just `part`, whereas BumpModelDraw goes through all the model's
    // materials itself and BumpGroundDraw draws the ground mesh in the shader state.
    if (kind == kDrawBoneShader && prepared && prepared->kind == kind)
      BoneDrawPart(engine, scene.shaders, model, *runtime, BuffersOf(buffers, part), part);
    else if (kind == kDrawBumpModel)
      BumpModelDraw(engine, scene.shaders, model, *runtime);
    else if (kind == kDrawBumpGround)
      BumpGroundDraw(engine, scene.shaders);
  }
  // Depth write, lighting and specular are not reset and stay as this part left them, so whatever
  // draws next has to set those it depends on.
  DeviceStateSet(device, DeviceState::FillMode, kFillSolid);
  BlendModeApply(engine, kBlendNormal);
  DeviceTextureBind(device, 0);
}

void BlobTextureLoad(Engine& engine, SceneDrawState& scene) {
  if (scene.blobTexture || !engine.window.device) return;
  // Retried every frame while the picture is missing; meanwhile the blob is drawn plain.
  const std::string path = ContentPath(engine.folders.DataDir, kBlobTextureName);
  TextureInfo info;
  // The file check keeps a missing picture from reaching the loader on each retry.
  if (FileCanOpen(path)) TextureLoadKeyed(engine, scene.blobTexture, engine.folders.DataDir, kBlobTextureName, info,
                                          kColourKeyBlack);
}

// Sets only the world transform and the texture; blending, depth and lighting are used as the
// caller left them.
void BlobShadowDraw(const Engine& engine, SceneDrawState& scene, const Mat4& world, const Model3& model,
                    int32_t objectIndex) {
  Device* device = engine.window.device;
  if (!device) return;
  Vec3 corners[4];
  BlobShadowCorners(model.shadowSize, model.shadowHeight, objectIndex, corners);
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  LitVertex40 quad[6];
  // Two triangles, 0-1-2 and 0-2-3, share the diagonal between corners 0 and 2.
  const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) quad[i] = ShadowVertex(corners[order[i]], 0xFFFFFFFFu, uv[order[i]][0], uv[order[i]][1]);
  DeviceTransformSet(device, DeviceTransform::World, world);
  DeviceTextureBind(device, scene.blobTexture);
  DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit40, 2, quad);
  DeviceTextureBind(device, 0);
}

void PlanarShadowDraw(const Engine& engine, SceneDrawState& scene, const Mat4& world, const Model3& model,
                      const PreparedModel* prepared, const OwnFramePose* pose) {
  Device* device = engine.window.device;
  if (!device) return;
  std::vector<LitVertex40>& out = scene.shadowVertices;
  out.clear();
  const uint32_t black = 0xFF000000u;
  const int32_t kind = model.drawKind;
  // Without a matching preparation these kinds take the other branch, where they are not among the
  // cpuSkinned ones and so cast their rest pose.
  if ((kind == kDrawWelded || kind == kDrawWeldedMemory) && prepared && prepared->kind == kind) {
    // These kinds skin their welded copies, which hold the polygons as they stand this frame.
    for (const PreparedPart& part : prepared->parts)
      for (int32_t i = 0; i < IndexCount(part); ++i) {
        // Indices count within the part's own vertex list. They are expanded to one vertex each
        // because the final draw is not indexed.
        const uint32_t v = part.wideIndices ? part.indices32[static_cast<size_t>(i)] : part.indices16[static_cast<size_t>(i)];
        out.push_back(ShadowVertex(PositionOf(part.vertices[v]), black, 0, 0));
      }
  } else {
    const bool own = kind == kDrawOwnLists && model.version >= 2009000;
    // A face with a bad corner count or a position index outside the list is dropped whole.
    // `skinned` is indexed without a further check, so `deformed` may be true only when it is at
    // least as long as list.positions.
    auto addList = [&](const ModelVertexList& list, bool deformed, const std::vector<Vec3>& skinned) {
      for (const ModelFace& f : list.faces) {
        if (f.cornerCount < 3 || f.cornerCount > kMaxCorners) continue;
        bool ok = true;
        for (int32_t c = 0; c < f.cornerCount; ++c)
          ok = ok && f.corners[c].position >= 0 && static_cast<size_t>(f.corners[c].position) < list.positions.size();
        if (!ok) continue;
        // A fan around corner 0: 5 corners give 0-1-2, 0-2-3 and 0-3-4, nine vertices in all.
        for (int32_t k = 1; k + 1 < f.cornerCount; ++k)
          for (int32_t c : {0, k, k + 1}) {
            const size_t p = static_cast<size_t>(f.corners[c].position);
            out.push_back(ShadowVertex(deformed ? skinned[p] : list.positions[p], black, 0, 0));
          }
      }
    };
    // The size test upholds what addList relies on; a skinned list that is too short gives the
    // rest pose.
    auto skinned = [&](const ModelVertexList& list, const std::vector<Vec3>& positions) {
      return model.needsUpdate != 0 && positions.size() >= list.positions.size();
    };
    if (own) {
      for (const ModelMaterial& m : model.materials)
        addList(m.own, skinned(m.own, m.own.skinnedPositions), m.own.skinnedPositions);
    } else {
      // The kinds skinned on the graphics device have no skinned positions here: their rest pose.
      const bool cpuSkinned = kind == kDrawAssembled || kind == kDrawPreparedArray || kind == kDrawTriangleBuffer ||
                              kind == kDrawBumpModel;
      // An own-frame object's shadow follows its own pose.
      const std::vector<Vec3>& positions = pose ? pose->positions : model.mesh.skinnedPositions;
      const bool deformed = pose ? pose->deformed && positions.size() >= model.mesh.positions.size()
                                 : skinned(model.mesh, positions);
      addList(model.mesh, cpuSkinned && deformed, positions);
    }
  }
  // The world transform flattens model space onto y = shadowHeight first.
  DeviceTransformSet(device, DeviceTransform::World, PlanarShadowWorld(model.shadowHeight, world));
  DeviceStateSet(device, DeviceState::FillMode, kFillSolid);
  DeviceStateSet(device, DeviceState::Lighting, 0);
  DeviceTextureBind(device, 0);
  if (!out.empty())
    DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Lit40, static_cast<int32_t>(out.size() / 3),
                 out.data());
  DeviceStateSet(device, DeviceState::FillMode, kFillSolid);
}

}  // namespace qz
