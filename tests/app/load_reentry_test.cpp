// Window input during a load: nothing it does starts a second load inside the first, a close or
// Escape stops the load, and the file list's Escape closes only the list.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_life.h"
#include "app/file_window.h"
#include "app/shell.h"
#include "common/json_util.h"
#include "common/path.h"
#include "common/text.h"
#include "core/engine.h"
#include "formats/codec.h"
#include "platform/platform.h"
#include "platform/virtual_keys.h"
#include "process_util.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

const std::string kPlayer = std::string(QZ_TEST_BIN_DIR) + "/qzplay";
constexpr int32_t kVkF10 = 0x79;
constexpr int kTracks = 8;

// A movie of `characters` character tracks, each showing the same small package.
void WriteMovie(const fs::path& file, int characters) {
  Json tracks = Json::array();
  for (int i = 0; i < characters; ++i)
    tracks.push_back({{"name", "c" + std::to_string(i)},
                      {"kind", 4},
                      {"file", "chara.qzp"},
                      {"keys", {{{"time", 0}, {"show", 1}, {"value", 0}, {"position", {0, 0, 0}}}}}});
  const Json doc = {{"format", "QZV"}, {"version", 2010000}, {"length", 60}, {"tracks", tracks}};
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(QzvBuild(doc, bytes, error)) << error;
  ASSERT_TRUE(FileWriteAll(file.string(), bytes));
}

void WritePackage(const fs::path& file) {
  const Json doc = {{"format", "QZP"},
                    {"version", 2020000},
                    {"positions", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                    {"faces", {{{"corners", {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}}, {"material", 0}}}},
                    {"materials", {{{"name", "m"}}}}};
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(QzpBuild(doc, bytes, error)) << error;
  ASSERT_TRUE(FileWriteAll(file.string(), bytes));
}

PlatformEvent Key(PlatformEventKind kind, int32_t vk) {
  PlatformEvent e;
  e.kind = kind;
  e.virtualKey = vk;
  return e;
}

// A headless engine with the window's menu bar, over a data folder holding a movie of
// kTracks character tracks ("First.QZV") and, in another folder, a second movie of one.
class LoadReentryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_reentry_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Data");
    fs::create_directories(dir_ / "Other");
    WritePackage(dir_ / "Data" / "chara.qzp");
    WritePackage(dir_ / "Other" / "chara.qzp");
    WriteMovie(dir_ / "Data" / "First.QZV", kTracks);
    WriteMovie(dir_ / "Other" / "Second.QZV", 1);
    engine_.options.headless = true;
    engine_.options.headlessMenuBar = true;
    engine_.options.dataDir = (dir_ / "Data").string();
    ASSERT_TRUE(LibInit(engine_));
    AppInit(engine_);
  }
  void TearDown() override {
    EngineShutdown(engine_);
    fs::remove_all(dir_);
  }
  void Push(const PlatformEvent& e) { PlatformPushEvent(engine_.platform, e); }
  void Tap(int32_t vk) {
    Push(Key(PlatformEventKind::KeyDown, vk));
    Push(Key(PlatformEventKind::KeyUp, vk));
  }
  std::string MoviePath() const { return Cp932ToUtf8(engine_.movie.path.view()); }
  // Tracks whose model is in its slot.
  int LoadedTracks() {
    int count = 0;
    for (const auto& track : engine_.movie.tracks) count += Model3IsLoaded(engine_, track->modelSlot) ? 1 : 0;
    return count;
  }
  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> guard(engine_.diag.lock);
    for (const std::string& line : engine_.diag.log)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  fs::path dir_;
  Engine engine_;
};

TEST_F(LoadReentryTest, MenuCommandChosenDuringALoadRunsAfterIt) {
  // F10, Down, Return choose "open movie" from the menu; the dialog will answer the second movie.
  // All of it is waiting when the first movie's load begins, as keys typed during it would be.
  Tap(kVkF10);
  Tap(kVkDown);
  Tap(kVkReturn);
  engine_.picker.scripted = true;
  engine_.picker.scriptedAnswer = (dir_ / "Other" / "Second.QZV").string();
  MovieStart(engine_, "First.QZV");

  // The first load ran to its end on its own: no dialog, no second load inside it.
  EXPECT_EQ(MoviePath(), "First.QZV");
  ASSERT_EQ(engine_.movie.tracks.size(), static_cast<size_t>(kTracks));
  EXPECT_EQ(LoadedTracks(), kTracks);
  EXPECT_TRUE(engine_.picker.asked.empty());
  EXPECT_FALSE(engine_.menuBar.looping);
  EXPECT_EQ(engine_.loader.loadsRunning, 0);
  EXPECT_TRUE(engine_.loader.heldInput.empty());
  std::vector<int32_t> firstSlots;
  for (const auto& track : engine_.movie.tracks) firstSlots.push_back(track->modelSlot);

  // The held keys went back to the window in order: the command runs now, after the load.
  while (ShellPumpEvent(engine_)) {}
  ASSERT_EQ(engine_.picker.asked.size(), 1u);
  EXPECT_EQ(engine_.picker.asked[0].title, "読み込むムービーファイル( QZV )を選択して下さい");
  EXPECT_EQ(MoviePath(), "Second.QZV");
  ASSERT_EQ(engine_.movie.tracks.size(), 1u);
  EXPECT_EQ(LoadedTracks(), 1);
  EXPECT_EQ(engine_.play.movieState, kMoviePlaying);
  EXPECT_EQ(engine_.folders.pickerFolder, (dir_ / "Other").string());
  // The first movie's models were given up with its tracks.
  for (const int32_t slot : firstSlots) {
    const Model3* m = Model3Get(engine_, slot);
    EXPECT_TRUE(!m || m->released) << slot;
  }
  EXPECT_FALSE(engine_.quit);
}

TEST_F(LoadReentryTest, CloseOrEscapeDuringALoadStopsItAndTheMovieStaysWhole) {
  struct Case {
    const char* name;
    std::vector<PlatformEvent> events;
  };
  const Case cases[] = {
      {"close box", {PlatformEvent{PlatformEventKind::Close}}},
      {"escape", {Key(PlatformEventKind::KeyDown, kVkEscape), Key(PlatformEventKind::KeyUp, kVkEscape)}},
      // A key typed ahead is held back; the Escape behind it still acts at once.
      {"escape behind a held key",
       {Key(PlatformEventKind::KeyDown, kVkDown), Key(PlatformEventKind::KeyDown, kVkEscape),
        Key(PlatformEventKind::KeyUp, kVkEscape)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.quit = false;
    {
      std::lock_guard<std::mutex> guard(engine_.diag.lock);
      engine_.diag.log.clear();
    }
    for (const PlatformEvent& e : c.events) Push(e);
    MovieStart(engine_, "First.QZV");
    EXPECT_TRUE(engine_.quit);
    EXPECT_TRUE(Logged("MovieLoad First.QZV: stopped after 0 of " + std::to_string(kTracks) + " files"));
    // Every track stands, none with a model, and nothing fills one afterwards.
    ASSERT_EQ(engine_.movie.tracks.size(), static_cast<size_t>(kTracks));
    for (const auto& track : engine_.movie.tracks) EXPECT_NE(ObjectGet(engine_, track->objectId), nullptr);
    EXPECT_EQ(engine_.play.movieState, kMoviePlaying);
    EXPECT_EQ(LoaderBusy(engine_), 0);
    ModelsMarkReady(engine_);
    EXPECT_EQ(LoadedTracks(), 0);
    EXPECT_EQ(engine_.loader.loadsRunning, 0);
  }
}

TEST_F(LoadReentryTest, EscapeInTheFileListClosesOnlyTheList) {
  fs::create_directories(dir_ / "Songs");
  Push(Key(PlatformEventKind::KeyDown, kVkEscape));
  Push(Key(PlatformEventKind::KeyUp, kVkEscape));
  EXPECT_EQ(FileWindowAsk(engine_, "t", "*.MID", (dir_ / "Songs").string()), "");
  EXPECT_FALSE(engine_.picker.window.open);
  while (ShellPumpEvent(engine_)) {}  // the release reaches the window after the list has gone
  EXPECT_FALSE(engine_.quit);
  // The next Escape is the player's again.
  Tap(kVkEscape);
  while (ShellPumpEvent(engine_)) {}
  EXPECT_TRUE(engine_.quit);
}

// The whole player, headless: a movie chosen from the menu starts loading, Escape comes during
// the load; the player stops the load and exits without producing another frame.
TEST_F(LoadReentryTest, PlayerClosedDuringALoadExitsCleanly) {
  const std::vector<std::string> argv = {
      kPlayer, "--headless", "--data", (dir_ / "Other").string(), "--frames", "20", "--frame-time", "0.05", "--log",
      "--dump-state", (dir_ / "s.json").string(), "--menu", "2:40012:" + (dir_ / "Data" / "First.QZV").string(),
      "--key", "2:esc:down", "--key", "2:esc:up"};
  test::Child run = test::Spawn(argv, {"SDL_AUDIODRIVER=dummy"}, true);
  std::string said;
  EXPECT_TRUE(test::WaitForErrText(run, "files", 120.0, &said));
  EXPECT_EQ(test::Wait(run), 0);
  EXPECT_NE(said.find("MovieLoad First.QZV: stopped after 0 of " + std::to_string(kTracks) + " files"), std::string::npos)
      << said;
  std::ifstream in(dir_ / "s.json");
  const Json s = Json::parse(in, nullptr, false);
  EXPECT_EQ(s["frames"], 1);  // closed before frame 2 was produced
}

// A real window under Xvfb, closed by the window manager while a long movie loads: the player
// leaves before the load is done. (A suite of its own: the sanitized runs take window tests apart.)
using LoadWindowTest = LoadReentryTest;

TEST_F(LoadWindowTest, ClosedDuringALongLoadExitsBeforeItEnds) {
  if (!test::OnPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  constexpr int kLongTracks = 3000;
  WriteMovie(dir_ / "Data" / "Movie.QZV", kLongTracks);
  const std::vector<std::string> argv = {"xvfb-run", "-a", "-s", "-screen 0 1600x900x24", kPlayer, "--data",
                                         (dir_ / "Data").string(), "--log"};
  test::Child run = test::Spawn(argv, {"SDL_AUDIODRIVER=dummy"}, true);
  std::string said;
  ASSERT_TRUE(test::WaitForErrText(run, "MovieLoad Movie.QZV", 120.0, &said));
  // xvfb-run runs the player as its child: the terminate request (the window's close) goes there.
  std::ifstream children("/proc/" + std::to_string(run.pid) + "/task/" + std::to_string(run.pid) + "/children");
  for (pid_t p = 0; children >> p;) {
    std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
    std::string name;
    comm >> name;
    if (name == "qzplay") kill(p, SIGTERM);
  }
  EXPECT_TRUE(test::WaitForErrText(run, "files", 120.0, &said));
  EXPECT_EQ(test::Wait(run), 0);
  EXPECT_NE(said.find("MovieLoad Movie.QZV: stopped after"), std::string::npos) << said;
}

}  // namespace
}  // namespace qz
