// qztool's JSON for movie files (CP932 texts as UTF-8), in all four versions:
//
// {"format": "QZV", "version": 2010000, "length": 180,
//  "tracks": [{"name", "kind", "spareInts": [3], "keys": [{"time", "show", "value", "position",
//              "rotation", "quaternion", "scale", "colour", "target"}],
//              "folder", "file", "extraText", "extraInt"}],
//  "musicFlag", "musicName", "musicFile", "soundCount", "sounds": [{"name", "file"}],
//  "captionCount", "captions": [...], "spareInt", "nextMovie"}
//
// A key holds only what its kind carries in that version. Optional members written only when
// they differ from what the others imply: "trackCount", a track's "keyCount", "firstName" (the
// name before the last section) and "firstExtraInt" (the extra int among the resource texts).
#pragma once
#include <string>

#include "common/json_util.h"
#include "formats/qzv.h"

namespace qz {

Json QzvToJson(const QzvFile& file);
// False (with the reason) for a document that is not an object, an unknown version or a member
// of the wrong type.
bool QzvFromJson(const Json& doc, QzvFile& out, std::string* error);

}  // namespace qz
