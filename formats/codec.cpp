#include "formats/codec.h"

#include "common/text.h"
#include "formats/mesh_json.h"
#include "formats/qze_json.h"

namespace qz {

namespace {
const FormatCodec kCodecs[] = {
    {"QZV", "qzv", QzvInspect, QzvBuild},
    {"QZA", "qza", QzaInspect, QzaBuild},
    {"QZS", "qzs", QzsInspect, QzsBuild},
    {"QZP", "qzp", QzpInspect, QzpBuild},
    {"QZB", "qzb", QzbInspect, QzbBuild},
    {"QZE", "qze", QzeInspect, QzeBuild},
    {"PNG", "png", nullptr, PictureBuild},
    {"WAVE", "wav", nullptr, WaveBuild},
    {"MID", "mid", nullptr, MidiBuild},
    {"X", "x", XInspect, nullptr},
    {"MQO", "mqo", MqoInspect, nullptr},
    {"ROK", "rok", RokInspect, nullptr},
    {"LWO", "lwo", LwoInspect, nullptr},
    {"MX", "mx", MxInspect, nullptr},
    {"DXF", "dxf", DxfInspect, nullptr},
};
}  // namespace

std::span<const FormatCodec> FormatCodecs() { return kCodecs; }

const FormatCodec* FormatCodecFind(std::string_view key) {
  for (const FormatCodec& c : kCodecs)
    if (EqualsIgnoreCase(key, c.format) || EqualsIgnoreCase(key, c.extension)) return &c;
  return nullptr;
}

}  // namespace qz
