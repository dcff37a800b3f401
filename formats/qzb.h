// Bone-model files (.QZB): skinned 2D meshes with bones and motions; the file record, its reader
// and writer (JSON in formats/qzb_json.h). Pure: bytes in, record out; nothing here touches an engine.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/math.h"
#include "common/text.h"

namespace qz {

inline constexpr int32_t kFlatBoneLimit = 128;
inline constexpr int32_t kFlatMotionLimit = 100;
inline constexpr int32_t kFlatTextureLimit = 256;
inline constexpr int32_t kFlatGroupLimit = 256;

struct BmSkin {
  uint16_t bone0 = 0, bone1 = 0;
  float weight = 0.0f;  // of bone0
  int32_t reserved = 0;
};

struct BmFace {
  int32_t enabled = 1;
  uint8_t cornerCount = 3;
  uint16_t position[4] = {}, colour[4] = {}, uv[4] = {};
  int32_t group = 0;
};

struct BmTexture {
  int32_t used = 0;
  Text256 file;
  int32_t width = 0, height = 0;
};

struct BmGroup {
  Text256 name;
  int32_t texture = 0;
  Vec4 colour;
  int32_t drawMode = 0;  // 0: hidden
  uint8_t reserved0 = 0;
  int32_t reserved1 = 0, reserved2 = 0;
  float reserved3 = 0, reserved4 = 0;
  int32_t reserved5 = 0;
};

struct BmMotion {
  int32_t used = 0;
  Text256 name;
  int32_t frameCount = 60;
};

struct BmKey {
  int32_t frame = 0;
  float x = 0, y = 0, angle = 0, scaleX = 1, scaleY = 1;
};

struct BmBone {
  Text256 name;
  int32_t parent = 0;
  float x = 0, y = 0, angle = 0, scaleX = 1, scaleY = 1;
  std::vector<std::vector<BmKey>> keys;  // one list per motion
  int32_t keyIndex = 0;
  float t = 0.0f;
  BmKey value;  // interpolated x, y, angle, scale x, scale y
};

// What a bone-model file holds. The skinned positions are sized with the positions, and each
// bone keeps its evaluation beside its keys.
struct QzbFile {
  int32_t version = 2004020;
  std::vector<Vec2> positions;
  std::vector<BmSkin> skin;
  std::vector<Vec2> skinned;
  std::vector<Vec4> colours;
  std::vector<Vec2> uvs;
  std::vector<BmFace> faces;
  std::vector<BmTexture> textures;
  std::vector<BmGroup> groups;
  int32_t option0 = 0;
  int32_t vertexColours = 0;
  int32_t option2 = 0;
  float option3 = 0;
  std::vector<BmMotion> motions;
  std::vector<BmBone> bones;
};

enum class QzbStatus : int32_t { Read = 0, NotQzb, TooOld, TooNew, Skipped, Damaged };
// Reads a whole QZB file into `out` (a fresh record). Never reads past the end; counts over
// the record's limits (128 bones, 100 motions, 256 textures and groups, 4 corners) are damage.
QzbStatus QzbParse(std::span<const uint8_t> bytes, QzbFile& out, std::string* error = nullptr);
std::vector<uint8_t> QzbWrite(const QzbFile& model);

}  // namespace qz
