// Applying the meshes of the outside formats (.x, .mqo, ROK, .lwo, MX, .dxf) to a model record: each
// format's reader fills a MeshFile, and its import here decides what the model keeps. Pictures,
// image slots and the timing reset are reached through hooks, so the imports run on plain records.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "character/model.h"
#include "formats/mesh.h"

namespace qz {

struct MeshImportHooks {
  // Loads texture `index` of the model by its file name, relative to the current folder, and
  // records the picture's width and height in the entry (0 when it does not load).
  std::function<void(Model3& model, size_t index)> loadTexture;
  // Loads a picture into the image list and puts its id into image slot `slot` (MX textures).
  std::function<void(int32_t slot, std::string_view file)> loadImageSlot;
  // Restarts the frame timing after a long load (ROK, DXF).
  std::function<void()> timingReset;
  // Writes one line (UTF-8) to the log.
  std::function<void(std::string_view line)> log;
  // The model's capacity: faces beyond `polygonLimit` and positions beyond `vertexLimit` are cut.
  int32_t vertexLimit = 260000;
  int32_t polygonLimit = 65000;
};

// Each returns 1 when it filled the model and 0 when it did not; `path` (CP932) becomes the
// model's file name as each format says. The model holds a new model's defaults on entry.
// The .x import: -1 (the model untouched) when the file cannot be read, else 1.
int32_t ModelImportX(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks);
int32_t ModelImportMqo(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks);
int32_t ModelImportRok(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks);
int32_t ModelImportLwo(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks);
int32_t ModelImportMx(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks);
int32_t ModelImportDxf(Model3& model, std::span<const uint8_t> bytes, std::string_view path, const MeshImportHooks& hooks);

// The import for a file extension (compared without regard to case: x, mqo, rok, lwo, mx, dxf);
// null for any other.
using ModelImportFn = int32_t (*)(Model3&, std::span<const uint8_t>, std::string_view, const MeshImportHooks&);
ModelImportFn ModelImportForExtension(std::string_view extension);

}  // namespace qz
