// Programs as the player runs them: start-up from the data folder, headless frames, scripted
// keys and the state dump.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/shell.h"
#include "app/state_dump.h"
#include "common/path.h"
#include "tests/script/program_fixture.h"

namespace qz {
namespace {

using namespace qz::test;
namespace fs = std::filesystem;

class ProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_run_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes Program.QZS, runs `frames` headless frames and returns the state dump.
  Json Run(const Json& program, int64_t frames, std::vector<ScriptedKey> keys = {}) {
    EXPECT_TRUE(FileWriteAll((dir_ / "Program.QZS").string(), ProgramBytes(program)));
    Engine engine;
    engine.options.headless = true;
    engine.options.noMessageBoxes = true;
    engine.options.dataDir = dir_.string();
    engine.options.maxFrames = frames;
    engine.options.keys = std::move(keys);
    EXPECT_EQ(EntryRun(engine), 0);
    return StateDump(engine);
  }
  fs::path dir_;
};

TEST_F(ProgramRunTest, APrintedLineShowsEveryFrame) {
  // Print, wait, go back to the start: one line on every frame.
  const Json dump = Run(ProgramDoc({{Cmd(6, {100, 200}, kNoSelectors, "こんにちは"), Calc(0, 1, 0, 1, 0), Wait(),
                                     PageCmd(0, 0, 0)}}),
                        10);
  EXPECT_EQ(dump["lib"]["playMode"], 1);
  ASSERT_EQ(dump["text"].size(), 1u) << dump["text"].dump();
  EXPECT_EQ(dump["text"][0]["text"], "こんにちは");
  EXPECT_EQ(dump["text"][0]["x"], 100);
  EXPECT_EQ(dump["text"][0]["y"], 200);
  const Json& program = dump["program"];
  EXPECT_EQ(program["active"], true);
  EXPECT_EQ(program["page"], 0);
  EXPECT_EQ(program["position"], 3);
  // One slice per fixed step.
  EXPECT_EQ(program["variables"][0], dump["steps"]);
}

TEST_F(ProgramRunTest, TheCameraMovesAndStays) {
  const Json dump = Run(ProgramDoc({{Cmd(16, {0, 1, 2, -30}), Cmd(17, {0, 4, 5, 6}), Cmd(18, {0, 7, 8, 9}), Wait()}}), 5);
  EXPECT_EQ(dump["lib"]["cameraEye"], Json::array({1.0, 2.0, -30.0}));
  EXPECT_EQ(dump["lib"]["cameraTarget"], Json::array({4.0, 5.0, 6.0}));
  // The step resets the light after every slice.
  EXPECT_EQ(dump["lib"]["lightPosition"], Json::array({-500.0, 500.0, -500.0}));
  EXPECT_EQ(dump["program"]["active"], false);
}

TEST_F(ProgramRunTest, StartUpClearsInitialValuesAndTheProgramRunsOnce) {
  Json doc = ProgramDoc({{Calc(1, 1, 0, 1, 0)}});
  doc["variables"] = {{{"name", "n"}, {"type", 0}, {"value", 7.5}}, {{"name", "m"}, {"type", 0}, {"value", 41}}};
  const Json dump = Run(doc, 6);
  EXPECT_EQ(dump["program"]["variables"][0], 0.0);
  EXPECT_EQ(dump["program"]["variables"][1], 1.0);
  EXPECT_EQ(dump["program"]["active"], false);
}

TEST_F(ProgramRunTest, HeldKeysSteerTheProgram) {
  // Each step: while key A is held count in variable 0, else in variable 1; then wait.
  const Json program = ProgramDoc({{Cmd(19, {0, 0x41, 3}), Calc(0, 1, 0, 1, 0), PageCmd(0, 4, 0), Calc(1, 1, 0, 1, 1),
                                    Wait(), PageCmd(0, 0, 0)}});
  const Json held = Run(program, 10, {{3, 0x41, true}, {7, 0x41, false}});
  const float down = held["program"]["variables"][0].get<float>();
  const float up = held["program"]["variables"][1].get<float>();
  EXPECT_EQ(down + up, held["steps"].get<float>());
  EXPECT_EQ(down, 4.0f);  // frames 3, 4, 5 and 6
  EXPECT_EQ(held["lib"]["keysDown"], Json::array());

  const Json never = Run(program, 10);
  EXPECT_EQ(never["program"]["variables"][0], 0.0);
  EXPECT_EQ(never["program"]["variables"][1], never["steps"]);
}

TEST_F(ProgramRunTest, TheFolderCommandMovesLaterNames) {
  fs::create_directories(dir_ / "Pictures");
  const Json dump = Run(ProgramDoc({{Cmd(20, {}, kNoSelectors, "pictures"), Cmd(7, {3}, kNoSelectors, "none.png"), Wait()}}), 2);
  EXPECT_EQ(dump["lib"]["currentDir"], (dir_ / "Pictures").string());
}

}  // namespace
}  // namespace qz
