// .QZV <-> JSON for qztool and test fixtures, in all four versions.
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
#include <algorithm>

#include "common/byte_reader.h"
#include "formats/codec.h"
#include "formats/qzv.h"

namespace qz {

namespace {

Json Vec4Json(Vec4 v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y), JsonFloat(v.z), JsonFloat(v.w)}); }

Vec4 JsonToVec4(const Json& j) {
  if (!j.is_array() || j.size() < 4) return {};
  return {JsonToFloat(j[0]), JsonToFloat(j[1]), JsonToFloat(j[2]), JsonToFloat(j[3])};
}

Json KeyJson(int32_t version, int32_t kind, const MovieKey& key) {
  Json j = {{"time", key.time}};
  if (version >= kQzvVersion2006060) j["show"] = key.show;
  j["value"] = key.value;
  switch (MovieKeyPayloadOf(version, kind)) {
    case MovieKeyPayload::kFull:
      j["position"] = JsonVec3(key.position);
      j["rotation"] = JsonVec3(key.rotation);
      if (version >= kQzvVersion2006000) j["quaternion"] = Vec4Json(key.quaternion);
      j["scale"] = JsonVec3(key.scale);
      j["colour"] = Vec4Json(key.colour);
      break;
    case MovieKeyPayload::kPositionTarget:
      j["position"] = JsonVec3(key.position);
      j["target"] = JsonVec3(key.target);
      break;
    case MovieKeyPayload::kColour:
      j["colour"] = Vec4Json(key.colour);
      break;
    case MovieKeyPayload::kNone:
      break;
  }
  return j;
}

void KeyWrite(ByteWriter& w, int32_t version, int32_t kind, const Json& key) {
  auto vec3 = [&](const char* name) {
    const Vec3 v = key.is_object() && key.contains(name) ? JsonToVec3(key[name]) : Vec3{};
    w.f32(v.x);
    w.f32(v.y);
    w.f32(v.z);
  };
  auto vec4 = [&](const char* name) {
    const Vec4 v = key.is_object() && key.contains(name) ? JsonToVec4(key[name]) : Vec4{};
    w.f32(v.x);
    w.f32(v.y);
    w.f32(v.z);
    w.f32(v.w);
  };
  if (!key.is_object()) JsonComplain(key, "an object", "a key");
  w.i32(JsonInt(key, "time", 0));
  if (version >= kQzvVersion2006060) w.u8(static_cast<uint8_t>(JsonInt(key, "show", 1)));
  w.i32(JsonInt(key, "value", 0));
  switch (MovieKeyPayloadOf(version, kind)) {
    case MovieKeyPayload::kFull:
      vec3("position");
      vec3("rotation");
      if (version >= kQzvVersion2006000) vec4("quaternion");
      vec3("scale");
      vec4("colour");
      break;
    case MovieKeyPayload::kPositionTarget:
      vec3("position");
      vec3("target");
      break;
    case MovieKeyPayload::kColour:
      vec4("colour");
      break;
    case MovieKeyPayload::kNone:
      break;
  }
}

void TextWrite(ByteWriter& w, const Json& doc, const char* name) {
  w.counted(doc.is_object() && doc.contains(name) ? JsonToText(doc[name]) : std::string());
}

}  // namespace

bool QzvInspect(std::span<const uint8_t> bytes, Json& out, std::string& error) {
  int32_t version = 0;
  if (!QzvHeaderRead(bytes, version)) {
    error = "not a QZV file";
    return false;
  }
  QzvFile file;
  if (!QzvParse(bytes, file)) {
    error = "QZV version " + std::to_string(version) + " is not one of 2004050, 2006000, 2006060, 2010000";
    return false;
  }
  const QzvFile& movie = file;
  out = Json::object();
  out["format"] = "QZV";
  out["version"] = version;
  out["length"] = file.fileLength;
  if (file.fileTrackCount != static_cast<int32_t>(movie.tracks.size())) out["trackCount"] = file.fileTrackCount;
  Json tracks = Json::array();
  for (size_t i = 0; i < movie.tracks.size(); ++i) {
    const QzvTrack& t = movie.tracks[i];
    Json track = {{"name", JsonText(t.name.view())}, {"kind", t.kind}};
    if (file.firstNames[i].view() != t.name.view()) track["firstName"] = JsonText(file.firstNames[i].view());
    track["spareInts"] = Json::array({t.spareInts[0], t.spareInts[1], t.spareInts[2]});
    Json keys = Json::array();
    for (int32_t k = 0; k < t.keyCount; ++k) keys.push_back(KeyJson(version, t.kind, t.keys[k]));
    for (const MovieKey& key : file.droppedKeys[i]) keys.push_back(KeyJson(version, t.kind, key));
    // A count the listed keys do not imply: the file ended inside the track, or gave a negative count.
    if (file.fileKeyCounts[i] != static_cast<int32_t>(keys.size())) track["keyCount"] = file.fileKeyCounts[i];
    track["keys"] = keys;
    if (MovieHasResourceTexts(version, t.kind)) {
      track["folder"] = JsonText(t.folder.view());
      track["file"] = JsonText(t.file.view());
      track["extraText"] = JsonText(t.extraText.view());
      if (file.firstExtraInts[i] != t.extraInt) track["firstExtraInt"] = file.firstExtraInts[i];
    }
    track["extraInt"] = t.extraInt;
    tracks.push_back(track);
  }
  out["tracks"] = tracks;
  out["musicFlag"] = movie.musicFlag;
  if (movie.musicFlag == 1) {
    out["musicName"] = JsonText(movie.musicName.view());
    out["musicFile"] = JsonText(movie.musicFile.view());
  }
  out["soundCount"] = file.fileSoundCount;
  Json sounds = Json::array();
  for (int32_t i = 1; i < movie.soundCount; ++i)
    sounds.push_back({{"name", JsonText(movie.soundNames[i].view())}, {"file", JsonText(movie.soundFiles[i].view())}});
  for (const auto& [name, soundFile] : file.droppedSounds)
    sounds.push_back({{"name", JsonText(name)}, {"file", JsonText(soundFile)}});
  out["sounds"] = sounds;
  out["captionCount"] = file.fileCaptionCount;
  Json captions = Json::array();
  for (int32_t i = 1; i < movie.captionCount; ++i) captions.push_back(JsonText(movie.captions[i].view()));
  for (const std::string& caption : file.droppedCaptions) captions.push_back(JsonText(caption));
  out["captions"] = captions;
  out["spareInt"] = movie.spareInt;
  out["nextMovie"] = JsonText(movie.nextMovie.view());
  if (file.truncated) out["truncated"] = true;
  return true;
}

namespace {

bool QzvBuildChecked(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  if (!doc.is_object()) {
    error = "a QZV description is a JSON object";
    return false;
  }
  const int32_t version = JsonInt(doc, "version", kQzvVersion2010000);
  if (!MovieVersionKnown(version)) {
    error = "QZV version " + std::to_string(version) + " is not one of 2004050, 2006000, 2006060, 2010000";
    return false;
  }
  const Json& tracks = JsonArrayOf(doc, "tracks");
  ByteWriter w;
  w.text("QZV");
  w.i32(version);
  w.i32(JsonInt(doc, "length", kMovieDefaultLength));
  w.i32(JsonInt(doc, "trackCount", static_cast<int32_t>(tracks.size())));
  for (const Json& t : tracks) {
    if (!t.is_object()) JsonComplain(t, "an object", "a track");
    const int32_t kind = JsonInt(t, "kind", 0);
    const Json& keys = JsonArrayOf(t, "keys");
    TextWrite(w, t, t.is_object() && t.contains("firstName") ? "firstName" : "name");
    w.i32(JsonInt(t, "keyCount", static_cast<int32_t>(std::min<size_t>(keys.size(), INT32_MAX))));
    w.i32(kind);
    const Json& spare = JsonArrayOf(t, "spareInts");
    for (size_t i = 0; i < 3; ++i) w.i32(i < spare.size() ? JsonToInt(spare[i]) : 0);
    for (const Json& key : keys) KeyWrite(w, version, kind, key);
  }
  for (const Json& t : tracks) {
    const int32_t kind = JsonInt(t, "kind", 0);
    if (!MovieHasResourceTexts(version, kind)) continue;
    TextWrite(w, t, "folder");
    TextWrite(w, t, "file");
    TextWrite(w, t, "extraText");
    w.i32(JsonInt(t, "firstExtraInt", JsonInt(t, "extraInt", 0)));
  }
  const int32_t musicFlag = JsonInt(doc, "musicFlag", 0);
  w.i32(musicFlag);
  if (musicFlag == 1) {
    TextWrite(w, doc, "musicName");
    TextWrite(w, doc, "musicFile");
  }
  const Json& sounds = JsonArrayOf(doc, "sounds");
  w.i32(JsonInt(doc, "soundCount", sounds.empty() ? 0 : static_cast<int32_t>(std::min<size_t>(sounds.size(), INT32_MAX - 1)) + 1));
  for (const Json& s : sounds) {
    TextWrite(w, s, "name");
    TextWrite(w, s, "file");
  }
  const Json& captions = JsonArrayOf(doc, "captions");
  w.i32(JsonInt(doc, "captionCount", captions.empty() ? 0 : static_cast<int32_t>(std::min<size_t>(captions.size(), INT32_MAX - 1)) + 1));
  for (const Json& c : captions) w.counted(JsonToText(c));
  w.i32(JsonInt(doc, "spareInt", 0));
  TextWrite(w, doc, "nextMovie");
  for (const Json& t : tracks) {
    TextWrite(w, t, "name");
    w.i32(JsonInt(t, "extraInt", 0));
  }
  out = std::move(w.data);
  return true;
}

}  // namespace

bool QzvBuild(const Json& doc, std::vector<uint8_t>& out, std::string& error) {
  // A member of the wrong type is a description error, not a crash and not a quiet default.
  JsonCheck check;
  bool built = false;
  try {
    built = QzvBuildChecked(doc, out, error);
  } catch (const Json::exception& e) {
    error = e.what();
    return false;
  }
  if (!check.problem.empty()) {
    error = check.problem;
    return false;
  }
  return built;
}

}  // namespace qz
