// qztool's view of the character package: JSON <-> QZP in every version.
//
// {"format": "QZP", "version": 2020000,
//  "positions": [[x, y, z]], "normals": [[x, y, z]], "colours": [[r, g, b, a]], "uvs": [[u, v]],
//  "skin": [[bone0, bone1, weight, autoBind]],
//  "faces": [{"corners": [[position, normal, colour, uv]], "material": 0}],
//  "textures": [{"used": 1, "file": "skin.png"}],
//  "materials": [{"name", "texture", "colour": [r, g, b, a], "displayMode", "mirrored", "specular",
//                 "specularColour": [r, g, b], "textureFlag", "blendMode", "doubleSided", "bumpFlag",
//                 "normalMap", "displacementFlag", "displacementTexture", "displacementStrength",
//                 "reflective", "alphaTest", "alphaReference", "depthWrite", "scroll", "scrollSpeed": [u, v],
//                 "own": {positions, normals, colours, uvs, skin, faces}}],
//  "lightFlag", "vertexColours", "tessellationLevel",
//  "motions": [{"name", "frames", "loop", "next", "tracks": [[{"frame", "texture"}] per material]}],
//  "bones": [{"name", "parent", "position", "rotation": [x, y, z, w], "scale",
//             "keys": [[{"frame", "offset", "rotation", "scale"}] per motion]}]}
// Members a version does not store are written as they stand and read back as their defaults.
// Values no editor sets appear only where they differ from a new package's: "texturesReserved",
// "switchesReserved", a material's and a material key's "reserved", a motion's "reserved", a
// face's "lead".
// The oldest layout keeps only a key count per bone: its "bones" are [{"keyCount": n}].
#pragma once
#include <string>

#include "common/json_util.h"
#include "formats/qzp.h"

namespace qz {

Json QzpToJson(const QzpFile& file);
// False (with the reason) for a version without a layout or lists whose counts do not fit it.
bool QzpFromJson(const Json& doc, QzpFile& out, std::string* error);

}  // namespace qz
