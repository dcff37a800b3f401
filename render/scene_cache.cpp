/*
 * Keeps vertex and index buffers on the device in step with the prepared models, one cache entry
 * per model slot. A sync compares two numbers: a new generation rebuilds all buffers of the entry,
 * and a new content version alone only rewrites vertices in place. The entries hold plain device
 * handles, so buffers must be released through these functions before an entry is dropped.
 */
#include "render/scene_cache.h"

#include <limits>

namespace qz {
namespace {

// Gives -1 when the size does not fit an int32_t; callers create a buffer only above 0, so empty
// and oversized lists both get none.
template <typename V>
int32_t Bytes(const std::vector<V>& list) {
  const size_t bytes = list.size() * sizeof(V);
  return bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(bytes);
}

template <typename V>
DeviceBuffer VertexBuffer(Device* device, const std::vector<V>& vertices) {
  const int32_t bytes = Bytes(vertices);
  return bytes > 0 ? DeviceVertexBufferCreate(device, vertices.data(), bytes) : 0;
}

// Expects a fresh `out`, since the early returns leave `out.indices` untouched. Counts stay 0 when
// their buffer could not be created.
void Make(Device* device, int32_t kind, const PreparedPart& part, PartBuffers& out) {
  const bool bone = kind == kDrawBoneShader;
  out.vertices = bone ? VertexBuffer(device, part.boneVertices) : VertexBuffer(device, part.vertices);
  out.vertexCount = out.vertices ? static_cast<int32_t>(bone ? part.boneVertices.size() : part.vertices.size()) : 0;
  out.wideIndices = part.wideIndices;
  out.indexCount = 0;
  if (kind == kDrawTriangleBuffer || !out.vertices) return;
  const int32_t bytes = part.wideIndices ? Bytes(part.indices32) : Bytes(part.indices16);
  if (bytes <= 0) return;
  const void* data = part.wideIndices ? static_cast<const void*>(part.indices32.data()) : part.indices16.data();
  out.indices = DeviceIndexBufferCreate(device, data, bytes);
  out.indexCount = out.indices ? IndexCount(part) : 0;
}

}  // namespace

bool DrawKindUsesBuffers(int32_t kind) {
  return kind == kDrawTriangleBuffer || kind == kDrawWelded || kind == kDrawOwnLists || kind == kDrawBoneShader;
}

// Harmless to repeat: the part list is empty after the first call. Clearing `made` forces the next
// sync to rebuild.
void PreparedBuffersRelease(Device* device, PreparedBuffers& buffers) {
  for (PartBuffers& p : buffers.parts) {
    if (p.vertices) DeviceBufferRelease(device, p.vertices);
    if (p.indices) DeviceBufferRelease(device, p.indices);
  }
  buffers.parts.clear();
  buffers.made = false;
}

void PreparedBuffersSync(Device* device, const PreparedModel& prepared, PreparedBuffers& buffers) {
  if (!device) return;
  if (!buffers.made || buffers.generation != prepared.generation) {
    PreparedBuffersRelease(device, buffers);
    buffers.generation = prepared.generation;
    buffers.contentVersion = prepared.contentVersion;
    // Set before the kind is tested, so a kind without buffers also counts as up to date and is
    // not redone every sync.
    buffers.made = true;
    if (!DrawKindUsesBuffers(prepared.kind)) return;
    buffers.parts.resize(prepared.parts.size());
    for (size_t j = 0; j < prepared.parts.size(); ++j) Make(device, prepared.kind, prepared.parts[j], buffers.parts[j]);
    return;
  }
  if (buffers.contentVersion == prepared.contentVersion) return;
  buffers.contentVersion = prepared.contentVersion;
  // Only the 36-byte kinds are refreshed; the bone kind is skinned by its shader.
  if (prepared.kind == kDrawBoneShader) return;
  for (size_t j = 0; j < prepared.parts.size() && j < buffers.parts.size(); ++j) {
    const PartBuffers& b = buffers.parts[j];
    const std::vector<BufferVertex>& v = prepared.parts[j].vertices;
    // The write must fit the buffer as it was created, so a part whose vertex count differs is
    // skipped.
    if (b.vertices && static_cast<int32_t>(v.size()) == b.vertexCount)
      DeviceBufferWrite(device, b.vertices, 0, v.data(), Bytes(v));
  }
}

// Growing the list can move the entries, so the returned reference holds only until a later call
// grows it. Asking for slot 5 of 3 adds entries 3 to 5, and a negative slot gets entry 0.
PreparedBuffers& PreparedCacheEntry(PreparedModelCache& cache, int32_t slot) {
  const size_t index = static_cast<size_t>(slot < 0 ? 0 : slot);
  if (index >= cache.slots.size()) cache.slots.resize(index + 1);
  return cache.slots[index];
}

// Empties the entry but keeps it in the list, so the other slots keep their indices.
void PreparedCacheRelease(Device* device, PreparedModelCache& cache, int32_t slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= cache.slots.size()) return;
  PreparedBuffersRelease(device, cache.slots[static_cast<size_t>(slot)]);
}

void PreparedCacheReleaseAll(Device* device, PreparedModelCache& cache) {
  for (PreparedBuffers& b : cache.slots) PreparedBuffersRelease(device, b);
  cache.slots.clear();
}

}  // namespace qz
