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
#include "formats/qza.h"

namespace qz {

struct Engine;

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
  // Of every part drawn last: its four corners on screen (design pixels, truncated to integers:
  // what is drawn and what effects see) and where its origin lands (relative to the object's
  // position).
  std::array<std::array<FlatCorner, 4>, kFlatMaxParts> corners{};
  std::array<Vec2, kFlatMaxParts> origins{};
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

// Puts what the file gives into an object (which keeps its values wherever the file gives nothing).
void QzaApply(const QzaFile& file, FlatObject& object);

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
