// qztool's JSON for the effect file (CP932 texts as UTF-8; members left out take the key
// defaults of the file record).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "formats/qze.h"

namespace qz {

Json QzeToJson(const QzeFile& file);
bool QzeFromJson(const Json& doc, QzeFile& out, std::string& error);
bool QzeInspect(std::span<const uint8_t> bytes, Json& out, std::string& error);
bool QzeBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error);

}  // namespace qz
