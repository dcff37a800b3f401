// Model preparation: the vertex data each draw kind needs, built when a model's draw kind is set,
// refreshed every frame from the skinned positions and normals, and released when the kind
// changes or the slot goes; and the curved-triangle tessellator of display mode 5.
//
// Everything here is CPU data in plain arrays. The renderer keeps the device copies of the kinds
// drawn from buffers (2, 3, 4, 5) and re-uploads them when `contentVersion` moves; nothing here
// allocates once a model is prepared.
#pragma once
#include <cstdint>
#include <vector>

#include "character/model.h"
#include "common/math.h"

namespace qz {

// Draw kinds of a model (`drawKind`).
enum DrawKind : int32_t {
  kDrawAssembled = 0,      // vertices assembled at draw time
  kDrawPreparedArray = 1,  // triangle list of prepared vertices in memory
  kDrawTriangleBuffer = 2, // vertex buffer, three vertices per triangle
  kDrawWelded = 3,         // welded vertex buffer with an index buffer
  kDrawOwnLists = 4,       // as 3, from each material's own vertex list
  kDrawBoneShader = 5,     // each material's own list skinned by the bone effect
  kDrawBumpModel = 6,
  kDrawBumpGround = 7,
  kDrawDisplaced = 8,      // a subdivided, displaced copy, assembled at draw time
  kDrawWeldedMemory = 9,   // as 3, drawn from memory
};

// 36 bytes: position, normal, diffuse (A << 24 | R << 16 | G << 8 | B), u, v.
struct BufferVertex {
  float x = 0, y = 0, z = 0;
  float nx = 0, ny = 0, nz = 0;
  uint32_t diffuse = 0xFFFFFFFFu;
  float u = 0, v = 0;
};

// 44 bytes: a buffer vertex that remembers the face and the corner it comes from.
struct PreparedVertex {
  float x = 0, y = 0, z = 0;
  float nx = 0, ny = 0, nz = 0;
  uint32_t diffuse = 0xFFFFFFFFu;
  float u = 0, v = 0;
  int32_t face = 0;
  uint8_t corner = 0;
  uint8_t unused[3] = {};
};

// 44 bytes: what the bone effect reads; the weight is that of the first bone.
struct BoneVertex {
  float x = 0, y = 0, z = 0;
  float weight = 0;
  uint8_t bones[4] = {};
  float nx = 0, ny = 0, nz = 0;
  uint32_t diffuse = 0xFFFFFFFFu;
  float u = 0, v = 0;
};

static_assert(sizeof(BufferVertex) == 36 && sizeof(PreparedVertex) == 44 && sizeof(BoneVertex) == 44);

// Where an unwelded vertex (kinds 1 and 2) takes its values from each frame.
struct CornerSource {
  int32_t position = -1;  // into the model's positions (and skinned lists)
  Vec3 normal;            // the corner's normal from the normal list
  Vec2 uv;                // before scrolling
};

// The welded copy of kinds 3 and 9: one entry per distinct position and texture coordinate.
struct WeldedList {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec2> uvs;
  std::vector<SkinRecord> skin;
  std::vector<int32_t> groups;          // entries with the same position share a group
  std::vector<Vec3> groupNormals;       // scratch for the normals of a deformed frame
  std::vector<uint8_t> faceCorners;     // corner count of each face, in index-list order
  int32_t groupCount = 0;
};

// One material's prepared data.
struct PreparedPart {
  std::vector<PreparedVertex> prepared;  // kind 1: three per triangle
  std::vector<BufferVertex> vertices;    // kind 2: three per triangle; kinds 3, 4, 9: indexed
  std::vector<BoneVertex> boneVertices;  // kind 5
  std::vector<CornerSource> sources;     // kinds 1 and 2: one per vertex
  WeldedList welded;                     // kinds 3 and 9
  // Indices into `vertices` (or `boneVertices`): 16-bit, or 32-bit when the part has more than
  // 65535 vertices; only one of the two lists is filled.
  std::vector<uint16_t> indices16;
  std::vector<uint32_t> indices32;
  bool wideIndices = false;
};

struct PreparedModel {
  int32_t kind = kDrawAssembled;   // the kind the data was built for
  std::vector<PreparedPart> parts; // one per material
  // Kind 8: the subdivided, welded and displaced copy of the mesh (materials are the model's).
  ModelVertexList displaced;
  bool hasDisplaced = false;
  // A new value (never used by any model before) with every build and release, so a device
  // cache knows its buffers are stale; 0 before the first.
  uint32_t generation = 0;
  // Moves whenever the refresh rewrote vertex contents.
  uint32_t contentVersion = 0;
  bool baseWritten = false;  // the base (undeformed) contents stand in the arrays
};

// What an own-frame object shows this frame: its model posed and skinned at the object's own
// frame, copied out of the model, so that several objects can show one model at different frames.
struct OwnFramePose {
  int32_t slot = -1;               // the model slot posed; -1: the object is not drawn this frame
  bool deformed = false;           // the copies below cover every position of the model's vertex list
  std::vector<Vec3> positions;     // skinned positions of the model's vertex list
  std::vector<Vec3> normals;       // skinned normals
  std::vector<int32_t> materialKeys;  // per material: the texture key of the current motion at that frame (-1: none)
};

// What drawing reads besides the records, made once per frame before anything is drawn: per model
// slot the preparation of its draw kind, and per scene object the own-frame pose.
struct ModelPreparation {
  std::vector<PreparedModel> prepared;     // by model slot
  std::vector<const Model3*> preparedFor;  // the model each preparation was made for (null: none)
  std::vector<OwnFramePose> ownFrame;      // by scene object
  std::vector<uint8_t> preparedThisFrame;  // by model slot: brought up to date in this update
};

struct PrepareLimits {
  int32_t polygonLimit = 65000;
  int32_t vertexLimit = 260000;
};

// Level-0 pixels of a texture, memory order B, G, R, A, rows top to bottom.
struct TexelView {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* bgra = nullptr;
};

enum class PrepareResult : int32_t {
  Built = 0,                  // the data of the model's kind stands (possibly none)
  DisplacementTextureMissing, // kind 8 without its texture: the model fell back to kind 0
};

int32_t IndexCount(const PreparedPart& part);
// Diffuse colour of a corner: int(model colour / 255 x source) per channel, A << 24 | R << 16 |
// G << 8 | B of each channel's low 8 bits.
uint32_t DiffusePack(Vec4 modelColour, Vec4 source);

// Builds the data of the model's `drawKind` into `prepared` (releasing what was there) and
// clears the draw-kind-changed flag. Packages without per-material lists draw kinds 4 and 5 as 3;
// a kind 8 build without its displacement texture (`displacement` null or empty) falls back to
// kind 0. `model.drawKind` is left as the kind actually prepared.
PrepareResult ModelPrepare(Model3& model, PreparedModel& prepared, const PrepareLimits& limits,
                           const TexelView* displacement);
// Releases the arrays of the previous kind.
void ModelPrepareRelease(PreparedModel& prepared);
// Per frame after skinning: writes the current positions and normals (skinned while the model
// is deformed, else base) and scrolled texture coordinates into the prepared arrays. Kinds 3 and 9
// skin their own copies with the runtime's bone poses.
void ModelRefresh(const Model3& model, const ModelRuntime& runtime, PreparedModel& prepared);

// One subdivision pass over a mesh: every quad becomes four, triangles stay. False (and nothing
// changed) when there is no quad or the result would pass the face or vertex limit.
bool MeshSubdivide(ModelVertexList& mesh, const PrepareLimits& limits);
// Moves every vertex along the normal of the first face that uses it by the texel's first byte
// under its wrapped texture coordinate x `strength` x 0.001.
void MeshDisplace(ModelVertexList& mesh, const TexelView& texels, float strength);

// Curved triangles: each triangle of a display-mode-5 material becomes a cubic patch sampled on a
// grid of n points per edge, n = level + 2.
inline constexpr int32_t kCurvedMinPoints = 3;
inline constexpr int32_t kCurvedMaxPoints = 14;
inline constexpr int32_t kCurvedGridCount = kCurvedMaxPoints - kCurvedMinPoints + 1;
inline constexpr int32_t kCurvedMaxVertices = kCurvedMaxPoints * (kCurvedMaxPoints + 1) / 2;
inline constexpr int32_t kCurvedMaxIndices = 3 * (kCurvedMaxPoints - 1) * (kCurvedMaxPoints - 1);
inline constexpr int32_t kCurvedMinLevel = 1;
inline constexpr int32_t kCurvedMaxLevel = 8;

// A grid point other than the three corners: barycentric (w, u, v) for corners 1, 2, 3 and the
// cubic weights w³, u³, v³, 3w²u, 3wu², 3u²v, 3uv², 3wv², 3w²v, 6wuv.
struct CurvedGridPoint {
  float weights[10] = {};
  float w = 0, u = 0, v = 0;
};

// The vertices of a grid are the three corners followed by `points` in order; `indices` is its
// triangle list over those vertices, wound like the corners.
struct CurvedGrid {
  int32_t pointsPerEdge = 0;
  std::vector<CurvedGridPoint> points;
  std::vector<uint16_t> indices;
};

struct CurvedTables {
  bool built = false;
  CurvedGrid grids[kCurvedGridCount];  // n = 3 ... 14
};

// One patch corner or grid vertex; the colour is R, G, B, A as given (not packed).
struct CurvedVertex {
  Vec3 position;
  Vec3 normal;
  Vec4 colour;
  Vec2 uv;
};

// A tessellated patch, in fixed storage so that drawing needs no allocation.
struct CurvedPatch {
  CurvedVertex vertices[kCurvedMaxVertices];
  uint16_t indices[kCurvedMaxIndices];
  int32_t vertexCount = 0;
  int32_t indexCount = 0;
};

// Once at engine start; free at shutdown.
void CurvedTablesBuild(CurvedTables& tables);
void CurvedTablesFree(CurvedTables& tables);
// The level a model's `tessellationLevel` draws with (limited to 1 ... 8).
int32_t CurvedLevel(int32_t tessellationLevel);
// Tessellates one triangle at the model's level; false when the tables are not built. Normals,
// colours and texture coordinates are interpolated linearly and not renormalised.
bool CurvedTriangleTessellate(const CurvedTables& tables, const CurvedVertex corners[3], int32_t tessellationLevel,
                              CurvedPatch& out);

}  // namespace qz
