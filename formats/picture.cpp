#include "formats/picture.h"

#include <algorithm>

#include "common/byte_reader.h"
#include "common/image_io.h"
#include "common/text.h"

namespace qz {
namespace {

constexpr int32_t kQziHeaderSize = 16;
// A picture side beyond this cannot become a texture on any device we run on; refusing it early
// keeps a lying header from asking for gigabytes.
constexpr int64_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = 8192LL * 8192LL;
// One PackBits control pair yields at most 128 values.
constexpr int64_t kPackBitsMaxExpansion = 64;

uint16_t ReadU16Be(ByteReader& r) {
  const uint8_t hi = r.u8(), lo = r.u8();
  return static_cast<uint16_t>((hi << 8) | lo);
}
uint32_t ReadU32Be(ByteReader& r) {
  const uint32_t hi = ReadU16Be(r);
  return (hi << 16) | ReadU16Be(r);
}

bool SizeAcceptable(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

// Fills a texture of the rounded size from a width x height source of 4-byte pixels by nearest
// sampling in single precision, as the system's own pictures are stretched.
void StretchInto(const uint8_t* source, int32_t width, int32_t height, TexturePixels& out) {
  out.width = TextureRoundSize(width);
  out.height = TextureRoundSize(height);
  out.levels = 1;
  out.bgra.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 4, 0);
  const float fx = static_cast<float>(width) / static_cast<float>(out.width);
  const float fy = static_cast<float>(height) / static_cast<float>(out.height);
  for (int32_t y = 0; y < out.height; ++y) {
    const int32_t sy = std::min(height - 1, static_cast<int32_t>(fy * static_cast<float>(y)));
    for (int32_t x = 0; x < out.width; ++x) {
      const int32_t sx = std::min(width - 1, static_cast<int32_t>(fx * static_cast<float>(x)));
      const uint8_t* s = source + (static_cast<size_t>(sy) * static_cast<size_t>(width) + static_cast<size_t>(sx)) * 4;
      uint8_t* d = out.bgra.data() + (static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)) * 4;
      d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = s[3];
    }
  }
}

int32_t FileFormatOf(std::span<const uint8_t> b) {
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return 0;
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return 1;
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return 3;
  return 2;
}

}  // namespace

std::string_view PictureExtension(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = file.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file.substr(dot + 1);
}

int32_t TextureRoundSize(int32_t size) {
  if (size <= 0 || size > 512) return size;
  int32_t p = 1;
  while (p < size) p <<= 1;
  return p;
}

bool QziDecode(std::span<const uint8_t> bytes, TexturePixels& out) {
  out = {};
  ByteReader r(bytes);
  r.u32();  // tag
  r.u32();  // second header word
  const int32_t width = r.i32();
  const int32_t height = r.i32();
  if (!r.ok() || !SizeAcceptable(width, height)) return false;
  // A picture shorter than its header says is refused rather than shown with made-up texels.
  if (!r.canHold(static_cast<int64_t>(width) * height, 4)) return false;
  const uint8_t* pixels = bytes.data() + kQziHeaderSize;
  StretchInto(pixels, width, height, out);
  out.info.width = width;
  out.info.height = height;
  return true;
}

namespace {

constexpr uint16_t kPsdGrey = 1;
constexpr uint16_t kPsdRgb = 3;

// The merged image of a Photoshop document as 8-bit planes of its first four channels (16-bit
// values keep their high byte). `engineReader` is the engine's own reader, which takes 8-bit RGB
// only; otherwise 8- and 16-bit greyscale and RGB are read, as a full picture loader does, and
// a document whose image data ends early is refused.
bool PsdReadPlanes(std::span<const uint8_t> bytes, bool engineReader, PsdImage& out, uint16_t& mode) {
  out = {};
  ByteReader r(bytes);
  uint8_t signature[4] = {};
  r.bytes(signature, 4);
  if (!r.ok() || signature[0] != '8' || signature[1] != 'B' || signature[2] != 'P' || signature[3] != 'S') return false;
  if (ReadU16Be(r) != 1) return false;
  r.skip(6);
  const int32_t channels = ReadU16Be(r);
  const uint32_t height = ReadU32Be(r);
  const uint32_t width = ReadU32Be(r);
  const uint16_t depth = ReadU16Be(r);
  mode = ReadU16Be(r);
  if (!r.ok() || channels < 1 || channels > 16) return false;
  if (engineReader ? (depth != 8 || mode != kPsdRgb)
                   : ((depth != 8 && depth != 16) || (mode != kPsdRgb && mode != kPsdGrey) ||
                      (mode == kPsdRgb && channels < 3)))
    return false;
  if (!SizeAcceptable(width, height)) return false;
  for (int section = 0; section < 3; ++section) {
    const uint32_t length = ReadU32Be(r);
    if (!r.skip(length)) return false;
  }
  const uint16_t compression = ReadU16Be(r);
  if (!r.ok() || compression > 1) return false;
  const size_t valueBytes = depth / 8;
  const int64_t count = static_cast<int64_t>(width) * height;
  const int32_t kept = std::min(channels, 4);
  if (compression == 0) {
    // The engine's reader needs only the channels it keeps; a full loader wants them all.
    if (!r.canHold(count * static_cast<int64_t>(valueBytes), static_cast<size_t>(engineReader ? kept : channels)))
      return false;
  } else {
    if (!r.skip(static_cast<size_t>(height) * static_cast<size_t>(channels) * 2)) return false;
    if (count * static_cast<int64_t>(valueBytes) > static_cast<int64_t>(r.remaining()) * kPackBitsMaxExpansion)
      return false;
  }
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  out.channels = channels;
  const size_t n = static_cast<size_t>(count);
  const size_t planeBytes = n * valueBytes;
  for (int32_t c = 0; c < 4; ++c) out.planes[c].assign(n, c == 3 ? 255 : 0);
  std::vector<uint8_t> wide(valueBytes > 1 ? planeBytes : 0);
  for (int32_t c = 0; c < kept; ++c) {
    uint8_t* plane = valueBytes > 1 ? wide.data() : out.planes[c].data();
    size_t produced = 0;
    if (compression == 0) {
      r.bytes(plane, planeBytes);
      produced = r.ok() ? planeBytes : 0;
    }
    while (compression == 1 && produced < planeBytes) {
      const uint8_t control = r.u8();
      if (!r.ok()) break;
      if (control < 128) {
        // Literal runs that would overrun the plane are cut at its end.
        const size_t run = std::min<size_t>(control + 1u, planeBytes - produced);
        r.bytes(plane + produced, run);
        if (control + 1u > run) r.skip(control + 1u - run);
        produced += run;
      } else if (control > 128) {
        const uint8_t value = r.u8();
        const size_t run = std::min<size_t>(257u - control, planeBytes - produced);
        std::fill_n(plane + produced, run, value);
        produced += run;
      }
    }
    if (valueBytes > 1)
      for (size_t i = 0; i < n; ++i) out.planes[c][i] = wide[i * valueBytes];  // the high byte
    if (produced < planeBytes) {
      if (!engineReader) r.fail();  // image data shorter than the header says
      break;
    }
  }
  if (!r.ok()) {
    out = {};
    return false;
  }
  return true;
}

}  // namespace

bool PsdRead(std::span<const uint8_t> bytes, PsdImage& out) {
  uint16_t mode = 0;
  return PsdReadPlanes(bytes, true, out, mode);
}

bool PsdDecodeAsLoader(std::span<const uint8_t> bytes, ImageRgba& out) {
  out = {};
  PsdImage image;
  uint16_t mode = 0;
  if (!PsdReadPlanes(bytes, false, image, mode)) return false;
  const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(n * 4);
  // Greyscale: channel 0 is the grey, channel 1 (when present) the alpha. RGB: channel 3 is.
  const bool grey = mode == kPsdGrey;
  const int32_t alphaChannel = grey ? 1 : 3;
  const bool hasAlpha = image.channels > alphaChannel;
  for (size_t i = 0; i < n; ++i) {
    uint8_t* d = out.pixels.data() + i * 4;
    d[0] = image.planes[0][i];
    d[1] = grey ? image.planes[0][i] : image.planes[1][i];
    d[2] = grey ? image.planes[0][i] : image.planes[2][i];
    d[3] = hasAlpha ? image.planes[alphaChannel][i] : 255;
  }
  return true;
}

bool PsdDecode(std::span<const uint8_t> bytes, TexturePixels& out) {
  out = {};
  PsdImage image;
  if (!PsdRead(bytes, image)) return false;
  const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  std::vector<uint8_t> bgra(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t red = image.planes[0][i], green = image.planes[1][i], blue = image.planes[2][i];
    uint8_t alpha = image.planes[3][i];
    // Three-channel pictures key out pure black.
    if (image.channels == 3) alpha = (red == 0 && green == 0 && blue == 0) ? 0 : 255;
    bgra[i * 4 + 0] = blue;
    bgra[i * 4 + 1] = green;
    bgra[i * 4 + 2] = red;
    bgra[i * 4 + 3] = alpha;
  }
  // The picture is stretched over the whole texture, as the system's own pictures are, so that
  // a drawing that maps the whole texture shows the whole picture.
  StretchInto(bgra.data(), image.width, image.height, out);
  out.info.width = image.width;
  out.info.height = image.height;
  return true;
}

bool PictureDecode(std::span<const uint8_t> bytes, uint32_t colourKey, TexturePixels& out) {
  out = {};
  ImageRgba rgba;
  // Photoshop documents are read here, not by the general decoder, which knows RGB only and
  // makes up pixels past the end of a short file.
  const bool psd = bytes.size() >= 4 && bytes[0] == '8' && bytes[1] == 'B' && bytes[2] == 'P' && bytes[3] == 'S';
  if (!(psd ? PsdDecodeAsLoader(bytes, rgba) : ImageDecode(bytes, rgba)) || !SizeAcceptable(rgba.width, rgba.height))
    return false;
  const size_t n = static_cast<size_t>(rgba.width) * static_cast<size_t>(rgba.height);
  out.width = rgba.width;
  out.height = rgba.height;
  out.levels = 0;
  out.bgra.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = rgba.pixels.data() + i * 4;
    uint8_t* d = out.bgra.data() + i * 4;
    const uint32_t argb = (static_cast<uint32_t>(s[3]) << 24) | (static_cast<uint32_t>(s[0]) << 16) |
                          (static_cast<uint32_t>(s[1]) << 8) | s[2];
    if (colourKey != 0 && argb == colourKey) {
      d[0] = d[1] = d[2] = d[3] = 0;
    } else {
      d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; d[3] = s[3];
    }
  }
  out.info.width = rgba.width;
  out.info.height = rgba.height;
  out.info.depth = 1;
  out.info.mipLevels = 1;
  out.info.format = PictureFileHasAlpha(bytes) ? kTextureFormatA8R8G8B8 : kTextureFormatX8R8G8B8;
  out.info.resourceType = 3;  // a texture
  out.info.fileFormat = FileFormatOf(bytes);
  return true;
}

bool PictureFileHasAlpha(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') {
    // Colour types 4 (grey and alpha) and 6 (RGBA) carry alpha; the others do with a tRNS chunk.
    r.skip(8);
    while (r.ok()) {
      const uint32_t length = ReadU32Be(r);
      uint8_t type[4] = {};
      r.bytes(type, 4);
      if (!r.ok()) return false;
      if (std::equal(type, type + 4, "IHDR")) {
        if (length < 13) return false;
        r.skip(9);
        const uint8_t colourType = r.u8();
        if (!r.ok()) return false;
        if (colourType == 4 || colourType == 6) return true;
        r.skip(length - 10 + 4);
        continue;
      }
      if (std::equal(type, type + 4, "tRNS")) return true;
      if (std::equal(type, type + 4, "IDAT") || std::equal(type, type + 4, "IEND")) return false;
      if (!r.skip(static_cast<size_t>(length) + 4)) return false;
    }
    return false;
  }
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
    // Bit-field BMPs with a header of version 3 or later name an alpha mask.
    r.skip(14);
    const uint32_t headerSize = r.u32();
    r.skip(12);  // width, height, planes, bits
    const uint32_t compression = r.u32();
    if (!r.ok() || headerSize < 56 || (compression != 3 && compression != 6)) return false;
    r.skip(32);  // image size, resolutions, colour counts, red, green and blue masks
    const uint32_t alphaMask = r.u32();
    return r.ok() && alphaMask != 0;
  }
  if (bytes.size() >= 18 && bytes[0] != 0xFF && !(bytes[0] == 'G' && bytes[1] == 'I')) {
    // TGA has no magic: a known image type, then 32 bits or alpha bits in the descriptor.
    const uint8_t imageType = bytes[2], bits = bytes[16], alphaBits = bytes[17] & 0x0F;
    const bool tga = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 ||
                     imageType == 11;
    return tga && (bits == 32 || alphaBits > 0);
  }
  return false;
}

std::vector<uint8_t> TexturePointMips(std::span<const uint8_t> level0, int32_t width, int32_t height,
                                      int32_t& levelCount) {
  levelCount = 0;
  if (width <= 0 || height <= 0 || level0.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) return {};
  std::vector<uint8_t> chain(level0.begin(), level0.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
  levelCount = 1;
  size_t above = 0;  // where the level above starts in the chain
  int32_t w = width, h = height;
  while (w > 1 || h > 1) {
    const int32_t nw = std::max(1, w / 2), nh = std::max(1, h / 2);
    const size_t start = chain.size();
    chain.resize(start + static_cast<size_t>(nw) * static_cast<size_t>(nh) * 4);
    for (int32_t y = 0; y < nh; ++y)
      for (int32_t x = 0; x < nw; ++x) {
        const int32_t sx = std::min(2 * x, w - 1), sy = std::min(2 * y, h - 1);
        const uint8_t* s = chain.data() + above + (static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * 4;
        uint8_t* d = chain.data() + start + (static_cast<size_t>(y) * static_cast<size_t>(nw) + static_cast<size_t>(x)) * 4;
        std::copy(s, s + 4, d);
      }
    above = start;
    w = nw;
    h = nh;
    ++levelCount;
  }
  return chain;
}

bool TextureDecode(std::string_view name, std::span<const uint8_t> bytes, uint32_t colourKey,
                   TexturePixels& out) {
  const std::string_view ext = PictureExtension(name);
  if (EqualsIgnoreCase(ext, "QZI")) return QziDecode(bytes, out);
  if (EqualsIgnoreCase(ext, "psd") && PsdDecode(bytes, out)) return true;
  return PictureDecode(bytes, colourKey, out);
}

}  // namespace qz
