// The menu bar, the file list and the desktop helpers on their own, and the bar of a headless
// engine drawn over its scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/file_window.h"
#include "app/frame_loop.h"
#include "app/menu.h"
#include "app/shell.h"
#include "core/engine.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/virtual_keys.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Text size handed to the bar's layout and to the file window. The expected bar height comes from
// MenuBarHeightFor(kText), so no test depends on the number 15 itself.
constexpr int32_t kText = 15;
// Eight pixels a byte: enough to place things for the tests.
int32_t Measure(std::string_view text) { return static_cast<int32_t>(text.size()) * 8; }

// Building comes first because the layout measures the texts and places the rows that building
// puts in. Each call returns a new bar, so no lit title or open menu carries over from one test to
// another.
MenuBarState LaidOutBar() {
  MenuBarState bar;
  MenuBarBuild(bar);
  MenuBarLayout(bar, kText, Measure);
  return bar;
}

// A press by default; pass false for the release. Alt and Escape need both halves, since the menu
// treats their releases as inputs of their own.
MenuInput Key(int32_t vk, bool down = true) {
  MenuInput in;
  in.kind = down ? MenuInputKind::KeyDown : MenuInputKind::KeyUp;
  in.virtualKey = vk;
  return in;
}

MenuInput Mouse(MenuInputKind kind, int32_t x, int32_t y) {
  MenuInput in;
  in.kind = kind;
  in.x = x;
  in.y = y;
  return in;
}

// The centre of a title, and of an item of a menu.
MenuInput AtTitle(const MenuBarState& bar, MenuInputKind kind, int menu) {
  const MenuTitle& m = bar.menus[static_cast<size_t>(menu)];
  return Mouse(kind, m.left + m.width / 2, bar.height / 2);
}
// Reads positions that only the layout fills in, so the bar must be laid out first. The drop-down
// need not be open: the rows have their places either way, which lets the layout test aim at a
// closed menu.
MenuInput AtItem(const MenuBarState& bar, MenuInputKind kind, int menu, int item) {
  const MenuTitle& m = bar.menus[static_cast<size_t>(menu)];
  const MenuCommandItem& it = m.items[static_cast<size_t>(item)];
  return Mouse(kind, m.dropLeft + m.dropWidth / 2, it.top + it.height / 2);
}

// Only builds the bar, without a layout: texts and commands are there before anything is measured.
TEST(MenuBar, HoldsTheTwoMenusAndFiveCommandsAsStored) {
  MenuBarState bar;
  MenuBarBuild(bar);
  ASSERT_EQ(bar.menus.size(), 2u);
  EXPECT_EQ(bar.menus[0].text, "ファイル");
  EXPECT_EQ(bar.menus[1].text, "その他");
  struct Want { int32_t command; const char* text; };
  // The order here is the item index used by the tests below: 0 to 2 are the three openers, 3 is
  // the separator, known by command 0 and an empty text, and 4 is exit.
  const Want file[] = {{40012, "QZＶ ( リアルタイムムービー )"}, {40013, "MID ( MCI )"},
                       {40014, "MID ( DirectMusic )"}, {0, ""}, {40007, "終了"}};
  // Stops the test on a wrong count, as the loop would otherwise index past the end of the items.
  ASSERT_EQ(bar.menus[0].items.size(), std::size(file));
  for (size_t i = 0; i < std::size(file); ++i) {
    EXPECT_EQ(bar.menus[0].items[i].command, file[i].command) << i;
    EXPECT_EQ(bar.menus[0].items[i].text, file[i].text) << i;
  }
  ASSERT_EQ(bar.menus[1].items.size(), 1u);
  EXPECT_EQ(bar.menus[1].items[0].command, 40010);
  EXPECT_EQ(bar.menus[1].items[0].text, "最新版のダウンロードはこちらへ");
}

TEST(MenuBar, LayoutPutsTitlesSideBySideAndDropsUnderThem) {
  const MenuBarState bar = LaidOutBar();
  EXPECT_EQ(bar.height, MenuBarHeightFor(kText));
  const MenuTitle& file = bar.menus[0];
  const MenuTitle& other = bar.menus[1];
  EXPECT_EQ(file.left, 0);
  EXPECT_EQ(other.left, file.left + file.width);
  for (const MenuTitle& m : bar.menus) {
    EXPECT_EQ(m.dropLeft, m.left);
    EXPECT_EQ(m.dropTop, bar.height);
    // Carries the bottom edge of the previous row down the menu. It starts at the top of the
    // drop-down, and after the last row it must still lie within the drop-down's height.
    int32_t below = m.dropTop;
    for (const MenuCommandItem& item : m.items) {
      EXPECT_GE(item.top, below);  // rows follow each other without overlapping
      below = item.top + item.height;
      // The separator has no text to fit. For a command the width must be strictly greater than
      // its text, so some margin is left: "MID ( MCI )" is 11 bytes, measured as 88, and needs a
      // drop-down of at least 89.
      if (item.command != 0) {
        EXPECT_GT(m.dropWidth, Measure(item.text));
      }
    }
    EXPECT_LE(below, m.dropTop + m.dropHeight);
  }
  // Hit tests: titles on the bar only; the separator is no item.
  EXPECT_EQ(MenuTitleAt(bar, other.left + 1, 1), 1);
  // The bar covers y from 0 up to, but not including, its height. The row at bar.height already
  // belongs to the drop-down, whose dropTop is the same number.
  EXPECT_EQ(MenuTitleAt(bar, other.left + 1, bar.height), -1);
  // Only the coordinates of this input are used; the hit test takes no input kind.
  const MenuInput separator = AtItem(bar, MenuInputKind::MouseMove, 0, 3);
  EXPECT_EQ(MenuItemAt(bar, 0, separator.x, separator.y), -1);
  const MenuInput exit = AtItem(bar, MenuInputKind::MouseMove, 0, 4);
  EXPECT_EQ(MenuItemAt(bar, 0, exit.x, exit.y), 4);
}

// One key sequence and the state expected after its last input. In litMenu and litItem -1 means
// that nothing is lit, and command 0 means that nothing was chosen.
struct KeyCase {
  const char* name;
  std::vector<MenuInput> inputs;
  bool looping;
  int32_t litMenu;
  bool dropped;
  int32_t litItem;
  int32_t command;  // chosen by the last input
};

TEST(MenuBar, KeyboardWalksTheMenus) {
  const int32_t alt = kVkMenu;
  // A press and release of Alt with nothing between them, which puts the bar in its loop with
  // title 0 lit and no menu dropped. Most cases below start from here.
  const std::vector<MenuInput> enter = {Key(alt), Key(alt, false)};
  // Works on a copy of the opening keys, so every case gets its own full sequence and the shared
  // one stays as it is.
  auto with = [&enter](std::vector<MenuInput> more) {
    std::vector<MenuInput> all = enter;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Four Downs from the entered bar light items 0, 1, 2 and then 4, passing over the separator at
  // 3. Up on a closed menu starts from the end, at 4, and a Down from there wraps to 0. With two
  // menus, Left from title 0 and Right from title 0 both land on title 1. Choosing a command
  // leaves the loop, so those cases expect -1 for both lit values.
  const KeyCase cases[] = {
      {"alt alone lights the first title", enter, true, 0, false, -1, 0},
      {"alt with another key does nothing", {Key(alt), Key('F'), Key(alt, false)}, false, -1, false, -1, 0},
      {"f10 enters as alt does", {Key(0x79)}, true, 0, false, -1, 0},
      {"alt again leaves", with({Key(alt), Key(alt, false)}), false, -1, false, -1, 0},
      {"right moves to the other menu", with({Key(kVkRight)}), true, 1, false, -1, 0},
      {"left wraps round", with({Key(kVkLeft)}), true, 1, false, -1, 0},
      {"down drops the first command", with({Key(kVkDown)}), true, 0, true, 0, 0},
      {"up drops the last command", with({Key(kVkUp)}), true, 0, true, 4, 0},
      {"the separator is stepped over", with({Key(kVkDown), Key(kVkDown), Key(kVkDown), Key(kVkDown)}), true, 0, true, 4, 0},
      {"down wraps to the top", with({Key(kVkUp), Key(kVkDown)}), true, 0, true, 0, 0},
      {"right while dropped drops the next menu", with({Key(kVkDown), Key(kVkRight)}), true, 1, true, 0, 0},
      {"enter drops, enter again chooses", with({Key(kVkReturn), Key(kVkReturn)}), false, -1, false, -1, 40012},
      {"enter on exit chooses exit", with({Key(kVkUp), Key(kVkReturn)}), false, -1, false, -1, 40007},
      {"the download command", with({Key(kVkRight), Key(kVkDown), Key(kVkReturn)}), false, -1, false, -1, 40010},
      {"escape folds the drop-down first", with({Key(kVkDown), Key(kVkEscape)}), true, 0, false, -1, 0},
      {"escape twice leaves", with({Key(kVkDown), Key(kVkEscape), Key(kVkEscape)}), false, -1, false, -1, 0},
  };
  for (const KeyCase& c : cases) {
    // A new bar for each case, so the cases may be reordered or removed freely.
    MenuBarState bar = LaidOutBar();
    int32_t command = 0;
    bool consumed = false;
    // Each input overwrites the command of the one before, so a case that expects a command must
    // end with the key that chooses it.
    for (const MenuInput& in : c.inputs) command = MenuBarInput(bar, in, consumed);
    EXPECT_EQ(bar.looping, c.looping) << c.name;
    EXPECT_EQ(bar.litMenu, c.litMenu) << c.name;
    EXPECT_EQ(bar.dropped, c.dropped) << c.name;
    EXPECT_EQ(bar.litItem, c.litItem) << c.name;
    EXPECT_EQ(command, c.command) << c.name;
  }
}

// One bar goes through the whole sequence, so the order of the steps matters: outside the loop,
// inside it, then the moment of leaving.
TEST(MenuBar, KeysOutsideTheLoopReachTheEngineAndTheClosingEscapeDoesNot) {
  MenuBarState bar = LaidOutBar();
  // Starts as true, so the first check can pass only if MenuBarInput itself writes false.
  bool consumed = true;
  MenuBarInput(bar, Key(kVkSpace), consumed);
  EXPECT_FALSE(consumed);
  MenuBarInput(bar, Key(kVkEscape), consumed);
  EXPECT_FALSE(consumed);  // Escape outside the menu is the player's
  MenuBarInput(bar, Key(kVkEscape, false), consumed);
  EXPECT_FALSE(consumed);
  // Inside the loop keys belong to the menu, but releases of other keys still pass.
  MenuBarInput(bar, Key(0x79), consumed);
  MenuBarInput(bar, Key(kVkSpace), consumed);
  EXPECT_TRUE(consumed);
  MenuBarInput(bar, Key(kVkSpace, false), consumed);
  EXPECT_FALSE(consumed);
  // The Escape that left the menu is the menu's, its release too: it must not close the player.
  MenuBarInput(bar, Key(kVkEscape), consumed);
  EXPECT_TRUE(consumed);
  EXPECT_FALSE(bar.looping);
  // looping is already false here, so the bar has to remember that its own Escape press is still
  // waiting for a release. Without that memory this release would look the same as the one sent
  // before the loop began.
  MenuBarInput(bar, Key(kVkEscape, false), consumed);
  EXPECT_TRUE(consumed);
  // The first release used up the memory, so a further one passes through.
  MenuBarInput(bar, Key(kVkEscape, false), consumed);
  EXPECT_FALSE(consumed);  // only that one release
}

TEST(MenuBar, MouseOpensFollowsAndChooses) {
  MenuBarState bar = LaidOutBar();
  bool consumed = false;
  // A press outside the bar is not the menu's.
  MenuBarInput(bar, Mouse(MenuInputKind::MouseDown, 400, 300), consumed);
  EXPECT_FALSE(consumed);
  EXPECT_FALSE(bar.looping);
  // A single press on a title enters the loop and drops the menu at once, whereas Alt only lights
  // the title.
  MenuBarInput(bar, AtTitle(bar, MenuInputKind::MouseDown, 0), consumed);
  EXPECT_TRUE(consumed);
  EXPECT_TRUE(bar.looping);
  EXPECT_TRUE(bar.dropped);
  EXPECT_EQ(bar.litMenu, 0);
  // Sliding over the other title switches the open menu; over an item lights it.
  MenuBarInput(bar, AtTitle(bar, MenuInputKind::MouseMove, 1), consumed);
  EXPECT_EQ(bar.litMenu, 1);
  EXPECT_TRUE(bar.dropped);
  // Goes back to menu 0 first, because the item positions that follow lie in that menu's
  // drop-down.
  MenuBarInput(bar, AtTitle(bar, MenuInputKind::MouseMove, 0), consumed);
  MenuBarInput(bar, AtItem(bar, MenuInputKind::MouseMove, 0, 2), consumed);
  EXPECT_EQ(bar.litItem, 2);
  MenuBarInput(bar, AtItem(bar, MenuInputKind::MouseMove, 0, 3), consumed);
  EXPECT_EQ(bar.litItem, -1);  // the separator lights nothing
  // Releasing over a separator chooses nothing; over a command chooses it.
  EXPECT_EQ(MenuBarInput(bar, AtItem(bar, MenuInputKind::MouseUp, 0, 3), consumed), 0);
  // Still in the loop, which the next release needs in order to choose a command.
  EXPECT_TRUE(bar.looping);
  EXPECT_EQ(MenuBarInput(bar, AtItem(bar, MenuInputKind::MouseUp, 0, 2), consumed), 40014);
  EXPECT_FALSE(bar.looping);
  // A press on the open title, or anywhere outside the menu, closes it without a command.
  MenuBarInput(bar, AtTitle(bar, MenuInputKind::MouseDown, 1), consumed);
  // The first press opened menu 1, so the same press now lands on the open title and closes it.
  MenuBarInput(bar, AtTitle(bar, MenuInputKind::MouseDown, 1), consumed);
  EXPECT_FALSE(bar.looping);
  MenuBarInput(bar, AtTitle(bar, MenuInputKind::MouseDown, 1), consumed);
  EXPECT_EQ(MenuBarInput(bar, Mouse(MenuInputKind::MouseDown, 900, 600), consumed), 0);
  // The press that closes the menu is consumed although it falls outside it. The similar press at
  // the start of the test, with no menu open, was not.
  EXPECT_TRUE(consumed);
  EXPECT_FALSE(bar.looping);
}

TEST(FileList, ListsFoldersThenMatchingFilesAndWalksThem) {
  // The process id keeps test programs running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("qz_filelist_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "Sub");
  fs::create_directories(dir / "alpha");
  // Each stream is a temporary that closes at the end of its statement, so the files are on disk
  // before the folder is read.
  for (const char* name : {"b.qzv", "A.QZV", "notes.txt", ".hidden.QZV"}) std::ofstream(dir / name) << "x";
  // Lies one level down and must not appear in the listing of the parent.
  std::ofstream(dir / "Sub" / "Inner.qzv") << "x";

  // Matching ignores case, but the dot of the pattern is required: a bare "MID" has no extension
  // to match.
  EXPECT_TRUE(FilePatternMatches("*.QZV", "movie.qzv"));
  EXPECT_FALSE(FilePatternMatches("*.QZV", "movie.qza"));
  EXPECT_FALSE(FilePatternMatches("*.MID", "MID"));

  const std::vector<FileListEntry> entries = FileListRead(dir.string(), "*.QZV");
  std::vector<std::string> names;
  for (const FileListEntry& e : entries) names.push_back(e.name + (e.folder ? "/" : ""));
  // Folders come before files, and each group is sorted without regard to case: plain byte order
  // would put "Sub" before "alpha". "notes.txt" fails the pattern, while ".hidden.QZV" fits it and
  // is left out all the same.
  EXPECT_EQ(names, (std::vector<std::string>{"../", "alpha/", "Sub/", "A.QZV", "b.qzv"}));

  FileWindowState list;
  // The area given starts at y 23 and is 720 high, so the window has to stay between 23 and 743.
  FileWindowOpen(list, "t", "*.QZV", dir.string(), 1280, 720, 23, kText);
  EXPECT_TRUE(list.open);
  EXPECT_EQ(list.selected, 1);  // the first entry after ".."
  EXPECT_GE(list.top, 23);
  EXPECT_LE(list.top + list.height, 23 + 720);
  std::string path;
  // Into "Sub" and back out with Backspace, then choose "b.qzv" with End and Enter.
  EXPECT_EQ(FileWindowKey(list, kVkDown, path), FileWindowAction::None);
  // Down moved the selection from "alpha" at 1 to "Sub" at 2. Opening a folder changes the list in
  // place and reports None; only a file gives Chosen.
  EXPECT_EQ(FileWindowKey(list, kVkReturn, path), FileWindowAction::None);
  EXPECT_EQ(list.folder, (dir / "Sub").string());
  EXPECT_EQ(FileWindowKey(list, kVkBack, path), FileWindowAction::None);
  EXPECT_EQ(list.folder, dir.string());
  EXPECT_EQ(FileWindowKey(list, kVkEnd, path), FileWindowAction::None);
  EXPECT_EQ(FileWindowKey(list, kVkReturn, path), FileWindowAction::Chosen);
  EXPECT_EQ(path, (dir / "b.qzv").string());
  // A press selects a row, a second press on it opens it.
  const int32_t rowA = list.listTop + 3 * list.rowHeight + 1;
  // End left the selection on the last row, so this press only moves it; the second finds the row
  // already selected and opens it.
  EXPECT_EQ(FileWindowPress(list, list.left + 20, rowA, path), FileWindowAction::None);
  EXPECT_EQ(list.selected, 3);
  EXPECT_EQ(FileWindowPress(list, list.left + 20, rowA, path), FileWindowAction::Chosen);
  EXPECT_EQ(path, (dir / "A.QZV").string());
  EXPECT_EQ(FileWindowKey(list, kVkEscape, path), FileWindowAction::Cancelled);
  // The checks above are all EXPECTs, which do not return early, so the folder is removed even
  // when one fails.
  fs::remove_all(dir);
}

TEST(Desktop, OnlyWebAddressesAreOpened) {
  struct Case { const char* url; bool web; };
  // The scheme may be in either case, but it must stand at the very start, something must follow
  // it, and a space anywhere refuses the address.
  const Case cases[] = {{"https://localhost/qzplay/download", true}, {"HTTP://example.org/", true},
                        {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"https://", false},
                        {"https://a b", false}, {"-https://x", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(UrlIsWeb(c.url), c.web) << c.url;
  // The opener applies the same rule itself and does not rely on its caller to ask first.
  EXPECT_FALSE(UrlOpen("file:///etc/passwd"));
  EXPECT_TRUE(UrlIsWeb(DownloadPageUrl()));
}

TEST(Desktop, ChooserArgumentsCarryTheDialogAndProgramsGetThemWhole) {
  FileChooserRequest r;
  r.title = "読み込む MIDI ファイルを選択して下さい";
  r.filterName = "MID Files (*.MID)";
  r.pattern = "*.MID";
  r.folder = "/data/My Songs";
  const std::vector<std::string> zenity = ZenityArguments(r);
  EXPECT_EQ(zenity[0], "zenity");
  EXPECT_NE(std::find(zenity.begin(), zenity.end(), "--title=" + r.title), zenity.end());
  // The folder is given with a closing slash added, which makes it the place to start in and not a
  // file name to propose.
  EXPECT_NE(std::find(zenity.begin(), zenity.end(), "--filename=/data/My Songs/"), zenity.end());
  // The pattern is passed in both cases because the dialogs match it by case. The two programs
  // order the parts differently: zenity wants the name first, kdialog the patterns first.
  EXPECT_NE(std::find(zenity.begin(), zenity.end(), "--file-filter=MID Files (*.MID) | *.MID *.mid"), zenity.end());
  const std::vector<std::string> kdialog = KdialogArguments(r);
  EXPECT_EQ(kdialog[0], "kdialog");
  EXPECT_NE(std::find(kdialog.begin(), kdialog.end(), "*.MID *.mid|MID Files (*.MID)"), kdialog.end());

  // An argument with spaces and shell characters arrives as one, untouched.
  std::string output;
  // Not 0 at the start, so the check below proves that the exit code was filled in.
  int exitCode = -1;
  // printf with "%s" writes its argument back with no newline. A shell in between would have split
  // the text at the semicolon and expanded the "$(x)".
  ASSERT_TRUE(ProcessRun({"printf", "%s", "a b; $(x) 'c'"}, output, exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(output, "a b; $(x) 'c'");
  EXPECT_FALSE(ProcessRun({"qz-no-such-program-here"}, output, exitCode));
}

TEST(CommandLine, MenuCommandsWithTheirAnswers) {
  struct Case { std::vector<std::string_view> args; bool ok; int64_t frame; int32_t command; const char* answer; };
  // The form is frame:command:answer, and only the first two colons divide it, so
  // "2:40013:C:/x:y.mid" keeps "C:/x:y.mid" whole. An empty answer and a missing one come out the
  // same. Frame 0, a missing command and a command that is not a number are refused.
  const Case cases[] = {
      {{"--menu", "30:40012:Other/Movie.QZV"}, true, 30, 40012, "Other/Movie.QZV"},
      {{"--menu", "5:40012"}, true, 5, 40012, ""},
      {{"--menu", "5:40012:"}, true, 5, 40012, ""},
      {{"--menu", "2:40013:C:/x:y.mid"}, true, 2, 40013, "C:/x:y.mid"},
      {{"--menu", "3:40007:yes"}, true, 3, 40007, "yes"},
      {{"--menu", "0:40012"}, false, 0, 0, ""},
      {{"--menu", "5"}, false, 0, 0, ""},
      {{"--menu", "5:x"}, false, 0, 0, ""},
      {{"--menu"}, false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    CommandLine line;
    std::string error;
    ASSERT_EQ(CommandLineParse(c.args, line, error), c.ok) << c.args.back();
    // After a refusal only the return value counts; what the parser left in line is not looked at.
    if (!c.ok) continue;
    ASSERT_EQ(line.options.menuCommands.size(), 1u);
    EXPECT_EQ(line.options.menuCommands[0].frame, c.frame);
    EXPECT_EQ(line.options.menuCommands[0].command, c.command);
    EXPECT_EQ(line.options.menuCommands[0].answer, c.answer);
  }
}

// A headless engine with the window's bar: the menu drawn over the scene, the engine paused.
class MenuEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_menu_engine_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    engine_.options.headless = true;
    engine_.options.headlessMenuBar = true;
    engine_.options.dataDir = dir_.string();
    // A failure here ends SetUp, and the test framework then skips the test body but still calls
    // TearDown.
    ASSERT_TRUE(LibInit(engine_));
    AppInit(engine_);
    StartupSelect(engine_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Goes in through the shell's event handler, so the tests cover the whole way from a platform
  // event to the menu and the engine, not the menu alone.
  void Send(PlatformEventKind kind, int32_t vk = 0, int32_t x = 0, int32_t y = 0) {
    PlatformEvent e;
    e.kind = kind;
    e.virtualKey = vk;
    e.x = x;
    e.y = y;
    ShellHandleEvent(engine_, e);
  }
  void Tap(int32_t vk) {
    Send(PlatformEventKind::KeyDown, vk);
    Send(PlatformEventKind::KeyUp, vk);
  }
  // RGB at a window pixel (the bar's strip on top).
  std::array<int, 3> Pixel(int x, int y) {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    EXPECT_TRUE(PlatformReadWindowPixels(engine_.platform, rgba, w, h));
    // Rows are stored from the top, four bytes a pixel. In a window 1280 wide, pixel (1200, 10)
    // starts at byte (10 * 1280 + 1200) * 4 = 56000.
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2]};
  }
  // The darkest grey level in a window rectangle (text shows as dark pixels).
  int Darkest(int left, int top, int width, int height) {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    EXPECT_TRUE(PlatformReadWindowPixels(engine_.platform, rgba, w, h));
    // Starts at white, so any pixel can only lower it.
    int darkest = 255;
    for (int y = top; y < top + height; ++y)
      for (int x = left; x < left + width; ++x) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
        // The mean of the three channels. The lit command's fill 91 C9 F7 gives 197, so a result
        // under 80 has to come from the writing and not from the background.
        darkest = std::min(darkest, (rgba[at] + rgba[at + 1] + rgba[at + 2]) / 3);
      }
    return darkest;
  }
  fs::path dir_;
  Engine engine_;
};

// Allows 3 levels a channel for rounding. The bar's F0 and the drop-down's F2 lie within that, so
// this tells lit from unlit but not one of these two greys from the other.
void ExpectNear(std::array<int, 3> got, std::array<int, 3> want, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[static_cast<size_t>(i)], want[static_cast<size_t>(i)], 3) << what << " channel " << i;
}

TEST_F(MenuEngineTest, OpenMenuIsDrawnOverTheSceneAndPausesTheEngine) {
  // A reference to the engine's own bar, so the checks below see its state after each event
  // without fetching it again.
  const MenuBarState& bar = engine_.menuBar;
  ASSERT_GT(bar.height, 0);
  int w = 0, h = 0;
  PlatformDrawableSize(engine_.platform, w, h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);  // the drawing area keeps its size below the bar
  // The pixel checks read what was last drawn, so frames have to be produced before them.
  for (int i = 0; i < 40; ++i) ProduceFrame(engine_);
  ExpectNear(Pixel(1200, bar.height / 2), {0xF0, 0xF0, 0xF0}, "bar");
  // Window pixels count from the top of the bar, so the middle of the 720 high scene lies at
  // bar.height + 360.
  ExpectNear(Pixel(640, bar.height + 360), {128, 128, 128}, "scene");
  const MenuTitle& file = bar.menus[0];
  const MenuTitle& other = bar.menus[1];
  EXPECT_LT(Darkest(file.left, 0, file.width, bar.height), 80);   // "ファイル" is written
  EXPECT_LT(Darkest(other.left, 0, other.width, bar.height), 80);  // "その他" is written

  // Taken before the menu opens, to show first that no step is taken while it is open and later
  // that steps go on.
  const int64_t steps = engine_.steps;
  Tap(kVkMenu);
  Send(PlatformEventKind::KeyDown, kVkDown);
  EXPECT_TRUE(bar.looping);
  EXPECT_FALSE(engine_.window.active);
  // Entering the loop and dropping a menu together pause only once, so a single resume is enough
  // on leaving.
  EXPECT_EQ(engine_.timing.pauseCount, 1);
  // Sampled close to the edge, away from the writing, to read the fill colour alone.
  ExpectNear(Pixel(file.left + 2, bar.height / 2), {0xCC, 0xE8, 0xFF}, "lit title");
  const MenuCommandItem& movie = file.items[0];
  ExpectNear(Pixel(file.dropLeft + 4, movie.top + 2), {0x91, 0xC9, 0xF7}, "lit command");
  // Starts where the text starts and stops 4 pixels short of the right edge, so the border of the
  // drop-down cannot pass for text.
  EXPECT_LT(Darkest(file.dropLeft + bar.itemTextLeft, movie.top, file.dropWidth - bar.itemTextLeft - 4, movie.height), 80);
  const MenuCommandItem& exit = file.items[4];
  ExpectNear(Pixel(file.dropLeft + 4, exit.top + 2), {0xF2, 0xF2, 0xF2}, "unlit command");
  // The scene beside the menu is still there, and the engine takes no step while it is open.
  ExpectNear(Pixel(900, bar.height + 360), {128, 128, 128}, "scene beside the menu");
  for (int i = 0; i < 5; ++i) Send(PlatformEventKind::MouseMove, 0, 700 + i, 400);  // repaints, no steps
  EXPECT_EQ(engine_.steps, steps);
  EXPECT_EQ(bar.litItem, 0);  // moving the mouse outside the menu does not unlight the keyboard's choice

  // Escape folds the menu, Escape again leaves: the engine runs again and does not close.
  Tap(kVkEscape);
  Tap(kVkEscape);
  EXPECT_FALSE(bar.looping);
  EXPECT_TRUE(engine_.window.active);
  EXPECT_EQ(engine_.timing.pauseCount, 0);
  // The second Escape was sent with its release. Had that release reached the engine it would have
  // quit, as the end of this test shows.
  EXPECT_FALSE(engine_.quit);
  // Needed both to count a new step and to repaint the places where the menu was.
  ProduceFrame(engine_);
  EXPECT_GT(engine_.steps, steps);
  ExpectNear(Pixel(file.left + 2, bar.height / 2), {0xF0, 0xF0, 0xF0}, "title no longer lit");
  ExpectNear(Pixel(file.dropLeft + 4, movie.top + 2), {128, 128, 128}, "menu gone");

  // The exit command asks; a headless run answers no and keeps running. Escape alone closes.
  Tap(kVkMenu);
  // Up on the closed menu drops it with its last command lit, which is exit, so Enter chooses that
  // one.
  Send(PlatformEventKind::KeyDown, kVkUp);
  Send(PlatformEventKind::KeyDown, kVkReturn);
  EXPECT_FALSE(engine_.quit);
  EXPECT_TRUE(engine_.window.active);
  // Stops here if no question was recorded, since back() must not be called on an empty list.
  ASSERT_FALSE(engine_.diag.messages.empty());
  EXPECT_EQ(engine_.diag.messages.back(), "終了しても、よろしいですか？");
  Send(PlatformEventKind::KeyDown, kVkEscape);
  EXPECT_FALSE(engine_.quit);  // on the release, not the press
  Send(PlatformEventKind::KeyUp, kVkEscape);
  EXPECT_TRUE(engine_.quit);
}

}  // namespace
}  // namespace qz
