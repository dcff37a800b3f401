// Picture decoders: the system's own raw pictures (.QZI), Photoshop documents and the common
// formats, each bytes in and pixels out in the layout a texture is made from. Pure: no engine,
// no device, so the loader thread can decode while the GL thread uploads, and every decoder
// can be fuzzed.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/image_io.h"

namespace qz {

// Pixel formats an image info can report.
enum TextureFormat : int32_t { kTextureFormatUnknown = 0, kTextureFormatA8R8G8B8 = 21, kTextureFormatX8R8G8B8 = 22 };

// What the picture itself is; width and height are the picture's own size, not the texture's.
struct TextureInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;
  int32_t mipLevels = 0;
  int32_t format = kTextureFormatUnknown;
  int32_t resourceType = 0;
  int32_t fileFormat = 0;
};

// The opaque-black colour key: pixels of exactly this value become transparent black.
constexpr uint32_t kColourKeyBlack = 0xFF000000u;

// A decoded texture: level-0 pixels in memory order B, G, R, A, rows top to bottom.
struct TexturePixels {
  int32_t width = 0;
  int32_t height = 0;
  int32_t levels = 1;  // 0: a full mip chain
  std::vector<uint8_t> bgra;
  TextureInfo info;
};

// A Photoshop document's merged image: four planes (red, green, blue, alpha) of width x height.
struct PsdImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  std::vector<uint8_t> planes[4];
};

// Sizes between two powers of two up to 512 round up; powers of two and sizes above 512 stay.
int32_t TextureRoundSize(int32_t size);

// Pure decoders: bytes in, pixels out; false when the bytes are not a usable picture.
bool QziDecode(std::span<const uint8_t> bytes, TexturePixels& out);
bool PsdRead(std::span<const uint8_t> bytes, PsdImage& out);
bool PsdDecode(std::span<const uint8_t> bytes, TexturePixels& out);
// A Photoshop document as a full picture loader reads it: 8- and 16-bit greyscale (grey, or
// grey and alpha) and RGB (with or without alpha); false for other kinds and for image data
// shorter than the header says.
bool PsdDecodeAsLoader(std::span<const uint8_t> bytes, ImageRgba& out);
// Any other picture (PNG, JPEG, BMP, TGA, GIF ...), converted with the colour key (0: none).
bool PictureDecode(std::span<const uint8_t> bytes, uint32_t colourKey, TexturePixels& out);
// Chooses the reader by the name's extension (QZI, psd, else the common formats); a Photoshop
// document the reader refuses is tried with the common formats.
bool TextureDecode(std::string_view name, std::span<const uint8_t> bytes, uint32_t colourKey,
                   TexturePixels& out);
// Whether the file's own pixel format carries alpha: a PNG with an alpha channel or a
// transparency chunk, a TGA with alpha bits, a BMP with an alpha mask. The common formats record
// A8R8G8B8 for these (candidates for the translucent draw list) and X8R8G8B8 for the rest,
// whatever the pixels happen to hold.
bool PictureFileHasAlpha(std::span<const uint8_t> bytes);
// The whole mip chain of a width x height picture (B, G, R, A): level 0 as given, then each
// level made from the one above by point sampling (the top-left texel of every 2 x 2 block; a
// side of 1 stays 1), back to back. `levelCount` is the number of levels.
std::vector<uint8_t> TexturePointMips(std::span<const uint8_t> level0, int32_t width, int32_t height,
                                      int32_t& levelCount);
// The extension after the last '.' of a name, unless that '.' starts the file name.
std::string_view PictureExtension(std::string_view name);

}  // namespace qz
