// qztool's view of the bone model file: JSON <-> QZB (versions 2004000 and 2004020 share a layout).
//
// {"format": "QZB", "version": 2004020,
//  "positions": [[x, y]], "colours": [[r, g, b, a]], "uvs": [[u, v]], "skin": [[bone0, bone1, weight]],
//  "faces": [{"enabled": 1, "corners": [[position, colour, uv]], "group": 0}],
//  "textures": [{"used": 1, "file": "body.png"}],
//  "groups": [{"name", "texture", "colour": [r, g, b, a], "drawMode"}],
//  "vertexColours": 0,
//  "motions": [{"used": 1, "name": "walk", "frames": 60}],
//  "bones": [{"name", "parent", "position": [x, y], "angle", "scale": [sx, sy],
//             "keys": [[{"frame", "x", "y", "angle", "sx", "sy"}] per motion]}]}
#pragma once
#include <string>

#include "common/json_util.h"
#include "formats/qzb.h"

namespace qz {

Json QzbToJson(const QzbFile& file);
// False (with the reason) for lists longer than the file's 16-bit counts hold.
bool QzbFromJson(const Json& doc, QzbFile& out, std::string* error);

}  // namespace qz
