/*
 * Keeps a list of animated 2D objects, each a tree of keyed parts, and turns their current frame
 * into textured quads. Obj2_Load fills an entry from a file; after that FlatObjectsAdvance moves
 * the frame, FlatObjectsUpdate evaluates the keys into each part's current values, and
 * FlatObjectPose turns those into matrices and corners, so the calls belong in that order. Object
 * data and its runtime (textures, matrices, corners) are separate, both owned by the entry. An
 * object's id is its position in the list. Part 0 is the root and is not drawn.
 */
#include "flat/flat.h"

#include <algorithm>
#include <cmath>

#include "common/convert.h"
#include "common/path.h"
#include "core/engine.h"
#include "core/timing.h"
#include "flat/flat_device.h"

namespace qz {
namespace {

int32_t ColourChannel(float v) {
  // NaN becomes 0. The value is first limited to -1 to 256 so that the integer conversion has a
  // small range to deal with: 300 becomes 256 and then 255.
  if (!(v == v)) return 0;
  return std::clamp(SaturateToInt(std::clamp(v, -1.0f, 256.0f)), 0, 255);
}

// One shared list with no keys, so callers can hold a reference without testing for null;
// FlatKeysEvaluate returns default values for it.
const FlatKeyList& EmptyKeyList() {
  static const FlatKeyList kEmpty = [] {
    FlatKeyList list;
    list.count = 0;
    return list;
  }();
  return kEmpty;
}

// The key list of a part for the object's current motion; an empty one when the motion number
// lies outside the part's lists.
const FlatKeyList& CurrentKeys(const FlatObject& object, const FlatPart& part) {
  if (object.currentMotion < 0 || object.currentMotion >= kFlatMaxMotions) return EmptyKeyList();
  return part.keyLists[object.currentMotion];
}

// A motion number with no motion behind it has 0 frames, which keeps the object at frame 0 in
// FlatObjectsAdvance.
int32_t CurrentMotionFrames(const FlatObject& object) {
  if (object.currentMotion < 0 || static_cast<size_t>(object.currentMotion) >= object.motions.size()) return 0;
  return object.motions[object.currentMotion].frameCount;
}

int32_t PartCount(const FlatObject& object) { return std::clamp(object.partCount, 0, kFlatMaxParts); }

// The pointer goes into a vector, so creating or removing entries can invalidate it. The object
// and runtime it owns live on the heap and stay put when the vector grows.
FlatEntry* EntryGet(Engine& engine, int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= engine.flat.entries.size()) return nullptr;
  FlatEntry& entry = engine.flat.entries[id];
  return entry.object ? &entry : nullptr;
}

// Gives back the textures only; the caller replaces or drops the runtime afterwards.
void RuntimeRelease(Engine& engine, FlatObjectRuntime& runtime) {
  for (FlatTextureRecord& t : runtime.textures) FlatTextureRelease(engine, t);
}

}  // namespace

// A new object has one motion of 60 frames, and a file that QzaApply is not called for leaves it
// that way. Names are held in code page 932.
FlatObject::FlatObject() {
  file.set(Utf8ToCp932("新規.QZA"));
  FlatMotion motion;
  motion.name.set(Utf8ToCp932("モーション名"));
  motion.frameCount = 60;
  motions.push_back(motion);
}

// ---- Evaluation -------------------------------------------------------------------------------

void FlatKeySearch(const FlatKeyList& list, int32_t motionFrames, int32_t frame, int32_t& currentKey,
                   float& fraction) {
  // Finds the key in force at a frame and how far the frame has gone towards the next key, with
  // the motion treated as a cycle. With fewer than two keys the result is key 0 and fraction 0.
  const int32_t count = std::clamp(list.count, 0, kFlatMaxKeys);
  currentKey = 0;
  fraction = 0.0f;
  if (count < 2) return;
  const auto& keys = list.keys;
  // The scan does not stop early, so among keys on the same frame the last one wins.
  for (int32_t k = 0; k < count; ++k)
    if (keys[k].frame <= frame) currentKey = k;
  // 64-bit differences: hostile frame numbers must not overflow.
  const int64_t f = frame;
  const int64_t first = keys[0].frame;
  if (currentKey != count - 1 && first <= f) {
    // Between two keys: with keys at 0, 20 and 50, frame 35 gives key 1 and 15 / 30 = 0.5.
    const int64_t span = static_cast<int64_t>(keys[currentKey + 1].frame) - keys[currentKey].frame;
    fraction = span == 0 ? 0.0f : static_cast<float>(f - keys[currentKey].frame) / static_cast<float>(span);
    return;
  }
  // From the last key to the first key of the next cycle.
  const int64_t last = keys[count - 1].frame;
  // The gap across the end of the cycle: with keys at 10 and 50 in 60 frames it is 60 - 50 + 10 =
  // 20 frames long.
  const int64_t span = (static_cast<int64_t>(motionFrames) - last) + first;
  currentKey = count - 1;
  if (span == 0) return;  // a wrap of no frames has no fraction
  // A frame before the first key belongs to the end of the previous cycle. In that example frame
  // 55 is 5 frames in, giving 0.25, and frame 5 is 15 frames in, giving 0.75.
  const int64_t into = first <= f ? f - last : f + motionFrames - last;
  fraction = static_cast<float>(into) / static_cast<float>(span);
}

// Visibility and texture switch at the key, while position, angle, scale and colour follow a
// Catmull-Rom curve through four neighbouring keys.
FlatPartValues FlatKeysEvaluate(const FlatKeyList& list, int32_t currentKey, float t) {
  const int32_t count = std::clamp(list.count, 0, kFlatMaxKeys);
  FlatPartValues v;
  if (count == 0) return v;  // nothing to show
  const int32_t c = std::clamp(currentKey, 0, count - 1);
  const FlatKey& key = list.keys[c];
  v.visible = key.visible;
  v.texture = key.texture;
  // A single key has no neighbours to curve through, so its values are taken as they are.
  if (count == 1) {
    v.x = key.x;
    v.y = key.y;
    v.angle = key.angle;
    v.sx = key.sx;
    v.sy = key.sy;
    v.r = ColourChannel(static_cast<float>(key.r));
    v.g = ColourChannel(static_cast<float>(key.g));
    v.b = ColourChannel(static_cast<float>(key.b));
    v.a = ColourChannel(static_cast<float>(key.a));
    return v;
  }
  // Neighbours wrap round the cycle, unlike the held ends in effect playback: with four keys and c
  // = 3 the curve uses keys 2, 3, 0 and 1. With two keys the same key serves on both sides.
  const int32_t before = c - 1 < 0 ? count - 1 : c - 1;
  const int32_t after = c + 1 >= count ? 0 : c + 1;
  const int32_t afterNext = after + 1 >= count ? 0 : after + 1;
  const FlatKey& k0 = list.keys[before];
  const FlatKey& k2 = list.keys[after];
  const FlatKey& k3 = list.keys[afterNext];
  // Taking the member as a parameter lets integer and float fields share one path.
  auto spline = [&](auto member) {
    return CatmullRom(static_cast<float>(k0.*member), static_cast<float>(key.*member), static_cast<float>(k2.*member),
                      static_cast<float>(k3.*member), t);
  };
  v.x = spline(&FlatKey::x);
  v.y = spline(&FlatKey::y);
  v.angle = spline(&FlatKey::angle);
  v.sx = spline(&FlatKey::sx);
  v.sy = spline(&FlatKey::sy);
  // The curve can overshoot its keys, so a colour between two values near 255 may exceed it and
  // has to be limited.
  v.r = ColourChannel(spline(&FlatKey::r));
  v.g = ColourChannel(spline(&FlatKey::g));
  v.b = ColourChannel(spline(&FlatKey::b));
  v.a = ColourChannel(spline(&FlatKey::a));
  return v;
}

void FlatObjectEvaluate(FlatObject& object) {
  const int32_t frames = CurrentMotionFrames(object);
  const int32_t partCount = PartCount(object);
  for (int32_t p = 0; p < partCount; ++p) {
    FlatPart& part = object.parts[p];
    const FlatKeyList& keys = CurrentKeys(object, part);
    // The search is repeated here because FlatObjectsAdvance can put the frame back to 0 after its
    // own search.
    FlatKeySearch(keys, frames, object.frame, part.currentKey, part.fraction);
    part.current = FlatKeysEvaluate(keys, part.currentKey, part.fraction);
  }
}

// Reads each part's current values, so FlatObjectEvaluate must have run for this frame. The object
// is left unchanged; the results go to the runtime.
void FlatObjectPose(const FlatObject& object, FlatObjectRuntime& runtime) {
  const int32_t partCount = PartCount(object);
  const int32_t textureCount = std::clamp(object.textureCount, 0, kFlatMaxTextures);
  // Every part stands still at its parent's origin while the first texture is missing.
  const bool firstLoaded = textureCount > 0 && runtime.textures[0].loaded;
  for (int32_t p = 0; p < partCount; ++p) {
    const FlatPartValues& v = object.parts[p].current;
    if (p == 0 || !firstLoaded) {
      runtime.local[p] = MatrixIdentity();
      continue;
    }
    // A part is scaled, then turned, then moved, so its offset from the parent is not affected by
    // its own scale or angle.
    runtime.local[p] = MatrixMultiply(MatrixMultiply(MatrixScaling(v.sx, v.sy, 0.0f), MatrixRotationZ(v.angle * kDegToRad)),
                                      MatrixTranslation(v.x, v.y, 0.0f));
  }

  // World matrices along the parent chains. A parent outside the part list, or a chain that
  // comes back to itself, ends at the root, so no chain is followed for ever.
  enum : uint8_t { kUnseen = 0, kOnChain = 1, kDone = 2 };
  // Chains are walked without recursion. A part is marked on entry and entered once, so chain
  // cannot outgrow its kFlatMaxParts slots.
  std::array<uint8_t, kFlatMaxParts> state{};
  std::array<int32_t, kFlatMaxParts> chain{};
  if (partCount > 0) {
    runtime.world[0] = MatrixIdentity();
    runtime.absoluteAngle[0] = object.parts[0].current.angle;
    state[0] = kDone;
  }
  for (int32_t i = 1; i < partCount; ++i) {
    if (state[i] == kDone) continue;
    int32_t depth = 0;
    Mat4 base = MatrixIdentity();
    float baseAngle = 0.0f;
    for (int32_t j = i;;) {
      // Leaving here keeps base at identity. If parts 1 and 2 name each other, the walk stops on
      // returning to 1, so 2 is placed from the root and 1 from 2.
      if (j < 0 || j >= partCount || state[j] == kOnChain) break;
      // An ancestor placed by an earlier walk supplies the start, so nothing above it is computed
      // again.
      if (state[j] == kDone) {
        base = runtime.world[j];
        baseAngle = runtime.absoluteAngle[j];
        break;
      }
      state[j] = kOnChain;
      chain[depth++] = j;
      j = object.parents[j];
    }
    // The chain was stored from child to ancestor and is emptied from the back, so a parent's
    // matrix is ready before its child uses it. With 3 under 2 under 0, part 2 is placed first,
    // then 3.
    while (depth > 0) {
      const int32_t k = chain[--depth];
      base = MatrixMultiply(runtime.local[k], base);
      // Angles add up along the chain: a part at 15 under one at 30 gets 45, plus whatever the
      // ancestors above contribute.
      baseAngle += object.parts[k].current.angle;
      runtime.world[k] = base;
      runtime.absoluteAngle[k] = baseAngle;
      state[k] = kDone;
    }
  }

  // Corners and origins of parts skipped below keep their old contents, so drawn has to be checked
  // before they are used.
  runtime.drawn.fill(0);
  for (int32_t p = 1; p < partCount; ++p) {
    const FlatPartValues& v = object.parts[p].current;
    if (v.visible == 0) continue;
    const int32_t t = v.texture;
    if (t < 0 || t >= textureCount || !runtime.textures[t].loaded) continue;
    const float w = static_cast<float>(runtime.textures[t].width);
    const float h = static_cast<float>(runtime.textures[t].height);
    // The pivot table holds the x values for all textures first, then the y values from
    // kFlatMaxTextures on.
    const float px = static_cast<float>(object.pivots[t]);
    const float py = static_cast<float>(object.pivots[kFlatMaxTextures + t]);
    // The pivot lands on the part's origin: a 100 by 40 picture with pivot 50, 20 spans -50 to 50
    // and -20 to 20. Corners run round the outline, as (0,0), (w,0), (w,h), (0,h).
    const Vec3 local[4] = {{-px, -py, 0}, {w - px, -py, 0}, {w - px, h - py, 0}, {-px, h - py, 0}};
    for (int c = 0; c < 4; ++c) {
      const Vec3 s = Vec3TransformCoord(local[c], runtime.world[p]);
      const Vec2 screen{s.x + object.position.x, s.y + object.position.y};
      runtime.corners[p][c] = {SaturateToInt(screen.x), SaturateToInt(screen.y)};
    }
    // Unlike the corners, the origin does not include the object's position.
    const Vec3 origin = Vec3TransformCoord(Vec3{0, 0, 0}, runtime.world[p]);
    runtime.origins[p] = {origin.x, origin.y};
    runtime.drawn[p] = 1;
  }
}

// ---- The object list ----------------------------------------------------------------------------

int32_t Obj2_Create(Engine& engine) {
  std::vector<FlatEntry>& entries = engine.flat.entries;
  int32_t id = -1;
  // The lowest entry that is empty or inactive is used again, so an id can come to mean a
  // different object.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].object || !entries[i].object->active) {
      id = static_cast<int32_t>(i);
      break;
    }
  }
  if (id < 0) {
    id = static_cast<int32_t>(entries.size());
    entries.emplace_back();
  }
  // Taken after emplace_back, which may move the entries.
  FlatEntry& entry = entries[id];
  // The old textures must be given back while their records still exist; the next lines destroy
  // them.
  if (entry.runtime) RuntimeRelease(engine, *entry.runtime);
  // A reused entry starts over: what an earlier object left would otherwise leak into the new
  // one (its parts, motions and its inactive flag).
  entry.object = std::make_unique<FlatObject>();
  entry.runtime = std::make_unique<FlatObjectRuntime>();
  LogPrint(engine, "Obj2_Create() ID:%d", id);
  return id;
}

FlatObject* FlatObjectGet(Engine& engine, int32_t id) {
  FlatEntry* entry = EntryGet(engine, id);
  return entry ? entry->object.get() : nullptr;
}

const FlatObject* FlatObjectGet(const Engine& engine, int32_t id) {
  // The const_cast selects the other overload, whose lookup changes nothing.
  return FlatObjectGet(const_cast<Engine&>(engine), id);
}

FlatObjectRuntime* FlatRuntimeGet(Engine& engine, int32_t id) {
  FlatEntry* entry = EntryGet(engine, id);
  return entry ? entry->runtime.get() : nullptr;
}

// Counts entries, inactive ones included, so it is the limit for ids and not the number of active
// objects.
int32_t FlatObjectCount(const Engine& engine) { return static_cast<int32_t>(engine.flat.entries.size()); }

// Folder and file arrive as UTF-8. The object stores them in code page 932, while opening the file
// and the messages use the UTF-8 text.
int32_t Obj2_Load(Engine& engine, std::string_view folder, std::string_view file) {
  const int32_t id = Obj2_Create(engine);
  FlatObject& object = *engine.flat.entries[id].object;
  FlatObjectRuntime& runtime = *engine.flat.entries[id].runtime;
  const std::string folderText = Utf8ToCp932(folder);
  object.folder.set(folderText);
  object.file.set(Utf8ToCp932(file));
  object.path.set(folderText + "\\" + Utf8ToCp932(file));
  const std::string shownPath = std::string(folder) + "\\" + std::string(file);
  LogPrint(engine, "Obj2_Load id:%d %s", id, shownPath.c_str());

  std::vector<uint8_t> bytes;
  if (file.empty() || !FileReadAll(PathResolve(folder, file), bytes)) {
    LogPrint(engine, "%s を開くことができませんでした。", shownPath.c_str());
    return -1;
  }
  QzaFile parsed;
  std::string error;
  switch (QzaParse(bytes, parsed, &error)) {
    case QzaStatus::NotQza:
    case QzaStatus::Damaged:
      MessageShow(engine, StringFormat("%s は、QZA形式ではありません。", shownPath.c_str()));
      return -1;
    case QzaStatus::TooOld:
      MessageShow(engine, StringFormat("QZA形式のバージョンが古いので\n読み込むことができません。\n\n%s", shownPath.c_str()));
      return -1;
    case QzaStatus::TooNew:
      MessageShow(engine, StringFormat("QZA形式のバージョンが新しいので\n読み込むことができません。\n"
                                       "最新版へバージョンアップして下さい。\n\n%s",
                                       shownPath.c_str()));
      return -1;
    case QzaStatus::Unreadable:
      break;  // a known range with no layout of its own: the object keeps its defaults
    case QzaStatus::Ok:
    case QzaStatus::Truncated:  // a file cut short keeps what was read, as the object's defaults do
      QzaApply(parsed, object);
      break;
  }

  const int32_t textureCount = std::clamp(object.textureCount, 0, kFlatMaxTextures);
  for (int32_t i = 0; i < textureCount; ++i) {
    FlatTextureRecord& record = runtime.textures[i];
    // The record must take the bare name before the next line puts the folder in front of the
    // object's copy.
    record.name = object.textureNames[i];
    object.textureNames[i].set(folderText + "\\" + std::string(record.name.view()));
    FlatTextureLoad(engine, folder, record);
  }
  // Older files carry no pivots: the middle of each picture.
  if (object.version <= kQzaVersion2004000) {
    for (int32_t i = 0; i < textureCount; ++i) {
      // This needs the sizes, so it has to follow the texture loop. The half is truncated: a width
      // of 101 gives 50.
      object.pivots[i] = static_cast<int32_t>(runtime.textures[i].width * 0.5f);
      object.pivots[kFlatMaxTextures + i] = static_cast<int32_t>(runtime.textures[i].height * 0.5f);
    }
  }
  TimingReset(engine);
  return id;
}

bool FlatObjectPositionSet(Engine& engine, int32_t id, float x, float y) {
  FlatObject* object = FlatObjectGet(engine, id);
  if (!object) return false;
  object->position = {x, y};
  return true;
}

void FlatObjectsAdvance(Engine& engine) {
  for (FlatEntry& entry : engine.flat.entries) {
    if (!entry.object || !entry.object->active) continue;
    FlatObject& object = *entry.object;
    const int32_t frames = CurrentMotionFrames(object);
    // One frame per call: the loop runs once as long as stepFraction starts the call below 1 and
    // not negative.
    object.stepFraction += 1.0f;
    while (object.stepFraction >= 1.0f) {
      object.frame = object.frame == INT32_MAX ? 0 : object.frame + 1;
      object.stepFraction -= 1.0f;
      for (int32_t p = 0; p < PartCount(object); ++p) {
        FlatPart& part = object.parts[p];
        FlatKeySearch(CurrentKeys(object, part), frames, object.frame, part.currentKey, part.fraction);
      }
      if (object.frame < 0) object.frame = 0;
      // Frames run from 0 to frames - 1, so in a 60-frame motion 59 is followed by 0.
      if (object.frame >= frames) object.frame = 0;
    }
  }
}

void FlatObjectsUpdate(Engine& engine) {
  for (FlatEntry& entry : engine.flat.entries)
    if (entry.object && entry.object->active) FlatObjectEvaluate(*entry.object);
}

// Removing an entry lowers the id of every later object by one: without entry 2, object 3 becomes
// 2. Ids kept elsewhere have to allow for that.
void FlatObjectsRemoveMarked(Engine& engine) {
  std::vector<FlatEntry>& entries = engine.flat.entries;
  for (size_t i = 0; i < entries.size();) {
    if (entries[i].runtime && entries[i].runtime->removeMark) {
      RuntimeRelease(engine, *entries[i].runtime);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      // Advance only when nothing was erased, since the next entry has moved into i.
      ++i;
    }
  }
}

// Textures are released explicitly before the entries that hold their records are cleared.
void FlatObjectsDestroyAll(Engine& engine) {
  for (FlatEntry& entry : engine.flat.entries)
    if (entry.runtime) RuntimeRelease(engine, *entry.runtime);
  engine.flat.entries.clear();
}

// Copies parsed file data into an object, cutting each list to the object's fixed limits. Fields
// the file does not supply keep what the object already had, so it expects a freshly made one.
void QzaApply(const QzaFile& file, FlatObject& object) {
  object.version = file.version;
  const size_t textureCount = std::min<size_t>(file.textures.size(), kFlatMaxTextures);
  object.textureCount = static_cast<int32_t>(textureCount);
  for (size_t i = 0; i < textureCount; ++i) object.textureNames[i].set(file.textures[i].name);

  // This layout holds one run of frame and texture pairs. It becomes a single motion with the root
  // and one part under it, and the pivots are not touched here.
  if (file.version == kQzaVersion2003000) {
    object.motions.resize(1);
    object.motions[0].name.set(Utf8ToCp932("モーション名"));
    object.motions[0].frameCount = file.frameCount;
    object.partCount = 2;
    object.parents[1] = 0;
    FlatKeyList& list = object.parts[1].keyLists[0];
    list.count = static_cast<int32_t>(std::min<size_t>(file.keys.size(), kFlatMaxKeys));
    // A stored texture of 3 becomes 2, while 0 and negative numbers stay as they are.
    for (int32_t k = 0; k < list.count; ++k) {
      FlatKey key;  // only frame and texture come from the file
      key.frame = file.keys[k].frame;
      // Texture numbers count from 1.
      key.texture = file.keys[k].texture > 0 ? file.keys[k].texture - 1 : file.keys[k].texture;
      list.keys[k] = key;
    }
    return;
  }

  QzaPivotTable(file, object.pivots);
  const size_t motionCount = std::min<size_t>(file.motions.size(), kFlatMaxMotions);
  object.motions.resize(motionCount);
  for (size_t m = 0; m < motionCount; ++m) {
    // An unused motion keeps its place with default contents, so motion numbers still match the
    // key lists of the parts.
    if (file.motions[m].used != 1) continue;
    object.motions[m].name.set(file.motions[m].name);
    object.motions[m].frameCount = file.motions[m].frameCount;
  }
  object.partCount = std::clamp<int32_t>(file.partCount, 0, kFlatMaxParts);
  // partCount includes the root, which the file's list leaves out: file part 0 becomes object part
  // 1, and a count of 4 takes at most three from the file.
  for (size_t i = 0; i < file.parts.size() && i + 1 < static_cast<size_t>(object.partCount); ++i) {
    const QzaPart& source = file.parts[i];
    if (source.used != 1) continue;
    const size_t p = i + 1;
    object.partNames[p].set(source.name);
    // The parent number is copied unchecked; FlatObjectPose copes with one outside the part list
    // or one that forms a loop.
    object.parents[p] = source.parent;
    for (size_t m = 0; m < source.keys.size() && m < static_cast<size_t>(kFlatMaxMotions); ++m) {
      FlatKeyList& list = object.parts[p].keyLists[m];
      list.count = static_cast<int32_t>(std::min<size_t>(source.keys[m].size(), kFlatMaxKeys));
      for (int32_t k = 0; k < list.count; ++k) list.keys[k] = source.keys[m][k];
    }
  }
}

}  // namespace qz
