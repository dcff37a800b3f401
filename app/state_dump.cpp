/*
 * Builds one JSON tree that describes the engine at the moment of the call. StateDump writes the
 * general sections itself, then passes the same document to one function per subsystem, and those
 * defined here each store their result under a top-level key of their own. The engine is only
 * read, through a const reference. Lists that skip empty slots carry the slot number or id inside
 * the entry, because the position in the JSON array no longer gives it. Messages, models and
 * voices need care with other threads: the first are copied under a lock, the second are read in
 * full only once loaded, the third come from SoundVoices as an array.
 */
#include "app/state_dump.h"

#include <algorithm>

#include "core/engine.h"
#include "render/render.h"

namespace qz {
namespace {

Json Colour(const ColourRgb& c) { return Json::array({c.r, c.g, c.b}); }

}  // namespace

void ProgramDumpState(const Engine& engine, Json& doc) {
  // With no program the "program" key is absent altogether, so a reader must test for the key and
  // not for a null value.
  if (!engine.program) return;
  const ProgramImage& image = *engine.program;
  Json variables = Json::array();
  for (float v : image.variables) variables.push_back(JsonFloat(v));
  Json records = Json::array();
  // Only the first recordCount records are in use. The count is taken as it stands, so it must not
  // exceed the size of records.
  for (int32_t i = 0; i < image.recordCount; ++i) {
    const ProgramRecord& r = image.records[i];
    records.push_back(Json::array({r.a, r.b, r.c}));
  }
  // A brace list of name and value pairs becomes a JSON object, while plain lists are built with
  // Json::array so that they stay arrays.
  doc["program"] = {
      {"active", image.active != 0},
      {"page", image.currentPage},
      {"position", image.currentPosition},
      {"callDepth", image.callDepth},
      {"pageCount", image.pageCount},
      {"variables", variables},
      {"records", records},
  };
}

void MovieDumpState(const Engine& engine, Json& doc) {
  const MovieData& movie = engine.movie;
  Json sounds = Json::array();
  // Entry 0 is left out, so dump position k holds sound k + 1. A soundCount of 4 writes entries 1,
  // 2 and 3; a count of 0 or 1 writes an empty list.
  for (int32_t i = 1; i < movie.soundCount; ++i) sounds.push_back(JsonText(movie.soundFiles[i].view()));
  Json captions = Json::array();
  // Unlike the sounds, captions count from 0, so dump position and caption index agree.
  for (int32_t i = 0; i < movie.captionCount; ++i) captions.push_back(JsonText(movie.captions[i].view()));
  auto vec4 = [](Vec4 v) {
    return Json::array({JsonFloat(v.x), JsonFloat(v.y), JsonFloat(v.z), JsonFloat(v.w)});
  };
  Json tracks = Json::array();
  // The tracks are held through pointers and dereferenced without a test, so the list must not
  // contain a null one.
  for (const auto& trackPtr : movie.tracks) {
    const MovieTrack& t = *trackPtr;
    tracks.push_back({{"index", t.index},
                      {"kind", t.kind},
                      {"name", JsonText(t.name.view())},
                      {"keyCount", t.keyCount},
                      {"folder", JsonText(t.folder.view())},
                      {"file", JsonText(t.file.view())},
                      {"current", t.currentKey},
                      {"next", t.nextKey},
                      {"fraction", JsonFloat(t.fraction)},
                      {"objectId", t.objectId},
                      {"modelSlot", t.modelSlot},
                      {"resourceId", t.resourceId},
                      {"position", JsonVec3(t.position)},
                      {"target", JsonVec3(t.target)},
                      {"rotation", JsonVec3(t.rotation)},
                      {"scale", JsonVec3(t.scale)},
                      {"colour", vec4(t.colour)}});
  }
  // Written even when no movie is loaded; "loaded" tells the reader whether the other values mean
  // anything.
  doc["movie"] = {{"loaded", movie.loaded},
                  {"version", movie.version},
                  {"length", movie.length},
                  {"path", JsonText(movie.path.view())},
                  {"musicFile", JsonText(movie.musicFile.view())},
                  {"soundFiles", sounds},
                  {"captions", captions},
                  {"loopStart", movie.loopStart},
                  {"endFrame", movie.endFrame},
                  {"tracks", tracks}};
}

void FlatDumpState(const Engine& engine, Json& doc) {
  Json list = Json::array();
  for (size_t id = 0; id < engine.flat.entries.size(); ++id) {
    const FlatEntry& entry = engine.flat.entries[id];
    // Ids without an object are skipped. If only ids 0 and 3 are filled, the list has two entries
    // and the second carries id 3.
    if (!entry.object) continue;
    const FlatObject& object = *entry.object;
    Json parts = Json::array();
    // The clamp keeps the loop inside the fixed parts array whatever the count says: -1 lists
    // nothing, and kFlatMaxParts + 1 lists kFlatMaxParts parts.
    for (int32_t p = 0; p < std::clamp(object.partCount, 0, kFlatMaxParts); ++p) {
      const FlatPart& part = object.parts[p];
      // These are the part's current values; currentKey and fraction come from the part itself and
      // show where in the motion it stands.
      const FlatPartValues& v = part.current;
      parts.push_back({{"visible", v.visible},
                       {"x", JsonFloat(v.x)},
                       {"y", JsonFloat(v.y)},
                       {"angle", JsonFloat(v.angle)},
                       {"sx", JsonFloat(v.sx)},
                       {"sy", JsonFloat(v.sy)},
                       {"texture", v.texture},
                       {"colour", Json::array({v.r, v.g, v.b, v.a})},
                       {"currentKey", part.currentKey},
                       {"fraction", JsonFloat(part.fraction)}});
    }
    Json textures = Json::array();
    for (int32_t t = 0; t < std::clamp(object.textureCount, 0, kFlatMaxTextures); ++t) {
      // An entry may have no runtime half. Its textures are then still listed by name, with
      // kFlatFallbackSize for both sides and "loaded" false.
      const FlatTextureRecord* record = entry.runtime ? &entry.runtime->textures[t] : nullptr;
      // The pivots array stores the x values of all textures first and the y values after them, so
      // texture 2 has its x at index 2 and its y at kFlatMaxTextures + 2.
      textures.push_back({{"name", JsonText(object.textureNames[t].view())},
                          {"width", record ? record->width : kFlatFallbackSize},
                          {"height", record ? record->height : kFlatFallbackSize},
                          {"pivotX", object.pivots[t]},
                          {"pivotY", object.pivots[kFlatMaxTextures + t]},
                          {"loaded", record && record->loaded}});
    }
    list.push_back({{"id", static_cast<int32_t>(id)},
                    {"active", object.active != 0},
                    {"visible", object.visible != 0},
                    {"frame", object.frame},
                    {"currentMotion", object.currentMotion},
                    {"position", Json::array({JsonFloat(object.position.x), JsonFloat(object.position.y)})},
                    {"parts", parts},
                    {"textures", textures}});
  }
  doc["flatObjects"] = list;
}

void ModelsDumpState(const Engine& engine, Json& doc) {
  Json list = Json::array();
  for (int32_t i = 0; i < Model3Count(engine); ++i) {
    const Model3* m = Model3Get(engine, i);
    // A slot may have no record, in which case it is left out and the "slot" value of the later
    // ones keeps the numbering.
    if (!m) continue;
    Json j;
    j["slot"] = i;
    // The casts make these flags appear as numbers, not as booleans or characters.
    j["inUse"] = static_cast<int>(m->inUse);
    j["loaded"] = static_cast<int>(m->loaded);
    j["released"] = static_cast<int>(m->released);
    // Until then the entry has just the four keys written above, so a reader must not expect
    // "file" or the counts in it.
    if (m->loaded) {  // a record still being loaded belongs to the loader thread
      j["file"] = JsonText(m->file.view());
      j["path"] = JsonText(m->path);
      j["version"] = m->version;
      j["vertexCount"] = m->mesh.positions.size();
      j["faceCount"] = m->mesh.faces.size();
      j["materialCount"] = m->materials.size();
      j["textureCount"] = m->textures.size();
      j["boneCount"] = m->boneCount;
      j["motionCount"] = m->motions.size();
      j["currentMotion"] = m->motion;
      j["currentFrame"] = m->frame;
      j["drawKind"] = m->drawKind;
      j["shadowKind"] = m->shadowKind;
      j["shown"] = static_cast<int>(m->shown);
      j["needsUpdate"] = m->needsUpdate;
      j["boundsMin"] = Json::array({JsonFloat(m->boundsMin.x), JsonFloat(m->boundsMin.y), JsonFloat(m->boundsMin.z)});
      j["boundsMax"] = Json::array({JsonFloat(m->boundsMax.x), JsonFloat(m->boundsMax.y), JsonFloat(m->boundsMax.z)});
    }
    // j is created afresh in each pass, so its contents can be moved into the list; nothing reads
    // it afterwards.
    list.push_back(std::move(j));
  }
  // Moving hands over the finished tree instead of copying every model entry.
  doc["models"] = std::move(list);
}

void BoneModelsDumpState(const Engine& engine, Json& doc) {
  Json list = Json::array();
  for (int32_t i = 0; i < kBoneModelSlots; ++i) {
    const BoneModelSlot& slot = engine.boneModels.slots[static_cast<size_t>(i)];
    // The presence of a model decides whether the slot is listed, not its loaded flag, so an entry
    // can appear with "loaded" 0.
    if (!slot.model) continue;
    const BoneModel& m = *slot.model;
    list.push_back({{"slot", i},
                    {"loaded", slot.loaded ? 1 : 0},
                    {"file", JsonText(m.file.view())},
                    {"version", m.version},
                    {"vertexCount", m.positions.size()},
                    {"faceCount", m.faces.size()},
                    {"boneCount", m.bones.size()},
                    {"motionCount", m.motions.size()},
                    {"currentMotion", m.motion},
                    {"currentFrame", m.frame},
                    {"position", Json::array({JsonFloat(m.positionX), JsonFloat(m.positionY)})},
                    {"angle", JsonFloat(m.angle)},
                    {"scale", Json::array({JsonFloat(m.scaleX), JsonFloat(m.scaleY)})}});
  }
  doc["boneModels"] = std::move(list);
}

Json JsonVec4(const Vec4& v) { return Json::array({JsonFloat(v.x), JsonFloat(v.y), JsonFloat(v.z), JsonFloat(v.w)}); }

void EffectsDumpState(const Engine& engine, Json& doc) {
  const EffectTable& table = engine.effects;
  Json data = Json::array();
  // Nothing is skipped here: entries not in use are listed too, with "inUse" telling them apart,
  // so array position and id agree.
  for (size_t i = 0; i < table.data.size(); ++i) {
    const EffectData& d = table.data[i];
    Json images = Json::array();
    // Only the handle of an image is dumped, not the rest of its resource record.
    for (const EffectResource& r : d.images) images.push_back(r.handle);
    data.push_back({{"id", i},
                    {"inUse", d.inUse},
                    {"file", JsonText(d.file.view())},
                    {"version", d.version},
                    {"frameCount", d.frameCount},
                    {"loop", d.loop},
                    {"parts", d.parts.size()},
                    {"images", std::move(images)}});
  }
  Json instances = Json::array();
  for (size_t i = 0; i < table.instances.size(); ++i) {
    const EffectInstance& in = table.instances[i];
    instances.push_back({{"index", i},
                         {"effect", in.effect},
                         {"frame", in.frame},
                         {"anchor3D", in.anchor3D},
                         {"position", Json::array({JsonFloat(in.position.x), JsonFloat(in.position.y),
                                                   JsonFloat(in.position.z)})}});
  }
  // The first particles only: a fountain may hold thousands.
  Json first = Json::array();
  // "count" still gives the full number: with 10,080 particles the dump says 10080 and "first"
  // holds 16 entries. The explicit size_t is needed because the size and the literal 16 have
  // different types.
  for (size_t i = 0; i < std::min<size_t>(table.particles.size(), 16); ++i) {
    const Particle& p = table.particles[i];
    first.push_back({{"instance", p.instance},
                     {"part", p.part},
                     {"life", p.life},
                     {"position", JsonVec4(p.channels[kChannelPosition].value)},
                     {"rotation", JsonVec4(p.channels[kChannelRotation].value)},
                     {"scale", JsonVec4(p.channels[kChannelScale].value)},
                     {"colour", JsonVec4(p.channels[kChannelColour].value)}});
  }
  doc["effects"] = {{"data", std::move(data)},
                    {"instances", std::move(instances)},
                    {"particles", {{"count", table.particles.size()}, {"drawn", table.particlesDrawn}, {"first", std::move(first)}}}};
}


void SoundDumpState(const Engine& engine, Json& doc) {
  const SoundState& state = engine.sound;
  Json slots = Json::array();
  for (int32_t i = 0; i < kMovieSoundSlots; ++i) {
    const SoundSlot& s = state.movieSlots[i];
    // A slot is left out only when it is both unloaded and without a sound. One that is marked
    // loaded but has no sound is listed with an empty file name and 0 bytes.
    if (s.loaded == 0 && !s.sound) continue;
    slots.push_back({{"slot", i},
                     {"file", s.sound ? s.sound->file : std::string()},
                     {"loaded", s.loaded},
                     {"bytes", s.sound ? s.sound->data.size() : 0}});
  }
  Json voices = Json::array();
  const std::array<Voice, kVoiceCount> voicesNow = SoundVoices(state);  // the device thread may be mixing
  for (int32_t v = 0; v < kVoiceCount; ++v) {
    const Voice& voice = voicesNow[v];
    // Silent voices are skipped, so "voice" holds the real index into the voice array.
    if (!voice.playing) continue;
    voices.push_back({{"voice", v}, {"file", voice.sound ? voice.sound->file : std::string()}, {"looping", voice.looping}});
  }
  Json played = Json::array();
  for (const SoundPlayed& p : state.played) played.push_back({{"step", p.step}, {"slot", p.slot}, {"voice", p.voice}});
  // "music" and "media" are present even when nothing plays; their flags tell the state.
  doc["sounds"] = {
      {"output", state.output},
      {"movieSlots", slots},
      {"voices", voices},
      {"played", played},
      {"music", {{"name", state.music.name}, {"playing", state.music.playing}}},
      {"media", {{"name", state.media.name}, {"open", state.media.open}, {"repeat", state.media.repeat}, {"video", state.media.video}}},
  };
}

// The result owns copies of what it shows, so later engine steps do not change it. The document
// starts as null and turns into an object with the first key assigned.
Json StateDump(const Engine& engine) {
  Json doc;
  doc["frames"] = engine.frames;
  doc["steps"] = engine.steps;
  doc["title"] = engine.window.title;
  // Despite the single key, the values are gathered from play, scene, window and folders.
  doc["lib"] = {
      {"playMode", engine.play.playMode},
      {"movieState", engine.play.movieState},
      {"movieFrame", engine.play.movieFrame},
      {"movieLoop", engine.play.movieLoop},
      {"movieMode", engine.play.movieMode},
      {"cameraEye", JsonVec3(engine.scene.cameraEye)},
      {"cameraTarget", JsonVec3(engine.scene.cameraTarget)},
      {"cameraUp", JsonVec3(engine.scene.cameraUp)},
      {"clearColour", Colour(engine.scene.clearColour)},
      {"lightAmbient", JsonVec3(engine.scene.lightAmbient)},
      {"lightDiffuse", JsonVec3(engine.scene.lightDiffuse)},
      {"lightPosition", JsonVec3(engine.scene.lightPosition)},
      {"fadeLevel", JsonFloat(engine.scene.fadeLevel)},
      {"fadeRate", JsonFloat(engine.scene.fadeRate)},
      {"renderWidth", engine.window.renderWidth},
      {"renderHeight", engine.window.renderHeight},
      {"mediaPlaying", engine.window.mediaPlaying},
      {"active", engine.window.active},
      {"dataDir", engine.folders.DataDir},
      {"currentDir", engine.folders.currentDir},
  };
  Json keys = Json::array();
  // Keys are listed by number in ascending order: with 65 and 16 held down the list is [16, 65].
  for (int vk = 0; vk < 256; ++vk)
    if (engine.input.keyDown[vk]) keys.push_back(vk);
  // This must follow the assignment of the whole "lib" object above, which would otherwise replace
  // it and drop the keys.
  doc["lib"]["keysDown"] = keys;
  {
    const Diagnostics& diag = engine.diag;
    // The inner block ends the lock as soon as both lists are copied, so threads that wait for it
    // are not held up by the rest of the dump.
    std::lock_guard<std::mutex> guard(diag.lock);
    doc["messages"] = diag.messages;
    doc["log"] = diag.log;
  }
  Json text = Json::array();
  // Reads the drawn items, not those still waiting in a queue.
  for (const TextItem& item : engine.overlay.textDrawn)
    text.push_back({{"x", item.x}, {"y", item.y}, {"text", JsonText(item.text.view())}, {"size", JsonFloat(item.size)}});
  doc["text"] = text;
  Json objects = Json::array();
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    const CharaObject* o = ObjectGet(engine, id);
    if (!o) continue;
    // "rotation" packs heading, pitch and bank, in that order, into the three vector places, and
    // "world" is asked for by id instead of being read from the record.
    objects.push_back({{"id", id},
                       {"inUse", o->inUse != 0},
                       {"modelId", o->modelId},
                       {"movieTrack", o->movieTrack},
                       {"visible", o->visible != 0},
                       {"culled", o->culled != 0},
                       {"position", JsonVec3(o->position)},
                       {"rotation", JsonVec3({o->heading, o->pitch, o->bank})},
                       {"scale", JsonVec3(o->scale)},
                       {"world", JsonMat4(ObjectWorld(engine, id))}});
  }
  doc["objects"] = objects;
  // Starting as an object makes the result {} and not null when no slot is filled.
  Json slots = Json::object();
  // -1 marks an empty slot. The keys are slot numbers as text, so slots holding -1 and 7 give
  // {"1": 7}.
  for (size_t i = 0; i < engine.imageSlots.size(); ++i)
    if (engine.imageSlots[i] != -1) slots[std::to_string(i)] = engine.imageSlots[i];
  doc["imageSlots"] = slots;
  {
    const MenuBarState& bar = engine.menuBar;
    Json titles = Json::array();
    for (const MenuTitle& menu : bar.menus) titles.push_back(menu.text);
    Json asked = Json::array();
    for (const FilePickerAsk& a : engine.picker.asked)
      asked.push_back({{"title", a.title}, {"pattern", a.pattern}, {"folder", a.folder}, {"answer", a.answer}, {"by", a.by}});
    doc["menu"] = {{"height", bar.height},       {"titles", titles},     {"looping", bar.looping},
                   {"litMenu", bar.litMenu},     {"dropped", bar.dropped}, {"litItem", bar.litItem},
                   {"pickerFolder", engine.folders.pickerFolder}, {"dialogs", asked}};
  }
  // Each subsystem adds its own section.
  ProgramDumpState(engine, doc);
  MovieDumpState(engine, doc);
  FlatDumpState(engine, doc);
  ModelsDumpState(engine, doc);
  BoneModelsDumpState(engine, doc);
  EffectsDumpState(engine, doc);
  SoundDumpState(engine, doc);
  // The render section comes from render/render.h, while the six before it are defined above.
  RenderDumpState(engine, doc);
  return doc;
}

}  // namespace qz
