#include "app/state_dump.h"

#include "app/engine.h"

namespace qz {
namespace {

Json Colour(const ColourRgb& c) { return Json::array({c.r, c.g, c.b}); }

}  // namespace

Json StateDump(const Engine& engine) {
  const LibState& lib = engine.lib;
  Json doc;
  doc["frames"] = engine.frames;
  doc["steps"] = engine.steps;
  doc["title"] = lib.title;
  doc["lib"] = {
      {"playMode", lib.playMode},
      {"movieState", lib.movieState},
      {"movieFrame", lib.movieFrame},
      {"movieLoop", lib.movieLoop},
      {"movieMode", lib.movieMode},
      {"cameraEye", JsonVec3(lib.cameraEye)},
      {"cameraTarget", JsonVec3(lib.cameraTarget)},
      {"cameraUp", JsonVec3(lib.cameraUp)},
      {"clearColour", Colour(lib.clearColour)},
      {"lightAmbient", JsonVec3(lib.lightAmbient)},
      {"lightDiffuse", JsonVec3(lib.lightDiffuse)},
      {"lightPosition", JsonVec3(lib.lightPosition)},
      {"fadeLevel", JsonFloat(lib.fadeLevel)},
      {"fadeRate", JsonFloat(lib.fadeRate)},
      {"renderWidth", lib.renderWidth},
      {"renderHeight", lib.renderHeight},
      {"mediaPlaying", lib.mediaPlaying},
      {"active", lib.active},
      {"dataDir", lib.DataDir},
      {"currentDir", lib.currentDir},
  };
  Json keys = Json::array();
  for (int vk = 0; vk < 256; ++vk)
    if (lib.keyDown[vk]) keys.push_back(vk);
  doc["lib"]["keysDown"] = keys;
  {
    const Diagnostics& diag = engine.diag;
    std::lock_guard<std::mutex> guard(diag.lock);
    doc["messages"] = diag.messages;
    doc["log"] = diag.log;
  }
  Json text = Json::array();
  for (const TextItem& item : lib.textDrawn)
    text.push_back({{"x", item.x}, {"y", item.y}, {"text", JsonText(item.text.view())}, {"size", JsonFloat(item.size)}});
  doc["text"] = text;
  Json objects = Json::array();
  for (int32_t id = 0; id < ObjectCount(engine); ++id) {
    const CharaObject* o = ObjectGet(engine, id);
    if (!o) continue;
    objects.push_back({{"id", id},
                       {"inUse", o->inUse != 0},
                       {"modelId", o->modelId},
                       {"movieTrack", o->movieTrack},
                       {"visible", o->visible != 0},
                       {"position", JsonVec3(o->position)},
                       {"rotation", JsonVec3({o->heading, o->pitch, o->bank})},
                       {"scale", JsonVec3(o->scale)},
                       {"world", JsonMat4(ObjectWorld(engine, id))}});
  }
  doc["objects"] = objects;
  Json slots = Json::object();
  for (size_t i = 0; i < engine.imageSlots.size(); ++i)
    if (engine.imageSlots[i] != -1) slots[std::to_string(i)] = engine.imageSlots[i];
  doc["imageSlots"] = slots;
  // Each subsystem adds its own section.
  ProgramDumpState(engine, doc);
  MovieDumpState(engine, doc);
  FlatDumpState(engine, doc);
  ModelsDumpState(engine, doc);
  BoneModelsDumpState(engine, doc);
  RenderDumpState(engine, doc);
  return doc;
}

}  // namespace qz
