// Files written whole or not at all: the temporary file beside the target, the rename, the
// failures that leave the target as it was.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/output_file.h"
#include "common/path.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_output_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every name in the test folder, so that a temporary file left over shows.
  size_t Entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++n;
    return n;
  }
  fs::path dir_;
};

TEST_F(OutputFileTest, TheTargetAppearsOnlyWhenTheFileIsComplete) {
  OutputFile file;
  std::string reason;
  ASSERT_TRUE(OutputOpen(file, path("a.txt"), reason)) << reason;
  EXPECT_EQ(file.written, OutputTempName(path("a.txt"), 0));
  EXPECT_EQ(fs::path(file.written).parent_path(), dir_);  // beside it: a rename never crosses disks
  ASSERT_TRUE(OutputWrite(file, "hello", 5));
  EXPECT_FALSE(fs::exists(dir_ / "a.txt"));  // not yet
  ASSERT_TRUE(OutputCommit(file, reason)) << reason;
  EXPECT_EQ(Read("a.txt"), "hello");
  EXPECT_EQ(Entries(), 2u);  // a.txt and sub/

  // Given up: the older file stays as it was, the temporary one goes.
  ASSERT_TRUE(OutputOpen(file, path("a.txt"), reason));
  OutputWrite(file, "other", 5);
  OutputDiscard(file);
  EXPECT_EQ(Read("a.txt"), "hello");
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(OutputFileTest, TemporaryNamesAreHiddenBesideTheTarget) {
  const std::string pid = std::to_string(::getpid());
  struct Case { const char* target; int attempt; std::string want; };
  const Case cases[] = {{"/x/y/out.png", 0, "/x/y/.out.png.part" + pid + "-0"},
                        {"out.png", 3, ".out.png.part" + pid + "-3"},
                        {"/out.png", 1, "/.out.png.part" + pid + "-1"}};
  for (const Case& c : cases) EXPECT_EQ(OutputTempName(c.target, c.attempt), c.want) << c.target;
}

TEST_F(OutputFileTest, StartUpCheckRefusesWhatCannotBeWrittenAndLeavesNothing) {
  struct Case { std::string target; bool ok; std::string reason; };
  const Case cases[] = {
      {path("new.png"), true, ""},
      {path("sub"), false, "Is a directory"},
      {path("none/new.png"), false, "No such file or directory"},
      {"/dev/null", true, ""},  // a device is written in place
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(OutputCheck(c.target, reason), c.ok) << c.target;
    EXPECT_EQ(reason, c.reason) << c.target;
  }
  EXPECT_FALSE(fs::exists(dir_ / "new.png"));
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(OutputFileTest, ADeviceIsWrittenInPlaceAndItsFailureReported) {
  std::string reason;
  ASSERT_TRUE(OutputWriteWhole("/dev/null", std::vector<uint8_t>(100, 1), reason)) << reason;
  EXPECT_FALSE(OutputWriteWhole("/dev/full", std::vector<uint8_t>(100, 1), reason));
  EXPECT_EQ(reason, "No space left on device");
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));  // never replaced by a rename
}

TEST_F(OutputFileTest, AWriteCutShortLeavesNoPartialFile) {
  // A file-size limit stands for a full disk; the signal it sends is ignored so that the write
  // fails instead.
  std::ofstream(dir_ / "big.bin") << "older";
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string reason;
  const bool ok = OutputWriteWhole(path("big.bin"), std::vector<uint8_t>(100000, 7), reason);
  const bool okFileWrite = FileWriteAll(path("other.bin"), std::vector<uint8_t>(100000, 7));
  ImageRgba image;
  image.width = image.height = 256;
  std::mt19937 noise(7);  // noise does not compress below the limit
  for (int i = 0; i < 256 * 256 * 4; ++i) image.pixels.push_back(static_cast<uint8_t>(noise()));
  const bool okPng = PngWrite(path("shot.png"), image);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(ok);
  EXPECT_EQ(reason, "File too large");
  EXPECT_FALSE(okFileWrite);
  EXPECT_FALSE(okPng);
  EXPECT_EQ(Read("big.bin"), "older");
  EXPECT_FALSE(fs::exists(dir_ / "other.bin"));
  EXPECT_FALSE(fs::exists(dir_ / "shot.png"));
  EXPECT_EQ(Entries(), 2u);  // big.bin and sub/: no temporary file left
}

TEST_F(OutputFileTest, ALinkKeepsPointingAtTheNewFile) {
  std::ofstream(dir_ / "sub" / "real.txt") << "old";
  fs::create_symlink(dir_ / "sub" / "real.txt", dir_ / "link.txt");
  std::string reason;
  ASSERT_TRUE(OutputWriteWhole(path("link.txt"), std::vector<uint8_t>{'n', 'e', 'w'}, reason)) << reason;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(Read("sub/real.txt"), "new");
}

}  // namespace
}  // namespace qz
