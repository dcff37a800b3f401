/*
 * Turns the text of a ROK mesh into a MeshFile. RokParse pulls lines through a RokLines cursor
 * that only moves forward, so the sections must come in order: points, edges, faces, palette. Each
 * section is checked against the ones before it, which lets the last step index points, edges and
 * colours without further tests. That step walks each face's edges to find its corner points and
 * writes them out with the face's colour.
 */
#include "formats/rok.h"

#include <vector>

#include "common/text.h"
#include "formats/text_lines.h"

namespace qz {
namespace {

constexpr size_t kLineChars = 19;
constexpr float kScale = 10.0f;
// Six values make up the colour; the seventh is read to keep the cursor in step but does not
// affect it.
constexpr int kPaletteValues = 7;
// The highest index of the palette array, whose entry 0 is built in, so it has to match
// kRokPaletteEntries.
constexpr int32_t kMaxFacePalette = 13;

// Point numbers counted from 1, as in the file; subtract 1 to index the points.
struct RokEdge { int32_t a = 0, b = 0; };
// The edge numbers also count from 1. A triangle leaves the fourth at 0, which must not be used as
// an index.
struct RokFace { int32_t corners = 3; int32_t palette = 0; int32_t edges[4] = {}; };

// Holds one value per line. A failed read means the end of the file and leaves the caller's value
// unchanged; the number itself is not judged here, so range checks belong to the caller.
class RokLines {
 public:
  explicit RokLines(std::span<const uint8_t> bytes) : reader_(bytes) {}
  // False at the end of the file.
  bool Next(std::string& line) { return ReadShortLine(reader_, kLineChars, line); }
  // Lines up to and including `keyword`; false when the file ends first.
  bool SkipPast(std::string_view keyword) {
    // The whole line has to equal the keyword. A failed search has used up the rest of the file.
    std::string line;
    while (Next(line)) {
      if (line == keyword) return true;
    }
    return false;
  }
  // A value line as an integer or a float; false when the file has ended.
  bool Int(int32_t& value) {
    if (!Next(line_)) return false;
    value = TextToInt(line_);
    return true;
  }
  bool Float(float& value) {
    if (!Next(line_)) return false;
    value = static_cast<float>(TextToDouble(line_));
    return true;
  }
  bool Skip(int lines) {
    for (int i = 0; i < lines; ++i) {
      if (!Next(line_)) return false;
    }
    return true;
  }

 private:
  ByteReader reader_;
  std::string line_;
};

// A palette record's colour: the mean of its two RGB triples, as R, G, B in 0..255.
Vec4 PaletteColour(const int32_t (&v)[kPaletteValues]) {
  // Summed wide: values near the int limits must not overflow.
  auto mean = [](int32_t a, int32_t b) { return static_cast<float>(int64_t{a} + b) / 510.0f * 255.0f; };
  // Works out as half the sum: 100 and 200 give 300 / 510 * 255 = 150. Alpha is fixed at 255.
  return {mean(v[0], v[3]), mean(v[1], v[4]), mean(v[2], v[5]), 255};
}

// Returns false so that a check can set its message and leave in one statement.
bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

}  // namespace

// `out` is emptied at the start and filled only after the last check has passed, so a failure
// leaves it empty.
bool RokParse(std::span<const uint8_t> bytes, MeshFile& out, std::string& error) {
  out = MeshFile{};
  error.clear();
  RokLines lines(bytes);
  std::string line;
  if (!lines.SkipPast("POINT")) return Fail(error, "no POINT section");

  std::vector<Vec3> points;
  for (;;) {
    if (!lines.Next(line)) return Fail(error, "the file ends inside the points");
    // The keyword is tested before the line is taken as a number, since the next section's name is
    // all that ends this one.
    if (line == "LINE0") break;
    // Numbers run 1, 2, 3 without gaps, so point n sits at index n - 1, which the edges rely on.
    if (TextToInt(line) != static_cast<int32_t>(points.size()) + 1) {
      return Fail(error, StringFormat("point %zu is numbered %d", points.size() + 1, TextToInt(line)));
    }
    Vec3 p;
    // A point takes eight lines: its number, four that are skipped, then x, y and z. The
    // short-circuit order keeps the reads in file order.
    if (!lines.Skip(4) || !lines.Float(p.x) || !lines.Float(p.y) || !lines.Float(p.z)) {
      return Fail(error, "the file ends inside a point");
    }
    // The file's y axis is turned round: (1, 2, 3) becomes (10, -20, 30).
    points.push_back({p.x * kScale, -p.y * kScale, p.z * kScale});
  }
  if (points.empty()) return Fail(error, "no points");
  const auto pointCount = static_cast<int32_t>(points.size());

  std::vector<RokEdge> edges;
  for (;;) {
    if (!lines.Next(line)) return Fail(error, "the file ends inside the edges");
    if (line == "FACE0") break;
    RokEdge edge;
    // An edge has no running number: the line just read is already its first point, and its place
    // in the list is the number that faces use.
    edge.a = TextToInt(line);
    if (!lines.Int(edge.b) || !lines.Skip(2)) return Fail(error, "the file ends inside an edge");
    if (edge.a < 1 || edge.a > pointCount || edge.b < 1 || edge.b > pointCount) {
      return Fail(error, StringFormat("edge %zu joins points %d and %d of %d", edges.size() + 1, edge.a, edge.b, pointCount));
    }
    edges.push_back(edge);
  }
  if (edges.empty()) return Fail(error, "no edges");
  const auto edgeCount = static_cast<int32_t>(edges.size());

  std::vector<RokFace> faces;
  for (;;) {
    if (!lines.Next(line)) return Fail(error, "the file ends inside the faces");
    if (line == "END00") break;
    RokFace face;
    face.corners = TextToInt(line);
    if (face.corners != 3 && face.corners != 4) {
      return Fail(error, StringFormat("face %zu has %d corners", faces.size() + 1, face.corners));
    }
    int32_t number = 0;
    if (!lines.Int(face.palette) || !lines.Int(number)) return Fail(error, "the file ends inside a face");
    if (face.palette < 0 || face.palette > kMaxFacePalette) {
      return Fail(error, StringFormat("face %zu uses palette entry %d", faces.size() + 1, face.palette));
    }
    if (number != static_cast<int32_t>(faces.size()) + 1) {
      return Fail(error, StringFormat("face %zu is numbered %d", faces.size() + 1, number));
    }
    // Reads exactly as many edges as there are corners; a fourth read for a triangle would swallow
    // the first line of the next face.
    for (int k = 0; k < face.corners; ++k) {
      if (!lines.Int(face.edges[k])) return Fail(error, "the file ends inside a face");
      if (face.edges[k] < 1 || face.edges[k] > edgeCount) {
        return Fail(error, StringFormat("face %zu uses edge %d of %d", faces.size() + 1, face.edges[k], edgeCount));
      }
    }
    faces.push_back(face);
  }
  if (faces.empty()) return Fail(error, "no faces");

  // Lines between the end of the faces and the palette are passed over.
  if (!lines.SkipPast("PALC0")) return Fail(error, "no PALC0 section");
  int32_t entries = 0;
  if (!lines.Int(entries) || !lines.Skip(1)) return Fail(error, "the file ends inside the palette head");
  if (entries != kRokPaletteEntries) return Fail(error, StringFormat("the palette holds %d entries", entries));
  // Entry 0 is built in; each colour is the mean of two RGB triples.
  Vec4 palette[kRokPaletteEntries + 1];
  palette[0] = PaletteColour({128, 128, 128, 128, 128, 128, 0});
  int32_t records = 0;
  for (;;) {
    if (!lines.Next(line)) return Fail(error, "the file ends inside the palette");
    if (line == "ENDP0") break;
    // Tested before the record is stored, so the increment below stops at 13, the last slot.
    if (records == kRokPaletteEntries) return Fail(error, "the palette holds more than 13 records");
    // The line tested for the keyword is also the first value, so the loop starts at 1.
    int32_t v[kPaletteValues] = {TextToInt(line)};
    for (int i = 1; i < kPaletteValues; ++i) {
      if (!lines.Int(v[i])) return Fail(error, "the file ends inside a palette record");
    }
    palette[++records] = PaletteColour(v);
  }
  // With exactly 13 records, each palette number a face may use, 0 to 13, has a colour.
  if (records != kRokPaletteEntries) return Fail(error, StringFormat("the palette holds %d records", records));

  // Corners from the edges: the first edge gives corners 0 and 1, turned so that corner 1 is the
  // point it shares with the second edge; each further edge gives the point after its
  // predecessor's corner.
  out.positions.assign(faces.size() * 4, Vec3{});
  out.colours.assign(faces.size() * 4, Vec4{});
  out.faces.reserve(faces.size());
  for (size_t j = 0; j < faces.size(); ++j) {
    const RokFace& rf = faces[j];
    const RokEdge& e1 = edges[static_cast<size_t>(rf.edges[0] - 1)];
    const RokEdge& e2 = edges[static_cast<size_t>(rf.edges[1] - 1)];
    int32_t p[4] = {};
    // Edges 2-1, 2-3 and 4-3 give corners 1, 2, 3 and 4: the first edge starts at the shared point
    // 2, so it is turned round. The last edge of a face only closes the outline and adds no point.
    if (e1.a == e2.a || e1.a == e2.b) {
      p[0] = e1.b;
      p[1] = e1.a;
    } else {
      p[0] = e1.a;
      p[1] = e1.b;
    }
    p[2] = e2.a == p[1] ? e2.b : e2.a;
    if (rf.corners == 4) {
      const RokEdge& e3 = edges[static_cast<size_t>(rf.edges[2] - 1)];
      p[3] = e3.a == p[2] ? e3.b : e3.a;
    }
    MeshFace face;
    face.cornerCount = static_cast<uint8_t>(rf.corners);
    face.material = 0;
    for (int k = 0; k < rf.corners; ++k) {
      // Positions and colours run in parallel, so one index serves both: corner 1 of face 2 is 9.
      const auto index = static_cast<int32_t>(4 * j + static_cast<size_t>(k));
      out.positions[static_cast<size_t>(index)] = points[static_cast<size_t>(p[k] - 1)];
      out.colours[static_cast<size_t>(index)] = palette[rf.palette];
      face.corners[k].position = index;
      face.corners[k].colour = index;
    }
    out.faces.push_back(face);
  }
  // The text supplies no texture coordinates, so the list gets one fixed entry.
  out.uvs.push_back({0, 0});
  // The only material, at index 0, which the faces above already refer to.
  MeshMaterial material;
  material.displayMode = 3;
  material.reserved5 = 1;
  out.materials.push_back(material);
  return true;
}

}  // namespace qz
