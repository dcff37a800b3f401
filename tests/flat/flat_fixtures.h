// Fixtures for the flat-object tests: temporary folders and files built in the test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/path.h"

namespace qz::test {

// Gives a running test an empty directory of its own under the system's temporary path, named
// after suite and test, and deletes it when the object is destroyed.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("qz_flat_") + (info ? info->test_suite_name() : "x") + "_" +
                       (info ? info->name() : "y");
    // Parameterised suites and tests have slashes in their names, which would otherwise split into
    // nested directories.
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / name;
    // Clears leftovers of a run that ended before its destructor.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string path() const { return path_.string(); }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    ASSERT_TRUE(FileWriteAll((path_ / name).string(), bytes));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qz::test
