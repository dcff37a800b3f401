// The character package file (.QZP): mesh, materials, textures, bones and motions in one file.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "character/model.h"

namespace qz {

inline constexpr int32_t kPackageOldest = 2004002;
inline constexpr int32_t kPackageNewest = 2020000;

enum class PackageStatus : int32_t {
  Read = 0,        // a known version, read in full
  TooOld,          // 2004001 or older
  TooNew,          // newer than 2020000
  OtherVersion,    // inside the range but without a layout: nothing read
  Damaged,         // truncated, a count over its limit, or a name too long
};

struct PackageLimits {
  int32_t vertexLimit = 260000;
  int32_t polygonLimit = 65000;
};

// True for the versions that have a layout.
bool PackageVersionKnown(int32_t version);
// Reads the package in `bytes` into `model`, which holds the defaults of a new model. Never
// reads past the end; a damaged file leaves `model` at its defaults (version set).
PackageStatus PackageParse(std::span<const uint8_t> bytes, const PackageLimits& limits, Model3& model);
// Writes `model` in the layout of `model.version` (one of the known versions).
bool PackageWrite(const Model3& model, std::vector<uint8_t>& out, std::string& error);

}  // namespace qz
