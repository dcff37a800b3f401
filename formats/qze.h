// The effect file (.QZE): a frame count, the pictures and models an effect uses, and its parts,
// each with its keys. Three versions are read; they differ only in what a key holds.
// Bytes in, file record out, and back; nothing here knows of the engine.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/math.h"

namespace qz {

constexpr int32_t kQzeVersion2009000 = 2009000;  // compact particle block
constexpr int32_t kQzeVersion2009100 = 2009100;  // full particle block
constexpr int32_t kQzeVersion2009110 = 2009110;  // models, and a model and billboard flag per key
constexpr int32_t kQzeNewest = kQzeVersion2009110;
constexpr int32_t kQzeNewestTooOld = 2008999;    // this version and older cannot be read

// A part plays at most this many keys (a file may hold more; the effect subsystem takes the first).
constexpr int32_t kEffectMaxKeys = 16;
// The frame count of an effect whose file holds no readable body.
constexpr int32_t kEffectDefaultFrames = 60;

enum EffectPartKind : int32_t {
  kEffectPartSprite = 0,
  kEffectPartEmitter = 1,
  kEffectPartFlatObject = 2,
  kEffectPartBillboard = 3,
  kEffectPartModel = 4,
};

// Particle channels and the six entries of each channel's block.
constexpr int kParticleChannels = 4;  // 0 position, 1 rotation, 2 scale, 3 colour
constexpr int kParticleBlockEntries = 6;
enum ParticleBlockEntry : int {
  kBlockVelocity = 0,        // starting velocity
  kBlockVelocityJitter = 1,  // first jitter of the starting velocity
  kBlockAcceleration = 2,    // added to the velocity every step
  kBlockVelocityJitter2 = 3, // second jitter of the starting velocity
  kBlockOffset = 4,          // added to the starting value
  kBlockValueJitter = 5,     // jitter of the starting value
};

// One key of a part, in the order the fields appear in the file.
struct EffectKey {
  int32_t frame = 0;      // effect-local frame; keys come in ascending frame order
  int32_t reserved = 0;
  uint8_t visible = 1;    // drawn / emitting while this key is current
  int32_t blendMode = 0;  // 0 normal, 1 additive, 2 subtractive, 3 one/one
  Vec3 position;
  Vec3 spare;             // stored as read, no meaning in playback
  Vec3 rotation;          // degrees; z is the 2D angle
  Vec3 scale{1, 1, 1};
  Vec4 colour{255, 255, 255, 255};  // R, G, B, A in 0 ... 255
  int32_t image = 0;      // index into the effect's pictures
  int32_t model = 0;      // index into the effect's models (2009110)
  uint8_t billboard = 0;  // (2009110)
  int16_t emissionInterval = 0;  // steps between emissions; 0 or less emits every step
  int16_t emissionCount = 0;     // particles per emission
  Vec4 block[kParticleChannels][kParticleBlockEntries] = {};
};

// A picture or model the effect uses: a folder below the data folder and a file name.
struct QzeResource {
  std::string folder;  // CP932 bytes, as in the file
  std::string file;
};

struct QzePart {
  std::string name;  // CP932 bytes, as in the file
  int32_t kind = kEffectPartSprite;
  std::string textA, textB;  // stored as read
  std::vector<EffectKey> keys;  // every key the file holds
  Vec3 origin;                  // added to every key position
};

struct QzeFile {
  uint8_t magicLast = ' ';  // the fourth magic byte; only "QZE" is compared
  int32_t version = kQzeNewest;
  int32_t frameCount = kEffectDefaultFrames;
  std::vector<QzeResource> images;
  std::vector<QzeResource> models;  // 2009110 only
  std::vector<QzePart> parts;
  bool damaged = false;  // the file ended early: what was read is kept, missing fields are zero
};

enum class QzeStatus : int32_t {
  Read,     // the whole file was read
  Damaged,  // the file ends early: what was read is kept, missing fields are zero
  Unread,   // a version inside the known range without a body reader: an empty effect of 60 frames
  NotQze,   // the first three bytes are not "QZE"
  TooOld,
  TooNew,
};

// True for the versions whose body is read.
bool QzeVersionRead(int32_t version);
// Read, Damaged and Unread give a usable file; the others leave `out` at its defaults (with the
// version read, when there was one).
QzeStatus QzeParse(std::span<const uint8_t> bytes, QzeFile& out, std::string* error = nullptr);
// The bytes of a file; a version without a body reader writes the header only.
std::vector<uint8_t> QzeWrite(const QzeFile& file);

}  // namespace qz
