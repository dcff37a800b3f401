// The mesh every outside-format reader yields (.x, .mqo, ROK, .lwo, MX, .dxf): what the file
// describes, in the model's own terms, before it is applied to a model slot. Readers fill it from
// bytes alone; nothing here knows of slots, textures on a device or the engine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/math.h"

namespace qz {

inline constexpr int32_t kMeshMaxCorners = 4;

struct MeshCorner {
  int32_t position = 0, normal = 0, colour = 0, uv = 0;  // indices into the mesh's lists
};

struct MeshFace {
  uint8_t cornerCount = 3;  // 3 or 4; some formats also give 1 or 2 (points, lines), never drawn
  MeshCorner corners[kMeshMaxCorners];
  int32_t material = 0;  // index into the mesh's materials
  // The MX face record's texture number (0-based; -1 for other formats): it chooses the divisors
  // its texture coordinates are scaled by when the mesh is applied, once the images are loaded.
  int16_t textureNumber = -1;
};

struct MeshMaterial {
  std::string name;  // CP932 bytes, as in the file
  Vec4 colour{255, 255, 255, 255};  // R, G, B, A in 0..255
  int32_t texture = 0;  // 0: none; otherwise 1 + index into the mesh's textures
  int32_t displayMode = 4;
  uint8_t doubleSided = 1;
  int32_t specular = 0;
  int32_t specularColour[3] = {64, 64, 64};
  uint8_t reserved0 = 0;  // the byte after the display mode; 10 for .x materials
  // Fields the other mesh readers set as well.
  int32_t reserved5 = 0;    // the int32 after the material's two reserved floats
  int32_t mirrored = 0;     // 1: drawn a second time mirrored in x
  uint8_t textureFlag = 0;  // 1: the texture is bound when the part is drawn
};

struct MeshFile {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec4> colours;  // R, G, B, A in 0..255
  std::vector<Vec2> uvs;
  std::vector<MeshFace> faces;
  std::vector<MeshMaterial> materials;
  std::vector<std::string> textures;  // file names as the mesh names them (CP932 bytes)
  Vec4 modelColour{255, 255, 255, 255};
  // Faces beyond the reader's face limit that were left out (the caller logs the cut).
  int64_t facesDropped = 0;
};

}  // namespace qz
