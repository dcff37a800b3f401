// Effects: key-framed sprite and particle effects. Effect data are loaded from .QZE files into
// the effect-data table; instances play them frame by frame, emitters among their parts emit
// particles that then live on their own. Plain records and free functions over them; drawing
// takes the sprite lists built here.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/math.h"
#include "common/text.h"
#include "formats/qze.h"

namespace qz {

struct Engine;

constexpr int32_t kParticleLife = 90;  // steps a particle lives
// Particles beyond this many are not emitted, so a runaway emitter cannot exhaust memory.
constexpr int32_t kParticleLimit = 262144;

// A picture or model an effect uses; the handle is its image id or model slot once loaded.
struct EffectResource {
  Text256 folder;
  Text256 file;
  int32_t handle = -1;
};

struct EffectPart {
  Text256 name;
  int32_t kind = kEffectPartSprite;
  Text256 textA, textB;  // stored, no meaning in playback
  int32_t keyCount = 1;  // valid keys, 0 ... kEffectMaxKeys
  std::array<EffectKey, kEffectMaxKeys> keys{};
  Vec3 origin;           // added to every key position
  int32_t resource = -1; // room for binding a flat object or model; the player binds none
};

struct EffectData {
  std::vector<EffectResource> images;
  std::vector<EffectResource> models;  // 2009110 files only
  std::vector<EffectPart> parts;       // a part's index is its position
  int32_t version = kQzeNewest;
  Text256 folder;                      // the folder the effect was loaded from
  Text256 file;
  std::string path;                    // folder \ file, at most 511 bytes
  int32_t frameCount = kEffectDefaultFrames;
  int32_t reserved = -1;
  uint8_t loop = 0;   // an instance reaching frameCount starts again instead of ending
  uint8_t inUse = 0;
};

// Where a part of an instance stands: its current key pair and how far between them, and the
// emission counter of an emitter.
struct PartState {
  int32_t keyA = 0;
  int32_t keyB = 0;
  float t = 0.0f;
  int32_t counter = 0;
  int32_t object = 0;  // room for driving a scene object; never assigned
};

struct EffectInstance {
  int32_t active = 1;
  int32_t effect = 0;  // effect-data id
  int32_t frame = 0;
  float frameFraction = 0.0f;
  int32_t anchor3D = 0;  // 1: position is a world position; particles follow its projection
  Vec3 position;         // screen units for 2D instances
  Vec3 rotation;         // degrees; z turns sprites and particles
  std::vector<PartState> partStates;  // part count + 1 entries
};

// One particle channel: four values and their velocities.
struct ParticleChannel {
  Vec4 value;
  Vec4 velocity;
};

enum ParticleChannelIndex : int { kChannelPosition = 0, kChannelRotation = 1, kChannelScale = 2, kChannelColour = 3 };

struct Particle {
  bool alive = true;
  int32_t life = kParticleLife;
  int32_t instance = 0;  // emitter's instance index
  int32_t effect = 0;    // emitter's effect-data id
  int32_t part = 0;      // emitter's part index
  ParticleChannel channels[kParticleChannels];
};

// One picture to draw centred: an effect sprite or a particle, in design coordinates.
struct EffectSprite {
  int32_t image = -1;  // image id
  int32_t x = 0, y = 0;
  float angle = 0.0f;  // degrees
  float scaleX = 1.0f, scaleY = 1.0f;
  Vec4 colour{255, 255, 255, 255};
  int32_t blendMode = 0;
};

// Every effect record of the engine.
struct EffectTable {
  std::vector<EffectData> data;  // by effect-data id
  std::vector<EffectInstance> instances;
  std::vector<Particle> particles;
  // Particles that existed when the last ParticleStep began, less those it removed: drawing
  // and ending instances look only at these; particles emitted since wait for the next step.
  int32_t particlesDrawn = 0;
  // What the frame draws, collected by the frame's update: sprites in instance and part order,
  // then the particles.
  std::vector<EffectSprite> sprites;
  std::vector<EffectSprite> particleSprites;
};

// The interpolated pose of a part at a key pair.
struct PartPose {
  Vec3 position;  // with the part's origin added
  Vec3 rotation;
  Vec3 scale;
  Vec4 colour;
};

// Projects a world point to design coordinates and its depth; false when it cannot.
using ScreenProjector = std::function<bool(Vec3 world, float& x, float& y, float& depth)>;

// --- effect data -------------------------------------------------------------------------------

// Reads `folder` \\ `file` (folder a full path, file a CP932 name) into a new or reused record
// and loads its pictures and models from that folder; the effect-data id, or -1 (the record
// stays reserved) after the log line of a missing file or the box of a wrong or unreadable version.
int32_t EffectLoad(Engine& engine, std::string_view folder, std::string_view file);
// The first free record (reset to defaults) or a new one; marked in use.
int32_t EffectDataCreate(EffectTable& table);
// Appends a part with the defaults; its index.
int32_t EffectPartCreate(EffectData& data);
// Null for ids outside the table (a released record is still found).
EffectData* EffectDataGet(EffectTable& table, int32_t id);
const EffectData* EffectDataGet(const EffectTable& table, int32_t id);
// Marks the record free; its lists are kept until it is reused.
void EffectDataRelease(EffectTable& table, int32_t id);
// Frees every record and empties the table.
void EffectDataReleaseAll(EffectTable& table);
// Removes a part and every particle.
void EffectPartDelete(EffectTable& table, int32_t effect, int32_t part);
// Fills a record from a parsed file: version, frame count, the picture and model lists (handles
// -1 until loaded) and the parts in file order, texts cut to their 255-byte fields.
void EffectDataFill(const QzeFile& file, EffectData& data);
// The frame-table entry of a part: frame - first key frame while the part is present at
// `frame`, else -1. Frames outside 0 ... frameCount - 1 have no entry (-1).
int32_t EffectFrameTableEntry(const EffectPart& part, int32_t frameCount, int32_t frame);

// --- playback ----------------------------------------------------------------------------------

// Appends an instance (active, frame 0, effect 0); the caller sets its effect, place and states.
int32_t EffectInstanceCreate(EffectTable& table, int32_t anchor3D);
// Creates an instance of an existing effect at a place, with its part states sized; -1 (and
// nothing created) when the effect does not exist.
int32_t EffectInstanceStart(EffectTable& table, int32_t effect, int32_t anchor3D, Vec3 position);
EffectInstance* EffectInstanceGet(EffectTable& table, int32_t index);
// Removes an instance; particles of later instances follow them down one index.
void EffectInstanceDelete(EffectTable& table, int32_t index);
// Advances every instance by `amount` frames; an instance at its end loops, waits for its
// particles, or is deleted.
void EffectStep(EffectTable& table, float amount);
// The current key pair and fraction of every part of an instance at its frame.
void EffectLocateKeys(EffectTable& table, int32_t instance);
// Catmull-Rom through the part's keys around keyA.
PartPose EffectInterpolate(const EffectData& data, int32_t part, int32_t keyA, float t);
// Ages and moves every particle, emits from the visible emitters, removes the dead.
void ParticleStep(EffectTable& table);
void ParticleClear(EffectTable& table);
// Every instance, particle and effect record gone (engine reset).
void EffectTableReset(EffectTable& table);

// 0 for x <= 0; else a whole number 0 ... int(x) plus a multiple of 0.001 below the fraction of
// x, drawn from the C library's generator (the whole part first).
float RandomFloat(float x);
// Seeds the C library's generator the effects draw from.
void EffectRandomSeed(uint32_t seed);

// --- what to draw ------------------------------------------------------------------------------

// Sprites of every instance's visible sprite parts, in instance and part order. Locates the
// keys of every instance first.
void EffectSpritesCollect(EffectTable& table, std::vector<EffectSprite>& out);
// The drawn particles whose picture exists. Scale and colour are clamped (to >= 0 and
// 0 ... 255) and kept so; particles of a 3D instance are placed relative to the instance's
// projection and left out while it lies behind the camera.
void ParticleSpritesCollect(EffectTable& table, const ScreenProjector& project, std::vector<EffectSprite>& out);
// The frame's update of what drawing shows: `sprites` and `particleSprites` collected afresh.
void EffectsCollectForDraw(EffectTable& table, const ScreenProjector& project);

// Engine hooks: the per-step advance and the reset.
void EffectsStep(Engine& engine);
void EffectsDestroyAll(Engine& engine);

}  // namespace qz
