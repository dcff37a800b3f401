// The menu commands as a user meets them: headless runs that choose commands with --menu, and a
// real window under Xvfb with the menu open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/json_util.h"
#include "common/path.h"
#include "formats/codec.h"
#include "process_util.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

const std::string kPlayer = std::string(QZ_TEST_BIN_DIR) + "/qzplay";

Json ReadJson(const fs::path& p) {
  std::ifstream in(p);
  return Json::parse(in, nullptr, false);
}

// A standard MIDI file of one note.
std::vector<uint8_t> OneNoteMidi() {
  // Header: format 0, one track, 96 ticks a quarter; the track: note on, note off 96 ticks later, end.
  static const uint8_t kBytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                   'M', 'T', 'r', 'k', 0, 0, 0, 12,
                                   0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  return std::vector<uint8_t>(std::begin(kBytes), std::end(kBytes));
}

class MenuRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_menu_run_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Data");
    fs::create_directories(dir_ / "Other");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A headless run over Data with these extra arguments; the state dump after it.
  Json Run(std::vector<std::string> extra, int frames = 20) {
    std::vector<std::string> argv = {kPlayer, "--headless", "--data", path("Data"), "--frames", std::to_string(frames),
                                     "--frame-time", "0.05", "--dump-state", path("s.json")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const int status = test::Run(argv, {"SDL_AUDIODRIVER=dummy"});
    Json state = ReadJson(dir_ / "s.json");
    // A run in which nothing ever played (an empty data folder, no movie opened) ends with 1.
    EXPECT_EQ(status, state["lib"]["playMode"] == 0 ? 1 : 0);
    return state;
  }
  // A movie of one caption and a camera track.
  void WriteMovie(const std::string& name, const std::string& caption) {
    const Json doc = {{"format", "QZV"},
                      {"version", 2010000},
                      {"length", 60},
                      {"tracks",
                       {{{"name", "camera"},
                         {"kind", 5},
                         {"keys",
                          {{{"time", 0}, {"show", 1}, {"value", 0}, {"position", {0, 0, -20}}, {"target", {0, 0, 0}}},
                           {{"time", 59}, {"show", 1}, {"value", 0}, {"position", {0, 0, -30}}, {"target", {0, 0, 0}}}}}}}},
                      {"captions", {caption}}};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(QzvBuild(doc, bytes, error)) << error;
    ASSERT_TRUE(FileWriteAll(path(name), bytes));
  }
  fs::path dir_;
};

TEST_F(MenuRunTest, CancelledDialogsChangeNothingButTheTiming) {
  const Json plain = Run({});
  for (const char* command : {"5:40012", "5:40013", "5:40014", "5:40007"}) {
    const Json s = Run({"--menu", command});
    EXPECT_EQ(s["lib"], plain["lib"]) << command;
    EXPECT_EQ(s["sounds"], plain["sounds"]) << command;
    EXPECT_EQ(s["movie"], plain["movie"]) << command;
    EXPECT_EQ(s["frames"], plain["frames"]) << command;
    // Frame 5 owes no time after the reset: one step instead of three.
    EXPECT_EQ(s["steps"].get<int>(), plain["steps"].get<int>() - 2) << command;
  }
  const Json s = Run({"--menu", "5:40012"});
  ASSERT_EQ(s["menu"]["dialogs"].size(), 1u);
  EXPECT_EQ(s["menu"]["dialogs"][0]["title"], "読み込むムービーファイル( QZV )を選択して下さい");
  EXPECT_EQ(s["menu"]["dialogs"][0]["pattern"], "*.QZV");
  EXPECT_EQ(s["menu"]["dialogs"][0]["folder"], path("Data"));  // the first dialog opens in the data folder
  EXPECT_EQ(s["menu"]["dialogs"][0]["answer"], "");
  // The download page is not a dialog and resets nothing.
  EXPECT_EQ(Run({"--menu", "5:40010"})["steps"], plain["steps"]);
}

TEST_F(MenuRunTest, MovieFromAnotherFolderBecomesCurrentAndTheNextDialogOpensThere) {
  WriteMovie("Data/Movie.QZV", "start-up");
  WriteMovie("Other/Chosen.QZV", "chosen");
  ASSERT_TRUE(FileWriteAll(path("Other/song.mid"), OneNoteMidi()));
  const Json before = Run({});
  EXPECT_NE(before["movie"]["captions"].dump().find("start-up"), std::string::npos);
  const Json s = Run({"--menu", "4:40012:" + path("Other/Chosen.QZV"), "--menu", "8:40013:" + path("Other/song.mid")});
  EXPECT_NE(s["movie"]["captions"].dump().find("chosen"), std::string::npos);
  EXPECT_EQ(s["lib"]["playMode"], 4);
  EXPECT_EQ(s["lib"]["movieState"], 1);
  EXPECT_EQ(s["lib"]["movieLoop"], 1);
  EXPECT_EQ(s["lib"]["movieMode"], 8);
  EXPECT_EQ(s["lib"]["currentDir"], path("Other"));
  EXPECT_EQ(s["menu"]["pickerFolder"], path("Other"));
  ASSERT_EQ(s["menu"]["dialogs"].size(), 2u);
  EXPECT_EQ(s["menu"]["dialogs"][1]["folder"], path("Other"));
  EXPECT_EQ(s["menu"]["dialogs"][1]["title"], "読み込む MIDI ファイルを選択して下さい");
  EXPECT_EQ(s["menu"]["dialogs"][1]["pattern"], "*.MID");
  // A relative answer is a file beside where the run started, as a dialog's path would be.
  const fs::path here = fs::current_path();
  fs::current_path(dir_);
  const Json relative = Run({"--menu", "4:40012:Other/Chosen.QZV"});
  fs::current_path(here);
  EXPECT_NE(relative["movie"]["captions"].dump().find("chosen"), std::string::npos);
  EXPECT_EQ(relative["lib"]["currentDir"], path("Other"));
}

// The demo's data folder copied elsewhere and opened from the menu over an empty data folder: the
// movie's pictures, models, effects and sounds are found beside it, without a message or a miss.
TEST_F(MenuRunTest, MovieFromAnotherFolderFindsItsOwnFiles) {
  const fs::path copy = dir_ / "Other" / "Demo";
  fs::copy(fs::path(QZ_TEST_BIN_DIR) / "Data", copy, fs::copy_options::recursive);
  ASSERT_TRUE(fs::exists(copy / "Movie.QZV"));
  // Run checks the exit status: 0, as something plays.
  // The sound list and the music are kept only when there is an output for them.
  const Json s = Run({"--log", "--audio-out", path("out.wav"), "--menu", "2:40012:" + (copy / "Movie.QZV").string()});
  EXPECT_EQ(s["messages"], Json::array());
  for (const Json& line : s["log"]) {
    EXPECT_NE(line.get<std::string>().rfind("*** ERROR ***", 0), 0u) << line;
    EXPECT_EQ(line.get<std::string>().find("を開くことができませんでした。"), std::string::npos) << line;
  }
  EXPECT_EQ(s["lib"]["playMode"], 4);
  std::set<int> loadedModels;
  for (const Json& m : s["models"])
    if (m["loaded"] == 1) loadedModels.insert(m["slot"].get<int>());
  std::set<int> loadedBoneModels;
  for (const Json& m : s["boneModels"])
    if (m["loaded"] == 1) loadedBoneModels.insert(m["slot"].get<int>());
  int files = 0;
  for (const Json& t : s["movie"]["tracks"]) {
    if (t["file"] == "") continue;
    ++files;
    SCOPED_TRACE(t["file"].get<std::string>());
    switch (t["kind"].get<int>()) {
      case 0:   // picture
      case 10:  // effects
      case 11:
        EXPECT_GE(t["resourceId"].get<int>(), 0);
        break;
      case 2:
        EXPECT_EQ(loadedBoneModels.count(t["index"].get<int>()), 1u);
        break;
      case 4:
        EXPECT_EQ(loadedModels.count(t["modelSlot"].get<int>()), 1u);
        break;
      default:
        ADD_FAILURE() << "a track kind the demo does not hold";
    }
  }
  EXPECT_GT(files, 0);
  // The effects' own pictures come from the copy too.
  ASSERT_FALSE(s["effects"]["data"].empty());
  for (const Json& e : s["effects"]["data"])
    for (const Json& image : e["images"]) EXPECT_GE(image.get<int>(), 0) << e["file"];
  // The sound list and the music, against the folder the tracks left current.
  ASSERT_FALSE(s["sounds"]["movieSlots"].empty());
  for (const Json& slot : s["sounds"]["movieSlots"]) EXPECT_GT(slot["bytes"].get<size_t>(), 0u) << slot["file"];
  const std::string music = s["sounds"]["media"]["name"].get<std::string>();
  EXPECT_EQ(music.rfind(copy.string(), 0), 0u) << music;
  // The movie's effect files too, when the data folder has none.
  for (const Json& slot : s["effectSlots"]) {
    if (slot["loaded"] == true) {
      EXPECT_EQ(slot["file"].get<std::string>().rfind(copy.string(), 0), 0u) << slot["file"];
    }
  }
  // The next dialog opens where the movie's effects are, inside the copy.
  EXPECT_EQ(s["menu"]["pickerFolder"], (copy / "movie").string());
}

TEST_F(MenuRunTest, MovieEffectsFolderIsWhereTheDialogOpens) {
  fs::create_directories(dir_ / "Data" / "効果");  // a folder named in the content's own encoding
  const Json doc = {{"format", "QZV"},
                    {"version", 2010000},
                    {"length", 60},
                    {"tracks",
                     {{{"name", "effect"},
                       {"kind", 10},
                       {"folder", "効果"},
                       {"file", "spark.qze"},
                       {"keys", {{{"time", 0}, {"show", 1}, {"value", 0}, {"position", {0, 0, 0}}}}}}}}};
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(QzvBuild(doc, bytes, error)) << error;
  ASSERT_TRUE(FileWriteAll(path("Data/Movie.QZV"), bytes));
  const Json s = Run({"--menu", "5:40013"});
  ASSERT_EQ(s["menu"]["dialogs"].size(), 1u);
  EXPECT_EQ(s["menu"]["dialogs"][0]["folder"], path("Data/効果"));
}

TEST_F(MenuRunTest, ExitAsksFirstAndEscapeDoesNot) {
  const Json no = Run({"--menu", "3:40007"});
  EXPECT_EQ(no["frames"], 20);  // "no": the run goes on
  EXPECT_EQ(no["messages"], Json::array({"終了しても、よろしいですか？"}));
  const Json yes = Run({"--menu", "3:40007:yes"});
  EXPECT_EQ(yes["frames"], 2);  // closed before frame 3
  const Json escape = Run({"--key", "6:esc:down", "--key", "7:esc:up"});
  EXPECT_EQ(escape["frames"], 6);  // closed on the release, before frame 7
  EXPECT_EQ(escape["messages"], Json::array());  // without a question
  EXPECT_EQ(Run({"--key", "6:esc:down"})["frames"], 20);  // a press alone does not close
}

TEST_F(MenuRunTest, MidiThroughTheMediaWindowThenTheSynthesizer) {
  ASSERT_TRUE(FileWriteAll(path("Other/song.mid"), OneNoteMidi()));
  const std::string song = path("Other/song.mid");
  const std::vector<std::string> output = {"--audio-out", path("out.wav")};
  auto run = [&](std::vector<std::string> menus) {
    menus.insert(menus.end(), output.begin(), output.end());
    return Run(menus);
  };
  const Json media = run({"--menu", "3:40013:" + song});
  EXPECT_EQ(media["sounds"]["media"]["name"], song);
  EXPECT_EQ(media["sounds"]["media"]["open"], true);
  EXPECT_EQ(media["sounds"]["media"]["repeat"], true);
  EXPECT_EQ(media["sounds"]["music"]["name"], "");
  const Json music = run({"--menu", "3:40013:" + song, "--menu", "6:40014:" + song});
  EXPECT_EQ(music["sounds"]["media"]["open"], false);
  EXPECT_EQ(music["sounds"]["media"]["name"], "");
  EXPECT_EQ(music["sounds"]["music"]["name"], song);
  const Json back = run({"--menu", "3:40014:" + song, "--menu", "6:40013:" + song});
  EXPECT_EQ(back["sounds"]["music"]["name"], "");
  EXPECT_EQ(back["sounds"]["media"]["name"], song);
  EXPECT_EQ(back["sounds"]["media"]["open"], true);
}

// A real window under Xvfb: the menu opened from the keyboard, the window written as the user sees it.
class MenuWindowTest : public MenuRunTest {
 protected:
  void SetUp() override {
    MenuRunTest::SetUp();
    if (!test::OnPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  }
  // Opens a menu with these keys before frame 30, waits until the menu is up, then closes the
  // player (a terminate request is the window's close): the window shot shows it open.
  // QZ_KEEP_SHOTS=DIR keeps the pictures there for a look.
  Json OpenAndShoot(const std::vector<std::string>& keys, const std::string& shot) {
    std::vector<std::string> argv = {"xvfb-run", "-a", "-s", "-screen 0 1600x900x24", kPlayer, "--data", path("Data"),
                                     "--frames", "600", "--log", "--window-shot", shot, "--dump-state", path("w.json")};
    for (const std::string& k : keys) {
      argv.push_back("--key");
      argv.push_back(k);
    }
    test::Child run = test::Spawn(argv, {"SDL_AUDIODRIVER=dummy"}, true);
    EXPECT_TRUE(test::WaitForErrText(run, "menu: ", 120.0)) << "the menu did not open";
    usleep(1000 * 1000);  // a second with the menu open: the engine must not move in it
    // xvfb-run runs the player as its child: the terminate request goes to the player.
    std::ifstream children("/proc/" + std::to_string(run.pid) + "/task/" + std::to_string(run.pid) + "/children");
    std::vector<pid_t> pids;
    for (pid_t p = 0; children >> p;) pids.push_back(p);
    for (const pid_t p : pids) {
      std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
      std::string name;
      comm >> name;
      if (name == "qzplay") kill(p, SIGTERM);
    }
    const int status = test::Wait(run);
    Json state = ReadJson(dir_ / "w.json");
    EXPECT_EQ(status, state["lib"]["playMode"] == 0 ? 1 : 0);  // nothing played: 1
    if (const char* keep = std::getenv("QZ_KEEP_SHOTS"))
      fs::copy_file(shot, fs::path(keep) / fs::path(shot).filename(), fs::copy_options::overwrite_existing);
    return state;
  }
};

ImageRgba ReadPng(const std::string& file) {
  std::vector<uint8_t> png;
  ImageRgba image;
  EXPECT_TRUE(FileReadAll(file, png));
  EXPECT_TRUE(ImageDecode(png, image));
  return image;
}

int Grey(const ImageRgba& image, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4;
  return (image.pixels[at] + image.pixels[at + 1] + image.pixels[at + 2]) / 3;
}

// Dark pixels in a rectangle: the strokes of the text written there.
int DarkPixels(const ImageRgba& image, int left, int top, int width, int height) {
  int count = 0;
  for (int y = top; y < top + height; ++y)
    for (int x = left; x < left + width; ++x) count += Grey(image, x, y) < 96 ? 1 : 0;
  return count;
}

TEST_F(MenuWindowTest, OpenMenusShowTheirTextsAndStopTheEngine) {
  const std::string fileShot = path("menu-file.png");
  // The menu opens at frame 40: a window presents at 60 frames a second, one step a frame, and
  // the start's fade-in (34 steps) is over by then.
  const Json s = OpenAndShoot({"40:alt:down", "40:alt:up", "40:down:down", "40:down:up"}, fileShot);
  // The engine stood still while the menu was open, however long that was.
  EXPECT_EQ(s["frames"], 39);
  EXPECT_EQ(s["lib"]["active"], false);
  EXPECT_EQ(s["menu"]["looping"], true);
  EXPECT_EQ(s["menu"]["dropped"], true);
  EXPECT_EQ(s["menu"]["litMenu"], 0);
  EXPECT_EQ(s["lib"]["renderWidth"], 1280);
  EXPECT_EQ(s["lib"]["renderHeight"], 720);
  const int bar = s["menu"]["height"].get<int>();
  const ImageRgba file = ReadPng(fileShot);
  ASSERT_EQ(file.width, 1280);
  ASSERT_EQ(file.height, 720 + bar);  // the bar lies above the drawing area
  EXPECT_NEAR(Grey(file, 1200, bar / 2), 0xF0, 3);
  EXPECT_NEAR(Grey(file, 900, bar + 360), 128, 3);
  EXPECT_GT(DarkPixels(file, 0, 0, 140, bar), 40);          // the titles
  EXPECT_GT(DarkPixels(file, 20, bar, 260, 120), 200);      // the five commands

  const std::string otherShot = path("menu-other.png");
  const Json o = OpenAndShoot({"40:alt:down", "40:alt:up", "40:right:down", "40:right:up", "40:down:down"}, otherShot);
  EXPECT_EQ(o["menu"]["litMenu"], 1);
  const ImageRgba other = ReadPng(otherShot);
  ASSERT_EQ(other.height, 720 + bar);
  EXPECT_GT(DarkPixels(other, 60, bar, 300, 30), 60);       // "最新版のダウンロードはこちらへ"
  EXPECT_NEAR(Grey(other, 40, bar + 60), 128, 3);            // the file menu is closed
}

}  // namespace
}  // namespace qz
