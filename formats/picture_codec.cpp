#include <stb_image_write.h>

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
  const int w = doc.value("width", 0), h = doc.value("height", 0);
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) {
    error = "a picture needs width and height from 1 to 4096";
    return false;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  auto fill = [&](int x0, int y0, int rw, int rh, const Json& c) {
    if (!c.is_array() || c.size() < 4) return;
    for (int y = std::max(0, y0); y < std::min(h, y0 + rh); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x0 + rw); ++x)
        for (int k = 0; k < 4; ++k) rgba[(static_cast<size_t>(y) * w + x) * 4 + k] = static_cast<uint8_t>(c[k].get<int>());
  };
  if (doc.contains("fill")) fill(0, 0, w, h, doc["fill"]);
  if (doc.contains("rects"))
    for (const Json& r : doc["rects"]) fill(r.value("x", 0), r.value("y", 0), r.value("w", 0), r.value("h", 0), r["rgba"]);
  out.clear();
  if (!stbi_write_png_to_func(AppendBytes, &out, w, h, 4, rgba.data(), w * 4)) {
    error = "PNG encoding failed";
    return false;
  }
  return true;
}

}  // namespace qz
