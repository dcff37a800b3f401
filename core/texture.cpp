#include "core/texture.h"

#include <vector>

#include "common/path.h"
#include "common/text.h"
#include "core/engine.h"
#include "core/messages.h"

namespace qz {

bool TextureDecodeFile(const std::string& path, uint32_t colourKey, TexturePixels& out) {
  out = {};
  std::vector<uint8_t> bytes;
  if (!FileReadAll(path, bytes)) return false;
  return TextureDecode(path, bytes, colourKey, out);
}

DeviceTexture TextureUpload(Engine& engine, const TexturePixels& pixels) {
  if (!engine.window.device || pixels.width <= 0 || pixels.height <= 0) return 0;
  return DeviceTextureCreate(engine.window.device, pixels.width, pixels.height, pixels.levels,
                             pixels.bgra.data());
}

void TextureRelease(Engine& engine, DeviceTexture& texture) {
  if (texture && engine.window.device) DeviceTextureRelease(engine.window.device, texture);
  texture = 0;
}

bool TextureLoadKeyed(Engine& engine, DeviceTexture& texture, std::string_view folder, std::string_view name,
                      TextureInfo& info, uint32_t colourKey) {
  TextureRelease(engine, texture);
  info = {};
  if (name.empty()) return false;
  const std::string path = ContentPath(folder, name);
  const std::string_view ext = PictureExtension(name);
  const bool ownFormat = EqualsIgnoreCase(ext, "QZI");
  TexturePixels pixels;
  std::vector<uint8_t> bytes;
  bool decoded = false;
  if (FileReadAll(path, bytes)) decoded = TextureDecode(name, bytes, colourKey, pixels);
  if (decoded) {
    info = pixels.info;
    texture = TextureUpload(engine, pixels);
  }
  if (texture) return true;
  // The system's own pictures and Photoshop documents the reader accepted fail silently.
  const bool silent = ownFormat || (EqualsIgnoreCase(ext, "psd") && decoded);
  if (!silent) LogPrint(engine, "*** ERROR *** %s Loadできませんでした。", path.c_str());
  return false;
}

bool TextureLoad(Engine& engine, DeviceTexture& texture, std::string_view folder, std::string_view name,
                 TextureInfo& info) {
  return TextureLoadKeyed(engine, texture, folder, name, info, kColourKeyBlack);
}

bool TextureLoadHere(Engine& engine, DeviceTexture& texture, std::string_view name, TextureInfo& info) {
  return TextureLoad(engine, texture, engine.folders.currentDir, name, info);
}

}  // namespace qz
