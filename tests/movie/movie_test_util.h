// Fixtures for the movie tests: a scratch folder and movies built from JSON.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/path.h"
#include "formats/codec.h"

namespace qz::test {

// Owns one folder for its whole life: the constructor makes it and the destructor removes it with
// all it holds. Copying is deleted because two owners would both remove the same folder.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the unique name over the six X characters, so it needs this writable string.
    // If it fails, path_ stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "qzmovie-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // The name may contain subfolders, which are made first. An error from making them is not looked
  // at here; it shows up when the write fails its check.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string full = PathJoin(path_, name);
    std::error_code ec;
    std::filesystem::create_directories(PathFolder(full), ec);
    EXPECT_TRUE(FileWriteAll(full, bytes)) << full;
    return full;
  }

 private:
  std::string path_;
};

inline std::vector<uint8_t> BuildQzv(const Json& doc) {
  std::vector<uint8_t> bytes;
  std::string error;
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(QzvBuild(doc, bytes, error)) << error;
  return bytes;
}

inline std::vector<uint8_t> BuildPicture(const Json& doc) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(PictureBuild(doc, bytes, error)) << error;
  return bytes;
}

// A key of a full-payload track: position, no turn, unit scale, opaque white.
inline Json FullKey(int time, float x, float y, float z = 0.0f, int value = 0, int show = 1) {
  return {{"time", time},
          {"show", show},
          {"value", value},
          {"position", {x, y, z}},
          {"rotation", {0, 0, 0}},
          {"quaternion", {0, 0, 0, 1}},
          {"scale", {1, 1, 1}},
          {"colour", {255, 255, 255, 255}}};
}

inline Json CameraKey(int time, Json eye, Json target) {
  return {{"time", time}, {"show", 1}, {"value", 0}, {"position", eye}, {"target", target}};
}

}  // namespace qz::test
