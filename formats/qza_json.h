// qztool's view of the flat motion file: JSON <-> QZA in all three versions.
//
// {"format": "QZA", "version": 2004050,
//  "textures": [{"name": "body.png", "pivotX": 16, "pivotY": 40}],      (2003000: names only)
//  "motions": [{"name": "walk", "frames": 60}, {"used": 0}],
//  "parts": [{"name": "arm", "parent": 0, "keys": [[{"frame": 0, "visible": 1, "x": 0, "y": 0,
//             "angle": 0, "sx": 1, "sy": 1, "texture": 0, "rgba": [255, 255, 255, 255]}]]}]}
// "parts" lists parts 1 ... count - 1 (the root has no entry); "keys" has one list per motion.
// A 2003000 file has instead "frames" (motion 0's length) and "keys" of part 1, each
// {"frame", "texture"} with the 1-based texture number the file stores.
// Each texture's pivot is written the way the authoring tool writes it: one run of the pivot
// table per name byte, starting at the texture's own entry.
#pragma once
#include <string>

#include "common/json_util.h"
#include "formats/qza.h"

namespace qz {

Json QzaToJson(const QzaFile& file);
// False (with the reason) for a document that is not an object or has an unknown version.
bool QzaFromJson(const Json& doc, QzaFile& out, std::string* error);

}  // namespace qz
