/*
 * Starts headless engines over a scratch folder and checks what the start-up choice picks from the
 * files there, then what the produced frames do to the step counter, the pixels and the key state.
 * The fixture's Start runs LibInit, AppInit and StartupSelect in that order, and a test sets any
 * further options before calling it. After that, ProduceFrame or LibRun drives the engine, and
 * PlatformReadPixels gives the picture back as four bytes a pixel. The title, default size and
 * antialias rules are also checked as plain functions without an engine.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/display.h"
#include "app/frame_loop.h"
#include "app/shell.h"
#include "core/engine.h"
#include "core/timing.h"
#include "platform/device.h"
#include "platform/platform.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("qz_startup_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id could hold a startup file and change
    // the choice.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary, so the file is written and closed before the engine looks for it.
  void Touch(const char* name) { std::ofstream(dir_ / name) << "not a real file"; }
  // LibInit + AppInit + the start-up choice on a headless engine over the test folder.
  bool Start(Engine& engine) {
    engine.options.headless = true;
    engine.options.dataDir = dir_.string();
    if (!LibInit(engine)) return false;
    AppInit(engine);
    StartupSelect(engine);
    return true;
  }
  fs::path dir_;
};

TEST_F(StartupTest, NothingToPlayKeepsTheTitleAndMode) {
  Engine engine;
  ASSERT_TRUE(Start(engine));
  EXPECT_EQ(engine.play.playMode, kPlayNothing);
  EXPECT_EQ(engine.window.title, "DU Zuvuzi 2020");
  EXPECT_EQ(engine.folders.currentDir, dir_.string());
  EXPECT_EQ(engine.scene.clearColour.r, 128);
}

struct ChoiceCase {
  std::vector<const char*> files;
  int32_t wantMode;
};

TEST_F(StartupTest, FirstStartupFilePresentDecides) {
  // Movie.QZV wins over both others, Start.QZA wins over Program.QZS, and Program.QZS is taken
  // only when it stands alone.
  const ChoiceCase cases[] = {
      {{"Movie.QZV", "Start.QZA", "Program.QZS"}, kPlayMovie},
      {{"Movie.QZV", "Program.QZS"}, kPlayMovie},
      {{"Start.QZA", "Program.QZS"}, kPlayFlat},
      {{"Program.QZS"}, kPlayProgram},
      {{"movie.qzv"}, kPlayMovie},  // names were written for a case-blind file system
  };
  for (const ChoiceCase& c : cases) {
    // SetUp runs once for the whole test, not for each row; without this the Movie.QZV of the
    // first row would decide the later ones too.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* f : c.files) Touch(f);
    Engine engine;
    ASSERT_TRUE(Start(engine));
    EXPECT_EQ(engine.play.playMode, c.wantMode) << c.files.front();
    EXPECT_NE(engine.window.title, "DU Zuvuzi 2020");
  }
}

TEST_F(StartupTest, UnreadableMovieStillStartsAnEmptyMovie) {
  Touch("Movie.QZV");
  Touch("Program.QZS");
  Engine engine;
  ASSERT_TRUE(Start(engine));
  EXPECT_EQ(engine.play.movieState, kMoviePlaying);
  EXPECT_EQ(engine.play.movieMode, 8);
  EXPECT_EQ(engine.play.movieLoop, 1);
  EXPECT_EQ(engine.program, nullptr);  // the program is never read
}

TEST(Title, DropsTheLastFourCharactersOfTheProgramName) {
  struct Case { const char* path; const char* want; };
  const Case cases[] = {
      {"C:\\Games\\Viewer.exe", " Viewer"},
      {"/opt/qz/qzplay", " qz"},        // without an extension four characters go all the same
      {"/opt/qz/Play.exe", " Play"},
      {"/opt/qz/abc", " "},            // nothing left to cut: only the space remains
      {"Viewer.exe", " Viewer"},
  };
  // For "Viewer.exe" ten characters less four leave "Viewer"; "abc" has fewer than four and must
  // give an empty name, not a negative length.
  for (const Case& c : cases) EXPECT_EQ(TitleFromProgramPath(c.path), c.want) << c.path;
}

TEST_F(StartupTest, DefaultSceneAfterSixtyFrames) {
  Engine engine;
  ASSERT_TRUE(Start(engine));
  TimingReset(engine);
  for (int i = 0; i < 60; ++i) ProduceFrame(engine);
  EXPECT_EQ(engine.scene.fadeLevel, 1.0f);
  EXPECT_EQ(engine.scene.cameraEye.z, -37.5f);
  EXPECT_EQ(engine.scene.lightPosition.x, -500.0f);
  EXPECT_NEAR(engine.scene.lightAmbient.x, 0.15f, 1e-6f);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(PlatformReadPixels(engine.platform, rgba, w, h));
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);
  // At 1280 x 720 this is pixel 360 * 1280 + 640 = 461440, so byte 1845760, the red of the centre
  // pixel.
  const size_t centre = (static_cast<size_t>(h / 2) * w + w / 2) * 4;
  EXPECT_NEAR(rgba[centre], 128, 2);
  EXPECT_NEAR(rgba[centre + 1], 128, 2);
  EXPECT_NEAR(rgba[centre + 2], 128, 2);
}

TEST_F(StartupTest, AFrameOfNoTimeNeitherStepsNorDraws) {
  Engine engine;
  ASSERT_TRUE(Start(engine));
  ProduceFrame(engine);
  // The count must already be above zero, or the comparison after the empty frames would prove
  // nothing.
  const int64_t steps = engine.steps;
  EXPECT_GT(steps, 0);
  PlatformClear(engine.platform, 1, 0, 0, 1);  // a frame that draws would cover this
  engine.options.frameTime = 0.0;
  for (int i = 0; i < 3; ++i) ProduceFrame(engine);
  EXPECT_EQ(engine.steps, steps);
  // One normal frame and three of no length: the frame counter goes on even when no step is taken.
  EXPECT_EQ(engine.frames, 4);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  ASSERT_TRUE(PlatformReadPixels(engine.platform, rgba, w, h));
  const size_t centre = (static_cast<size_t>(h / 2) * w + w / 2) * 4;
  EXPECT_EQ(rgba[centre], 255);
  EXPECT_EQ(rgba[centre + 1], 0);
  // A usable length makes the engine step again, so the empty frames have not stopped it for good.
  engine.options.frameTime = 1.0 / 60.0;
  ProduceFrame(engine);
  EXPECT_GT(engine.steps, steps);
}

TEST(Display, DefaultSizeFitsTheMonitorAndAntialiasFollowsTheDevice) {
  struct SizeCase { int32_t monitorW, monitorH, wantW, wantH; };
  // Each axis is cut on its own to at most 1280 and 720, so 800 x 900 gives 800 x 720 and no
  // aspect ratio is kept.
  const SizeCase sizes[] = {{1920, 1080, 1280, 720}, {1024, 600, 1024, 600}, {800, 900, 800, 720}, {1280, 720, 1280, 720}};
  for (const SizeCase& c : sizes) {
    int32_t w = 0, h = 0;
    DisplayDefaultSize(c.monitorW, c.monitorH, w, h);
    EXPECT_EQ(w, c.wantW) << c.monitorW;
    EXPECT_EQ(h, c.wantH) << c.monitorH;
  }
  struct AaCase { bool software; int32_t maxSamples; bool want; };
  // At least four samples and a hardware device are both needed; sixteen samples do not help a
  // software one.
  const AaCase aa[] = {{false, 4, true}, {false, 8, true}, {false, 2, false}, {true, 4, false}, {true, 16, false}};
  for (const AaCase& c : aa) EXPECT_EQ(DisplayAntialiasDefault(c.software, c.maxSamples), c.want) << c.software << c.maxSamples;
}

TEST_F(StartupTest, HeadlessRunOnASmallMonitorDrawsWithinIt) {
  Engine engine;
  engine.options.monitorWidth = 800;
  engine.options.monitorHeight = 600;
  ASSERT_TRUE(Start(engine));
  EXPECT_EQ(engine.window.renderWidth, 800);
  EXPECT_EQ(engine.window.renderHeight, 600);
  // The software rasteriser of the headless run stands for a device that never antialiases.
  EXPECT_FALSE(engine.window.antialias);
}

// Pixels along a white triangle's diagonal edge on black that are neither black nor white.
int BlendedEdgePixels(int32_t antialias) {
  Engine engine;
  engine.options.headless = true;
  engine.options.width = 64;
  engine.options.height = 64;
  engine.options.antialias = antialias;
  // A failure returns -1, which fails both callers: it is neither above 16 nor equal to 0.
  if (!LibInit(engine)) return -1;
  Device* device = engine.window.device;
  PlatformClear(engine.platform, 0, 0, 0, 1);
  DeviceBeginScene(device);
  // The triangle covers the lower left half of the 64 x 64 picture, so its long edge crosses 64
  // pixels from corner to corner.
  const ScreenVertex tri[3] = {{0, 0, 0.5f, 1}, {64, 64, 0.5f, 1}, {0, 64, 0.5f, 1}};
  DeviceDrawUp(device, DevicePrimitive::TriangleList, DeviceVertexFormat::Screen28, 1, tri);
  DeviceEndScene(device);
  std::vector<uint8_t> rgba;
  int w = 0, h = 0;
  if (!PlatformReadPixels(engine.platform, rgba, w, h)) return -1;
  int blended = 0;
  // Red alone is enough, since white on black gives equal channels; the limits 20 and 235 leave
  // room for rounding.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (rgba[i] > 20 && rgba[i] < 235) ++blended;
  return blended;
}

TEST(Display, AntialiasOnSoftensADiagonalEdgeAndOffDoesNot) {
  EXPECT_GT(BlendedEdgePixels(1), 16);
  EXPECT_EQ(BlendedEdgePixels(0), 0);
}

TEST_F(StartupTest, EscapeClosesAndKeysReachTheKeyState) {
  Engine engine;
  ASSERT_TRUE(Start(engine));
  // Escape closes on its release.
  engine.options.keys = {{2, 0x41, true}, {3, 0x41, false}, {4, 0x20, true}, {6, 0x1B, true}, {6, 0x1B, false}};
  // A backstop: if Escape failed to close the engine, the run would still end, with a frame count
  // other than 5.
  engine.options.maxFrames = 100;
  LibRun(engine);
  EXPECT_TRUE(engine.quit);
  EXPECT_EQ(engine.frames, 5);  // Escape arrived before the sixth frame
  // Key 0x41 was released on frame 3, while 0x20 was pressed and never let go, so only the second
  // still reads as down.
  EXPECT_EQ(engine.input.keyDown[0x41], 0);
  EXPECT_EQ(engine.input.keyDown[0x20], 1);
}

}  // namespace
}  // namespace qz
