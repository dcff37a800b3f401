// Picture files in and out: the common formats decode to RGBA8; screenshots encode as PNG.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz {

struct ImageRgba {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // top-down RGBA8
};

// PNG, JPEG, BMP, TGA, GIF, PSD (composited) ...; false for anything stb cannot read.
bool ImageDecode(std::span<const uint8_t> bytes, ImageRgba& out);
// Whole or not at all (see common/output_file.h); on failure errno says why.
bool PngWrite(const std::string& path, const ImageRgba& image);

}  // namespace qz
