/*
 * Decodes picture bytes to tightly packed RGBA8 and encodes RGBA8 as PNG, with stb handling the
 * formats and the output-file helpers putting the result on disk.
 */
#include "common/image_io.h"

#include <climits>

// Debian's libstb carries the implementations.
#include <stb_image.h>
#include <stb_image_write.h>

#include "common/output_file.h"

namespace qz {

bool ImageDecode(std::span<const uint8_t> bytes, ImageRgba& out) {
  out = {};
  // stb takes the length as an int, so a larger buffer is refused before the cast.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return false;
  int w = 0, h = 0, channels = 0;
  // The 4 requests four channels whatever the source holds, which gives the copy below its size.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!pixels) return false;
  out.width = w;
  out.height = h;
  out.pixels.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  stbi_image_free(pixels);
  return true;
}

bool PngWrite(const std::string& path, const ImageRgba& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  // Encoded in memory first, so that the file is written whole or not at all.
  std::vector<uint8_t> png;
  auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  // stb reads rows width * 4 bytes apart, so pixels must hold width * height * 4 bytes.
  if (stbi_write_png_to_func(append, &png, image.width, image.height, 4, image.pixels.data(), image.width * 4) == 0)
    return false;
  std::string reason;
  return OutputWriteWhole(path, png, reason);
}

}  // namespace qz
