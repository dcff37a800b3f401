#include "character/model.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "character/mesh_import.h"
#include "character/pose.h"
#include "common/path.h"
#include "core/engine.h"
#include "core/loader.h"
#include "core/images.h"
#include "core/messages.h"
#include "core/texture.h"
#include "core/timing.h"

namespace qz {
namespace {

// Where a model file is read from, all by value: a load on the loader thread reads nothing else
// of the engine's that the main thread may be changing.
struct ModelSource {
  std::string name;        // CP932, as the content gave it
  std::string openPath;    // the file to open
  std::string folder;      // CP932: the model's folder, under which its textures are found
  std::string currentDir;  // the current folder, against which names inside the file are found
};

enum class ModelReadStatus : int32_t { Read = 0, NoName, Unreadable };

// A model read into records of its own, not yet in any slot.
struct ModelBuilt {
  ModelReadStatus status = ModelReadStatus::Read;
  std::unique_ptr<Model3> model;
  std::unique_ptr<ModelRuntime> runtime;
};

void Bounds(const std::vector<Vec3>& positions, Vec3& lo, Vec3& hi) {
  lo = {99999, 99999, 99999};
  hi = {-99999, -99999, -99999};
  for (const Vec3& p : positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
}

void MaterialBounds(Model3& model) {
  for (size_t i = 0; i < model.materials.size(); ++i) {
    ModelMaterial& m = model.materials[i];
    Vec3 lo{99999, 99999, 99999}, hi{-99999, -99999, -99999};
    for (const ModelFace& f : model.mesh.faces) {
      if (f.material != static_cast<int32_t>(i)) continue;
      for (int32_t c = 0; c < std::min<int32_t>(f.cornerCount, kMaxCorners); ++c) {
        const int32_t p = f.corners[c].position;
        if (p < 0 || static_cast<size_t>(p) >= model.mesh.positions.size()) continue;
        const Vec3 v = model.mesh.positions[static_cast<size_t>(p)];
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
      }
    }
    m.boundsMin = lo;
    m.boundsMax = hi;
    m.centre = (lo + hi) * 0.5f;
  }
}

std::string VersionText(const char* utf8Format, std::string_view path) {
  return StringFormat(utf8Format, Cp932ToUtf8(path).c_str());
}

// The player's own limits on a package's lists (the window's settings): a package beyond them is
// refused as a damaged one is.
bool PackageWithinLimits(const QzpFile& file, int64_t vertexLimit, int64_t polygonLimit) {
  auto fits = [&](const ModelVertexList& list) {
    const size_t vertices = std::max({list.positions.size(), list.normals.size(), list.colours.size(), list.uvs.size()});
    return static_cast<int64_t>(vertices) <= vertexLimit && static_cast<int64_t>(list.faces.size()) <= polygonLimit;
  };
  if (!fits(file.mesh)) return false;
  for (const ModelMaterial& material : file.materials)
    if (!fits(material.own)) return false;
  return true;
}

// The package reader: version messages, layout, normals, texture paths, motion 0.
void PackageRead(Engine& engine, Model3& model, ModelRuntime& runtime, std::string_view path,
                 const std::vector<uint8_t>& bytes, const std::string& currentDir) {
  QzpStatus status = QzpParse(bytes, model);
  if (status == QzpStatus::Ok && !PackageWithinLimits(model, engine.window.vertexLimit, engine.window.polygonLimit))
    status = QzpStatus::Damaged;
  switch (status) {
    case QzpStatus::TooOld:
      MessageShow(engine, VersionText("QZP 2004 以上に対応しています。\n\n%s", path));
      return;
    case QzpStatus::TooNew:
      MessageShow(engine, VersionText("QZP形式のバージョンが新しいので\n読み込むことができません。\n"
                                      "最新版へバージョンアップして下さい。\n\n%s", path));
      return;
    case QzpStatus::Damaged: {
      // Counts beyond the bytes or the record's limits, or names longer than their fields: the
      // model keeps the defaults of a new one.
      const int32_t version = model.version;
      Model3Default(model);
      model.version = version;
      MessageShow(engine, VersionText("%s は、QZP形式ではありません。", path));
      break;
    }
    case QzpStatus::Ok:
    case QzpStatus::OtherVersion:
      break;
  }
  model.file.set(path);
  model.fillSetting = 2;
  ModelNormalsBuild(model);
  // Textures are found under the model's folder (the loader request's folder, or the data
  // folder for a program's own load), not beside the package, and relative to the current
  // folder as every picture is. The pictures are decoded here (on the loading thread) and made
  // into device textures on the main thread when the slot becomes ready.
  const std::string modelFolder(model.folder.view());
  runtime.pending.clear();
  runtime.pending.resize(model.textures.size());
  for (size_t i = 0; i < model.textures.size() && i < static_cast<size_t>(kMaxTextures); ++i) {
    ModelTexture& t = model.textures[i];
    if (!t.used) continue;
    t.path = t.folder.empty() ? t.file.str() : t.folder.str() + "\\" + t.file.str();
    TexturePixels& pixels = runtime.pending[i];
    if (TextureDecodeIn(engine, currentDir, modelFolder.empty() ? t.path : modelFolder + "\\" + t.path, pixels)) {
      t.width = pixels.info.width;
      t.height = pixels.info.height;
    }
  }
  if (model.version < 2008000)
    for (ModelMaterial& m : model.materials) m.textureFlag = 1;
  // The package's sounds go into the slot's sound slots when the model is put in place.
  MotionSetRecord(model, runtime, 0, 0.0f);
}

// The outside-format meshes: pictures are decoded here into the slot's pending uploads (relative
// to the current folder), MX images go to image slots, and the engine's limits apply.
void MeshRead(Engine& engine, Model3& model, ModelRuntime& runtime, ModelImportFn import, std::string_view path,
              const std::vector<uint8_t>& bytes, const std::string& currentDir) {
  MeshImportHooks hooks;
  hooks.vertexLimit = engine.window.vertexLimit;
  hooks.polygonLimit = engine.window.polygonLimit;
  runtime.pending.clear();
  hooks.loadTexture = [&currentDir, &runtime](Model3& m, size_t index) {
    if (index >= m.textures.size()) return;
    if (runtime.pending.size() <= index) runtime.pending.resize(index + 1);
    ModelTexture& t = m.textures[index];
    TexturePixels& pixels = runtime.pending[index];
    if (TextureDecodeFile(ContentPath(currentDir, t.file.view()), 0, pixels)) {
      t.width = pixels.info.width;
      t.height = pixels.info.height;
    } else {
      pixels = TexturePixels{};
      t.width = t.height = 0;
    }
  };
  // Image slots are filled only on the thread that owns the device (the program interpreter's
  // loads); a background load leaves them alone.
  hooks.loadImageSlot = [&engine](int32_t imageSlot, std::string_view file) {
    if (engine.loader.thread.joinable() && std::this_thread::get_id() == engine.loader.thread.get_id()) return;
    if (imageSlot < 0 || static_cast<size_t>(imageSlot) >= engine.imageSlots.size()) return;
    engine.imageSlots[static_cast<size_t>(imageSlot)] = ImageLoad(engine, file);
  };
  hooks.timingReset = [&engine] { TimingReset(engine); };
  hooks.log = [&engine](std::string_view line) { LogPrint(engine, "%.*s", static_cast<int>(line.size()), line.data()); };
  import(model, bytes, path, hooks);
  model.fillSetting = 2;
}

// Reads the model file into records of its own; touches no slot, so it may run on either thread.
ModelBuilt ModelBuild(Engine& engine, const ModelSource& source) {
  ModelBuilt built;
  const std::string_view path = source.name;
  if (path.empty()) {
    MessageShow(engine, "ファイル名が指定されていません。");
    built.status = ModelReadStatus::NoName;
    return built;
  }
  std::vector<uint8_t> bytes;
  if (!FileReadAll(source.openPath, bytes)) {
    LogPrint(engine, "%s を開くことができませんでした。", Cp932ToUtf8(path).c_str());
    built.status = ModelReadStatus::Unreadable;
    return built;
  }
  built.model = std::make_unique<Model3>();
  built.runtime = std::make_unique<ModelRuntime>();
  Model3& m = *built.model;
  ModelRuntime& runtime = *built.runtime;
  Model3Default(m);
  m.folder.set(source.folder);
  m.path = std::string(path);
  const std::string_view ext = FileExtension(path);
  if (EqualsIgnoreCase(ext, "QZP")) PackageRead(engine, m, runtime, path, bytes, source.currentDir);
  else if (ModelImportFn import = ModelImportForExtension(ext)) MeshRead(engine, m, runtime, import, path, bytes, source.currentDir);
  // Other extensions read nothing and leave an empty model.

  Bounds(m.mesh.positions, m.boundsMin, m.boundsMax);
  MaterialBounds(m);
  for (const ModelMaterial& mat : m.materials)
    if (mat.scroll) m.needsUpdate = 1;
  for (const ModelMaterial& mat : m.materials)
    if (mat.bumpFlag && mat.normalMap >= 1) { m.drawKind = 6; m.drawKindChanged = 1; }
  for (const ModelMaterial& mat : m.materials)
    if (mat.displacementFlag && mat.displacementTexture >= 1) { m.drawKind = 8; m.drawKindChanged = 1; }
  if (m.version <= 2009000)
    for (ModelMaterial& mat : m.materials) {
      mat.doubleSided = 1;
      mat.reserved7 = 0;
    }
  ModelRuntimeSize(m, runtime);
  ModelBindPose(m, runtime);
  AutoBind(m, runtime);
  return built;
}

void ReleaseRuntime(Engine& engine, ModelRuntime& runtime);

// Main thread: puts what was read into `slot` (slot flags stay with the slot) and loads the
// package's sounds into its sound slots, names against `soundFolder`. The slot, or -1.
int32_t ModelInstall(Engine& engine, int32_t slot, ModelBuilt& built, const std::string& soundFolder) {
  Model3* record = Model3Get(engine, slot);
  ModelRuntime* runtime = ModelRuntimeGet(engine, slot);
  if (!record || !runtime) return -1;
  if (built.status == ModelReadStatus::NoName) return -1;
  if (built.status == ModelReadStatus::Unreadable) {
    Model3Release(engine, slot);
    return -1;
  }
  ReleaseRuntime(engine, *runtime);  // the device textures of what the slot held before
  *record = std::move(*built.model);
  engine.models.runtimes[static_cast<size_t>(slot)] = std::move(built.runtime);
  engine.models.runtimes[static_cast<size_t>(slot)]->sized = 1;
  record->loaded = 1;
  ModelSoundsLoadIn(engine, slot, *record, soundFolder);
  return slot;
}

void ReleaseRuntime(Engine& engine, ModelRuntime& runtime) {
  for (DeviceTexture& t : runtime.textures) TextureRelease(engine, t);
}

void ReportBoneIndex(void* context, int32_t which, int32_t index, int32_t boneCount) {
  Engine& engine = *static_cast<Engine*>(context);
  if (which == 0) LogPrint(engine, "*b0 %d  BoneNum %d", index, boneCount);
  else LogPrint(engine, "*b1 %d  BoneNum %d", index, boneCount);
}

}  // namespace

void ModelSoundsLoad(Engine& engine, int32_t slot, const Model3& model) {
  ModelSoundsLoadIn(engine, slot, model, engine.folders.currentDir);
}

void ModelSoundsLoadIn(Engine& engine, int32_t slot, const Model3& model, const std::string& folder) {
  // Entry 0 is the empty sound; a package read from a file keeps the new model's list of one.
  if (!engine.sound.output) return;
  const int32_t count = std::min<int32_t>(model.soundCount, static_cast<int32_t>(model.sounds.size()));
  for (int32_t i = 1; i < count; ++i)
    ModelSoundLoad(engine, slot, i, ContentPath(folder, model.sounds[static_cast<size_t>(i)].view()));
}

void Model3Default(Model3& model) {
  Model3 fresh;
  model = std::move(fresh);  // data only; the slot flags stay
  QzpFileDefault(model);
  model.file.set(QzpDefaultText(0));
  model.sounds.assign(kMaxSounds, Text256{});
  model.sounds[0].set(QzpDefaultText(3));
}

int32_t Model3New(Engine& engine, bool fullSize) {
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  ModelTable& t = engine.models;
  size_t slot = t.models.size();
  for (size_t i = 0; i < t.models.size(); ++i) {
    const Model3* m = t.models[i].get();
    if (!m || (!m->inUse && !m->released)) {
      slot = i;
      break;
    }
  }
  if (slot == t.models.size()) {
    t.models.emplace_back();
    t.runtimes.emplace_back();
  }
  auto model = std::make_unique<Model3>();
  Model3Default(*model);
  model->folder.set(engine.folders.DataDir);
  if (fullSize) {
    const size_t v = static_cast<size_t>(std::max(engine.window.vertexLimit, 0));
    ModelVertexList& m = model->mesh;
    m.positions.assign(v, Vec3{});
    m.normals.assign(v, Vec3{});
    m.colours.assign(v, Vec4{});
    m.uvs.assign(v, Vec2{});
    m.skin.assign(v, SkinRecord{0, 0, 0.0f, 1});
    m.skinnedPositions.assign(v, Vec3{});
    m.skinnedNormals.assign(v, Vec3{});
    m.faces.assign(static_cast<size_t>(std::max(engine.window.polygonLimit, 0)), ModelFace{});
  }
  model->inUse = 1;
  model->slot = static_cast<int32_t>(slot);
  t.models[slot] = std::move(model);
  t.runtimes[slot] = std::make_unique<ModelRuntime>();
  if (!fullSize) ModelRuntimeSize(*t.models[slot], *t.runtimes[slot]);
  t.runtimes[slot]->sized = 0;
  return static_cast<int32_t>(slot);
}

Model3* Model3Get(Engine& engine, int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(engine.models.models.size())) return nullptr;
  return engine.models.models[static_cast<size_t>(slot)].get();
}

const Model3* Model3Get(const Engine& engine, int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(engine.models.models.size())) return nullptr;
  return engine.models.models[static_cast<size_t>(slot)].get();
}

ModelRuntime* ModelRuntimeGet(Engine& engine, int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(engine.models.runtimes.size())) return nullptr;
  return engine.models.runtimes[static_cast<size_t>(slot)].get();
}

int32_t Model3Count(const Engine& engine) { return static_cast<int32_t>(engine.models.models.size()); }

bool Model3IsLoaded(const Engine& engine, int32_t slot) {
  const Model3* m = Model3Get(engine, slot);
  return m && m->inUse && m->loaded;
}

bool Model3IsActive(const Engine& engine, int32_t slot) {
  const Model3* m = Model3Get(engine, slot);
  if (!m || !m->inUse || !m->loaded) return false;
  const ModelRuntime* r = engine.models.runtimes[static_cast<size_t>(slot)].get();
  return r && r->sized && r->ready;
}

void ModelsInit(Engine& engine) {
  // The job reads into records of its own; the main thread puts them in the slot when it collects
  // the result, so a wait that gives up (and drops the job) leaves the slot as it was.
  engine.loader.load = [&engine](const LoadRequest& job) -> LoadFinish {
    ModelSource source;
    source.folder = Utf8ToCp932(job.folder);
    source.name = source.folder + "\\" + Utf8ToCp932(job.file);
    source.openPath = job.path;
    source.currentDir = job.currentDir;
    auto built = std::make_shared<ModelBuilt>(ModelBuild(engine, source));
    return [built, slot = job.slot, soundFolder = job.currentDir](Engine& e) { ModelInstall(e, slot, *built, soundFolder); };
  };
}

void Model3Release(Engine& engine, int32_t slot) {
  Model3* m = Model3Get(engine, slot);
  if (!m) return;
  m->released = 1;
  // A load still on its way for the slot is dropped: the slot may be reused.
  LoaderCancel(engine, slot);
}

void Model3Collect(Engine& engine) {
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  // Slots go only while the loader is idle, so no slot number is reused while a job may name it.
  if (!engine.loader.queue.empty()) return;
  ModelTable& t = engine.models;
  for (size_t i = 0; i < t.models.size(); ++i) {
    const Model3* m = t.models[i].get();
    if (!m || !m->inUse || !m->released) continue;
    ReleaseRuntime(engine, *t.runtimes[i]);
    t.runtimes[i] = std::make_unique<ModelRuntime>();
    t.models[i].reset();
  }
}

void ModelsMarkReady(Engine& engine) {
  LoaderCollect(engine);
  ModelTable& t = engine.models;
  for (size_t i = 0; i < t.models.size(); ++i) {
    const Model3* m = t.models[i].get();
    ModelRuntime* r = t.runtimes[i].get();
    if (!m || !r || !r->sized || r->ready) continue;
    if (!m->inUse || !m->loaded) continue;
    // Textures are whole before the model is drawn.
    r->textureAlpha.assign(r->textures.size(), 0);
    // Kind 8 displaces its vertices by material 0's displacement picture, read on the CPU side.
    const int32_t displaced = m->materials.empty() || !m->materials[0].displacementFlag ? 0 : m->materials[0].displacementTexture;
    if (displaced > 0 && static_cast<size_t>(displaced) < r->pending.size()) r->displacement = r->pending[static_cast<size_t>(displaced)];
    for (size_t k = 0; k < r->pending.size() && k < r->textures.size(); ++k) {
      if (r->pending[k].bgra.empty()) continue;
      r->textureAlpha[k] = r->pending[k].info.format == kTextureFormatA8R8G8B8 ? 1 : 0;
      TextureRelease(engine, r->textures[k]);
      r->textures[k] = TextureUpload(engine, r->pending[k]);
    }
    r->pending.clear();
    r->pending.shrink_to_fit();
    r->ready = 1;
  }
}

void ModelsStep(Engine& engine) {
  for (int32_t i = 0; i < Model3Count(engine); ++i)
    if (Model3IsActive(engine, i))
      ModelStepRecord(*engine.models.models[static_cast<size_t>(i)], *engine.models.runtimes[static_cast<size_t>(i)]);
}

void ModelsPoseAll(Engine& engine) {
  for (int32_t i = 0; i < Model3Count(engine); ++i) {
    if (!Model3IsActive(engine, i)) continue;
    Model3& m = *engine.models.models[static_cast<size_t>(i)];
    if (m.needsUpdate) ModelEvaluateRecord(m, *engine.models.runtimes[static_cast<size_t>(i)], ReportBoneIndex, &engine);
  }
}

void ModelPoseForObject(Engine& engine, int32_t slot, int32_t frame) {
  if (!Model3IsActive(engine, slot)) return;
  Model3& m = *engine.models.models[static_cast<size_t>(slot)];
  ModelRuntime& r = *engine.models.runtimes[static_cast<size_t>(slot)];
  m.frame = frame;
  ModelKeySearch(m);
  ModelBindPose(m, r);
  ModelPose(m, r);
  m.drawKind = 0;
  ModelSkin(m, r, ReportBoneIndex, &engine);
}

void Model3DestroyAll(Engine& engine) {
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  for (auto& r : engine.models.runtimes)
    if (r) ReleaseRuntime(engine, *r);
  engine.models.models.clear();
  engine.models.runtimes.clear();
}

int32_t Model3Load(Engine& engine, int32_t slot, std::string_view path) {
  // No slot is made for an empty name: the caller gets -1, so nobody could release it, and a
  // program loading in a loop would pile up slots without end.
  if (slot == -1 && path.empty()) {
    MessageShow(engine, "ファイル名が指定されていません。");
    return -1;
  }
  if (slot == -1) slot = Model3New(engine);
  const Model3* record = Model3Get(engine, slot);
  if (!record) return -1;
  ModelSource source;
  source.name = std::string(path);
  source.openPath = ContentPath(engine.folders.currentDir, path);
  source.folder = std::string(record->folder.view());
  source.currentDir = engine.folders.currentDir;
  ModelBuilt built = ModelBuild(engine, source);
  return ModelInstall(engine, slot, built, engine.folders.currentDir);
}

int32_t Model3LoadQueue(Engine& engine, std::string_view folder, std::string_view file) {
  const int32_t slot = Model3New(engine);
  if (!LoaderQueue(engine, slot, Cp932ToUtf8(folder), Cp932ToUtf8(file))) {
    // A refused request gives its slot back at once.
    Model3Release(engine, slot);
    return -1;
  }
  return slot;
}

void Model3Wait(Engine& engine, int32_t slot) {
  if (slot == -1) return;
  const LoaderWaitResult result = LoaderWait(engine, [&engine, slot] { return Model3IsLoaded(engine, slot); });
  if (result == LoaderWaitResult::Done) return;
  // The job is dropped rather than left to fill the slot behind the caller's back: the slot stays
  // empty (never drawn) and is the caller's to release as before.
  LoaderCancel(engine, slot);
  if (result == LoaderWaitResult::GaveUp) LogPrint(engine, "*** Error *** Model3 Load TimeOut:%d", slot);
}

int32_t Model3LoadWait(Engine& engine, std::string_view file) {
  std::string folder = Utf8ToCp932(engine.folders.currentDir);
  if (folder.size() > 256) folder.resize(256);
  const int32_t slot = Model3LoadQueue(engine, folder, file);
  Model3Wait(engine, slot);
  return slot;
}

bool MotionSet(Engine& engine, int32_t slot, int32_t motion, float blendSeconds) {
  if (!Model3IsLoaded(engine, slot)) return false;
  ModelRuntime* r = ModelRuntimeGet(engine, slot);
  if (!r) return false;
  return MotionSetRecord(*Model3Get(engine, slot), *r, motion, blendSeconds);
}

bool Model3DrawKindSet(Engine& engine, int32_t slot, int32_t kind) {
  Model3* m = Model3Get(engine, slot);
  if (!m) return false;
  m->drawKind = kind;
  m->drawKindChanged = 1;
  return true;
}

bool Model3LightFlagSet(Engine& engine, int32_t slot, bool on) {
  Model3* m = Model3Get(engine, slot);
  if (!m) return false;
  m->lightFlag = on ? 1 : 0;
  return true;
}

bool Model3ShownSet(Engine& engine, int32_t slot, bool shown) {
  Model3* m = Model3Get(engine, slot);
  if (!m) return false;
  m->shown = shown ? 1 : 0;
  return true;
}

bool Model3NeedsUpdateSet(Engine& engine, int32_t slot, bool on) {
  Model3* m = Model3Get(engine, slot);
  if (!m) return false;
  m->needsUpdate = on ? 1 : 0;
  return true;
}

bool Model3FrameSet(Engine& engine, int32_t slot, int32_t frame) {
  Model3* m = Model3Get(engine, slot);
  if (!m || !m->loaded) return false;
  m->frame = frame;
  ModelKeySearch(*m);
  return true;
}

int32_t Model3Frame(const Engine& engine, int32_t slot) {
  const Model3* m = Model3Get(engine, slot);
  return m && m->loaded ? m->frame : 0;
}

int32_t Model3Motion(const Engine& engine, int32_t slot) {
  const Model3* m = Model3Get(engine, slot);
  return m && m->loaded ? m->motion : 0;
}

int32_t Model3MotionCount(const Engine& engine, int32_t slot) {
  const Model3* m = Model3Get(engine, slot);
  return m && m->loaded ? static_cast<int32_t>(m->motions.size()) : 0;
}

int32_t Model3MotionFrameCount(const Engine& engine, int32_t slot, int32_t motion) {
  const Model3* m = Model3Get(engine, slot);
  if (!m || !m->loaded || motion < 0 || motion >= static_cast<int32_t>(m->motions.size())) return -1;
  return m->motions[static_cast<size_t>(motion)].frameCount;
}

}  // namespace qz
