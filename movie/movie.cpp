#include "movie/movie.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "character/bone_model.h"
#include "character/model.h"
#include "character/object.h"
#include "common/path.h"
#include "core/camera.h"
#include "core/engine.h"
#include "core/images.h"
#include "core/loader.h"
#include "core/messages.h"
#include "core/timing.h"
#include "effect/effect.h"
#include "flat/flat.h"

namespace qz {

namespace {

constexpr const char* kMessageNoName = "ファイル名が指定されていません。";
constexpr const char* kMessageCannotOpen = "%s を開くことができませんでした。";
constexpr const char* kMessageNotQzv = "%s\nこのファイルは、QZV形式ではありません。";
constexpr const char* kMessageTooOld = "QZV形式のバージョンが古いので\n読み込むことができません。\n\n%s  Ver %4.3f";
constexpr const char* kMessageTooNew =
    "QZV形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n%s  Ver %4.3f";

// The current folder for a track's resource: the movie's own folder (the data folder for the
// start-up movie), then the track's folder, so a movie opened from anywhere finds what lies beside it.
void TrackFolderEnter(Engine& engine, const MovieTrack& track, const std::string& movieFolder) {
  engine.folders.currentDir = movieFolder;
  if (track.folder.empty()) return;
  const std::string folder = ContentPath(movieFolder, track.folder.view());
  // A missing folder leaves the movie's folder current.
  if (IsFolder(folder)) engine.folders.currentDir = folder;
}

void TrackResourceLoad(Engine& engine, MovieTrack& track, const std::string& movieFolder) {
  const int32_t i = track.index;
  switch (track.kind) {
    case kTrackPicture: {
      // Picture tracks own image slot = index; tracks past the table are ignored.
      if (i < 0 || i > kMovieMaxPictureTrack) {
        track.resourceId = -1;
        break;
      }
      const int32_t id = ImageLoad(engine, track.file.view());
      engine.imageSlots[static_cast<size_t>(i)] = id;
      track.resourceId = id;
      break;
    }
    case kTrackBoneModel:
      // Bone-model tracks own bone-model slot = index; tracks from 32 on are ignored.
      if (i >= 0 && i <= kMovieMaxBoneTrack) BoneModelLoad(engine, i, track.file.view());
      break;
    case kTrackCharacter: {
      track.modelSlot = Model3LoadWait(engine, track.file.view());
      if (CharaObject* object = ObjectGet(engine, track.objectId)) object->modelId = track.modelSlot;
      if (Model3* model = Model3Get(engine, track.modelSlot)) {
        Model3NeedsUpdateSet(engine, track.modelSlot, true);
        model->shadowKind = track.extraInt;
      }
      break;
    }
    case kTrackEffect2D:
    case kTrackEffect3D:
      // The file pickers open where the movie's effects are.
      engine.folders.pickerFolder = ContentPath(movieFolder, track.folder.view());
      track.resourceId = EffectLoad(engine, movieFolder, track.file.view());
      break;
    default:
      break;
  }
}

// A sound or music file named by the movie, against the current folder.
std::string MovieFilePath(const Engine& engine, std::string_view name) {
  std::string path = ContentPath(engine.folders.currentDir, name);
  if (!FileCanOpen(path)) path = PathResolve(engine.folders.currentDir, name);
  return path;
}

// Second half of MovieLoad: resources, registers, tables. `movieFolder` is a copy: the tracks move
// the current folder as they load.
void MoviePlaybackStart(Engine& engine, std::string movieFolder) {
  MovieData& movie = engine.movie;
  const int32_t soundCount = std::min(movie.soundCount, kMovieMaxEntries);
  // Progress counts the files: every track's resource and every sound.
  int32_t files = std::max(soundCount - 1, 0);
  for (const auto& track : movie.tracks) files += track->file.empty() ? 0 : 1;
  LoadProgressBegin(engine, PathFileName(Cp932ToUtf8(movie.path.view())), files);
  // A player that is closing skips the files still to come: their tracks keep no resource, which
  // is how a track whose file is missing stands too.
  bool stopped = false;
  for (auto& trackPtr : movie.tracks) {
    MovieTrack& track = *trackPtr;
    if (CharaObject* object = ObjectGet(engine, track.objectId)) object->movieTrack = 1;
    if (track.file.empty() || stopped) continue;
    stopped = LoadStopAsked(engine);
    if (stopped) continue;
    TrackFolderEnter(engine, track, movieFolder);
    TrackResourceLoad(engine, track, movieFolder);
    LoadProgressStep(engine);
  }
  // Sound list entry i fills movie sound slot i, against whatever folder the tracks left current.
  for (int32_t i = 1; i < soundCount && !stopped; ++i) {
    stopped = LoadStopAsked(engine);
    if (stopped) break;
    MovieSoundLoad(engine, i, MovieFilePath(engine, movie.soundFiles[i].view()));
    LoadProgressStep(engine);
  }
  if (stopped)
    LogPrint(engine, "MovieLoad %s: stopped after %d of %d files", Cp932ToUtf8(movie.path.view()).c_str(),
             engine.loader.progress.done, engine.loader.progress.total);
  LoadProgressEnd(engine);
  movie.loopStart = 0;
  movie.endFrame = movie.length;
  engine.play.movieLoop = 0;
  engine.play.movieFrame = 0;
  engine.play.movieState = kMoviePlaying;
  if (movie.musicFlag == 1 && !stopped) {
    movie.musicPath = MovieFilePath(engine, movie.musicFile.view());
    MediaPlay(engine, movie.musicPath, true);
  }
  MovieMotionTables(engine);
  TimingReset(engine);
}

}  // namespace

void MovieReset(Engine& engine) {
  MovieTracksRemove(engine);
  engine.movie = MovieData{};
  engine.movie.loadFolder.set(engine.folders.DataDir);
}

MovieTrack& MovieTrackAdd(Engine& engine) {
  MovieData& movie = engine.movie;
  auto track = std::make_unique<MovieTrack>();
  track->index = static_cast<int32_t>(movie.tracks.size());
  track->objectId = ObjectCreate(engine);
  if (CharaObject* object = ObjectGet(engine, track->objectId)) {
    object->movieTrack = 1;
    object->modelId = -1;
  }
  movie.tracks.push_back(std::move(track));
  return *movie.tracks.back();
}

void MovieTracksRemove(Engine& engine) {
  MovieData& movie = engine.movie;
  while (!movie.tracks.empty()) {
    const MovieTrack& track = *movie.tracks.back();
    int32_t objectModel = -1;
    if (const CharaObject* object = ObjectGet(engine, track.objectId)) {
      objectModel = object->inUse ? object->modelId : -1;
      if (object->inUse) ObjectDelete(engine, track.objectId);
    }
    // Deleting the object already gave up the model it showed.
    if (track.modelSlot >= 0 && track.modelSlot != objectModel) Model3Release(engine, track.modelSlot);
    movie.tracks.pop_back();
  }
  engine.play.movieState = kMovieEnded;
  movie.loaded = false;
}

void MovieHeaderFromFile(const QzvFile& file, QzvMovie& movie) {
  movie = QzvMovie{};
  movie.version = file.version;
  int32_t length = file.length;
  if (file.version == kQzvVersion2004050) length = std::clamp(length, 1, kMovieDefaultLength);
  // The motion-frame tables bound every movie to 18000 frames.
  movie.length = std::clamp(length, 1, kMovieMaxLength);
  movie.musicFlag = file.musicFlag;
  movie.musicName.set(file.musicName);
  movie.musicFile.set(file.musicFile);
  // Lists keep 16 entries, entry 0 (never in the file) included; a negative count is none.
  movie.soundCount = std::clamp(file.soundCount, 0, kMovieMaxEntries);
  for (int32_t i = 1; i < movie.soundCount && static_cast<size_t>(i) <= file.sounds.size(); ++i) {
    movie.soundNames[i].set(file.sounds[static_cast<size_t>(i - 1)].name);
    movie.soundFiles[i].set(file.sounds[static_cast<size_t>(i - 1)].file);
  }
  movie.captionCount = std::clamp(file.captionCount, 0, kMovieMaxEntries);
  for (int32_t i = 1; i < movie.captionCount && static_cast<size_t>(i) <= file.captions.size(); ++i)
    movie.captions[i].set(file.captions[static_cast<size_t>(i - 1)]);
  movie.spareInt = file.spareInt;
  movie.nextMovie.set(file.nextMovie);
}

void MovieTrackFromFile(const QzvFileTrack& file, QzvTrack& track) {
  track = QzvTrack{};
  track.name.set(file.name);
  // Keys beyond 16 are the file's, not the player's; a count the file did not fill leaves
  // reset keys.
  track.keyCount = std::clamp(file.keyCount, 0, kMovieMaxKeys);
  track.kind = file.kind;
  std::copy(std::begin(file.spareInts), std::end(file.spareInts), std::begin(track.spareInts));
  for (int32_t k = 0; k < track.keyCount; ++k)
    track.keys[k] = static_cast<size_t>(k) < file.keys.size() ? file.keys[static_cast<size_t>(k)] : MovieKey{};
  track.folder.set(file.folder);
  track.file.set(file.file);
  track.extraText.set(file.extraText);
  track.extraInt = file.extraInt;
}

void MovieLoad(Engine& engine, std::string_view name) {
  const std::string nameUtf8 = Cp932ToUtf8(name);
  LogPrint(engine, "MovieLoad %s", nameUtf8.c_str());
  if (name.empty()) {
    MessageShow(engine, kMessageNoName);
    return;
  }
  MovieReset(engine);

  std::string path = ContentPath(engine.folders.currentDir, name);
  // Names given on the command line arrive as UTF-8.
  if (!FileCanOpen(path)) path = PathResolve(engine.folders.currentDir, name);
  std::vector<uint8_t> bytes;
  if (!FileReadAll(path, bytes)) {
    LogPrint(engine, kMessageCannotOpen, nameUtf8.c_str());
    engine.play.movieState = kMovieEnded;
    return;
  }
  QzvFile file;
  const QzvStatus status = QzvParse(bytes, file);
  const int32_t version = file.version;
  if (status == QzvStatus::NotQzv) {
    MessageShow(engine, StringFormat(kMessageNotQzv, nameUtf8.c_str()));
    return;
  }
  if (status == QzvStatus::TooOld) MessageShow(engine, StringFormat(kMessageTooOld, nameUtf8.c_str(), version / 1000.0));
  if (status == QzvStatus::Ok || status == QzvStatus::Truncated) {
    MovieHeaderFromFile(file, engine.movie);
    for (const QzvFileTrack& parsed : file.tracks) MovieTrackFromFile(parsed, MovieTrackAdd(engine));
    if (status == QzvStatus::Truncated) LogPrint(engine, "MovieLoad %s: the file ends early", nameUtf8.c_str());
  }
  if (status == QzvStatus::TooNew) MessageShow(engine, StringFormat(kMessageTooNew, nameUtf8.c_str(), version / 1000.0));

  MovieData& movie = engine.movie;
  movie.loaded = true;
  movie.loadFolder.set(engine.folders.currentDir);
  movie.path.set(name);
  // The movie's folder: the current one, or the one its name leads into.
  const bool named = name.find_first_of("/\\") != std::string_view::npos;
  MoviePlaybackStart(engine, named ? PathFolder(path) : engine.folders.currentDir);
}

void MovieKeySearchTrack(MovieTrack& track, int32_t frame) {
  const int32_t count = std::clamp(track.keyCount, 0, kMovieMaxKeys);
  if (count <= 0) return;
  int32_t current = -1;
  for (int32_t j = 0; j + 1 < count; ++j) {
    if (track.keys[j].time <= frame && frame < track.keys[j + 1].time) {
      current = j;
      break;
    }
  }
  // Before the first key or from the last key on, the last key's values hold.
  const int32_t next = current < 0 ? count - 1 : current + 1;
  if (current < 0) current = count - 1;
  track.currentKey = current;
  track.nextKey = next;
  const int64_t span = static_cast<int64_t>(track.keys[next].time) - track.keys[current].time;
  const int64_t into = static_cast<int64_t>(frame) - track.keys[current].time;
  track.fraction = span == 0 ? 0.0f : static_cast<float>(into) / static_cast<float>(span);
}

void MovieKeySearch(Engine& engine) {
  const int32_t frame = engine.play.movieFrame;
  for (auto& track : engine.movie.tracks) MovieKeySearchTrack(*track, frame);
}

void MovieTrackEvaluate(MovieTrack& track, int32_t key, float t) {
  const int32_t count = std::clamp(track.keyCount, 0, kMovieMaxKeys);
  if (count <= 0) return;
  const int32_t last = count - 1;
  auto index = [last](int32_t k) { return std::clamp(k, 0, last); };
  const MovieKey& k0 = track.keys[index(key - 1)];
  const MovieKey& k1 = track.keys[index(key)];
  const MovieKey& k2 = track.keys[index(key + 1)];
  const MovieKey& k3 = track.keys[index(key + 2)];
  track.position = CatmullRom(k0.position, k1.position, k2.position, k3.position, t);
  track.target = CatmullRom(k0.target, k1.target, k2.target, k3.target, t);
  track.rotation = CatmullRom(k0.rotation, k1.rotation, k2.rotation, k3.rotation, t);
  track.scale = CatmullRom(k0.scale, k1.scale, k2.scale, k3.scale, t);
  track.colour = {CatmullRom(k0.colour.x, k1.colour.x, k2.colour.x, k3.colour.x, t),
                  CatmullRom(k0.colour.y, k1.colour.y, k2.colour.y, k3.colour.y, t),
                  CatmullRom(k0.colour.z, k1.colour.z, k2.colour.z, k3.colour.z, t),
                  CatmullRom(k0.colour.w, k1.colour.w, k2.colour.w, k3.colour.w, t)};
}

namespace {

// Frame count of motion m of the resource a track drives; none when m is not one of its motions.
std::optional<int32_t> TrackMotionFrameCount(const Engine& engine, const MovieTrack& track, int32_t motion) {
  if (track.kind == kTrackCharacter) {
    const Model3* model = Model3Get(engine, track.modelSlot);
    if (!model || !model->loaded || motion < 0 || static_cast<size_t>(motion) >= model->motions.size()) return std::nullopt;
    return model->motions[static_cast<size_t>(motion)].frameCount;
  }
  if (track.kind != kTrackBoneModel) return std::nullopt;
  const BoneModelSlot* slot = BoneModelSlotGet(engine, track.index);
  if (!slot || !slot->loaded || !slot->model || motion < 0) return std::nullopt;
  const std::vector<BmMotion>& motions = slot->model->motions;
  if (static_cast<size_t>(motion) >= motions.size()) return std::nullopt;
  return motions[static_cast<size_t>(motion)].frameCount;
}

bool BoneTrackLoaded(const Engine& engine, const MovieTrack& track) {
  if (track.index < 0 || track.index > kMovieMaxBoneTrack) return false;
  const BoneModelSlot* slot = BoneModelSlotGet(engine, track.index);
  return slot && slot->loaded && slot->model;
}

// Whether the track's table is read while playing: loaded bone models and existing characters.
bool TrackUsesMotionTable(const Engine& engine, const MovieTrack& track) {
  if (track.kind == kTrackCharacter) return Model3Get(engine, track.modelSlot) != nullptr;
  if (track.kind == kTrackBoneModel) return BoneTrackLoaded(engine, track);
  return false;
}

void MotionTableFill(const Engine& engine, MovieTrack& track, int32_t length) {
  const int32_t count = std::clamp(track.keyCount, 0, kMovieMaxKeys);
  track.motionFrames.assign(static_cast<size_t>(length), 0);
  int32_t previous = track.keys[0].value;
  int32_t counter = 0;
  for (int32_t f = 0; f < length; ++f) {
    int32_t chosen = 0;
    for (int32_t j = 0; j < count; ++j) {
      const bool hasNext = j + 1 < count && track.keys[j + 1].time > track.keys[j].time;
      const int32_t limit = hasNext ? track.keys[j + 1].time : kMovieMaxLength;
      if (track.keys[j].time <= f && f < limit) {
        chosen = j;
        break;
      }
    }
    const int32_t motion = track.keys[chosen].value;
    if (motion != previous) {
      counter = 0;
      previous = motion;
    }
    track.motionFrames[static_cast<size_t>(f)] = counter;
    ++counter;
    // The wrap compares and never divides: a motion of 0 frames (or a negative count from a
    // damaged file) holds its counter at 0.
    const std::optional<int32_t> frames = TrackMotionFrameCount(engine, track, motion);
    if (frames && counter >= *frames) counter = 0;
  }
}

}  // namespace

void MovieMotionTables(Engine& engine) {
  MovieData& movie = engine.movie;
  if (!movie.loaded) return;
  const int32_t length = std::clamp(movie.length, 0, kMovieMaxLength);
  for (auto& trackPtr : movie.tracks) {
    MovieTrack& track = *trackPtr;
    track.motionFrames.clear();
    if (track.kind != kTrackCharacter && track.kind != kTrackBoneModel) continue;
    if (!TrackUsesMotionTable(engine, track)) continue;
    MotionTableFill(engine, track, length);
  }
}

void MovieStep(Engine& engine) {
  MovieData& movie = engine.movie;
  if (!movie.loaded) return;
  const int32_t frame = engine.play.movieFrame;
  for (auto& trackPtr : movie.tracks) {
    MovieTrack& track = *trackPtr;
    if (track.keyCount <= 0) continue;
    const MovieKey& key = track.keys[std::clamp(track.currentKey, 0, kMovieMaxKeys - 1)];
    // Effect keys start an instance as the movie reaches them.
    if ((track.kind == kTrackEffect2D || track.kind == kTrackEffect3D) && engine.play.movieState == kMoviePlaying &&
        key.time == frame && key.show == 1) {
      const bool anchor3D = track.kind == kTrackEffect3D;
      track.effectInstance = EffectInstanceCreate(engine.effects, anchor3D ? 1 : 0);
      EffectInstance& instance = engine.effects.instances[static_cast<size_t>(track.effectInstance)];
      instance.position = anchor3D ? Vec3{0, 0, 0} : Vec3{640, 480, 0};
      if (const EffectData* data = EffectDataGet(engine.effects, track.resourceId)) {
        instance.effect = track.resourceId;
        instance.partStates.assign(data->parts.size() + 1, PartState{});
      }
    }
    // Key events fire in the step whose frame is the key's own, while the movie plays.
    if (engine.play.movieState == kMoviePlaying && key.time == frame && key.show == 1) {
      if (track.kind == kTrackSound) {
        int32_t voice = -1;
        if (MovieSoundPlay(engine.sound, key.value, &voice) && engine.sound.played.size() < kSoundPlayedKept)
          engine.sound.played.push_back({engine.steps, key.value, voice});
      }
    }
    switch (track.kind) {
      case kTrackFlat: {
        FlatObject* flat = FlatObjectGet(engine, 0);
        if (flat && flat->active) {
          flat->frame = track.MotionFrameAt(frame);
          MovieTrackEvaluate(track, track.currentKey, track.fraction);
          FlatObjectPositionSet(engine, 0, track.position.x, track.position.y);
        }
        break;
      }
      case kTrackBoneModel: {
        if (!BoneTrackLoaded(engine, track)) break;
        BoneModel* model = BoneModelGet(engine, track.index);
        BoneModelFrameSet(model, track.MotionFrameAt(frame));
        MovieTrackEvaluate(track, track.currentKey, track.fraction);
        BoneModelPositionSet(model, track.position.x, track.position.y);
        BoneModelAngleSet(model, track.rotation.z);
        BoneModelScaleSet(model, track.scale.x, track.scale.y);
        break;
      }
      case kTrackCharacter: {
        const int32_t slot = track.modelSlot;
        if (!Model3Get(engine, slot)) break;
        Model3FrameSet(engine, slot, track.MotionFrameAt(frame));
        if (Model3Motion(engine, slot) != key.value) MotionSet(engine, slot, key.value, 0.0f);
        MovieTrackEvaluate(track, track.currentKey, track.fraction);
        Model3ShownSet(engine, slot, key.show != 0);
        if (CharaObject* object = ObjectGet(engine, track.objectId)) {
          ObjectPositionSet(object, track.position.x, track.position.y, track.position.z);
          ObjectRotationSet(object, track.rotation.x, track.rotation.y, track.rotation.z);
          ObjectScaleSet(object, track.scale.x, track.scale.y, track.scale.z);
        }
        break;
      }
      case kTrackCamera:
        MovieTrackEvaluate(track, track.currentKey, track.fraction);
        CameraEyeSet(engine, track.position.x, track.position.y, track.position.z);
        CameraTargetSet(engine, track.target.x, track.target.y, track.target.z);
        break;
      default:
        break;
    }
  }
  // Effects advance here and again in the scene advance of the same step.
  EffectStep(engine.effects, 1.0f);
  ParticleStep(engine.effects);

  if (engine.play.movieState == kMoviePlaying) {
    engine.play.movieFrame += 1;
    if (engine.play.movieFrame >= movie.endFrame) {
      if (engine.play.movieLoop == 1 && engine.play.movieMode == 8) {
        engine.play.movieFrame = movie.loopStart;
        // The music is asked to play again; the open file is not restarted.
        if (movie.musicFlag == 1) MediaPlay(engine, movie.musicPath, true);
      } else {
        engine.play.movieState = kMovieEnded;
        MovieTracksRemove(engine);
      }
      TimingReset(engine);
    }
  }
  MovieKeySearch(engine);
}

std::vector<std::string> MovieCaptionTexts(const Engine& engine) {
  std::vector<std::string> texts;
  const MovieData& movie = engine.movie;
  if (!movie.loaded) return texts;
  for (const auto& trackPtr : movie.tracks) {
    const MovieTrack& track = *trackPtr;
    if (track.kind != kTrackCaption || track.keyCount <= 0) continue;
    const int32_t entry = track.keys[std::clamp(track.currentKey, 0, kMovieMaxKeys - 1)].value;
    // An entry outside the list shows nothing.
    if (entry < 0 || entry >= kMovieMaxEntries) continue;
    const Text256& caption = movie.captions[entry];
    if (!caption.empty()) texts.push_back(caption.str());
  }
  return texts;
}

}  // namespace qz
