// Content formats <-> JSON, for qztool and for tests that build fixtures: the codec table.
// `inspect` is the format's Parse then ToJson, `build` its FromJson then Write (each format
// module has those four and nothing more), and inspect(build(x)) == x.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/json_util.h"

namespace qz {

using InspectFn = bool (*)(std::span<const uint8_t> bytes, Json& out, std::string& error);
using BuildFn = bool (*)(const Json& doc, std::vector<uint8_t>& out, std::string& error);

struct FormatCodec {
  const char* format;     // the "format" member of the JSON, such as "QZV"
  const char* extension;  // file extension, without the dot, any case
  InspectFn inspect;
  BuildFn build;
};

// Every format qztool knows.
std::span<const FormatCodec> FormatCodecs();
// By extension or format name, any case; null when unknown.
const FormatCodec* FormatCodecFind(std::string_view extensionOrFormat);

// The compositions the table holds, by format.
bool QzvInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool QzvBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);
bool QzaInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool QzaBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);
bool QzsInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool QzsBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);
bool QzpInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool QzpBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);
bool QzbInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool QzbBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);
bool QzeInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool QzeBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);
// Raw pictures (.QZI) and plain pictures: a small JSON description of pixels for fixtures.
bool PictureBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);
// Sounds of tones (.wav) and songs of notes (.mid), described in JSON (formats/sound_codec.cpp).
bool WaveBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);
bool MidiBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);

}  // namespace qz
