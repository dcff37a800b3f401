/*
 * Draws lines of UTF-8 text through the device, using FreeType glyphs cached in one atlas.
 * GlyphGet rasterises a glyph the first time a height and codepoint are asked for and packs it
 * into the atlas in memory; FontDraw brings the device's texture up to date and then draws one
 * textured quad per visible glyph. Measuring and drawing share this cache, so either may add
 * glyphs or make a full atlas start over. FontHeightSet must succeed before text can be measured
 * or drawn.
 */
#include "platform/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/device.h"

namespace qz {

namespace {

// The side in texels; at 4 bytes each, the copy in memory takes 1024 x 1024 x 4 bytes, or 4 MiB.
constexpr int32_t kAtlasSide = 1024;
constexpr int32_t kGlyphPadding = 1;

// Debian's fixed-pitch Mincho face first; the proportional one only if that is missing.
const char* const kFacePaths[] = {
    "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf",
    "/usr/share/fonts/truetype/ipafont-mincho/ipam.ttf",
    "/usr/share/fonts/opentype/ipafont/ipam.ttf",
    "/usr/share/fonts/truetype/fonts-japanese-mincho.ttf",
    "/usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf",
};

// A glyph without a picture, such as a space, has zero width and height and only moves the pen by
// its advance.
struct Glyph {
  int32_t x = 0, y = 0, width = 0, height = 0;  // place in the atlas
  int32_t left = 0, top = 0;                    // bitmap offset from the pen (top: above the baseline)
  int32_t advance = 0;
};

// Height sits in the upper 32 bits and codepoint in the lower, so sizes share the atlas without
// clashing: height 16 with U+3042 gives 0x0000001000003042.
uint64_t GlyphKey(int32_t height, uint32_t codepoint) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(height)) << 32) | codepoint;
}

// Decodes one UTF-8 sequence; malformed bytes become U+FFFD.
uint32_t NextCodepoint(std::string_view s, size_t& i) {
  // `i` must be inside `s`; at least one byte is always consumed, so callers' loops end.
  const auto b = static_cast<uint8_t>(s[i++]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes. E3 81
  // 82 starts as 3, becomes 0xC1, then 0x3042.
  uint32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so the next call decodes it as a start of its own.
    if (i >= s.size() || (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<uint8_t>(s[i++]) & 0x3F);
  }
  return cp;
}

}  // namespace

struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string path;
  // Stays 0 until FontHeightSet succeeds, and the text functions do nothing while it is 0.
  int32_t height = 0;     // cell height in pixels
  int32_t ascender = 0;   // pixels above the baseline at the current height
  // Entries hold atlas positions, so the map is emptied whenever the atlas is.
  std::unordered_map<uint64_t, Glyph> glyphs;
  std::unordered_map<int32_t, int32_t> ascenders;
  std::vector<uint8_t> atlas;  // B, G, R, A; white with coverage in alpha
  DeviceTexture texture = 0;
  // What the device's copy lacks: the whole atlas, or only the rectangles of new glyphs.
  bool atlasDirty = false;
  std::vector<Glyph> newGlyphs;
  // The next free place: glyphs fill a row from left to right, and the tallest one in the row
  // decides where the next row starts.
  int32_t penX = 0, penY = 0, rowHeight = 0;
  int64_t rasterised = 0;
};

namespace {

void AtlasClear(Font* f) {
  f->atlas.assign(static_cast<size_t>(kAtlasSide) * kAtlasSide * 4, 0);
  // Colour is white throughout and alpha zero, so the vertex colour alone tints the text and
  // glyphs only have to write alpha.
  for (size_t i = 0; i < f->atlas.size(); i += 4) f->atlas[i] = f->atlas[i + 1] = f->atlas[i + 2] = 255;
  f->glyphs.clear();
  f->penX = f->penY = f->rowHeight = 0;
  f->atlasDirty = true;
  // Queued rectangles point at places that no longer hold those glyphs; the whole atlas is sent
  // instead.
  f->newGlyphs.clear();
}

bool SelectSize(Font* f, int32_t height) {
  FT_Size_RequestRec request{};
  request.type = FT_SIZE_REQUEST_TYPE_CELL;
  // FreeType takes sizes in 64ths of a pixel, so a height of 16 is passed as 1024.
  request.height = static_cast<FT_Long>(height) * 64;
  return FT_Request_Size(f->face, &request) == 0;
}

// Returns null when the glyph cannot be loaded or is larger than the atlas. The pointer survives
// later insertions into the map, but not an AtlasClear, which a later call may cause.
const Glyph* GlyphGet(Font* f, uint32_t codepoint) {
  const uint64_t key = GlyphKey(f->height, codepoint);
  if (const auto it = f->glyphs.find(key); it != f->glyphs.end()) return &it->second;
  if (!SelectSize(f, f->height)) return nullptr;
  if (FT_Load_Char(f->face, codepoint, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return nullptr;
  ++f->rasterised;
  const FT_GlyphSlot slot = f->face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  Glyph g;
  g.width = static_cast<int32_t>(bitmap.width);
  g.height = static_cast<int32_t>(bitmap.rows);
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.advance = static_cast<int32_t>(slot->advance.x >> 6);
  if (g.width > kAtlasSide || g.height > kAtlasSide) return nullptr;
  // Starts a new row when the glyph and its gap don't fit: at penX 1010 a 16-pixel glyph needs
  // 1010 + 16 + 1 = 1027, more than 1024.
  if (f->penX + g.width + kGlyphPadding > kAtlasSide) {
    f->penX = 0;
    f->penY += f->rowHeight + kGlyphPadding;
    f->rowHeight = 0;
  }
  if (f->penY + g.height > kAtlasSide) {
    // A full atlas starts over; glyphs still needed are rasterised again.
    AtlasClear(f);
    if (!SelectSize(f, f->height) || FT_Load_Char(f->face, codepoint, FT_LOAD_RENDER) != 0) return nullptr;
  }
  g.x = f->penX;
  g.y = f->penY;
  for (int32_t row = 0; row < g.height; ++row) {
    // Rows are stepped by pitch, not width, since FreeType may pad them, and the product is signed
    // because a pitch can be negative.
    const uint8_t* src = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
    uint8_t* dst = f->atlas.data() + (static_cast<size_t>(g.y + row) * kAtlasSide + static_cast<size_t>(g.x)) * 4;
    for (int32_t col = 0; col < g.width; ++col) dst[col * 4 + 3] = src[col];
  }
  f->penX += g.width + kGlyphPadding;
  if (g.height > f->rowHeight) f->rowHeight = g.height;
  // With the whole atlas already due to be sent, a separate rectangle would be redundant; an empty
  // glyph has no texels to send.
  if (!f->atlasDirty && g.width > 0 && g.height > 0) f->newGlyphs.push_back(g);
  return &(f->glyphs[key] = g);
}

}  // namespace

Font* FontCreate(std::string& error) {
  auto* f = new Font;
  if (FT_Init_FreeType(&f->library) != 0) {
    error = "FreeType cannot start";
    delete f;
    return nullptr;
  }
  // The first face that opens wins, so the order of the list is the order of preference.
  for (const char* path : kFacePaths)
    if (FT_New_Face(f->library, path, 0, &f->face) == 0) {
      f->path = path;
      break;
    }
  if (!f->face) {
    error = "no Mincho face found (fonts-ipafont-mincho)";
    // No texture exists yet, so a null device is enough for the cleanup.
    FontDestroy(f, nullptr);
    return nullptr;
  }
  AtlasClear(f);
  return f;
}

void FontDestroy(Font* f, Device* device) {
  if (!f) return;
  // The texture goes first, then the face, and the library that the face belongs to last. With a
  // null device the texture is forgotten without being released.
  FontDeviceLost(f, device);
  if (f->face) FT_Done_Face(f->face);
  if (f->library) FT_Done_FreeType(f->library);
  delete f;
}

void FontDeviceLost(Font* f, Device* device) {
  if (!f) return;
  if (f->texture && device) DeviceTextureRelease(device, f->texture);
  // The atlas and its glyphs stay in memory, so the next FontDraw makes a new texture from them
  // without rasterising again.
  f->texture = 0;
  f->atlasDirty = true;
}

std::string FontPath(const Font* f) { return f ? f->path : std::string(); }

bool FontHeightSet(Font* f, int32_t pixelHeight) {
  if (!f || pixelHeight <= 0) return false;
  // On failure the former height and ascender stay in force. Glyphs of other heights remain
  // cached, since the key includes the height.
  if (!SelectSize(f, pixelHeight)) return false;
  f->height = pixelHeight;
  f->ascender = static_cast<int32_t>(f->face->size->metrics.ascender >> 6);
  return true;
}

int32_t FontHeight(const Font* f) { return f ? f->height : 0; }

// Needs no device: glyphs rasterised here wait in the atlas until the next FontDraw sends them. A
// glyph that cannot be loaded adds no width.
int32_t FontTextWidth(Font* f, std::string_view utf8) {
  if (!f || f->height <= 0) return 0;
  int32_t width = 0;
  for (size_t i = 0; i < utf8.size();) {
    const Glyph* g = GlyphGet(f, NextCodepoint(utf8, i));
    if (g) width += g->advance;
  }
  return width;
}

// `x`, `y` is the top-left of the text cell. Blending is left to the caller: coverage is in alpha,
// so glyph edges and gaps are only see-through with alpha blending on.
void FontDraw(Font* f, Device* device, int32_t x, int32_t y, uint32_t argb, std::string_view utf8) {
  if (!f || !device || f->height <= 0 || utf8.empty()) return;
  // Rasterise first so the atlas is complete before any quad refers to it.
  std::vector<const Glyph*> line;
  line.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const uint32_t cp = NextCodepoint(utf8, i);
    if (cp == '\n' || cp == '\r') {
      line.push_back(nullptr);
      continue;
    }
    line.push_back(GlyphGet(f, cp));
  }
  if (!f->texture) {
    // Creation uploads the whole atlas. If it fails, the handle stays 0 and the next call tries
    // again.
    f->texture = DeviceTextureCreate(device, kAtlasSide, kAtlasSide, 1, f->atlas.data());
    f->atlasDirty = false;
  } else if (f->atlasDirty) {
    DeviceTextureWrite(device, f->texture, f->atlas.data());
    f->atlasDirty = false;
  } else {
    // A new glyph sends only its own rectangle, read out of the atlas's rows.
    for (const Glyph& g : f->newGlyphs)
      DeviceTextureWriteRect(device, f->texture, g.x, g.y, g.width, g.height,
                             f->atlas.data() + (static_cast<size_t>(g.y) * kAtlasSide + static_cast<size_t>(g.x)) * 4,
                             kAtlasSide);
  }
  // Whichever way was taken above, the texture now includes these glyphs.
  f->newGlyphs.clear();
  if (!f->texture) return;
  // Glyph pointers stay valid unless the atlas started over while this line was rasterised;
  // then the line is looked up again.
  std::vector<ScreenVertex> vertices;
  vertices.reserve(line.size() * 6);
  const float inv = 1.0f / static_cast<float>(kAtlasSide);
  int32_t penX = x;
  const int32_t baseline = y + f->ascender;
  size_t index = 0;
  for (size_t i = 0; i < utf8.size(); ++index) {
    const uint32_t cp = NextCodepoint(utf8, i);
    if (cp == '\n' || cp == '\r') continue;  // the line is drawn without line breaks
    const auto it = f->glyphs.find(GlyphKey(f->height, cp));
    if (it == f->glyphs.end()) continue;
    const Glyph& g = it->second;
    if (g.width > 0 && g.height > 0) {
      // With y 20, ascender 14 and top 12, the baseline is 34 and the quad starts at 22.
      const float x0 = static_cast<float>(penX + g.left), y0 = static_cast<float>(baseline - g.top);
      const float x1 = x0 + static_cast<float>(g.width), y1 = y0 + static_cast<float>(g.height);
      const float u0 = static_cast<float>(g.x) * inv, v0 = static_cast<float>(g.y) * inv;
      const float u1 = static_cast<float>(g.x + g.width) * inv, v1 = static_cast<float>(g.y + g.height) * inv;
      const ScreenVertex a{x0, y0, 0, 1, argb, u0, v0}, b{x1, y0, 0, 1, argb, u1, v0};
      const ScreenVertex c{x1, y1, 0, 1, argb, u1, v1}, d{x0, y1, 0, 1, argb, u0, v1};
      // Two triangles, both clockwise on screen, so the device's default culling keeps them.
      vertices.insert(vertices.end(), {a, b, c, a, c, d});
    }
    penX += g.advance;
  }
  (void)index;
  if (vertices.empty()) return;
  // Quads match the atlas texel for pixel, so point filtering copies coverage unblurred. The
  // caller's filters are put back afterwards, but the bound texture is not: stage 0 is left empty.
  const int32_t filters[2] = {DeviceSamplerGet(device, DeviceSampler::MinFilter),
                              DeviceSamplerGet(device, DeviceSampler::MagFilter)};
  DeviceSamplerSet(device, DeviceSampler::MinFilter, kFilterPoint);
  DeviceSamplerSet(device, DeviceSampler::MagFilter, kFilterPoint);
  DeviceTextureBind(device, f->texture);
  DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28,
               static_cast<int32_t>(vertices.size() / 3), vertices.data());
  DeviceTextureBind(device, 0);
  DeviceSamplerSet(device, DeviceSampler::MinFilter, filters[0]);
  DeviceSamplerSet(device, DeviceSampler::MagFilter, filters[1]);
}

int64_t FontRasterisedCount(const Font* f) { return f ? f->rasterised : 0; }

}  // namespace qz
