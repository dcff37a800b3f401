// Program files (.QZS) <-> JSON:
// {"format": "QZS", "tag": "QZS ", "version": 2003050,
//  "variables": [{"name": "n", "type": 0, "value": 7.5}, {"name": "s", "type": 1, "text": "abc"}],
//  "pages": [{"name": "メイン", "commands": [{"opcode": 6, "a": [0,0,0,0,0], "text": "hi",
//                                           "b": [0,0,0,0,0], "v": [-1,-1,-1,-1,-1]}]}]}
// Missing members take their defaults: tag "QZS ", version 2003050, type 0, values 0, spare
// integers 0, selectors -1. A tag that is not four printable characters is an array of 4 bytes.
#pragma once
#include <string>

#include "common/json_util.h"
#include "formats/qzs.h"

namespace qz {

Json QzsToJson(const QzsFile& file);
// False (with the reason) for a document that is not an object or whose lists are not arrays.
bool QzsFromJson(const Json& doc, QzsFile& out, std::string* error);

}  // namespace qz
