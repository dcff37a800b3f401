// The effect-data table: records by id, reused once released, filled from parsed files.
#include <algorithm>

#include "effect/effect.h"

namespace qz {

int32_t EffectDataCreate(EffectTable& table) {
  for (size_t i = 0; i < table.data.size(); ++i) {
    if (!table.data[i].inUse) {
      // The lowest free id is reused, and the old contents are wiped here, not at release.
      table.data[i] = EffectData{};
      table.data[i].inUse = 1;
      return static_cast<int32_t>(i);
    }
  }
  // Growing the table can move its records, so EffectData pointers taken earlier must not be kept
  // across this call.
  table.data.emplace_back().inUse = 1;
  return static_cast<int32_t>(table.data.size() - 1);
}

int32_t EffectPartCreate(EffectData& data) {
  data.parts.emplace_back();
  return static_cast<int32_t>(data.parts.size() - 1);
}

EffectData* EffectDataGet(EffectTable& table, int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= table.data.size()) return nullptr;
  return &table.data[static_cast<size_t>(id)];
}

const EffectData* EffectDataGet(const EffectTable& table, int32_t id) {
  if (id < 0 || static_cast<size_t>(id) >= table.data.size()) return nullptr;
  return &table.data[static_cast<size_t>(id)];
}

void EffectDataRelease(EffectTable& table, int32_t id) {
  // Only the flag changes, and an id outside the table is ignored.
  if (EffectData* data = EffectDataGet(table, id)) data->inUse = 0;
}

void EffectDataReleaseAll(EffectTable& table) {
  // Ids start again from 0 afterwards, and every pointer into the table is dead.
  table.data.clear();
  table.data.shrink_to_fit();
}

void EffectPartDelete(EffectTable& table, int32_t effect, int32_t part) {
  EffectData* data = EffectDataGet(table, effect);
  if (!data || part < 0 || static_cast<size_t>(part) >= data->parts.size()) return;
  // Later parts move down one index. Particles store their emitter's part index, so all of them
  // are cleared rather than left pointing at the wrong part.
  data->parts.erase(data->parts.begin() + part);
  ParticleClear(table);
}

namespace {

EffectResource ResourceOf(const QzeResource& r) {
  EffectResource out;
  out.folder.set(r.folder);
  out.file.set(r.file);
  return out;
}

}  // namespace

void EffectDataFill(const QzeFile& file, EffectData& data) {
  data.version = file.version;
  data.frameCount = file.frameCount;
  data.images.clear();
  data.models.clear();
  for (const QzeResource& r : file.images) data.images.push_back(ResourceOf(r));
  for (const QzeResource& r : file.models) data.models.push_back(ResourceOf(r));
  data.parts.clear();
  data.parts.reserve(file.parts.size());
  for (const QzePart& source : file.parts) {
    EffectPart& part = data.parts[static_cast<size_t>(EffectPartCreate(data))];
    part.name.set(source.name);
    part.kind = source.kind;
    part.textA.set(source.textA);
    part.textB.set(source.textB);
    // Keys beyond kEffectMaxKeys are dropped; a source part without keys gets a count of 0 and
    // keeps its default keys.
    part.keyCount = static_cast<int32_t>(std::min<size_t>(source.keys.size(), kEffectMaxKeys));
    std::copy_n(source.keys.begin(), part.keyCount, part.keys.begin());
    part.origin = source.origin;
  }
}

int32_t EffectFrameTableEntry(const EffectPart& part, int32_t frameCount, int32_t frame) {
  if (frame < 0 || frame >= frameCount) return -1;
  // Widened to 64 bits so that the sum and difference below cannot overflow.
  const int64_t first = part.keys[0].frame;
  const int64_t f = frame;
  // With 60 frames and a first key at 10, frame 9 gives -1, frame 10 gives 0 and frame 59 gives
  // 49. The upper bound matters only for a negative first key: at -5, frame 55 gives 60 and frame
  // 56 gives -1.
  if (f < first || f > static_cast<int64_t>(frameCount) + first) return -1;
  return static_cast<int32_t>(f - first);  // 0 ... frameCount by the test above
}

}  // namespace qz
