// Textures: every picture the engine shows becomes an A8R8G8B8 device texture through
// TextureLoad. Decoding (formats/picture.h) is kept apart from uploading (pixels -> device
// texture) so that the loader thread can decode while the GL thread uploads.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/picture.h"
#include "platform/device.h"

namespace qz {

struct Engine;

// Reads and decodes a file (a file-system path); false when it cannot be opened or decoded.
bool TextureDecodeFile(const std::string& path, uint32_t colourKey, TexturePixels& out);

// Makes the device texture (on the GL thread); 0 without a device.
DeviceTexture TextureUpload(Engine& engine, const TexturePixels& pixels);
void TextureRelease(Engine& engine, DeviceTexture& texture);

// Loads folder + CP932 file name into `texture` (the texture held before is released) and fills
// `info`; false when no texture results. An empty name does nothing. Only the common-format
// path logs a failure.
bool TextureLoad(Engine& engine, DeviceTexture& texture, std::string_view folder, std::string_view name,
                 TextureInfo& info);
// The same with an explicit colour key (0: none).
bool TextureLoadKeyed(Engine& engine, DeviceTexture& texture, std::string_view folder, std::string_view name,
                      TextureInfo& info, uint32_t colourKey);
// TextureLoad relative to the current folder.
bool TextureLoadHere(Engine& engine, DeviceTexture& texture, std::string_view name, TextureInfo& info);
// What TextureLoadHere reads and decodes (opaque-black colour key, the same failure line in the
// log), without making the device texture: for the loader thread, which leaves the upload to
// the main thread.
bool TextureDecodeHere(Engine& engine, std::string_view name, TexturePixels& out);
// The same against a given folder: the loader thread names the folder its job was handed and
// never reads the current one, which the main thread may be changing.
bool TextureDecodeIn(Engine& engine, std::string_view folder, std::string_view name, TexturePixels& out);

}  // namespace qz
