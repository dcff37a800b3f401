/*
 * Reads three sections in file order: records that are passed over, faces, then texture names. The
 * whole records of a section are counted and checked against the bytes left before it is read, so
 * a size field cannot lead beyond the end. Each kept face gets four vertices of its own. Materials
 * come last, because linking them to textures needs both the faces and the names.
 */
#include "formats/mx.h"

#include <algorithm>

#include "common/byte_reader.h"

namespace qz {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kUnusedRecordSize = 60;
// Eight vectors of 16 bytes, four texture coordinates of 8, the colour and two int16 numbers: 128
// + 32 + 4 + 4 = 168.
constexpr size_t kFaceSize = 168;
constexpr size_t kNameSize = 16;
constexpr int kCorners = 4;

// Takes 16 bytes, the unused fourth float included, so that the next vector starts in the right
// place. Negating both y and z is a half turn about x, which keeps the winding: (1, 2, 3) becomes
// (1, -2, -3).
Vec3 ReadCornerVector(ByteReader& record) {
  const float x = record.f32(), y = record.f32(), z = record.f32();
  record.f32();  // not used
  return {x, -y, -z};
}

}  // namespace

bool MxParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error) {
  out = MeshFile{};
  error.clear();
  ByteReader reader(bytes);
  if (!reader.canHold(1, kHeaderSize)) {
    error = "too short for an MX header";
    return false;
  }
  reader.skip(8);
  const uint32_t unusedSize = reader.u32();
  reader.skip(4);
  const uint32_t faceSize = reader.u32();
  reader.skip(4);
  const uint32_t nameSize = reader.u32();
  reader.skip(4);

  // Each section holds whole records; the next one starts after the last whole record.
  const size_t unusedRecords = unusedSize / kUnusedRecordSize;
  if (!reader.canHold(static_cast<int64_t>(unusedRecords), kUnusedRecordSize)) {
    error = "the first section is cut short";
    return false;
  }
  reader.skip(unusedRecords * kUnusedRecordSize);

  const size_t faceRecords = faceSize / kFaceSize;
  if (!reader.canHold(static_cast<int64_t>(faceRecords), kFaceSize)) {
    error = "the face section is cut short";
    return false;
  }
  // Of 2500 records, 2000 are kept and 500 counted as dropped.
  const size_t keptFaces = std::min<size_t>(faceRecords, kMxMaxFaces);
  out.facesDropped = static_cast<int64_t>(faceRecords - keptFaces);
  out.positions.reserve(keptFaces * kCorners);
  out.normals.reserve(keptFaces * kCorners);
  out.colours.reserve(keptFaces * kCorners);
  out.uvs.reserve(keptFaces * kCorners);
  out.faces.reserve(keptFaces);
  for (size_t f = 0; f < keptFaces; ++f) {
    ByteReader record(bytes.subspan(reader.position(), kFaceSize));
    reader.skip(kFaceSize);
    // Positions and normals are stored corner 3 first.
    Vec3 positions[kCorners], normals[kCorners];
    for (int k = kCorners - 1; k >= 0; --k) positions[k] = ReadCornerVector(record);
    for (int k = kCorners - 1; k >= 0; --k) normals[k] = ReadCornerVector(record);
    Vec2 uvs[kCorners];
    // A braced list is evaluated left to right, so x is read before y.
    for (Vec2& uv : uvs) uv = {record.f32(), record.f32()};
    // 0x00FF8040 gives R 255, G 128, B 64; the top byte is ignored and alpha is set to 255.
    const uint32_t packed = record.u32();
    const Vec4 colour{static_cast<float>((packed >> 16) & 0xFF), static_cast<float>((packed >> 8) & 0xFF),
                      static_cast<float>(packed & 0xFF), 255};
    MeshFace face;
    face.cornerCount = kCorners;
    face.textureNumber = record.i16();
    face.material = record.i16();
    for (int k = 0; k < kCorners; ++k) {
      // The four lists grow together, so one index serves them all: corner k of face f is 4f + k.
      const auto index = static_cast<int32_t>(out.positions.size());
      out.positions.push_back(positions[k]);
      out.normals.push_back(normals[k]);
      out.colours.push_back(colour);
      out.uvs.push_back(uvs[k]);
      face.corners[k] = {index, index, index, index};
    }
    out.faces.push_back(face);
  }
  // Dropped faces still take up space before the names.
  reader.skip((faceRecords - keptFaces) * kFaceSize);

  const size_t nameRecords = nameSize / kNameSize;
  if (!reader.canHold(static_cast<int64_t>(nameRecords), kNameSize)) {
    error = "the texture name section is cut short";
    out = MeshFile{};
    return false;
  }
  const size_t keptNames = std::min<size_t>(nameRecords, kMxMaxTextureNames);
  for (size_t i = 0; i < keptNames; ++i) out.textures.push_back(reader.fixedText(kNameSize));

  // One material per name; a face's material takes the texture its record names (the last face
  // of a material decides).
  out.materials.resize(keptNames);
  for (const MeshFace& face : out.faces) {
    if (face.material >= 0 && static_cast<size_t>(face.material) < out.materials.size()) {
      // A texture number outside the names names no texture.
      const bool named = face.textureNumber >= 0 && static_cast<size_t>(face.textureNumber) < keptNames;
      // Texture 0 means none, so number 2 is stored as 3.
      out.materials[static_cast<size_t>(face.material)].texture = named ? face.textureNumber + 1 : 0;
    }
  }
  return true;
}

}  // namespace qz
