// The character package file (.QZP): mesh, materials, textures, bones and motions in one file;
// the file record, its reader and writer (JSON in formats/qzp_json.h). Pure: bytes in, record out; nothing here touches an
// engine.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/math.h"
#include "common/text.h"

namespace qz {

inline constexpr int32_t kMaxBones = 128;
inline constexpr int32_t kMaxMaterials = 256;
inline constexpr int32_t kMaxTextures = 256;
inline constexpr int32_t kMaxMotions = 100;
inline constexpr int32_t kMaxMaterialKeys = 16;
inline constexpr int32_t kMaxSounds = 100;
inline constexpr int32_t kMaxCorners = 4;

struct SkinRecord {
  uint8_t bone0 = 0;
  uint8_t bone1 = 0;
  float weight = 0.0f;  // of bone0
  uint8_t autoBind = 0;
};

struct ModelCorner {
  int32_t position = 0, normal = 0, colour = 0, uv = 0;
};

struct ModelFace {
  uint8_t cornerCount = 3;
  ModelCorner corners[kMaxCorners];
  int32_t material = 0;
  Vec3 normal;
  int32_t lead = 0;  // the int before each face in the oldest layout: read and written back
};

struct ModelTexture {
  int32_t used = 0;
  Text256 folder;
  Text256 file;
  std::string path;  // folder + "\" + file
  int32_t width = 0, height = 0;
};

// A mesh's vertex lists; the model has one, and each material may carry its own.
struct ModelVertexList {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec4> colours;  // R, G, B, A in 0..255
  std::vector<Vec2> uvs;
  std::vector<SkinRecord> skin;
  std::vector<ModelFace> faces;
  std::vector<Vec3> skinnedPositions;
  std::vector<Vec3> skinnedNormals;
  std::vector<Vec3> restNormals;  // per position, from the normals build
};

struct ModelMaterial {
  Text256 name;
  int32_t texture = 0;  // 0: no texture
  Vec4 colour{255, 255, 255, 255};
  int32_t displayMode = 4;
  uint8_t reserved0 = 0;
  int32_t reserved1 = 0, reserved2 = 0;
  float reserved3 = 1.0f, reserved4 = 1.0f;
  int32_t reserved5 = 0, reserved6 = 4;
  int32_t mirrored = 0;
  int32_t specular = 0;
  int32_t specularColour[3] = {64, 64, 64};
  uint8_t textureFlag = 0;
  int16_t blendMode = 0;
  uint8_t doubleSided = 1;
  int16_t reserved7 = 0;
  uint8_t reserved8 = 0;
  float reserved9 = 1.0f;
  uint8_t reserved10 = 0;
  float reserved11 = 1.0f;
  uint8_t bumpFlag = 0;
  int16_t normalMap = 0;
  uint8_t displacementFlag = 0;
  int16_t displacementTexture = 0;
  float displacementStrength = 1.0f;
  uint8_t reflective = 0;
  int16_t reserved12 = 0;
  uint8_t reserved13 = 0;
  float reserved14 = 1.0f;
  uint8_t alphaTest = 0;
  int16_t alphaReference = 1;
  uint8_t depthWrite = 1;
  ModelVertexList own;
  Vec3 centre;
  Vec3 boundsMin, boundsMax;
  uint8_t scroll = 0;
  int32_t scrollSpeedU = 0, scrollSpeedV = 0;
  double scrollOffsetU = 0.0, scrollOffsetV = 0.0;
  int32_t reserved15 = 1;
};

struct BoneKey {
  int32_t frame = 0;
  Vec3 offset;
  Quat rotation{0, 0, 0, 1};
  Vec3 scale{1, 1, 1};
};

struct ModelBone {
  Text256 name;
  Vec3 basePosition;
  Quat baseRotation{0, 0, 0, 1};
  Vec3 baseScale{1, 1, 1};
  int32_t parent = 0;
  std::vector<std::vector<BoneKey>> keys;  // one list per motion
  // Evaluation results.
  Vec3 keyOffset;
  Vec3 animatedPosition;
  Quat animatedRotation{0, 0, 0, 1};
  Vec3 animatedScale{1, 1, 1};
  int32_t keyIndex = 0;
  float t = 0.0f;
};

struct MaterialKey {
  int32_t frame = 0;
  int16_t reserved0 = 0;
  int16_t texture = 0;
  int32_t reserved1 = 0;
  float reserved2[3] = {};
};

struct MaterialTrack {
  MaterialKey keys[kMaxMaterialKeys];
  int32_t keyCount = 0;
  int32_t keyIndex = 0;
  float t = 0.0f;
};

struct ModelMotion {
  int32_t reserved0 = 0;  // the int before each motion: read and written back as it stands
  Text256 name;
  int32_t frameCount = 60;
  uint8_t loop = 1;
  int16_t next = -1;
  std::vector<MaterialTrack> tracks;  // one per material (at most 256)
};

// What a package holds. Each material keeps its own vertex list beside it, and each bone its
// evaluation beside its keys.
struct QzpFile {
  int32_t version = 2020000;
  // mesh
  ModelVertexList mesh;
  // materials and textures
  std::vector<ModelMaterial> materials;
  std::vector<ModelTexture> textures;
  int16_t texturesReserved0 = 0;
  float texturesReserved1 = 1.0f;
  // skeleton
  ModelBone bones[kMaxBones];
  int32_t boneCount = 2;
  int16_t tessellationLevel = 4;
  // render switches
  int32_t lightFlag = 1;
  int32_t vertexColours = 0;
  int32_t switchesReserved0 = 0;
  float switchesReserved1 = 1.0f;
  // motions
  std::vector<ModelMotion> motions;
};

// The package of a new model: one material, two named bones, one motion.
void QzpFileDefault(QzpFile& file);
// Texts of a new model, in the CP932 the records keep: 0 the file name, 1 the material name,
// 2 the root bone name, 3 the empty sound, 4 the motion name.
const std::string& QzpDefaultText(int which);

inline constexpr int32_t kPackageOldest = 2004002;
inline constexpr int32_t kPackageNewest = 2020000;

enum class QzpStatus : int32_t {
  Ok = 0,          // a known version, read in full
  TooOld,          // 2004001 or older
  TooNew,          // newer than 2020000
  OtherVersion,    // inside the range but without a layout: nothing read
  Damaged,         // truncated, a count over what the layout holds, or a name too long
};

// True for the versions that have a layout.
bool QzpVersionKnown(int32_t version);
// Reads the package in `bytes` into `out`, which starts from the defaults of a new package. Never
// reads past the end; a damaged file leaves `out` at those defaults (version set). Every vertex
// and face is read: the player's own vertex and polygon limits are the character subsystem's.
QzpStatus QzpParse(std::span<const uint8_t> bytes, QzpFile& out, std::string* error = nullptr);
// The bytes of `file` in the layout of `file.version`; empty when the version has no layout or a
// count does not fit it (16-bit counts of the oldest layouts).
std::vector<uint8_t> QzpWrite(const QzpFile& file);

}  // namespace qz
