/*
 * Moves a flat object's picture in and out of the core's texture table, keeping the record's
 * handle and loaded flag in step.
 */
#include "flat/flat_device.h"

#include "core/engine.h"
#include "core/texture.h"

namespace qz {

void FlatTextureLoad(Engine& engine, std::string_view folder, FlatTextureRecord& record) {
  TextureInfo info;
  DeviceTexture texture = record.texture;
  record.loaded = TextureLoad(engine, texture, folder, record.name.view(), info) && texture != 0;
  record.texture = texture;
  record.width = record.loaded ? info.width : kFlatFallbackSize;
  record.height = record.loaded ? info.height : kFlatFallbackSize;
}

void FlatTextureRelease(Engine& engine, FlatTextureRecord& record) {
  DeviceTexture texture = record.texture;
  if (texture != 0) TextureRelease(engine, texture);
  // Clearing the handle makes a second release do nothing; name and size stay.
  record.texture = 0;
  record.loaded = false;
}

}  // namespace qz
