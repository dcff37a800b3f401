// `qztool inspect` on WAVE files: the format record and the chunk walk as the player's reader sees
// them, whatever the order of the chunks or the case of the extension.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/path.h"
#include "sound/sound_fixtures.h"

namespace qz {
namespace {

namespace fs = std::filesystem;
using test::Chunk;
using test::FmtBody;
using test::RiffWave;

// Keeps the two streams apart, as stdout has to parse as JSON on its own. The status stays -1 if
// the tool could not be started or did not exit normally.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// The pipe carries stdout while the shell sends stderr to errFile, which is replaced on each run.
ToolRun Qztool(const std::string& args, const fs::path& errFile) {
  ToolRun run;
  const std::string cmd = std::string(QZ_TEST_BIN_DIR) + "/qztool " + args + " 2>" + errFile.string();
  std::FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::vector<uint8_t> err;
  // Read only after pclose, when the tool has ended and its messages are complete. If the file
  // cannot be read, err stays empty.
  if (FileReadAll(errFile.string(), err)) run.err.assign(err.begin(), err.end());
  return run;
}

// Gives each test a temporary folder, where Inspect stores the bytes under a chosen name and runs
// the tool on them. The name matters, because some cases vary the case of the extension.
class QztoolWaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_tool_wave_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  ToolRun Inspect(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path file = dir_ / name;
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(FileWriteAll(file.string(), bytes));
    return Qztool("inspect " + file.string(), dir_ / "stderr.txt");
  }
  fs::path dir_;
};

// The value is arbitrary, since the tests look at sizes and not at sample contents.
std::vector<uint8_t> Samples(size_t n) { return std::vector<uint8_t>(n, 0x11); }

TEST_F(QztoolWaveTest, ShowsTheFormatAndTheChunksTheReaderTakes) {
  // One file to build and what the tool should say of it. The expected values describe the format
  // that won, and are zero where the walk met none.
  struct Case {
    const char* what;
    const char* name;
    std::vector<Chunk> chunks;
    uint16_t channels, bits;
    uint32_t rate;
    size_t dataBytes, frames;
    std::vector<std::string> uses;  // per chunk walked
    int formatChunk;                // -1: none
    int dataChunk;
  };
  // Frames are data bytes divided by the block size: 40 bytes of 16-bit stereo are 40 / 4 = 10
  // frames, and 7 bytes of 8-bit mono are 7. Without a format the block size is 0, and the frame
  // count is expected to be 0 as well.
  const Case cases[] = {
      {"format then data, upper-case extension", "A.WAV",
       {{"fmt ", FmtBody(1, 2, 22050, 16)}, {"data", Samples(40)}}, 2, 16, 22050, 40, 10, {"format", "data"}, 0, 1},
      {"an odd-sized extra chunk before the format", "b.Wav",
       {{"LIST", Samples(5)}, {"fmt ", FmtBody(1, 1, 8000, 8)}, {"data", Samples(7)}}, 1, 8, 8000, 7, 7,
       {"skipped", "format", "data"}, 1, 2},
      {"a second format overrides the first, whatever its tag", "c.wav",
       {{"fmt ", FmtBody(1, 1, 11025, 8)}, {"fmt ", FmtBody(0x55, 2, 44100, 16, 2)}, {"data", Samples(8)}}, 2, 16,
       44100, 8, 2, {"format, overridden", "format", "data"}, 1, 2},
      {"data before the format ends the walk with no format", "d.wav",
       {{"data", Samples(4)}, {"fmt ", FmtBody(1, 1, 8000, 8)}}, 0, 0, 0, 4, 0, {"data"}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = Inspect(c.name, RiffWave(c.chunks));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Json doc = Json::parse(run.out, nullptr, false);  // not const: a missing member reads as null
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc["format"], "WAVE");
    EXPECT_EQ(doc["formatTag"], 1);  // always handed over as PCM
    EXPECT_EQ(doc["channels"], c.channels);
    EXPECT_EQ(doc["bitsPerSample"], c.bits);
    EXPECT_EQ(doc["samplesPerSecond"], c.rate);
    EXPECT_EQ(doc["blockAlign"], c.channels * (c.bits / 8));
    EXPECT_EQ(doc["dataBytes"], c.dataBytes);
    EXPECT_EQ(doc["frames"], c.frames);
    // Only chunks the walk reached are listed. In the last case the format chunk after "data" is
    // in the file but not in the list, so one entry is expected for two chunks.
    ASSERT_EQ(doc["chunks"].size(), c.uses.size()) << run.out;
    for (size_t i = 0; i < c.uses.size(); ++i) {
      EXPECT_EQ(doc["chunks"][i]["use"], c.uses[i]) << i;
      EXPECT_EQ(doc["chunks"][i]["id"], c.chunks[i].id) << i;
      // The size is that of the body without its pad byte, so the odd LIST chunk shows 5 and not
      // 6.
      EXPECT_EQ(doc["chunks"][i]["size"], c.chunks[i].body.size()) << i;
    }
    EXPECT_EQ(doc["dataChunk"], c.dataChunk);
    if (c.formatChunk < 0) {
      EXPECT_TRUE(doc["formatChunk"].is_null());
      EXPECT_TRUE(doc["formatTagWritten"].is_null());
    } else {
      EXPECT_EQ(doc["formatChunk"], c.formatChunk);
      // The tag is stored low byte first, and the tags used here, 1 and 0x55, fit in that byte, so
      // comparing with the first one is enough.
      EXPECT_EQ(doc["formatTagWritten"], c.chunks[c.formatChunk].body[0]);
    }
  }
}

TEST_F(QztoolWaveTest, ChunkOffsetsAndOddIdentifiers) {
  // The pad byte after an odd body moves the next chunk; bytes that are not text are escaped.
  const ToolRun run =
      Inspect("e.wav", RiffWave({{std::string("x\x01\xFF\\", 4), Samples(3)}, {"data", Samples(2)}}));
  ASSERT_EQ(run.status, 0) << run.err;
  Json doc = Json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  ASSERT_EQ(doc["chunks"].size(), 2u);
  // The letter stays as it is and the other three bytes become \x and two hex digits. The
  // backslash is escaped too, so a real one cannot be confused with the start of an escape.
  EXPECT_EQ(doc["chunks"][0]["id"], "x\\x01\\xFF\\x5C");
  EXPECT_EQ(doc["chunks"][0]["offset"], 12);
  // The first chunk starts after the 12-byte RIFF header; its own header takes 8 bytes, its body 3
  // and the pad 1, which puts the second at 24.
  EXPECT_EQ(doc["chunks"][1]["offset"], 12 + 8 + 3 + 1);
}

TEST_F(QztoolWaveTest, WhatTheReaderRefusesFailsWithItsReason) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<uint8_t> cut = RiffWave({{"fmt ", FmtBody(1, 1, 8000, 8)}, {"data", Samples(10)}});
  // The data chunk still claims 10 bytes, but only 6 of them are left.
  cut.resize(cut.size() - 4);
  const Case cases[] = {
      {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a RIFF/WAVE file"},
      {"no data", RiffWave({{"fmt ", FmtBody(1, 1, 8000, 8)}}), "no \"data\" chunk"},
      {"a short format chunk", RiffWave({{"fmt ", Samples(14)}, {"data", Samples(2)}}), "too short"},
      {"data cut short", cut, "more bytes than the file holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = Inspect("bad.wav", c.bytes);
    EXPECT_EQ(run.status, 1);
    // A refused file gives no JSON at all, not even a partial description; the reason goes to
    // stderr.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
}

TEST_F(QztoolWaveTest, FormatsListsTheWaveReader) {
  const ToolRun run = Qztool("formats", dir_ / "stderr.txt");
  ASSERT_EQ(run.status, 0);
  // The fields are separated by tabs, and the newline at the end makes the match fail if the line
  // lists any further command.
  EXPECT_NE(run.out.find("WAVE\t.wav\tinspect build\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace qz
