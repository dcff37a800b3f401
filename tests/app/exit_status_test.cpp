// The player's exit status and its words, as a script or a user meets them: every case a run can
// end in, with the status it gives and the line that says why.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_util.h"
#include "run_command.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

const std::string kPlayer = std::string(QZ_TEST_BIN_DIR) + "/qzplay";
const std::string kTool = std::string(QZ_TEST_BIN_DIR) + "/qztool";

struct Outcome {
  int status = -1;
  std::string output;  // standard error and output together
};

// The player through the shell (so that a case can set the environment or a limit first).
Outcome Play(const std::string& prefix, const std::string& args) {
  Outcome run;
  run.output = test::CaptureCommand(prefix + " " + kPlayer + " " + args + " 2>&1", &run.status);
  return run;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Files in a folder whose name starts with a dot: what a write in progress is made under.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
  return names;
}

class ExitStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_exit_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    for (const char* sub : {"empty", "play", "notprogram", "out"}) fs::create_directories(dir_ / sub);
    // A program of one empty page: it plays, and quickly.
    std::ofstream(path("play/Program.QZS.json")) << R"({"format":"QZS","pages":[{"name":"a"}]})";
    ASSERT_EQ(test::RunCommand(kTool + " build " + path("play/Program.QZS.json") + " " + path("play/Program.QZS")), 0);
    fs::remove(dir_ / "play/Program.QZS.json");
    std::ofstream(path("notprogram/Program.QZS")) << "these are words, not a program";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(ExitStatusTest, EachCaseEndsWithItsStatusAndSaysWhy) {
  const std::string play = "--headless --frames 3 --data " + path("play");
  const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER";
  struct Case {
    std::string prefix;  // environment or limits before the player
    std::string args;
    int status;
    std::string message;  // a piece of what it prints ("" : anything)
    std::string never;    // a piece it must not print ("" : no check)
  };
  const Case cases[] = {
      {"", play, 0, "", "qzplay:"},
      {"", play + " --dump-state " + path("out/s.json"), 0, "wrote " + path("out/s.json"), ""},
      // Without a display a window would open nowhere.
      {noDisplay, "--frames 3 --data " + path("play"), 2,
       "qzplay: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; --headless plays without a window", "wrote"},
      {noDisplay, "--frames 3 --data " + path("play") + " --screenshot " + path("out/nd.png"), 0,
       "no display: neither DISPLAY nor WAYLAND_DISPLAY is set: playing headless for --screenshot", ""},
      // A display named that does not open is none either (the library would draw offscreen).
      {"env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:9931",
       "--frames 3 --data " + path("play"), 2, "qzplay: no display: DISPLAY :9931 cannot be opened; --headless", ""},
      // Nothing to play, or not what it claims to be.
      {"", "--headless --frames 3 --data " + path("empty"), 1,
       "qzplay: nothing to play in " + path("empty") +
           ": none of \"Movie.QZV\", \"Start.QZA\", \"Program.QZS\" is there",
       ""},
      {"", "--headless --frames 3 --data " + path("notprogram"), 1,
       "qzplay: " + path("notprogram/Program.QZS") + " is not a program (.QZS) or is cut short", ""},
      {"", play + " --menu 2:40012:/nonexistent/Movie.QZV", 1,
       "qzplay: cannot open /nonexistent/Movie.QZV: No such file or directory", ""},
      // Outputs: checked before the run, and a write that fails says so and is not "wrote".
      {"", play + " --screenshot /dev/full", 1, "qzplay: could not write /dev/full: No space left on device",
       "wrote"},
      {"", play + " --dump-state /dev/full", 1, "qzplay: could not write /dev/full: No space left on device",
       "wrote"},
      {"", play + " --window-shot /no/such/folder/w.png", 2,
       "--window-shot /no/such/folder/w.png: No such file or directory", "wrote"},
      {"", play + " --render-video " + path("out/v.txt"), 2,
       "--render-video " + path("out/v.txt") + ": the name's ending names no video file format", "wrote"},
      {"", play + " --render-video " + path("out/v.mp4") + " --frame-time 0", 2,
       "--render-video needs a --frame-time above 0", "wrote"},
      // A music synthesizer without its soundfont is named once; the content still plays.
      {"QZ_SOUNDFONT=/nonexistent/none.sf2 SDL_AUDIODRIVER=dummy", play + " --audio-out " + path("out/a.wav"), 0,
       "qzplay: no soundfont at /nonexistent/none.sf2 (set QZ_SOUNDFONT): MIDI plays silently", ""},
  };
  for (const Case& c : cases) {
    const Outcome run = Play(c.prefix, c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << "\n" << run.output;
    if (!c.never.empty()) {
      EXPECT_EQ(run.output.find(c.never), std::string::npos) << c.args << "\n" << run.output;
    }
  }
  const Outcome silent =
      Play("QZ_SOUNDFONT=/nonexistent/none.sf2 SDL_AUDIODRIVER=dummy", play + " --audio-out " + path("out/a.wav"));
  EXPECT_EQ(Count(silent.output, "/nonexistent/none.sf2"), 1u) << silent.output;
  // A refused video name makes no file at all; the fallen-back run made its picture.
  EXPECT_FALSE(fs::exists(dir_ / "out/v.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "out/v.mp4"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out/nd.png"));
  EXPECT_EQ(Leftovers(dir_ / "out"), std::vector<std::string>());
}

TEST_F(ExitStatusTest, AWriteThatFailsLeavesTheOlderFileAndNoPart) {
  // A file-size limit stands for a full disk: the state dump cannot be written whole.
  const fs::path target = dir_ / "out" / "state.json";
  std::ofstream(target) << "older";
  const Outcome run = Play("ulimit -f 4;", "--headless --frames 3 --data " + path("play") + " --dump-state " +
                                               target.string());
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("qzplay: could not write " + target.string() + ": File too large"), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("wrote"), std::string::npos) << run.output;
  std::ifstream in(target);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "older");
  EXPECT_EQ(Leftovers(dir_ / "out"), std::vector<std::string>());
  // Without the limit the same run replaces it.
  const Outcome whole = Play("", "--headless --frames 3 --data " + path("play") + " --dump-state " + target.string());
  EXPECT_EQ(whole.status, 0) << whole.output;
  EXPECT_GT(fs::file_size(target), 1000u);
  EXPECT_EQ(Leftovers(dir_ / "out"), std::vector<std::string>());
}

TEST_F(ExitStatusTest, AStoppedRenderFinishesItsVideo) {
  if (!test::OnPath("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  struct Case { int signal; int status; const char* word; };
  for (const Case& c : {Case{SIGINT, 130, "interrupted"}, Case{SIGTERM, 143, "terminated"}}) {
    const std::string video = path("out/stopped.mp4");
    fs::remove(video);
    test::Child run = test::Spawn({kPlayer, "--data", path("play"), "--size", "160x90", "--frames", "100000",
                                   "--render-video", video},
                                  {}, true);
    std::string said;
    ASSERT_TRUE(test::WaitForErrText(run, "frames", 60.0, &said)) << said;
    kill(run.pid, c.signal);
    EXPECT_EQ(test::Wait(run), c.status) << c.word;
    // The file has its ending: a player opens it and counts its frames.
    int probeStatus = -1;
    const std::string frames = test::CaptureCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " + video,
        &probeStatus);
    EXPECT_EQ(probeStatus, 0) << frames;
    EXPECT_GT(std::atoi(frames.c_str()), 0) << frames;
    EXPECT_EQ(Leftovers(dir_ / "out"), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace qz
