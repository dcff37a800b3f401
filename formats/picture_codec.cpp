/*
 * Paints a picture from a JSON description into an RGBA buffer and encodes it as a PNG. The size
 * is checked first, then the optional fill covers the canvas and the rectangles go over it in
 * array order, so a later one replaces an earlier one. A faulty description returns false with the
 * faulty entry named in `error`, before `out` is touched.
 */
#include <stb_image_write.h>

#include <algorithm>

#include "formats/codec.h"

namespace qz {

namespace {
void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}
}  // namespace

// {"format": "PNG", "width": W, "height": H, "fill": [r,g,b,a], "rects": [{"x","y","w","h","rgba"}]}
bool PictureBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  if (!doc.is_object()) {
    error = "a picture description is a JSON object";
    return false;
  }
  const int w = JsonInt(doc, "width", 0), h = JsonInt(doc, "height", 0);
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) {
    error = "a picture needs width and height from 1 to 4096";
    return false;
  }
  // Starts as transparent black, which stays wherever neither the fill nor a rectangle paints.
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  // A colour is four numbers from 0 to 255.
  auto colour = [&](const Json& c, const std::string& where, uint8_t (&value)[4]) {
    if (!c.is_array() || c.size() != 4) {
      error = where + ": expected [r, g, b, a]";
      return false;
    }
    for (size_t k = 0; k < 4; ++k) {
      if (!c[k].is_number()) {
        error = where + ": expected [r, g, b, a] as numbers";
        return false;
      }
      value[k] = static_cast<uint8_t>(std::clamp(JsonToInt(c[k]), 0, 255));
    }
    return true;
  };
  auto fill = [&](int64_t x0, int64_t y0, int64_t rw, int64_t rh, const uint8_t (&c)[4]) {
    // Clips to the canvas: at width 10, x = -3 with w = 5 paints columns 0 and 1, and a negative w
    // paints nothing. The sums are 64-bit because x + w can pass the range of an int.
    for (int64_t y = std::max<int64_t>(0, y0); y < std::min<int64_t>(h, y0 + rh); ++y)
      for (int64_t x = std::max<int64_t>(0, x0); x < std::min<int64_t>(w, x0 + rw); ++x)
        for (int k = 0; k < 4; ++k) rgba[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 4 + k] = c[k];
  };
  uint8_t c[4] = {};
  if (doc.contains("fill")) {
    if (!colour(doc["fill"], "fill", c)) return false;
    fill(0, 0, w, h, c);
  }
  const Json& rects = JsonArrayOf(doc, "rects");
  for (size_t i = 0; i < rects.size(); ++i) {
    const Json& r = rects[i];
    const std::string where = "rects[" + std::to_string(i) + "]";
    if (!r.is_object() || !r.contains("rgba")) {
      error = where + ": expected an object with \"rgba\"";
      return false;
    }
    if (!colour(r["rgba"], where + ".rgba", c)) return false;
    fill(JsonInt(r, "x", 0), JsonInt(r, "y", 0), JsonInt(r, "w", 0), JsonInt(r, "h", 0), c);
  }
  // AppendBytes only adds to the end, so old contents would land in front of the PNG.
  out.clear();
  if (!stbi_write_png_to_func(AppendBytes, &out, w, h, 4, rgba.data(), w * 4)) {
    error = "PNG encoding failed";
    return false;
  }
  return true;
}

}  // namespace qz
