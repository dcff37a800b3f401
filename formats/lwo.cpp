/*
 * Turns the bytes of an LWOB model into a MeshFile in two passes. The first walks the chunks and
 * gathers points, surfaces and raw polygon values into local vectors; the second runs once all
 * three kinds have been seen and builds materials, positions, faces and colours from them. Surface
 * colours attach to the list the SRFS chunk supplied, so that chunk has to come before the SURF
 * chunks. Every failure returns before the second pass, which leaves the output empty and a
 * message in the error string.
 */
#include "formats/lwo.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/byte_reader.h"

namespace qz {
namespace {

constexpr float kScale = 10.0f;
constexpr float kGrey = 128.0f;

struct Surface {
  std::string name;
  float rgb[3] = {kGrey, kGrey, kGrey};
  bool coloured = false;
};

// A zero-terminated name, padded to an even length with its terminator; at most 127 characters kept.
std::string ReadPaddedName(ByteReader& reader) {
  std::string name;
  size_t length = 0;
  while (!reader.atEnd()) {
    const uint8_t c = reader.u8();
    if (c == 0) break;
    if (name.size() < kLwoMaxSurfaceName) name.push_back(static_cast<char>(c));
    ++length;
  }
  // The length includes characters dropped by the limit, so the reader still lands on the next
  // name. "ab" and its terminator take 3 bytes, so one pad byte follows; "abc" takes 4 and has
  // none.
  if ((length + 1) % 2 != 0 && !reader.atEnd()) reader.u8();
  return name;
}

bool Fail(std::string& error, const char* message) {
  error = message;
  return false;
}

}  // namespace

bool LwoParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error) {
  out = MeshFile{};
  error.clear();
  ByteReader reader(bytes);
  uint8_t head[12];
  if (!reader.bytes(head, sizeof head)) return Fail(error, "too short for an LWOB header");
  if (head[0] != 'F' || std::memcmp(head + 8, "LWOB", 4) != 0) return Fail(error, "not an LWOB file");
  const uint32_t formSize = (static_cast<uint32_t>(head[4]) << 24) | (static_cast<uint32_t>(head[5]) << 16) |
                            (static_cast<uint32_t>(head[6]) << 8) | head[7];

  std::vector<Vec3> points;
  std::vector<Surface> surfaces;
  std::vector<uint16_t> polygonValues;
  bool seenPoints = false, seenSurfaces = false, seenPolygons = false;
  size_t currentSurface = 0;

  // Signed and 64 bits wide, so a form size below 4 goes negative and the loop is not entered,
  // where an unsigned value would wrap.
  int64_t remaining = static_cast<int64_t>(formSize) - 4;
  while (remaining > 0 && !reader.atEnd()) {
    char id[4];
    reader.bytes(id, 4);
    const uint32_t size = reader.u32be();
    if (!reader.ok()) break;  // the file ends inside a chunk header
    remaining -= static_cast<int64_t>(size) + 8;
    // A chunk that runs past the end of the file holds what is there.
    const size_t available = std::min<size_t>(size, reader.remaining());
    // The payload gets its own reader, taken before the main one skips ahead. Bytes a branch
    // leaves unread, or a chunk of another kind, therefore cannot shift the next header.
    ByteReader chunk(bytes.subspan(reader.position(), available));
    reader.skip(available);

    if (std::memcmp(id, "PNTS", 4) == 0) {
      // A trailing partial point is dropped: 30 bytes give 2 points.
      const size_t count = available / 12;
      points.resize(count);
      // Braces evaluate left to right, which keeps the three reads in file order.
      for (Vec3& p : points) p = {chunk.f32be(), chunk.f32be(), chunk.f32be()};
      seenPoints = true;
    } else if (std::memcmp(id, "SRFS", 4) == 0) {
      surfaces.clear();
      while (!chunk.atEnd()) surfaces.push_back(Surface{ReadPaddedName(chunk)});
      seenSurfaces = true;
    } else if (std::memcmp(id, "POLS", 4) == 0) {
      polygonValues.resize(available / 2);
      for (uint16_t& v : polygonValues) v = chunk.u16be();
      seenPolygons = true;
    } else if (std::memcmp(id, "SURF", 4) == 0) {
      // The chunk describes the surface of its name; a name that matches none describes the
      // surface after the one the previous SURF chunk described.
      const std::string name = ReadPaddedName(chunk);
      for (size_t i = 0; i < surfaces.size(); ++i) {
        if (surfaces[i].name == name) {
          currentSurface = i;
          break;
        }
      }
      while (chunk.remaining() >= 6) {
        char subId[4];
        chunk.bytes(subId, 4);
        const uint16_t subSize = chunk.u16be();
        const size_t subAvailable = std::min<size_t>(subSize, chunk.remaining());
        if (std::memcmp(subId, "COLR", 4) == 0 && subAvailable >= 3 && currentSurface < surfaces.size()) {
          Surface& surface = surfaces[currentSurface];
          for (float& c : surface.rgb) c = chunk.u8();
          surface.coloured = true;
          // Steps over whatever follows the three colour bytes; a size of 4 leaves one to skip.
          chunk.skip(subAvailable - 3);
        } else {
          chunk.skip(subAvailable);
        }
      }
      // Moves on even when no colour was found, so an unmatched name next time falls on the
      // following surface.
      ++currentSurface;
    }
  }
  if (!seenPoints || !seenSurfaces || !seenPolygons) return Fail(error, "a PNTS, SRFS or POLS chunk is missing");

  // One material per surface; surfaces without a colour of their own are grey. A face takes the
  // last material of its surface's colour, so surfaces of one colour share a material.
  out.materials.resize(surfaces.size());
  std::unordered_map<uint32_t, int32_t> lastOfColour;
  auto colourKey = [](const Surface& s) {
    // Components are whole numbers from 0 to 255, so the key is exact; the default grey gives
    // 0x808080.
    return (static_cast<uint32_t>(s.rgb[0]) << 16) | (static_cast<uint32_t>(s.rgb[1]) << 8) | static_cast<uint32_t>(s.rgb[2]);
  };
  for (size_t i = 0; i < surfaces.size(); ++i) {
    out.materials[i].colour = {surfaces[i].rgb[0], surfaces[i].rgb[1], surfaces[i].rgb[2], 255};
    // Later surfaces overwrite earlier ones: if surfaces 0 and 2 are the same red, faces of both
    // use material 2.
    lastOfColour[colourKey(surfaces[i])] = static_cast<int32_t>(i);
  }

  out.positions.reserve(points.size());
  for (const Vec3& p : points) out.positions.push_back(p * kScale);

  size_t i = 0;
  // Each record is a corner count, that many point indices, then a surface number. A triangle
  // takes 5 values, so i advances by 3 + 2.
  while (i < polygonValues.size()) {
    const size_t corners = polygonValues[i];
    if (i + corners + 2 > polygonValues.size()) break;  // cut short
    const uint16_t* indices = &polygonValues[i + 1];
    const auto surfaceNumber = static_cast<int16_t>(polygonValues[i + 1 + corners]);
    // Advancing before the checks lets each continue below drop one polygon and resume at the next
    // record.
    i += corners + 2;
    if (surfaceNumber < 0) break;  // detail polygons follow: not kept
    if (corners == 0 || corners > static_cast<size_t>(kMeshMaxCorners)) continue;
    // Surface numbers count from 1, hence the subtraction when the surface is looked up.
    if (surfaceNumber == 0 || static_cast<size_t>(surfaceNumber) > surfaces.size()) continue;
    bool inside = true;
    for (size_t k = 0; k < corners; ++k) inside = inside && indices[k] < points.size();
    if (!inside) continue;
    const Surface& surface = surfaces[static_cast<size_t>(surfaceNumber - 1)];
    MeshFace face;
    face.cornerCount = static_cast<uint8_t>(corners);
    face.material = lastOfColour[colourKey(surface)];
    // One colour is pushed per face, so the face count before the push is also the index of its
    // colour; the two pushes must stay paired.
    const auto colourIndex = static_cast<int32_t>(out.faces.size());
    for (size_t k = 0; k < corners; ++k) {
      face.corners[k].position = indices[k];
      face.corners[k].colour = colourIndex;
    }
    out.colours.push_back({surface.rgb[0], surface.rgb[1], surface.rgb[2], 255});
    out.faces.push_back(face);
  }
  return true;
}

}  // namespace qz
