/*
 * Joins the separate format modules into functions of one shape, reached through a single table
 * that is searched by extension or format name. Reading goes from bytes through a file structure
 * to JSON, and building runs the other way. The functions defined here share no state and assign
 * `out` only once every step has succeeded, so a failed call leaves the caller's previous result
 * as it was.
 */
#include "formats/codec.h"

#include <memory>

#include "common/text.h"
#include "formats/mesh_json.h"
#include "formats/qza_json.h"
#include "formats/qzb_json.h"
#include "formats/qze_json.h"
#include "formats/qzp_json.h"
#include "formats/qzs_json.h"
#include "formats/qzv_json.h"

namespace qz {

bool QzvInspect(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  QzvFile file;
  std::string why;
  // The parser's message goes to `why` first, so a truncated file returns true without touching
  // the caller's `error`.
  const QzvStatus status = QzvParse(bytes, file, &why);
  // A file cut short shows what was read, marked "truncated".
  if (status != QzvStatus::Ok && status != QzvStatus::Truncated) {
    error = why;
    return false;
  }
  out = QzvToJson(file);
  return true;
}

bool QzvBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  QzvFile file;
  if (!QzvFromJson(doc, file, &error)) return false;
  out = QzvWrite(file);
  return true;
}

bool QzaInspect(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  QzaFile file;
  std::string why;
  const QzaStatus status = QzaParse(bytes, file, &why);
  // As for QZV, a truncated file still counts as readable and is turned into JSON.
  if (status != QzaStatus::Ok && status != QzaStatus::Truncated) {
    error = why;
    return false;
  }
  out = QzaToJson(file);
  return true;
}

bool QzaBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  QzaFile file;
  if (!QzaFromJson(doc, file, &error)) return false;
  out = QzaWrite(file);
  return true;
}

bool QzsInspect(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  QzsFile file;
  // Nothing but Ok passes here, so a partly read program gives no JSON. The parser hands back a
  // status without a text, so the message is made here from the file's size.
  if (QzsParse(bytes, file) != QzsStatus::Ok) {
    error = "the program file ends early or is damaged (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  out = QzsToJson(file);
  return true;
}

bool QzsBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  QzsFile file;
  if (!QzsFromJson(doc, file, &error)) return false;
  out = QzsWrite(file);
  return true;
}

bool QzpInspect(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  auto file = std::make_unique<QzpFile>();  // large: bones and their names
  if (QzpParse(bytes, *file, &error) != QzpStatus::Ok) return false;
  out = QzpToJson(*file);
  return true;
}

bool QzpBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  auto file = std::make_unique<QzpFile>();
  if (!QzpFromJson(doc, *file, &error)) return false;
  out = QzpWrite(*file);
  return true;
}

bool QzbInspect(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  QzbFile file;
  // Read is the one status that succeeds, and the parser writes its message straight into `error`.
  if (QzbParse(bytes, file, &error) != QzbStatus::Read) return false;
  out = QzbToJson(file);
  return true;
}

bool QzbBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  QzbFile file;
  if (!QzbFromJson(doc, file, &error)) return false;
  out = QzbWrite(file);
  return true;
}

bool QzeInspect(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  QzeFile file;
  std::string why;
  const QzeStatus status = QzeParse(bytes, file, &why);
  // A file that ends early shows what was read, marked "damaged"; a version without a body
  // reader shows its header.
  if (status != QzeStatus::Read && status != QzeStatus::Damaged && status != QzeStatus::Unread) {
    error = why;
    return false;
  }
  out = QzeToJson(file);
  return true;
}

bool QzeBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  QzeFile file;
  if (!QzeFromJson(doc, file, &error)) return false;
  out = QzeWrite(file);
  return true;
}

namespace {
// A null pointer marks a direction the format does not have: PNG, WAVE and MID can only be built,
// X to DXF only inspected. Callers must test the pointer before calling it.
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

// The span refers to a constant static array, so it stays valid while the program runs.
std::span<const FormatCodec> FormatCodecs() { return kCodecs; }

// Either column may match: "WAVE" and "wav" find the same entry. The key must come without a dot.
const FormatCodec* FormatCodecFind(std::string_view key) {
  for (const FormatCodec& c : kCodecs)
    if (EqualsIgnoreCase(key, c.format) || EqualsIgnoreCase(key, c.extension)) return &c;
  return nullptr;
}

}  // namespace qz
