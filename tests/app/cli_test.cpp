// The player as a user runs it: the command line, the headless run and its outputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "process_util.h"
#include "common/json_util.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Runs the player through the shell, so one string can carry several arguments, and throws its
// output away. Tests that need the printed text use Capture instead.
int RunPlayer(const std::string& args) {
  const std::string cmd = std::string(QZ_TEST_BIN_DIR) + "/qzplay " + args + " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  // A run that did not exit normally gives -1, which no test expects, so it cannot pass for a real
  // status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Parses without exceptions: a file that is missing or is not JSON comes back as a discarded
// value, which the caller can test for.
Json ReadJson(const fs::path& p) {
  std::ifstream in(p);
  return Json::parse(in, nullptr, false);
}

// Gives each test a temporary folder of its own, removed afterwards with all the outputs in it.
// Its subfolder "empty" serves as a data folder with nothing to play.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("qz_cli_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "empty");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(CliTest, HeadlessEmptyDataFolder) {
  // Nothing plays, so the status is 1; the outputs asked for are written all the same.
  ASSERT_EQ(RunPlayer("--headless --data " + path("empty") + " --frames 60 --dump-state " + path("s.json") +
                " --screenshot " + path("s.png")),
            1);
  const Json s = ReadJson(dir_ / "s.json");
  // Stop here if the dump is missing or broken, because looking up a key in a discarded value
  // throws.
  ASSERT_FALSE(s.is_discarded());
  EXPECT_EQ(s["title"], "DU Zuvuzi 2020");
  EXPECT_EQ(s["frames"], 60);
  EXPECT_EQ(s["steps"], 60);
  EXPECT_EQ(s["lib"]["playMode"], 0);
  EXPECT_EQ(s["lib"]["clearColour"], Json::array({128, 128, 128}));
  EXPECT_EQ(s["lib"]["fadeLevel"], 1.0);
  EXPECT_EQ(s["lib"]["cameraEye"], Json::array({0.0, 0.0, -37.5}));
  EXPECT_TRUE(fs::file_size(dir_ / "s.png") > 0);
}

TEST_F(CliTest, FrameTimeDecidesTheStepsPerFrame) {
  struct Case { const char* frameTime; int frames; int wantSteps; };
  // 0.05 s owes 3 steps a frame but the first frame after the start-up reset runs one;
  // 0.045 s carries its fraction: 1, 2, 3, 2, 3 ...
  // A frame of no time reads 0 on the stopwatch: it neither steps nor draws, yet the run ends.
  const Case cases[] = {{"0.05", 60, 3 * 60 - 2}, {"0.045", 5, 1 + 2 + 3 + 2 + 3}, {"0.004", 10, 10}, {"0", 30, 0}};
  // At 0.05 s the total is 1 + 59 x 3 = 178 steps, which the table writes as 3 x 60 - 2. At 0.004
  // s a frame owes only 0.24 of a step but still runs one, so 10 frames make 10 steps.
  for (const Case& c : cases) {
    // An empty folder plays nothing (status 1), but the frames and steps are made all the same.
    ASSERT_EQ(RunPlayer("--headless --data " + path("empty") + " --frames " + std::to_string(c.frames) +
                  " --frame-time " + c.frameTime + " --dump-state " + path("t.json")),
              1);
    const Json t = ReadJson(dir_ / "t.json");
    EXPECT_EQ(t["steps"], c.wantSteps) << c.frameTime;
    EXPECT_EQ(t["frames"], c.frames) << c.frameTime;
  }
}

// Status 2 marks a command line that was refused, apart from the 1 of a run that found nothing to
// play. Asking for help or the version is a success.
TEST_F(CliTest, BadUsageExitsTwo) {
  for (const char* args : {"--frames", "--frames x", "--size 10", "--key 1:nokey:down", "--bogus",
                           "a.qzv b.qzv", "/nonexistent/Movie.QZV"})
    EXPECT_EQ(RunPlayer(args), 2) << args;
  EXPECT_EQ(RunPlayer("--help"), 0);
  EXPECT_EQ(RunPlayer("--version"), 0);
}

// The parser alone, without a process: what each command line asks for, and which are refused.
TEST(CommandLine, ParsesOptionsAndRefusesBadOnes) {
  struct Case {
    std::vector<std::string_view> args;
    bool ok;
  };
  // Some refused values are well formed but out of range, such as -1 frames, a size of 8x8 or a
  // key at frame 0, since frames count from 1. A key may be given by name (space) or by number
  // (27).
  const Case cases[] = {
      {{"--headless", "--frames", "12", "--frame-time", "0.05", "--size", "640x360"}, true},
      {{"--key", "3:space:down", "--key", "9:27:up", "--log"}, true},
      {{"--frames"}, false},
      {{"--frames", "-1"}, false},
      {{"--frame-time", "abc"}, false},
      {{"--size", "8x8"}, false},
      {{"--key", "0:space:down"}, false},
      {{"--key", "1:nokey:down"}, false},
      {{"--bogus"}, false},
      {{"/no/such/file.QZV"}, false},
  };
  for (const Case& c : cases) {
    // A fresh CommandLine and error for each case, so that nothing parsed or reported for one
    // shows up in the next.
    CommandLine line;
    std::string error;
    EXPECT_EQ(CommandLineParse(c.args, line, error), c.ok) << (c.args.empty() ? "" : c.args[0]);
    // The error text and the result must agree: a refusal gives a reason, and a success leaves the
    // text empty.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
  CommandLine line;
  std::string error;
  const std::vector<std::string_view> args = {"--headless", "--frames", "12", "--size", "640x360", "--key",
                                              "3:space:down", "--help", "--bogus"};
  ASSERT_TRUE(CommandLineParse(args, line, error));
  EXPECT_TRUE(line.options.headless);
  EXPECT_EQ(line.options.maxFrames, 12);
  EXPECT_EQ(line.options.width, 640);
  EXPECT_EQ(line.options.height, 360);
  // Must hold before keys[0] is read below, as an empty list has no first element.
  ASSERT_EQ(line.options.keys.size(), 1u);
  EXPECT_EQ(line.options.keys[0].frame, 3);
  EXPECT_TRUE(line.options.keys[0].down);
  EXPECT_TRUE(line.help);  // what follows --help is not read
}

// What one program run gave. The status starts at -1, which none of the cases expects.
struct ProcessRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs a program from the test build folder through the shell and keeps what it prints. Because
// the shell splits the arguments, a case can quote one, as --frames ' 12' does to keep the leading
// space in the value.
ProcessRun Capture(const std::string& program, const std::string& args) {
  ProcessRun run;
  run.output = qz::test::CaptureCommand(std::string(QZ_TEST_BIN_DIR) + "/" + program + " " + args + " 2>&1", &run.status);
  return run;
}

// What a user meets on the command line: each case gives the exit status and a piece of what is
// printed (without --log).
TEST_F(CliTest, CommandLineCasesGiveTheirStatusAndMessage) {
  // The two files fail at different points: notes.txt is refused for its ending before a run
  // (status 2), while Broken.QZV has a good ending and fails only when it is loaded (status 1).
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the player starts.
  std::ofstream(path("notes.txt")) << "text";
  std::ofstream(path("Broken.QZV")) << "not a movie at all";
  const std::string empty = path("empty");
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // A number must fill its whole field: trailing letters, a leading space or a plus sign are
  // refused. A value too large for its type, such as 1e999 for a double, gets the same message as
  // one that is no number.
  const Case cases[] = {
      {"--frames 99999999999999999999", 2, "--frames needs a whole number"},
      {"--frames 12x", 2, "--frames needs a whole number"},
      {"--frames ' 12'", 2, "--frames needs a whole number"},
      {"--size 640x360junk", 2, "--size needs WxH"},
      {"--size 640x", 2, "--size needs WxH"},
      {"--size +640x360", 2, "--size needs WxH"},
      {"--frame-time 0x10", 2, "--frame-time needs seconds"},
      {"--frame-time inf", 2, "--frame-time needs seconds"},
      {"--frame-time 1e999", 2, "--frame-time needs seconds"},
      {"--key 1:f1x:down", 2, "--key 1:f1x:down: no key is called \"f1x\""},
      {"--key 1:256:down", 2, "--key 1:256:down: no key is called \"256\""},
      {"--key 1:A:press", 2, "--key 1:A:press: \"press\" is neither down nor up"},
      {"--key 0:A:down", 2, "--key 0:A:down: the frame must be a whole number from 1"},
      {"--key A", 2, "--key needs FRAME:KEY:down|up"},
      {"--menu 5:99999", 2, "--menu 5:99999: no menu command has the id 99999 (40012 open a movie"},
      {"--menu 5:40012x", 2, "--menu needs FRAME:ID[:FILE]"},
      {"--menu 0:40012", 2, "--menu 0:40012: the frame must be a whole number from 1"},
      {"--seed 12abc", 2, "--seed needs"},
      {"--data /no/such/folder", 2, "--data /no/such/folder: No such file or directory"},
      {"--data " + path("notes.txt"), 2, "notes.txt: not a folder"},
      {"--headless " + empty, 2, "is a folder; name a .QZV, .QZA or .QZS file"},
      {"--headless " + path("notes.txt"), 2, "only .QZV, .QZA and .QZS files play"},
      {"--headless " + path("Missing.QZV"), 2, "cannot open " + path("Missing.QZV") + ": No such file or directory"},
      {"--headless --screenshot /no/such/folder/s.png", 2, "--screenshot /no/such/folder/s.png: No such file or directory"},
      {"--headless --dump-state " + empty, 2, "--dump-state " + empty + ": Is a directory"},
      {"--headless --audio-out /no/such/folder/a.wav", 2, "--audio-out /no/such/folder/a.wav: No such file"},
      {"--headless --frames 3 " + path("Broken.QZV"), 1, "refused or not found"},
      {"--headless --frames 3 --data " + empty, 1,
       "nothing to play in " + empty + ": none of \"Movie.QZV\", \"Start.QZA\", \"Program.QZS\" is there"},
      {"--headless --frames 3 --key 2:1:down --key 2:0x41:down --key 2:F1:down --key 2:space:up", 0, ""},
  };
  for (const Case& c : cases) {
    const ProcessRun run = Capture("qzplay", c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
    // An empty message is found at position 0 of any output, so a case without one checks the
    // status alone.
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << "\n" << run.output;
    if (c.status == 2) {
      EXPECT_NE(run.output.find("usage: qzplay"), std::string::npos) << c.args;
    }
  }
  // Outputs that could not be written are found before the run, and nothing is left behind.
  EXPECT_FALSE(fs::exists(dir_ / "s.png"));
}

// Both programs lie in one folder, and Program.QZS is the name the player looks for by itself. The
// page counts differ, 1 against 3, so the dump tells which of the two was played.
TEST_F(CliTest, ANamedProgramPlaysItselfNotTheFoldersProgram) {
  std::ofstream(path("empty/Program.QZS.json")) << R"({"format":"QZS","pages":[{"name":"a"}]})";
  std::ofstream(path("empty/Other.QZS.json")) << R"({"format":"QZS","pages":[{"name":"a"},{"name":"b"},{"name":"c"}]})";
  // The player reads the built form, so each JSON source goes through qztool first; a failed build
  // ends the test here.
  for (const char* name : {"Program.QZS", "Other.QZS"})
    ASSERT_EQ(Capture("qztool", "build " + path("empty/") + name + ".json " + path("empty/") + name).status, 0);
  struct Case { const char* file; int pages; };
  for (const Case& c : {Case{"Program.QZS", 1}, Case{"Other.QZS", 3}}) {
    const ProcessRun run = Capture("qzplay", "--headless --frames 2 --dump-state " + path("p.json") + " " + path("empty/") + c.file);
    // Both passes write the same p.json. Requiring success first keeps a failed second run from
    // being judged by the first run's dump.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadJson(dir_ / "p.json")["program"]["pageCount"], c.pages) << c.file;
  }
}

// A number is taken as the key code itself, so "1" means code 1 and not the digit key, whose code
// is 0x31. Names ignore case: "A" and "a" both give 0x41. A want of -1 marks text that must be
// refused, such as 256, one past the highest code.
TEST(CommandLine, KeyNumbersAreCodesAndNamesAreKeys) {
  struct Case { const char* key; int32_t want; };
  const Case cases[] = {{"1", 1}, {"27", 27}, {"0x41", 0x41}, {"A", 0x41}, {"a", 0x41}, {"F1", 0x70}, {"f12", 0x7B},
                        {"SPACE", 0x20}, {"esc", 0x1B}, {"255", 255}, {"256", -1}, {"f1x", -1}, {"F13", -1},
                        {"-1", -1}, {"", -1}};
  for (const Case& c : cases) {
    // The text needs a name of its own because args holds only a view of it; a temporary string
    // would be gone before the parse.
    const std::string text = std::string("5:") + c.key + ":down";
    const std::vector<std::string_view> args = {"--key", text};
    CommandLine line;
    std::string error;
    const bool ok = CommandLineParse(args, line, error);
    EXPECT_EQ(ok, c.want >= 0) << c.key << " " << error;
    // If a key was accepted wrongly, the check above has already reported it and there is no code
    // to compare.
    if (ok && c.want >= 0) {
      ASSERT_EQ(line.options.keys.size(), 1u);
      EXPECT_EQ(line.options.keys[0].virtualKey, c.want) << c.key;
    }
  }
}

TEST_F(CliTest, ScriptedKeysAndEscape) {
  // Escape closes on its release: the press before frame 10 is still seen as held.
  ASSERT_EQ(RunPlayer("--headless --data " + path("empty") + " --frames 50 --key 3:space:down --key 10:esc:down" +
                " --key 11:esc:up --dump-state " + path("k.json")),
            1);  // nothing to play in the folder
  const Json s = ReadJson(dir_ / "k.json");
  // The release is scripted for frame 11 and acts before that frame is produced, so 10 of the 50
  // frames are made.
  EXPECT_EQ(s["frames"], 10);
  // Space went down at frame 3 and has no release in the script, so it is still held in the dump;
  // Escape (0x1B) is not listed.
  EXPECT_EQ(s["lib"]["keysDown"], Json::array({0x20}));
}

}  // namespace
}  // namespace qz

#include "common/image_io.h"
#include "common/path.h"

namespace qz {
namespace {

// Runs without --headless, so a real window has to open, draw and close on a key, on the virtual
// display that Xvfb provides.
TEST_F(CliTest, RealWindowUnderXvfbShowsGreyAndEscapeCloses) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  // The -a option picks a free display number, so a display already in use does not fail the test.
  // The exit status that xvfb-run returns is the player's own.
  const std::string cmd = "xvfb-run -a -s '-screen 0 1600x900x24' " + std::string(QZ_TEST_BIN_DIR) +
                          "/qzplay --data " + path("empty") + " --frames 300 --key 90:esc:down --key 90:esc:up --screenshot " +
                          path("w.png") + " --dump-state " + path("w.json") + " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 1);  // nothing to play in the folder
  const Json s = ReadJson(dir_ / "w.json");
  EXPECT_EQ(s["frames"], 89);  // Escape closed the window before frame 90
  EXPECT_EQ(s["lib"]["renderWidth"], 1280);
  std::vector<uint8_t> png;
  ASSERT_TRUE(FileReadAll(path("w.png"), png));
  ImageRgba image;
  ASSERT_TRUE(ImageDecode(png, image));
  // Index of the first byte of the middle pixel: rows lie one after another at 4 bytes a pixel.
  // For a 1280 x 720 picture it is (360 x 1280 + 640) x 4 = 1845760.
  const size_t centre = (static_cast<size_t>(image.height / 2) * image.width + image.width / 2) * 4;
  // With nothing to play the middle shows the clear colour, 128 in each channel; these two checks
  // read red and blue and allow a difference of 2.
  EXPECT_NEAR(image.pixels[centre], 128, 2);
  EXPECT_NEAR(image.pixels[centre + 2], 128, 2);
}

}  // namespace
}  // namespace qz
