/*
 * Draws the loaded bone models as flat 2D triangles from vertex positions that are already
 * skinned. Each slot's placement moves them into design space, and Draw2DTriangle scales them to
 * the surface. Groups are drawn in index order, each with its own texture, and a drawn group scans
 * the model's full face list for its faces. Because the triangle call leaves blending alone, the
 * blend state is set here before the first model.
 */
#include "character/bone_model.h"
#include "core/engine.h"
#include "render/draw2d.h"
#include "render/overlay.h"

namespace qz {

void BoneModelsDraw(const Engine& engine, RenderState& render) {
  bool blendSet = false;
  for (const BoneModelSlot& slot : engine.boneModels.slots) {
    if (!slot.loaded || !slot.model) continue;
    if (!blendSet) {
      BlendModeApply(engine, kBlendNormal);  // colour-keyed texels are see-through
      blendSet = true;
    }
    const BoneModel& m = *slot.model;
    const bool authoring = false;  // the player draws the skinned positions
    const Vec4 global = m.globalColour;
    for (size_t g = 0; g < m.groups.size(); ++g) {
      const BmGroup& group = m.groups[g];
      if (group.drawMode == 0) continue;
      const int32_t tex = group.texture;
      // A texture index outside the table binds 0, so the group is drawn without a texture.
      Draw2DTexture(engine, render, tex >= 0 && tex < kFlatTextureLimit ? slot.textures[static_cast<size_t>(tex)] : 0);
      for (const BmFace& f : m.faces) {
        if (f.group != static_cast<int32_t>(g) || f.enabled != 1 || f.cornerCount < 3) continue;
        Vertex2D corners[4];
        bool ok = true;
        for (int32_t k = 0; k < f.cornerCount && ok; ++k) {
          const uint16_t p = f.position[k];
          // One bad position index drops the whole face, since no triangle is sent until the
          // corners are filled.
          if (p >= m.skinned.size()) { ok = false; break; }
          const Vec2 base = authoring ? m.positions[p] : m.skinned[p];
          const Vec3 at = TransformPoint({base.x, base.y, 0.0f}, slot.placement);
          Vec4 colour = group.colour;
          if (m.vertexColours == 1 && f.colour[k] < m.colours.size()) colour = m.colours[f.colour[k]];
          // The highlight replaces both the group and the vertex colour, but the global colour
          // still tints it.
          if (m.drawMode == 3 && m.highlightBone >= 0 && p < m.skin.size() &&
              (m.skin[p].bone0 == m.highlightBone || m.skin[p].bone1 == m.highlightBone))
            colour = {255, 0, 0, 255};
          Vertex2D& c = corners[k];
          c.x = at.x;
          c.y = at.y;
          // The product of two 0..255 colours is brought back to that range: 128 with 128 gives
          // 64.25, cut to 64.
          c.red = static_cast<int32_t>(colour.x * global.x / 255.0f);
          c.green = static_cast<int32_t>(colour.y * global.y / 255.0f);
          c.blue = static_cast<int32_t>(colour.z * global.z / 255.0f);
          c.alpha = static_cast<int32_t>(colour.w * global.w / 255.0f);
          if (f.uv[k] < m.uvs.size()) {
            c.u = m.uvs[f.uv[k]].x;
            c.v = m.uvs[f.uv[k]].y;
          }
        }
        if (!ok) continue;
        // Faces are fanned from their first corner.
        for (int32_t k = 1; k + 1 < f.cornerCount; ++k) {
          const Vertex2D tri[3] = {corners[0], corners[k], corners[k + 1]};
          Draw2DTriangle(engine, tri);
        }
      }
    }
  }
}

}  // namespace qz
