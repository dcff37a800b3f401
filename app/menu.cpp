/*
 * Turns key and mouse events into menu commands and carries those commands out. MenuBarAttach
 * builds and lays out the bar. MenuBarHandleEvent then translates a window event for MenuBarInput,
 * which changes the MenuBarState and may return a command, and AppCommand runs it once the menu
 * loop is closed. Scripted commands skip the bar and reach AppCommand directly, leaving their
 * answer in engine.picker for the dialog that follows. A bar height of 0 means there is no bar, so
 * layout has to come before input.
 */
#include "app/menu.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/display.h"
#include "app/file_window.h"
#include "app/shell.h"
#include "common/path.h"
#include "core/engine.h"
#include "core/messages.h"
#include "core/timing.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/virtual_keys.h"
#include "render/menu_draw.h"

#ifndef QZ_DOWNLOAD_URL
// Used unless the build defines its own address; it has to be a string literal, because
// DownloadPageUrl returns a view of it.
#define QZ_DOWNLOAD_URL "https://localhost/qzplay/download"
#endif

namespace qz {
namespace {

constexpr int32_t kVkF10 = 0x79;
constexpr int32_t kTitlePadding = 7;      // each side of a title's text on the bar
constexpr int32_t kBarTextTop = 4;        // the title text's top within the bar
constexpr int32_t kItemTextLeft = 30;     // a command's text starts after the check column
constexpr int32_t kItemTextRight = 30;
constexpr int32_t kItemExtraHeight = 9;   // a command row is the text and this much more
constexpr int32_t kSeparatorHeight = 9;
constexpr int32_t kDropBorder = 3;        // the drop-down's frame, each side

constexpr const char* kMovieTitle = "読み込むムービーファイル( QZV )を選択して下さい";
constexpr const char* kMidiTitle = "読み込む MIDI ファイルを選択して下さい";
constexpr const char* kExitQuestion = "終了しても、よろしいですか？";

// Command 0 marks a separator. The input functions also return 0 for "no command", so a real
// command needs a nonzero id.
bool Selectable(const MenuCommandItem& item) { return item.command != 0; }

// The next selectable item after `from` in direction `step` (wrapping); -1 when none.
int32_t NextItem(const MenuTitle& menu, int32_t from, int32_t step) {
  // A negative `from` means nothing is lit yet: going down starts at the first row, going up at
  // the last. In a five-row menu with a separator at index 3, going down from 2 skips 3 and gives
  // 4, and going down from 4 wraps to 0.
  const int32_t count = static_cast<int32_t>(menu.items.size());
  if (count == 0) return -1;
  int32_t at = from;
  for (int32_t i = 0; i < count; ++i) {
    // Adding count keeps the remainder from going negative: from 0 with step -1 and five rows, (0
    // - 1 + 5) % 5 = 4.
    at = at < 0 ? (step > 0 ? 0 : count - 1) : (at + step + count) % count;
    if (Selectable(menu.items[static_cast<size_t>(at)])) return at;
  }
  return -1;
}

void LoopEnter(MenuBarState& bar, int32_t menu, bool dropped) {
  bar.looping = true;
  bar.litMenu = menu;
  bar.dropped = dropped;
  bar.litItem = -1;
}

// Leaves escapeUpSwallowed as it is: an Escape that closes the loop is released only afterwards,
// and KeyInput must still recognise that release as the menu's.
void LoopLeave(MenuBarState& bar) {
  bar.looping = false;
  bar.litMenu = -1;
  bar.dropped = false;
  bar.litItem = -1;
  bar.altAlone = false;
}

// The right and bottom edges are outside, so two rectangles that touch never both claim a pixel.
bool InRect(int32_t x, int32_t y, int32_t left, int32_t top, int32_t width, int32_t height) {
  return x >= left && x < left + width && y >= top && y < top + height;
}

// Releases are handled first, then Alt, then the keys that matter only inside the loop. Returns
// the chosen command or 0, and leaves `consumed` false for a key that the menu does not want.
int32_t KeyInput(MenuBarState& bar, const MenuInput& input, bool& consumed) {
  const int32_t vk = input.virtualKey;
  const int32_t menuCount = static_cast<int32_t>(bar.menus.size());
  if (input.kind == MenuInputKind::KeyUp) {
    // AppCommand answers a released Escape with ShellClose. Taking this release keeps the Escape
    // that folded a menu from closing the player as well.
    if (vk == kVkEscape && bar.escapeUpSwallowed) {
      bar.escapeUpSwallowed = false;
      consumed = true;
      return 0;
    }
    if (vk == kVkMenu) {
      // Alt pressed and released alone enters the bar, or leaves it.
      consumed = true;
      if (bar.altAlone) {
        bar.altAlone = false;
        if (bar.looping) LoopLeave(bar);
        else LoopEnter(bar, 0, false);
      }
      return 0;
    }
    // Other releases reach the key table even inside the loop, so that no key stays held.
    return 0;
  }
  // Key down.
  if (vk == kVkMenu) {
    // Only remembered here; the bar reacts when Alt is released, once it is known whether another
    // key came in between.
    bar.altAlone = true;
    consumed = true;
    return 0;
  }
  // Any other key makes it a combination: with Alt down, X down, Alt up, the release finds the
  // flag cleared and leaves the bar alone.
  bar.altAlone = false;
  if (!bar.looping) {
    if (vk == kVkF10) {
      consumed = true;
      LoopEnter(bar, 0, false);
    }
    return 0;
  }
  consumed = true;
  // LoopLeave sets litMenu to -1, so the index is brought into range before it is used below.
  if (bar.litMenu < 0 || bar.litMenu >= menuCount) bar.litMenu = 0;
  const MenuTitle& menu = bar.menus[static_cast<size_t>(bar.litMenu)];
  switch (vk) {
    case kVkLeft:
    case kVkRight:
      // Wraps at both ends: with two menus, Left from 0 gives (0 - 1 + 2) % 2 = 1. `menu` still
      // refers to the previous title, which is why the next line indexes bar.menus again.
      bar.litMenu = (bar.litMenu + (vk == kVkRight ? 1 : -1) + menuCount) % menuCount;
      bar.litItem = bar.dropped ? NextItem(bar.menus[static_cast<size_t>(bar.litMenu)], -1, 1) : -1;
      break;
    case kVkDown:
    case kVkUp: {
      const int32_t step = vk == kVkDown ? 1 : -1;
      if (!bar.dropped) {
        bar.dropped = true;
        // Starting from -1, Down opens the menu on its first command and Up on its last.
        bar.litItem = NextItem(menu, -1, step);
      } else {
        bar.litItem = NextItem(menu, bar.litItem, step);
      }
      break;
    }
    case kVkReturn:
      if (!bar.dropped) {
        bar.dropped = true;
        bar.litItem = NextItem(menu, -1, 1);
      } else if (bar.litItem >= 0) {
        // The command is read before LoopLeave, which resets litItem to -1.
        const int32_t command = menu.items[static_cast<size_t>(bar.litItem)].command;
        LoopLeave(bar);
        return command;
      }
      break;
    case kVkEscape:
      // Escape folds the drop-down, then leaves the bar; its release is the menu's too.
      bar.escapeUpSwallowed = true;
      if (bar.dropped) {
        bar.dropped = false;
        bar.litItem = -1;
      } else {
        LoopLeave(bar);
      }
      break;
    case kVkF10:
      LoopLeave(bar);
      break;
    default:
      break;
  }
  return 0;
}

// Handles one mouse input in window pixels, with the bar at the top. While the loop runs every
// mouse input is consumed, even one far from the menu, so a click that closes it does nothing
// else.
int32_t MouseInput(MenuBarState& bar, const MenuInput& input, bool& consumed) {
  const int32_t title = MenuTitleAt(bar, input.x, input.y);
  const bool onBar = input.y >= 0 && input.y < bar.height;
  if (!bar.looping) {
    // Outside the loop the bar only takes presses on itself.
    if (onBar) consumed = true;
    if (input.kind == MenuInputKind::MouseDown && title >= 0) LoopEnter(bar, title, true);
    return 0;
  }
  consumed = true;
  const int32_t item = bar.dropped ? MenuItemAt(bar, bar.litMenu, input.x, input.y) : -1;
  const MenuTitle* menu = bar.litMenu >= 0 ? &bar.menus[static_cast<size_t>(bar.litMenu)] : nullptr;
  // Covers the whole drop-down including frame and separators, where `item` is -1. A press there
  // must not count as a press outside.
  const bool inDrop = bar.dropped && menu &&
                      InRect(input.x, input.y, menu->dropLeft, menu->dropTop, menu->dropWidth, menu->dropHeight);
  switch (input.kind) {
    case MenuInputKind::MouseMove:
      // Sliding along the bar changes the menu but not `dropped`: an open drop-down follows the
      // pointer, and a folded bar stays folded.
      if (title >= 0 && title != bar.litMenu) {
        bar.litMenu = title;
        bar.litItem = -1;
      } else if (inDrop) {
        bar.litItem = item;  // outside the drop-down the lit command stays lit
      }
      break;
    case MenuInputKind::MouseDown:
      if (title >= 0) {
        // A press on the title whose menu is open closes it; on another title, or on a folded bar,
        // it opens that title's menu.
        if (title == bar.litMenu && bar.dropped) LoopLeave(bar);
        else LoopEnter(bar, title, true);
      } else if (!inDrop) {
        // A press anywhere else closes the menu and is not passed on.
        LoopLeave(bar);
      }
      break;
    case MenuInputKind::MouseUp:
      // Commands are chosen on release, so pressing a title, dragging down and letting go on a row
      // works as well as two clicks. A release on a title or separator leaves the menu open.
      if (item >= 0 && menu) {
        const int32_t command = menu->items[static_cast<size_t>(item)].command;
        LoopLeave(bar);
        return command;
      }
      break;
    case MenuInputKind::Leave:
      bar.litItem = -1;
      break;
    default:
      break;
  }
  return 0;
}

// The picker's folder as a path: the remembered folder, else the data folder.
std::string PickerStartFolder(Engine& engine) {
  // The data folder is stored on first use, so later dialogs start there until a confirmed choice
  // replaces it.
  if (engine.folders.pickerFolder.empty()) engine.folders.pickerFolder = engine.folders.DataDir;
  return PathNormalize(engine.folders.pickerFolder);
}

// An empty path stays empty because it stands for a cancelled dialog; joining it to a folder would
// make it look like a choice. A relative path is taken from the process's working directory, not
// from engine.folders.currentDir.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[PATH_MAX];
  return PathJoin(getcwd(cwd, sizeof cwd) ? cwd : ".", path);
}

void Repaint(Engine& engine) {
  if (engine.platform && !engine.window.active) DisplayRepaint(engine);
}

}  // namespace

std::string_view DownloadPageUrl() { return QZ_DOWNLOAD_URL; }

// Replaces any earlier menus and ends by resetting the loop state, so no lit index from the old
// menus survives. Positions and bar height are left to MenuBarLayout.
void MenuBarBuild(MenuBarState& bar) {
  bar.menus.clear();
  MenuTitle file;
  file.text = "ファイル";
  file.items = {{kCommandOpenMovie, "QZＶ ( リアルタイムムービー )"},
                {kCommandMidiMedia, "MID ( MCI )"},
                {kCommandMidiMusic, "MID ( DirectMusic )"},
                {0, ""},
                {kCommandExit, "終了"}};
  MenuTitle other;
  other.text = "その他";
  other.items = {{kCommandDownload, "最新版のダウンロードはこちらへ"}};
  bar.menus.push_back(std::move(file));
  bar.menus.push_back(std::move(other));
  LoopLeave(bar);
}

int32_t MenuBarHeightFor(int32_t textHeight) { return textHeight + 2 * kBarTextTop; }

// Rows are stacked in window coordinates below the bar. With a text height of 16 the bar is 24
// high and the first row starts at 27; the file menu's four commands of 25 and one separator of 9
// end at 136, so its drop-down is 136 + 3 - 24 = 115 high.
void MenuBarLayout(MenuBarState& bar, int32_t textHeight, const std::function<int32_t(std::string_view)>& measure) {
  bar.textHeight = textHeight;
  bar.height = MenuBarHeightFor(textHeight);
  bar.titleTextLeft = kTitlePadding;
  bar.itemTextLeft = kItemTextLeft;
  int32_t left = 0;
  for (MenuTitle& menu : bar.menus) {
    menu.left = left;
    menu.width = measure(menu.text) + 2 * kTitlePadding;
    left += menu.width;
    int32_t widest = 0;
    int32_t top = bar.height + kDropBorder;
    for (MenuCommandItem& item : menu.items) {
      item.top = top;
      item.height = Selectable(item) ? textHeight + kItemExtraHeight : kSeparatorHeight;
      top += item.height;
      if (Selectable(item)) widest = std::max(widest, measure(item.text));
    }
    menu.dropLeft = menu.left;
    menu.dropTop = bar.height;
    menu.dropWidth = widest + kItemTextLeft + kItemTextRight + 2 * kDropBorder;
    menu.dropHeight = top + kDropBorder - bar.height;
  }
}

int32_t MenuTitleAt(const MenuBarState& bar, int32_t x, int32_t y) {
  if (y < 0 || y >= bar.height) return -1;
  for (size_t i = 0; i < bar.menus.size(); ++i) {
    const MenuTitle& menu = bar.menus[i];
    if (x >= menu.left && x < menu.left + menu.width) return static_cast<int32_t>(i);
  }
  return -1;
}

// Does not check whether the menu is dropped; MouseInput does that first. The side frames count as
// part of a row, while the top and bottom frames belong to none.
int32_t MenuItemAt(const MenuBarState& bar, int32_t menu, int32_t x, int32_t y) {
  if (menu < 0 || menu >= static_cast<int32_t>(bar.menus.size())) return -1;
  const MenuTitle& m = bar.menus[static_cast<size_t>(menu)];
  if (x < m.dropLeft || x >= m.dropLeft + m.dropWidth) return -1;
  for (size_t i = 0; i < m.items.size(); ++i) {
    const MenuCommandItem& item = m.items[i];
    if (y >= item.top && y < item.top + item.height) return Selectable(item) ? static_cast<int32_t>(i) : -1;
  }
  return -1;
}

int32_t MenuBarInput(MenuBarState& bar, const MenuInput& input, bool& consumed) {
  consumed = false;
  // Without a bar nothing is consumed. The test for empty menus also protects KeyInput, which
  // takes remainders by the number of menus.
  if (bar.menus.empty() || bar.height <= 0) return 0;
  if (input.kind == MenuInputKind::KeyDown || input.kind == MenuInputKind::KeyUp) return KeyInput(bar, input, consumed);
  return MouseInput(bar, input, consumed);
}

void MenuBarAttach(Engine& engine) {
  MenuBarState& bar = engine.menuBar;
  MenuBarBuild(bar);
  // Stays 0 when the run has no bar, which is what makes MenuBarInput and MenuBarHandleEvent
  // ignore input.
  bar.height = 0;
  if (!engine.platform || PlatformMenuBarHeight(engine.platform) <= 0) return;
  const int32_t textHeight = MenuTextHeight();
  MenuBarLayout(bar, textHeight, [&engine](std::string_view text) { return MenuTextWidth(engine, text); });
}

bool MenuBarHandleEvent(Engine& engine, const PlatformEvent& event) {
  MenuBarState& bar = engine.menuBar;
  if (bar.height <= 0) return false;
  MenuInput input;
  switch (event.kind) {
    case PlatformEventKind::KeyDown: input.kind = MenuInputKind::KeyDown; break;
    case PlatformEventKind::KeyUp: input.kind = MenuInputKind::KeyUp; break;
    case PlatformEventKind::MouseMove: input.kind = MenuInputKind::MouseMove; break;
    case PlatformEventKind::MouseDown: input.kind = MenuInputKind::MouseDown; break;
    case PlatformEventKind::MouseUp: input.kind = MenuInputKind::MouseUp; break;
    default: return false;
  }
  input.virtualKey = event.virtualKey;
  input.x = event.x;
  input.y = event.y;
  // The state before the input is kept so that the loop's start and end, and any visible change,
  // can be found by comparison afterwards.
  const bool wasLooping = bar.looping;
  const int32_t wasMenu = bar.litMenu, wasItem = bar.litItem;
  const bool wasDropped = bar.dropped;
  bool consumed = false;
  const int32_t command = MenuBarInput(bar, input, consumed);
  if (!wasLooping && bar.looping) {
    // The menu loop: one pause request until it ends.
    PauseSet(engine, true);
    LogPrint(engine, "menu: %s", bar.menus[static_cast<size_t>(std::max(0, bar.litMenu))].text.c_str());
  } else if (wasLooping && !bar.looping) {
    // Pairs with the single request made on entering, whichever way the loop ended, and comes
    // before the command below so that a dialog does not open under the menu's own pause.
    PauseSet(engine, false);
  }
  if (bar.looping && (wasMenu != bar.litMenu || wasItem != bar.litItem || wasDropped != bar.dropped || !wasLooping))
    Repaint(engine);
  if (command != 0) AppCommand(engine, AppMessage::Command, command);
  return consumed;
}

void MenuBarCancel(Engine& engine) {
  MenuBarState& bar = engine.menuBar;
  // Without this test a lost focus outside the loop would withdraw a pause request that the menu
  // never made.
  if (!bar.looping) return;
  LoopLeave(bar);
  PauseSet(engine, false);
}

// `parameter` is a virtual-key code for KeyUp and a menu command id for Command; unknown ids do
// nothing.
void AppCommand(Engine& engine, AppMessage message, int32_t parameter) {
  if (message == AppMessage::KeyUp) {
    if (parameter == kVkEscape) ShellClose(engine);
    return;
  }
  switch (parameter) {
    case kCommandOpenMovie: {
      // FileOpenAsk has already made the chosen file's folder current, so the bare name it returns
      // resolves against currentDir. An empty name means cancelled, and what is playing goes on.
      const std::string name = FileOpenAsk(engine, "QZV", kMovieTitle, "");
      if (!name.empty()) {
        // A name typed into a dialog (or given to --menu) may name nothing: the movie then plays
        // empty, as it always did, but the user is told which file was not there.
        const std::string path = PathResolve(engine.folders.currentDir, name);
        if (!FileCanOpen(path)) {
          std::fprintf(stderr, "qzplay: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
          // ContentFailures in main.cpp counts log lines with this prefix, so the run ends with
          // status 1.
          LogPrint(engine, "*** ERROR *** %s Loadできませんでした。", path.c_str());
        }
        MovieStart(engine, name);
      }
      TimingReset(engine);
      break;
    }
    case kCommandMidiMedia:
    case kCommandMidiMusic: {
      const std::string name = FileOpenAsk(engine, "MID", kMidiTitle, "");
      if (!name.empty()) {
        const std::string path = PathResolve(engine.folders.currentDir, name);
        // Each choice first ends the other kind of playback, so the two do not sound together.
        if (parameter == kCommandMidiMedia) {
          MusicStop(engine);
          MediaPlay(engine, path, true);
        } else {
          MediaClose(engine);
          MusicPlay(engine, path, true);
        }
      }
      TimingReset(engine);
      break;
    }
    case kCommandExit: {
      bool yes = false;
      if (engine.picker.scripted) {
        // Clearing the flag uses the answer up: it serves one question only.
        engine.picker.scripted = false;
        yes = engine.picker.scriptedAnswer == "yes";
        std::lock_guard<std::mutex> guard(engine.diag.lock);
        engine.diag.messages.emplace_back(kExitQuestion);
        // The question is also in diag.messages, and ContentFailures subtracts this count. One
        // scripted exit gives 1 - 1 = 0 failures.
        ++engine.diag.questions;
      } else {
        yes = MessageAsk(engine, kExitQuestion);
      }
      if (yes) ShellClose(engine);
      TimingReset(engine);
      break;
    }
    case kCommandDownload: {
      // Only a web address is handed to the desktop; a headless run only notes it.
      const std::string url(DownloadPageUrl());
      LogPrint(engine, "download page: %s", url.c_str());
      if (engine.platform && !PlatformIsHeadless(engine.platform)) UrlOpen(url);
      break;
    }
    default:
      break;
  }
}

void MenuScriptedRun(Engine& engine) {
  // engine.frames counts the frames already made, so a command given for frame 1 runs while it is
  // still 0. Commands for the same frame run in the order they were listed.
  const int64_t next = engine.frames + 1;
  for (const ScriptedMenuCommand& c : engine.options.menuCommands) {
    if (c.frame != next) continue;
    engine.picker.scripted = true;
    engine.picker.scriptedAnswer = c.answer;
    AppCommand(engine, AppMessage::Command, c.command);
    // A command that asks nothing, such as the download page, leaves the flag set; clearing it
    // here keeps the answer from reaching a later dialog.
    engine.picker.scripted = false;
  }
}

std::string FileOpenAsk(Engine& engine, std::string_view extension, std::string_view title,
                        std::string_view initialName) {
  FilePickerAsk ask;
  ask.title = std::string(title);
  ask.pattern = "*." + std::string(extension);
  ask.folder = PickerStartFolder(engine);
  const std::string description = std::string(extension) + " Files (*." + std::string(extension) + ")";
  std::string chosen;
  // The script comes before the headless test, so a headless run can still open files. After it
  // come the desktop's chooser, then the player's own window.
  if (engine.picker.scripted) {
    engine.picker.scripted = false;
    ask.by = "script";
    chosen = AbsolutePath(engine.picker.scriptedAnswer);
  } else if (engine.platform && !PlatformIsHeadless(engine.platform)) {
    FileChooserRequest request;
    request.title = ask.title;
    request.filterName = description;
    request.pattern = ask.pattern;
    request.folder = ask.folder;
    request.initialName = std::string(initialName);
    const FileChooserResult result = FileChooserAsk(request, chosen, ask.by);
    // Only a missing chooser leads to the player's own window; a cancelled one leaves `chosen`
    // empty and is not asked again.
    if (result == FileChooserResult::Unavailable) {
      ask.by = "window";
      chosen = FileWindowAsk(engine, ask.title, ask.pattern, ask.folder);
    }
  } else {
    ask.by = "none";  // a headless run has no one to ask: the dialog is cancelled
  }
  TimingReset(engine);
  ask.answer = chosen;
  // Recorded before the test for cancelling, so a refused dialog is listed too, with an empty
  // answer. Cancelling leaves both folders unchanged.
  engine.picker.asked.push_back(ask);
  if (chosen.empty()) return {};
  // The chosen file's folder becomes current and is remembered for the next dialog.
  engine.folders.currentDir = PathFolder(chosen);
  engine.folders.pickerFolder = engine.folders.currentDir;
  return PathFileName(chosen);
}

}  // namespace qz
