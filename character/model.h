// Model slots: loaded models with their materials, skeletons, motions and draw settings.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "common/text.h"
#include "core/texture.h"
#include "formats/qzp.h"

namespace qz {

struct Engine;

// An atomic value that belongs to the slot, not to the model's data: copying or moving a model
// record leaves the destination's value alone, so a loaded record can be moved into its slot
// while the other thread reads the slot's flags.
template <typename T>
struct SlotField {
  std::atomic<T> value{};
  SlotField() = default;
  explicit SlotField(T v) : value(v) {}
  SlotField(const SlotField& other) : value(other.value.load()) {}
  SlotField& operator=(const SlotField&) { return *this; }
  SlotField& operator=(T v) { value.store(v, std::memory_order_release); return *this; }
  operator T() const { return value.load(std::memory_order_acquire); }
};
using SlotFlag = SlotField<uint8_t>;

// A model in its slot: the package's record, where it came from, the slot state and what the
// player makes of it.
struct Model3 : QzpFile {
  // identity
  Text256 folder;
  Text256 file;
  std::string path;
  // colour
  Vec4 colour{255, 255, 255, 255};
  // sounds (kept for the sound subsystem)
  int32_t soundCount = 1;
  std::vector<Text256> sounds;
  // motions
  int32_t motionReserved[3] = {1, 1, 1};
  // shadow
  int32_t shadowKind = 0;
  float shadowHeight = -0.01f;
  float shadowSize = 1.0f;
  int32_t shadowReserved0 = 0;
  float shadowReserved1 = 1.0f;
  // slot state (kept by the slot when a loaded record is moved in)
  SlotField<int32_t> slot{-1};
  SlotFlag inUse;
  SlotFlag loaded;
  uint8_t shown = 1;
  SlotFlag released;
  // normals
  int32_t normalsEnabled = 1;
  int32_t normalOption = 0;  // 0 recompute, 1 rotate
  // preparation
  int32_t drawKind = 3;
  int32_t drawKindChanged = 0;
  int32_t needsUpdate = 0;
  // auto-bind markers
  Vec3 markers[kMaxBones];
  int32_t markerCounts[kMaxBones] = {};
  // display
  int32_t fillSetting = 2;
  // playback
  int32_t frame = 0;
  float stepAccumulator = 0.0f;
  int32_t motion = 0;
  uint8_t looped = 0;
  // bounds
  Vec3 boundsMin, boundsMax;
  float boundsReserved = 3.5f;
  uint8_t billboard = 0;
};

struct BonePose {
  Mat4 local;
  Mat4 bind;
  Mat4 rotation;
  Quat world{0, 0, 0, 1};
};

struct BlendSnapshot {
  Vec3 position;
  Quat rotation{0, 0, 0, 1};
};

// The faces around each vertex of one vertex list, for normals recomputed from the faces: built
// once per mesh, so a frame gathers each vertex's face normals (in face order) instead of
// scattering, and allocates nothing.
struct FaceAdjacency {
  const ModelFace* facesBuiltFor = nullptr;  // the face array and sizes it was built from
  size_t faceCount = 0;
  size_t vertexCount = 0;
  std::vector<uint32_t> faceIndex;   // the usable faces (first three corners in range), in order
  std::vector<uint32_t> facePositions;  // their first three corners' positions, three per face
  std::vector<uint32_t> start;       // vertexCount + 1 offsets into `around`
  std::vector<uint32_t> around;      // per vertex, the usable faces (ordinals) with a corner on it
  // The normals of the usable faces in a frame, each coordinate apart.
  std::vector<float> faceX, faceY, faceZ;
};

// Per-slot evaluation results and draw resources, sized at load, marked ready by the frame loop.
struct ModelRuntime {
  std::vector<BonePose> poses;
  // Normal recomputation: [0] the model's vertex list, [1 + i] material i's own.
  std::vector<FaceAdjacency> adjacency;
  std::vector<uint32_t> buffers;      // one vertex/index buffer entry per material
  std::vector<DeviceTexture> textures;  // texture handles (0: none), made on the main thread
  std::vector<TexturePixels> pending;   // pictures decoded by the load, waiting for upload
  TexturePixels displacement;          // kind 8: the displacement picture, kept on the CPU side
  std::vector<uint8_t> textureAlpha;    // per texture: its picture is 32-bit with alpha
  uint8_t blending = 0;
  uint8_t firstSnapshot = 0;
  int32_t previousMotion = 0;
  int32_t previousFrame = 0;
  float previousAccumulator = 0.0f;
  float progress = 0.0f;
  float rate = 0.0f;
  BlendSnapshot snapshot[kMaxBones];
  SlotFlag sized;
  SlotFlag ready;
};

struct ModelTable {
  std::vector<std::unique_ptr<Model3>> models;        // null: a free slot
  std::vector<std::unique_ptr<ModelRuntime>> runtimes;  // same indices
};

// Writes the defaults of a new model (slot state untouched).
void Model3Default(Model3& model);
// Loads sounds 1 ... soundCount - 1 of the model's list (names against the current folder) into
// the model sound slots of `slot`, when the sound output exists.
void ModelSoundsLoad(Engine& engine, int32_t slot, const Model3& model);
// The same with the names against `folder`.
void ModelSoundsLoadIn(Engine& engine, int32_t slot, const Model3& model, const std::string& folder);
// Takes a slot under LoaderLock (full size: lists of the engine's limits); the slot index.
int32_t Model3New(Engine& engine, bool fullSize = false);
Model3* Model3Get(Engine& engine, int32_t slot);
const Model3* Model3Get(const Engine& engine, int32_t slot);
ModelRuntime* ModelRuntimeGet(Engine& engine, int32_t slot);
int32_t Model3Count(const Engine& engine);
bool Model3IsLoaded(const Engine& engine, int32_t slot);
bool Model3IsActive(const Engine& engine, int32_t slot);

// Hands the loader its load operation.
void ModelsInit(Engine& engine);
void Model3Release(Engine& engine, int32_t slot);
// Destroys released slots while the loader is idle.
void Model3Collect(Engine& engine);
// Frame-loop readiness step: slots whose background load finished become drawable.
void ModelsMarkReady(Engine& engine);
// Per step: advance model motions.
void ModelsStep(Engine& engine);
// Per frame: poses, blends and skinning.
void ModelsPoseAll(Engine& engine);
void Model3DestroyAll(Engine& engine);

// Reads a model file (reader chosen by extension) into `slot` (-1: a new slot) on the calling
// thread; returns the slot or -1. `path` is CP932, relative to the current folder.
int32_t Model3Load(Engine& engine, int32_t slot, std::string_view path);
// Takes a slot and hands {slot, folder, file} to the loader; the slot, or -1 when the file is
// missing. Does not wait.
int32_t Model3LoadQueue(Engine& engine, std::string_view folder, std::string_view file);
// Queues the load on the loader thread and waits for it; the slot or -1.
int32_t Model3LoadWait(Engine& engine, std::string_view file);
// Waits on the loader until the slot is loaded, at most 600 idle rounds; the window stays alive
// meanwhile.
void Model3Wait(Engine& engine, int32_t slot);
bool MotionSet(Engine& engine, int32_t slot, int32_t motion, float blendSeconds);
bool Model3DrawKindSet(Engine& engine, int32_t slot, int32_t kind);
bool Model3LightFlagSet(Engine& engine, int32_t slot, bool on);
// Shown flag (movie keys and effects set it).
bool Model3ShownSet(Engine& engine, int32_t slot, bool shown);
// Asks for posing and skinning in the next frames (movie playback sets it).
bool Model3NeedsUpdateSet(Engine& engine, int32_t slot, bool on);
// Current frame of the slot's motion (movie playback drives it).
bool Model3FrameSet(Engine& engine, int32_t slot, int32_t frame);
int32_t Model3Frame(const Engine& engine, int32_t slot);
int32_t Model3Motion(const Engine& engine, int32_t slot);
// Frame count of one motion of the slot; -1 when there is no such motion.
int32_t Model3MotionFrameCount(const Engine& engine, int32_t slot, int32_t motion);
int32_t Model3MotionCount(const Engine& engine, int32_t slot);
// For an object in own-frame mode: pose and skin the model at `frame`, then draw kind 0.
void ModelPoseForObject(Engine& engine, int32_t slot, int32_t frame);

}  // namespace qz
