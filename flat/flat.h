// Flat motion objects: 2D cut-out puppets. A puppet is a tree of up to 33 parts, each showing one
// picture of the object's texture list, placed relative to its parent part; it plays one motion
// at a time, looping, with Catmull-Rom keys that wrap from the last key to the first.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "common/text.h"

namespace qz {

struct Engine;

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

// The keys of one part in one motion; a part keeps at most 8 keys per motion.
struct FlatKeyList {
  int32_t count = 1;
  std::array<FlatKey, kFlatMaxKeys> keys{};
};

struct FlatMotion {
  Text256 name;
  int32_t frameCount = 0;
  uint8_t loop = 1;         // carried, not used by flat objects
  int32_t nextMotion = -1;  // carried, not used by flat objects
};

// What the evaluation of the current frame gives a part.
struct FlatPartValues {
  int32_t visible = 0;
  float x = 0, y = 0, angle = 0, sx = 1, sy = 1;
  int32_t texture = 0;
  int32_t r = 255, g = 255, b = 255, a = 255;
};

struct FlatPart {
  std::array<FlatKeyList, kFlatMaxMotions> keyLists{};  // one per motion
  FlatPartValues current;
  int32_t currentKey = 0;
  float fraction = 0;
};

struct FlatObject {
  int32_t version = kQzaVersion2004050;
  Text256 folder;            // CP932
  Text256 file;              // CP932, "新規.QZA" until loaded
  Text256 path;              // folder + "\" + file
  int32_t textureCount = 0;  // 0 ... 32
  std::array<Text256, kFlatMaxTextures> textureNames{};  // folder + "\" + name once loaded
  // Entries 0 ... 31: pivot x of textures 0 ... 31; 32 ... 63: pivot y. The pivot is the texture
  // pixel that sits at the part's origin.
  std::array<int32_t, 2 * kFlatMaxTextures> pivots{};
  int32_t partCount = 2;     // the root is part 0 and is never drawn
  std::array<int32_t, kFlatMaxParts> parents{};
  std::array<Text256, kFlatMaxParts> partNames{};
  std::array<FlatPart, kFlatMaxParts> parts{};
  std::vector<FlatMotion> motions;  // at most 100; one "モーション名" of 60 frames by default
  uint8_t active = 1;
  uint8_t visible = 1;
  int32_t frame = 0;
  float stepFraction = 0;
  int32_t currentMotion = 0;
  Vec2 position;             // of the root, in 2D design pixels

  FlatObject();
};

struct FlatTextureRecord {
  Text256 name;              // CP932, the name as the file gives it
  int32_t width = kFlatFallbackSize;
  int32_t height = kFlatFallbackSize;
  uint32_t texture = 0;      // device texture, 0: none
  bool loaded = false;
};

struct FlatCorner { int32_t x = 0, y = 0; };

struct FlatObjectRuntime {
  std::array<FlatTextureRecord, kFlatMaxTextures> textures{};
  std::array<Mat4, kFlatMaxParts> local{};
  std::array<Mat4, kFlatMaxParts> world{};
  std::array<float, kFlatMaxParts> absoluteAngle{};
  // Of every part drawn last: its four corners on screen (design pixels) and where its origin
  // lands (relative to the object's position); kept for effects.
  std::array<std::array<FlatCorner, 4>, kFlatMaxParts> corners{};
  std::array<Vec2, kFlatMaxParts> origins{};
  std::array<std::array<Vec2, 4>, kFlatMaxParts> quads{};  // unrounded corners, what is drawn
  std::array<uint8_t, kFlatMaxParts> drawn{};
  bool removeMark = false;
};

struct FlatEntry {
  std::unique_ptr<FlatObject> object;          // null: a missing object
  std::unique_ptr<FlatObjectRuntime> runtime;
};

// The growable list of flat objects, indexed by object id.
struct FlatTable {
  std::vector<FlatEntry> entries;
};

// ---- The file, as it is laid out ----------------------------------------------------------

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
};

enum class QzaStatus : int32_t {
  Ok = 0,
  NotQza,      // the magic is wrong or the header is cut short
  TooOld,
  TooNew,
  Unreadable,  // a version between the known ones: nothing is read
  Damaged,     // cut short, or a count beyond what a flat object holds
};

// Pure reader: bytes in, file record out. Never reads past the end; every count is checked
// against the record's limits (32 textures, 33 parts, 100 motions, 8 keys) before use.
QzaStatus QzaRead(std::span<const uint8_t> bytes, QzaFile& out, std::string* error = nullptr);
std::vector<uint8_t> QzaWrite(const QzaFile& file);
// Puts what the file gives into an object (which keeps its values wherever the file gives nothing).
void QzaApply(const QzaFile& file, FlatObject& object);
// The pivot table a file's texture entries leave behind (later entries overwrite earlier runs).
void QzaPivotTable(const QzaFile& file, std::array<int32_t, 2 * kFlatMaxTextures>& table);

// ---- Evaluation (pure) ----------------------------------------------------------------------

// Finds the key pair of `frame` and the fraction between them; the span from the last key
// wraps to the first key of the next cycle.
void FlatKeySearch(const FlatKeyList& keys, int32_t motionFrames, int32_t frame, int32_t& currentKey,
                   float& fraction);
FlatPartValues FlatKeysEvaluate(const FlatKeyList& keys, int32_t currentKey, float fraction);
// Key search and evaluation of every part at the object's frame.
void FlatObjectEvaluate(FlatObject& object);
// Part matrices, world matrices along the parent chains, screen corners and origins of the
// parts that are drawn. Parent indices out of range or in a cycle end the chain at the root.
void FlatObjectPose(const FlatObject& object, FlatObjectRuntime& runtime);

// ---- Engine operations ----------------------------------------------------------------------

// Reuses the first missing or inactive entry, else appends one; returns its id.
int32_t Obj2_Create(Engine& engine);
FlatObject* FlatObjectGet(Engine& engine, int32_t id);
const FlatObject* FlatObjectGet(const Engine& engine, int32_t id);
FlatObjectRuntime* FlatRuntimeGet(Engine& engine, int32_t id);
int32_t FlatObjectCount(const Engine& engine);

// Loads a flat motion file into a new flat object; returns its id, or -1 when the file cannot
// be opened or is not a readable flat motion file (the object then stays, with its defaults).
int32_t Obj2_Load(Engine& engine, std::string_view folder, std::string_view file);
bool FlatObjectPositionSet(Engine& engine, int32_t id, float x, float y);
void FlatObjectsAdvance(Engine& engine);      // per step
void FlatObjectsUpdate(Engine& engine);       // per frame
void FlatObjectsRemoveMarked(Engine& engine); // after drawing
void FlatObjectsDestroyAll(Engine& engine);

}  // namespace qz
