// The device copies of prepared models: per model slot, a vertex and an index buffer per material
// for the draw kinds drawn from buffers (2, 3, 4 and 5). Rebuilt when the preparation was built
// again, rewritten in place when only the vertex contents moved, released with the slot.
#pragma once
#include <cstdint>
#include <vector>

#include "character/model_prepare.h"
#include "platform/device.h"

namespace qz {

struct PartBuffers {
  DeviceBuffer vertices = 0;
  DeviceBuffer indices = 0;  // 0: drawn without indices
  int32_t vertexCount = 0;
  int32_t indexCount = 0;
  bool wideIndices = false;
};

struct PreparedBuffers {
  uint32_t generation = 0;
  uint32_t contentVersion = 0;
  bool made = false;  // buffers stand for `generation`
  std::vector<PartBuffers> parts;
};

// One entry per model slot.
struct PreparedModelCache {
  std::vector<PreparedBuffers> slots;
};

// True for the kinds whose parts are drawn from device buffers.
bool DrawKindUsesBuffers(int32_t kind);
// Brings the device copy in line with `prepared`: new buffers after a new build, rewritten vertex
// contents after a refresh, nothing otherwise.
void PreparedBuffersSync(Device* device, const PreparedModel& prepared, PreparedBuffers& buffers);
void PreparedBuffersRelease(Device* device, PreparedBuffers& buffers);
// The slot's entry, made on first use.
PreparedBuffers& PreparedCacheEntry(PreparedModelCache& cache, int32_t slot);
void PreparedCacheRelease(Device* device, PreparedModelCache& cache, int32_t slot);
void PreparedCacheReleaseAll(Device* device, PreparedModelCache& cache);

}  // namespace qz
