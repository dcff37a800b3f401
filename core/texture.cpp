/*
 * Turns picture files into device textures in two halves: the bytes are read and decoded into a
 * TexturePixels record, which is then uploaded through the window's device. The keyed load runs
 * both halves, and the shorter load variants forward to it; the decode variants stop before the
 * device and leave the upload to their caller. A handle of 0 stands for no texture throughout, so
 * a failed upload and a released texture look the same.
 */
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
  // A level count of 0 asks for a full mip chain, built here on the CPU; any other count is passed
  // to the device with the base picture alone.
  if (pixels.levels == 0) {
    // A full chain: our own levels, point-sampled, rather than the device's filtered ones.
    int32_t levels = 0;
    const std::vector<uint8_t> chain = TexturePointMips(pixels.bgra, pixels.width, pixels.height, levels);
    if (levels == 0) return 0;
    return DeviceTextureCreateChain(engine.window.device, pixels.width, pixels.height, levels, chain.data());
  }
  return DeviceTextureCreate(engine.window.device, pixels.width, pixels.height, pixels.levels,
                             pixels.bgra.data());
}

void TextureRelease(Engine& engine, DeviceTexture& texture) {
  // The handle is zeroed even without a device, so releasing the same variable twice is harmless.
  if (texture && engine.window.device) DeviceTextureRelease(engine.window.device, texture);
  texture = 0;
}

namespace {

// The system's own pictures and Photoshop documents the reader accepted fail silently; every
// other failure leaves a line in the log.
void LogLoadFailure(Engine& engine, const std::string& path, std::string_view name, bool decoded) {
  const std::string_view ext = PictureExtension(name);
  // A PSD that decoded but got no texture stays silent; one that could not be read or decoded is
  // logged.
  const bool silent = EqualsIgnoreCase(ext, "QZI") || (EqualsIgnoreCase(ext, "psd") && decoded);
  if (!silent) LogPrint(engine, "*** ERROR *** %s Loadできませんでした。", path.c_str());
}

}  // namespace

bool TextureLoadKeyed(Engine& engine, DeviceTexture& texture, std::string_view folder, std::string_view name,
                      TextureInfo& info, uint32_t colourKey) {
  // Releasing comes before the name check, so an empty name also leaves the handle at 0 and the
  // info cleared.
  TextureRelease(engine, texture);
  info = {};
  if (name.empty()) return false;
  const std::string path = ContentPath(folder, name);
  TexturePixels pixels;
  std::vector<uint8_t> bytes;
  bool decoded = false;
  if (FileReadAll(path, bytes)) decoded = TextureDecode(name, bytes, colourKey, pixels);
  if (decoded) {
    // Set before the upload, so the info stays filled even when the upload yields 0 and the load
    // returns false.
    info = pixels.info;
    texture = TextureUpload(engine, pixels);
  }
  if (texture) return true;
  LogLoadFailure(engine, path, name, decoded);
  return false;
}

bool TextureLoad(Engine& engine, DeviceTexture& texture, std::string_view folder, std::string_view name,
                 TextureInfo& info) {
  return TextureLoadKeyed(engine, texture, folder, name, info, kColourKeyBlack);
}

bool TextureLoadHere(Engine& engine, DeviceTexture& texture, std::string_view name, TextureInfo& info) {
  return TextureLoad(engine, texture, engine.folders.currentDir, name, info);
}

bool TextureDecodeHere(Engine& engine, std::string_view name, TexturePixels& out) {
  return TextureDecodeIn(engine, engine.folders.currentDir, name, out);
}

bool TextureDecodeIn(Engine& engine, std::string_view folder, std::string_view name, TexturePixels& out) {
  out = {};
  if (name.empty()) return false;
  const std::string path = ContentPath(folder, name);
  std::vector<uint8_t> bytes;
  const bool decoded = FileReadAll(path, bytes) && TextureDecode(name, bytes, kColourKeyBlack, out);
  // A decoded picture without width or height counts as a failure, since TextureUpload would
  // refuse it.
  if (decoded && out.width > 0 && out.height > 0) return true;
  LogLoadFailure(engine, path, name, decoded);
  out = {};
  return false;
}

}  // namespace qz
