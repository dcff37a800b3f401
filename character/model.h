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

namespace qz {

struct Engine;

inline constexpr int32_t kMaxBones = 128;
inline constexpr int32_t kMaxMaterials = 256;
inline constexpr int32_t kMaxTextures = 256;
inline constexpr int32_t kMaxMotions = 100;
inline constexpr int32_t kMaxMaterialKeys = 16;
inline constexpr int32_t kMaxSounds = 100;
inline constexpr int32_t kMaxCorners = 4;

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

struct SkinRecord {
  uint8_t bone0 = 0;
  uint8_t bone1 = 0;
  float weight = 0.0f;  // of bone0
  uint8_t autoBind = 0;
};

struct ModelCorner {
  int32_t position = 0, normal = 0, colour = 0, uv = 0;
};

struct ModelFace {
  uint8_t cornerCount = 3;
  ModelCorner corners[kMaxCorners];
  int32_t material = 0;
  Vec3 normal;
};

struct ModelTexture {
  int32_t used = 0;
  Text256 folder;
  Text256 file;
  std::string path;  // folder + "\" + file
  int32_t width = 0, height = 0;
};

// A mesh's vertex lists; the model has one, and each material may carry its own.
struct ModelVertexList {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec4> colours;  // R, G, B, A in 0..255
  std::vector<Vec2> uvs;
  std::vector<SkinRecord> skin;
  std::vector<ModelFace> faces;
  std::vector<Vec3> skinnedPositions;
  std::vector<Vec3> skinnedNormals;
  std::vector<Vec3> restNormals;  // per position, from the normals build
};

struct ModelMaterial {
  Text256 name;
  int32_t texture = 0;  // 0: no texture
  Vec4 colour{255, 255, 255, 255};
  int32_t displayMode = 4;
  uint8_t reserved0 = 0;
  int32_t reserved1 = 0, reserved2 = 0;
  float reserved3 = 1.0f, reserved4 = 1.0f;
  int32_t reserved5 = 0, reserved6 = 4;
  int32_t mirrored = 0;
  int32_t specular = 0;
  int32_t specularColour[3] = {64, 64, 64};
  uint8_t textureFlag = 0;
  int16_t blendMode = 0;
  uint8_t doubleSided = 1;
  int16_t reserved7 = 0;
  uint8_t reserved8 = 0;
  float reserved9 = 1.0f;
  uint8_t reserved10 = 0;
  float reserved11 = 1.0f;
  uint8_t bumpFlag = 0;
  int16_t normalMap = 0;
  uint8_t displacementFlag = 0;
  int16_t displacementTexture = 0;
  float displacementStrength = 1.0f;
  uint8_t reflective = 0;
  int16_t reserved12 = 0;
  uint8_t reserved13 = 0;
  float reserved14 = 1.0f;
  uint8_t alphaTest = 0;
  int16_t alphaReference = 1;
  uint8_t depthWrite = 1;
  ModelVertexList own;
  Vec3 centre;
  Vec3 boundsMin, boundsMax;
  uint8_t scroll = 0;
  int32_t scrollSpeedU = 0, scrollSpeedV = 0;
  double scrollOffsetU = 0.0, scrollOffsetV = 0.0;
  int32_t reserved15 = 1;
};

struct BoneKey {
  int32_t frame = 0;
  Vec3 offset;
  Quat rotation{0, 0, 0, 1};
  Vec3 scale{1, 1, 1};
};

struct ModelBone {
  Text256 name;
  Vec3 basePosition;
  Quat baseRotation{0, 0, 0, 1};
  Vec3 baseScale{1, 1, 1};
  int32_t parent = 0;
  std::vector<std::vector<BoneKey>> keys;  // one list per motion
  // Evaluation results.
  Vec3 keyOffset;
  Vec3 animatedPosition;
  Quat animatedRotation{0, 0, 0, 1};
  Vec3 animatedScale{1, 1, 1};
  int32_t keyIndex = 0;
  float t = 0.0f;
};

struct MaterialKey {
  int32_t frame = 0;
  int16_t reserved0 = 0;
  int16_t texture = 0;
  int32_t reserved1 = 0;
  float reserved2[3] = {};
};

struct MaterialTrack {
  MaterialKey keys[kMaxMaterialKeys];
  int32_t keyCount = 0;
  int32_t keyIndex = 0;
  float t = 0.0f;
};

struct ModelMotion {
  Text256 name;
  int32_t frameCount = 60;
  uint8_t loop = 1;
  int16_t next = -1;
  std::vector<MaterialTrack> tracks;  // one per material (at most 256)
};

struct Model3 {
  // identity
  int32_t version = 2020000;
  Text256 folder;
  Text256 file;
  std::string path;
  // mesh
  ModelVertexList mesh;
  // materials and textures
  std::vector<ModelMaterial> materials;
  std::vector<ModelTexture> textures;
  int16_t texturesReserved0 = 0;
  float texturesReserved1 = 1.0f;
  // skeleton
  ModelBone bones[kMaxBones];
  int32_t boneCount = 2;
  int16_t tessellationLevel = 4;
  // colour
  Vec4 colour{255, 255, 255, 255};
  // sounds (kept for the sound subsystem)
  int32_t soundCount = 1;
  std::vector<Text256> sounds;
  // render switches
  int32_t lightFlag = 1;
  int32_t vertexColours = 0;
  int32_t switchesReserved0 = 0;
  float switchesReserved1 = 1.0f;
  // motions
  std::vector<ModelMotion> motions;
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

// Per-slot evaluation results and draw resources, sized at load, marked ready by the frame loop.
struct ModelRuntime {
  std::vector<BonePose> poses;
  std::vector<uint32_t> buffers;      // one vertex/index buffer entry per material
  std::vector<DeviceTexture> textures;  // texture handles (0: none), made on the main thread
  std::vector<TexturePixels> pending;   // pictures decoded by the load, waiting for upload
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
