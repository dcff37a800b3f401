// qztool's JSON for the effect file (CP932 texts as UTF-8; members left out take the key
// defaults of the file record).
#pragma once
#include <string>

#include "common/json_util.h"
#include "formats/qze.h"

namespace qz {

Json QzeToJson(const QzeFile& file);
// False (with the reason) for a document that is not an object.
bool QzeFromJson(const Json& doc, QzeFile& out, std::string* error);

}  // namespace qz
