/*
 * Converts movie file records to JSON and back. In both directions the file version and the track
 * kind decide which members exist, through the same MovieKeyPayloadOf and MovieHasResourceTexts
 * that the binary reader and writer use, so a layout change there reaches this code too. QzvToJson
 * leaves out some values that others imply, and FromJsonChecked derives them again; the two must
 * stay in step or a round trip changes the file. QzvFromJson wraps that builder and turns its
 * exceptions and recorded type problems into one error text.
 */
#include "formats/qzv_json.h"

#include <algorithm>
#include <cstdint>

namespace qz {

namespace {

// The order x, y, z, w is the one JsonToVec4 indexes by; for colours it means R, G, B, A.
Json Vec4Json(Vec4 v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y), JsonFloat(v.z), JsonFloat(v.w)}); }

Vec4 JsonToVec4(const Json& j) {
  if (!j.is_array() || j.size() < 4) return {};
  return {JsonToFloat(j[0]), JsonToFloat(j[1]), JsonToFloat(j[2]), JsonToFloat(j[3])};
}

// Version and kind come from the file and the track, since a key stores neither. A camera key
// (kind 5) in version 2004050 gives time, value, position and target, with no show.
Json KeyJson(int32_t version, int32_t kind, const MovieKey& key) {
  Json j = {{"time", key.time}};
  // Older layouts store no show byte, and KeyFromJson sets 1 for them whatever the document says.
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

// Counterpart of KeyJson: a member that the kind does not carry in this version is ignored even
// when present, and its field keeps the default. A key that is not an object is complained about,
// and building goes on.
MovieKey KeyFromJson(int32_t version, int32_t kind, const Json& key) {
  // Presence is tested before indexing, because the const key cannot gain a missing member.
  auto vec3 = [&](const char* name) { return key.is_object() && key.contains(name) ? JsonToVec3(key[name]) : Vec3{}; };
  auto vec4 = [&](const char* name) { return key.is_object() && key.contains(name) ? JsonToVec4(key[name]) : Vec4{}; };
  if (!key.is_object()) JsonComplain(key, "an object", "a key");
  MovieKey k;
  k.time = JsonInt(key, "time", 0);
  // A file before 2006060 has no show byte: its keys all show.
  k.show = version >= kQzvVersion2006060 ? static_cast<uint8_t>(JsonInt(key, "show", 1)) : 1;
  k.value = JsonInt(key, "value", 0);
  switch (MovieKeyPayloadOf(version, kind)) {
    case MovieKeyPayload::kFull:
      k.position = vec3("position");
      k.rotation = vec3("rotation");
      if (version >= kQzvVersion2006000) k.quaternion = vec4("quaternion");
      k.scale = vec3("scale");
      k.colour = vec4("colour");
      break;
    case MovieKeyPayload::kPositionTarget:
      k.position = vec3("position");
      k.target = vec3("target");
      break;
    case MovieKeyPayload::kColour:
      k.colour = vec4("colour");
      break;
    case MovieKeyPayload::kNone:
      break;
  }
  return k;
}

// A missing member and an empty text give the same result, so a caller that must tell them apart
// tests for the member itself, as firstName does.
std::string TextOf(const Json& doc, const char* name) {
  return doc.is_object() && doc.contains(name) ? JsonToText(doc[name]) : std::string();
}

// A count member, or the one the list implies (entry 0 of the sound and caption lists is counted
// but never stored).
int32_t CountOf(const Json& doc, const char* name, size_t listSize, int32_t reserved) {
  // Two sounds with one reserved entry imply 3, but an empty list implies 0, not 1. The size is
  // capped before the reserved entry is added so that the sum cannot pass INT32_MAX. A count given
  // in the document wins over this one, even when it disagrees with the list.
  const int32_t implied =
      listSize == 0 ? 0 : static_cast<int32_t>(std::min<size_t>(listSize, static_cast<size_t>(INT32_MAX - reserved))) + reserved;
  return JsonInt(doc, name, implied);
}

// Appends to the lists of `f`, so it needs a fresh record. False means a document that is no
// object or an unknown version; other problems reach the caller as exceptions or through its
// JsonCheck.
bool FromJsonChecked(const Json& doc, QzvFile& f, std::string* error) {
  if (!doc.is_object()) {
    if (error) *error = "a QZV description is a JSON object";
    return false;
  }
  // Settled before anything else, since it selects the members read from each key and track.
  const int32_t version = JsonInt(doc, "version", kQzvVersion2010000);
  if (!MovieVersionKnown(version)) {
    if (error) *error = "QZV version " + std::to_string(version) + " is not one of 2004050, 2006000, 2006060, 2010000";
    return false;
  }
  f.version = version;
  const Json& tracks = JsonArrayOf(doc, "tracks");
  f.length = JsonInt(doc, "length", kMovieDefaultLength);
  f.trackCount = CountOf(doc, "trackCount", tracks.size(), 0);
  for (const Json& t : tracks) {
    if (!t.is_object()) JsonComplain(t, "an object", "a track");
    // The reference holds for this pass only: the next emplace_back may move the tracks.
    QzvFileTrack& track = f.tracks.emplace_back();
    // Must be read before the keys, whose payload depends on it.
    track.kind = JsonInt(t, "kind", 0);
    const Json& keys = JsonArrayOf(t, "keys");
    track.name = TextOf(t, "name");
    // Tests for the member, not for empty text, so a first name that really is empty survives next
    // to a final name that is not.
    track.firstName = t.is_object() && t.contains("firstName") ? TextOf(t, "firstName") : track.name;
    track.keyCount = CountOf(t, "keyCount", keys.size(), 0);
    const Json& spare = JsonArrayOf(t, "spareInts");
    // A short list is filled up with zeros; entries after the third are dropped.
    for (size_t i = 0; i < 3; ++i) track.spareInts[i] = i < spare.size() ? JsonToInt(spare[i]) : 0;
    for (const Json& key : keys) track.keys.push_back(KeyFromJson(version, track.kind, key));
    track.extraInt = JsonInt(t, "extraInt", 0);
    if (MovieHasResourceTexts(version, track.kind)) {
      track.folder = TextOf(t, "folder");
      track.file = TextOf(t, "file");
      track.extraText = TextOf(t, "extraText");
      // Falls back to the final extra int, which therefore has to be read first. QzvToJson omits
      // this member when the two agree.
      track.firstExtraInt = JsonInt(t, "firstExtraInt", track.extraInt);
    }
  }
  f.musicFlag = JsonInt(doc, "musicFlag", 0);
  // The binary layout has the two music texts only with flag 1, so with another flag they stay
  // empty here.
  if (f.musicFlag == 1) {
    f.musicName = TextOf(doc, "musicName");
    f.musicFile = TextOf(doc, "musicFile");
  }
  const Json& sounds = JsonArrayOf(doc, "sounds");
  f.soundCount = CountOf(doc, "soundCount", sounds.size(), 1);
  for (const Json& s : sounds) f.sounds.push_back({TextOf(s, "name"), TextOf(s, "file")});
  const Json& captions = JsonArrayOf(doc, "captions");
  f.captionCount = CountOf(doc, "captionCount", captions.size(), 1);
  for (const Json& c : captions) f.captions.push_back(JsonToText(c));
  f.spareInt = JsonInt(doc, "spareInt", 0);
  f.nextMovie = TextOf(doc, "nextMovie");
  return true;
}

}  // namespace

Json QzvToJson(const QzvFile& file) {
  const int32_t version = file.version;
  Json out = Json::object();
  out["format"] = "QZV";
  out["version"] = version;
  out["length"] = file.length;
  // A file that announces 5 tracks but ends after 3 lists 3 and keeps trackCount 5; a count of -1
  // is kept beside an empty list.
  if (file.trackCount != static_cast<int32_t>(file.tracks.size())) out["trackCount"] = file.trackCount;
  Json tracks = Json::array();
  for (const QzvFileTrack& t : file.tracks) {
    Json track = {{"name", JsonText(t.name)}, {"kind", t.kind}};
    if (t.firstName != t.name) track["firstName"] = JsonText(t.firstName);
    track["spareInts"] = Json::array({t.spareInts[0], t.spareInts[1], t.spareInts[2]});
    Json keys = Json::array();
    for (const MovieKey& key : t.keys) keys.push_back(KeyJson(version, t.kind, key));
    // A count the listed keys do not imply: the file ended inside the track, or gave a negative count.
    if (t.keyCount != static_cast<int32_t>(keys.size())) track["keyCount"] = t.keyCount;
    track["keys"] = keys;
    if (MovieHasResourceTexts(version, t.kind)) {
      track["folder"] = JsonText(t.folder);
      track["file"] = JsonText(t.file);
      track["extraText"] = JsonText(t.extraText);
      if (t.firstExtraInt != t.extraInt) track["firstExtraInt"] = t.firstExtraInt;
    }
    track["extraInt"] = t.extraInt;
    tracks.push_back(track);
  }
  out["tracks"] = tracks;
  out["musicFlag"] = file.musicFlag;
  if (file.musicFlag == 1) {
    out["musicName"] = JsonText(file.musicName);
    out["musicFile"] = JsonText(file.musicFile);
  }
  // Written even when the list would seem to imply it: a file may give count 1 with no stored
  // sound, and CountOf would turn that into 0. The caption count has the same case.
  out["soundCount"] = file.soundCount;
  Json sounds = Json::array();
  for (const QzvSound& s : file.sounds) sounds.push_back({{"name", JsonText(s.name)}, {"file", JsonText(s.file)}});
  out["sounds"] = sounds;
  out["captionCount"] = file.captionCount;
  Json captions = Json::array();
  for (const std::string& caption : file.captions) captions.push_back(JsonText(caption));
  out["captions"] = captions;
  out["spareInt"] = file.spareInt;
  out["nextMovie"] = JsonText(file.nextMovie);
  // Tells the reader of the JSON only; FromJsonChecked does not take it back, so a rebuilt record
  // is not marked truncated.
  if (file.truncated) out["truncated"] = true;
  return out;
}

// Clears `out` first; after a failure it may hold the part built so far.
bool QzvFromJson(const Json& doc, QzvFile& out, std::string* error) {
  out = QzvFile{};
  // A member of the wrong type is a description error, not a crash and not a quiet default.
  JsonCheck check;
  bool built = false;
  try {
    built = FromJsonChecked(doc, out, error);
  } catch (const Json::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  // Looked at even when the build succeeded, because building continues past a complaint. A
  // recorded problem also replaces an error text the builder has set.
  if (!check.problem.empty()) {
    if (error) *error = check.problem;
    return false;
  }
  return built;
}

}  // namespace qz
