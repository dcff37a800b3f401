// Flat motion files (.QZA): the file record, as it is laid out, with its reader and writer (JSON in
// formats/qza_json.h).
// Pure: bytes in, record out; nothing here touches an engine.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz {

constexpr int32_t kFlatMaxTextures = 32;
constexpr int32_t kFlatMaxParts = 33;
constexpr int32_t kFlatMaxMotions = 100;
constexpr int32_t kFlatMaxKeys = 8;
constexpr int32_t kFlatFallbackSize = 32;  // a picture that cannot be loaded counts as 32 x 32

constexpr int32_t kQzaVersion2003000 = 2003000;
constexpr int32_t kQzaVersion2004000 = 2004000;
constexpr int32_t kQzaVersion2004050 = 2004050;

// One key of one part in one motion (48 bytes, as in the file).
struct FlatKey {
  int32_t frame = 0;
  int32_t visible = 1;
  float x = 0, y = 0;
  float angle = 0;   // degrees, in the screen plane
  float sx = 1, sy = 1;
  int32_t texture = 0;
  int32_t r = 255, g = 255, b = 255, a = 255;
};
static_assert(sizeof(FlatKey) == 48, "a key is 48 bytes");

struct QzaTexture {
  std::string name;                          // CP932
  std::vector<int32_t> pivotX, pivotY;       // one value per byte of the name (2004000 and later)
};
struct QzaMotion {
  int32_t used = 1;
  std::string name;                          // CP932
  int32_t frameCount = 0;
};
struct QzaPart {                             // parts 1 ... count - 1
  int32_t used = 1;
  std::string name;                          // CP932, 2004050 only
  int32_t parent = 0;
  std::vector<std::vector<FlatKey>> keys;    // per motion
};
struct QzaFile {
  int32_t version = kQzaVersion2004050;
  std::vector<QzaTexture> textures;          // 2003000: without the placeholder entry
  std::vector<QzaMotion> motions;            // 2004000 and later
  int32_t partCount = 1;                     // 2004000 and later
  std::vector<QzaPart> parts;                // 2004000 and later: parts 1 ... partCount - 1
  int32_t frameCount = 0;                    // 2003000: motion 0's length
  std::vector<FlatKey> keys;                 // 2003000: part 1's keys (frame, 1-based texture)
  bool truncated = false;                    // the file ended early: what was read is kept
};

enum class QzaStatus : int32_t {
  Ok = 0,
  NotQza,      // the magic is wrong or the header is cut short
  TooOld,
  TooNew,
  Unreadable,  // a version between the known ones: nothing is read
  Damaged,     // a count beyond what a flat object holds: nothing is taken
  Truncated,   // cut short: the record holds what was read before the end (whole records;
               // a part keeps the key lists read whole)
};

// Pure reader: bytes in, file record out. Never reads past the end; every count is checked
// against the record's limits (32 textures, 33 parts, 100 motions, 8 keys) before use.
QzaStatus QzaParse(std::span<const uint8_t> bytes, QzaFile& out, std::string* error = nullptr);
std::vector<uint8_t> QzaWrite(const QzaFile& file);
// The pivot table a file's texture entries leave behind (later entries overwrite earlier runs).
void QzaPivotTable(const QzaFile& file, std::array<int32_t, 2 * kFlatMaxTextures>& table);

}  // namespace qz
