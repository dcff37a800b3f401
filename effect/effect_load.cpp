// Loading an effect file into the effect-data table, with its pictures and models.
#include <string>
#include <vector>

#include "character/model.h"
#include "common/path.h"
#include "common/text.h"
#include "core/engine.h"
#include "core/images.h"
#include "core/messages.h"
#include "core/timing.h"
#include "effect/effect.h"

namespace qz {
namespace {

// Runs `load` with the effect's folder current (the data folder for the start-up movie's
// effects), so names read from the file resolve against it.
template <typename Load>
int32_t FromEffectFolder(Engine& engine, std::string_view folder, Load load) {
  const std::string saved = engine.folders.currentDir;
  engine.folders.currentDir = std::string(folder);
  const int32_t handle = load();
  engine.folders.currentDir = saved;
  return handle;
}

std::string Joined(const Text256& folder, const Text256& file) {
  std::string name(folder.view());
  if (!name.empty()) name += '\\';
  name += file.view();
  return name;
}

}  // namespace

int32_t EffectLoad(Engine& engine, std::string_view folder, std::string_view file) {
  EffectTable& table = engine.effects;
  const int32_t id = EffectDataCreate(table);
  LogPrint(engine, "Effect.DataCreate() ID:%d", id);
  EffectData& data = table.data[static_cast<size_t>(id)];
  data.folder.set(folder);
  data.file.set(file);
  data.path = std::string(folder) + "\\" + std::string(file);
  if (data.path.size() > 511) data.path.resize(511);
  const std::string shown = Cp932ToUtf8(data.path);
  LogPrint(engine, "QZE_Load id:%d %s", id, shown.c_str());

  std::vector<uint8_t> bytes;
  if (!FileReadAll(ContentPath(std::string(folder), file), bytes)) {
    LogPrint(engine, "%s を開くことができませんでした。", shown.c_str());
    return -1;  // the reserved record stays in use
  }
  QzeFile parsed;
  switch (QzeParse(bytes, parsed)) {
    case QzeStatus::NotQze:
      MessageShow(engine, StringFormat("%s は、QZE形式ではありません。", shown.c_str()));
      return -1;
    case QzeStatus::TooOld:
      MessageShow(engine, StringFormat("QZE形式のバージョンが古いので\n読み込むことができません。\n\n%s", shown.c_str()));
      return -1;
    case QzeStatus::TooNew:
      MessageShow(engine, StringFormat("QZE形式のバージョンが新しいので\n読み込むことができません。\n"
                                       "最新版へバージョンアップして下さい。\n\n%s",
                                       shown.c_str()));
      return -1;
    case QzeStatus::Read:
    case QzeStatus::Damaged:
    case QzeStatus::Unread:
      break;
  }
  EffectDataFill(parsed, data);
  // Each part read is a part created, in file order.
  for (size_t part = 0; part < data.parts.size(); ++part)
    LogPrint(engine, "Effect.Data.Parts.Create() ID:%d", static_cast<int32_t>(part));
  // Pictures and models belong to the image list and the model slots; the record is found
  // again by id after each load rather than held across it.
  const size_t imageCount = data.images.size();
  for (size_t i = 0; i < imageCount; ++i) {
    const std::string name = Joined(table.data[static_cast<size_t>(id)].images[i].folder,
                                    table.data[static_cast<size_t>(id)].images[i].file);
    const int32_t handle = FromEffectFolder(engine, folder, [&] { return ImageLoad(engine, name); });
    table.data[static_cast<size_t>(id)].images[i].handle = handle;
  }
  const size_t modelCount = table.data[static_cast<size_t>(id)].models.size();
  for (size_t i = 0; i < modelCount; ++i) {
    const std::string name = Joined(table.data[static_cast<size_t>(id)].models[i].folder,
                                    table.data[static_cast<size_t>(id)].models[i].file);
    const int32_t handle = FromEffectFolder(engine, folder, [&] { return Model3Load(engine, -1, name); });
    table.data[static_cast<size_t>(id)].models[i].handle = handle;
  }
  TimingReset(engine);
  return id;
}

}  // namespace qz
