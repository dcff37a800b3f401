/*
 * Runs a modal file list inside the engine's own window. FileWindowAsk sets up the shared state in
 * engine.picker through FileWindowOpen, then pumps platform events itself and hands keys and
 * presses to FileWindowKey and FileWindowPress, which move the selection or act on the selected
 * entry. Entering a folder rereads the entries through FileListRead; choosing a file puts its path
 * in the caller's string and ends the loop. FileWindowOpen has to run before the key and press
 * handlers, which rely on the row count and geometry it stores.
 */
#include "app/file_window.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/display.h"
#include "common/path.h"
#include "core/engine.h"
#include "core/timing.h"
#include "platform/platform.h"
#include "platform/virtual_keys.h"
#include "render/menu_draw.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRowsWanted = 16;
constexpr int32_t kPageRows = 10;

// Folds ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte characters pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool LessIgnoringCase(const FileListEntry& a, const FileListEntry& b) {
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

void Reload(FileWindowState& list, const std::string& folder) {
  list.folder = folder;
  list.entries = FileListRead(folder, list.pattern);
  // Starts on the first real entry: with "..", "a" and "b" the selection is 1, while a folder that
  // shows nothing but ".." gets 0.
  list.selected = list.entries.size() > 1 && list.entries[0].name == ".." ? 1 : 0;
  list.firstRow = 0;
}

// Brings any selection back into range, then scrolls just far enough to show it. With 16 rows
// shown from row 0, selecting entry 20 moves firstRow to 5, so entries 5 to 20 are visible. An
// empty list ends with selected 0, which is no valid index, so users of the selection still have
// to check it.
void KeepSelectionShown(FileWindowState& list) {
  const int32_t count = static_cast<int32_t>(list.entries.size());
  list.selected = std::clamp(list.selected, 0, std::max(0, count - 1));
  if (list.selected < list.firstRow) list.firstRow = list.selected;
  if (list.selected >= list.firstRow + list.rowsShown) list.firstRow = list.selected - list.rowsShown + 1;
  list.firstRow = std::max(0, list.firstRow);
}

FileWindowAction OpenSelected(FileWindowState& list, std::string& path) {
  if (list.selected < 0 || list.selected >= static_cast<int32_t>(list.entries.size())) return FileWindowAction::None;
  // A copy, because Reload replaces list.entries and would leave a reference into it dangling.
  const FileListEntry entry = list.entries[static_cast<size_t>(list.selected)];
  if (entry.name == "..") {
    Reload(list, PathFolder(list.folder));
    return FileWindowAction::None;
  }
  if (entry.folder) {
    Reload(list, PathJoin(list.folder, entry.name));
    return FileWindowAction::None;
  }
  path = PathJoin(list.folder, entry.name);
  return FileWindowAction::Chosen;
}

}  // namespace

// Only a leading star is special; the rest must equal the end of the name. "*.txt" accepts
// "Notes.TXT" by comparing its last four characters. A pattern without the star matches nothing,
// and "*.*" also accepts names without a dot.
bool FilePatternMatches(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (pattern.size() < 2 || pattern[0] != '*') return false;
  const std::string_view tail = pattern.substr(1);
  if (name.size() < tail.size()) return false;
  const std::string_view end = name.substr(name.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i)
    if (Lower(end[i]) != Lower(tail[i])) return false;
  return true;
}

std::vector<FileListEntry> FileListRead(const std::string& folder, std::string_view pattern) {
  std::vector<FileListEntry> folders, files;
  std::error_code error;
  // With the error_code overloads an unreadable folder does not throw here: the loop ends, and the
  // result still gets its ".." so the user can leave again.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code statError;
    // Folders bypass the pattern. If the status query fails, is_directory gives false and the
    // entry is treated as a file.
    if (it->is_directory(statError)) folders.push_back({name, true});
    else if (FilePatternMatches(pattern, name)) files.push_back({name, false});
  }
  std::sort(folders.begin(), folders.end(), LessIgnoringCase);
  std::sort(files.begin(), files.end(), LessIgnoringCase);
  std::vector<FileListEntry> entries;
  if (folder != "/" && !folder.empty()) entries.push_back({"..", true});
  entries.insert(entries.end(), folders.begin(), folders.end());
  entries.insert(entries.end(), files.begin(), files.end());
  return entries;
}

void FileWindowOpen(FileWindowState& list, const std::string& title, const std::string& pattern,
                    const std::string& folder, int32_t areaWidth, int32_t areaHeight, int32_t barHeight,
                    int32_t textHeight) {
  list.open = true;
  list.title = title;
  list.pattern = pattern;
  list.rowHeight = textHeight + 6;
  // For a text height of 14 a row is 20 high and the header 8 + 40 + 4 = 52. An area 480 high then
  // has room for (480 - 52 - 24) / 20 = 20 rows, cut to 16, and the window becomes 52 + 320 + 10 =
  // 382 high.
  const int32_t header = 8 + 2 * (textHeight + 6) + 4;
  const int32_t roomRows = (areaHeight - header - 24) / std::max(1, list.rowHeight);
  list.rowsShown = std::clamp(roomRows, 1, kRowsWanted);
  list.width = std::min(areaWidth - 16, 720);
  list.height = header + list.rowsShown * list.rowHeight + 10;
  list.left = std::max(0, (areaWidth - list.width) / 2);
  list.top = barHeight + std::max(0, (areaHeight - list.height) / 2);
  list.listTop = list.top + header;
  Reload(list, folder);
}

FileWindowAction FileWindowKey(FileWindowState& list, int32_t vk, std::string& path) {
  const int32_t count = static_cast<int32_t>(list.entries.size());
  // The moves may leave the range, as End does with -1 on an empty list; KeepSelectionShown
  // corrects them after the switch.
  switch (vk) {
    case kVkUp: --list.selected; break;
    case kVkDown: ++list.selected; break;
    case kVkPrior: list.selected -= kPageRows; break;
    case kVkNext: list.selected += kPageRows; break;
    case kVkHome: list.selected = 0; break;
    case kVkEnd: list.selected = count - 1; break;
    case kVkBack: Reload(list, PathFolder(list.folder)); break;
    case kVkReturn: {
      const FileWindowAction action = OpenSelected(list, path);
      if (action != FileWindowAction::None) return action;
      break;
    }
    case kVkEscape: return FileWindowAction::Cancelled;
    default: break;
  }
  KeepSelectionShown(list);
  return FileWindowAction::None;
}

FileWindowAction FileWindowPress(FileWindowState& list, int32_t x, int32_t y, std::string& path) {
  if (x < list.left || x >= list.left + list.width) return FileWindowAction::None;
  if (y < list.listTop || y >= list.listTop + list.rowsShown * list.rowHeight) return FileWindowAction::None;
  // The earlier test keeps y at or below listTop, so the offset is not negative. With listTop 100,
  // rows 20 high and firstRow 5, a press at y 147 gives 5 + 47 / 20 = 7.
  const int32_t index = list.firstRow + (y - list.listTop) / std::max(1, list.rowHeight);
  if (index >= static_cast<int32_t>(list.entries.size())) return FileWindowAction::None;
  // No time limit joins the two presses, so a row that is already selected, as after Reload, opens
  // on its first press.
  if (index != list.selected) {
    list.selected = index;
    return FileWindowAction::None;
  }
  const FileWindowAction action = OpenSelected(list, path);
  KeepSelectionShown(list);
  return action;
}

std::string FileWindowAsk(Engine& engine, const std::string& title, const std::string& pattern,
                          const std::string& folder) {
  if (!engine.platform) return {};
  FileWindowState& list = engine.picker.window;
  FileWindowOpen(list, title, pattern, folder, engine.window.renderWidth, engine.window.renderHeight,
                 std::max(0, engine.menuBar.height), MenuTextHeight());
  std::string path;
  bool closeAfter = false;
  bool done = false;
  // Its own loop, as a dialog has: the engine takes no steps while it is up.
  DisplayRepaint(engine);
  while (!done) {
    PlatformEvent event;
    if (!PlatformWaitEvent(engine.platform, event, 100)) {
      if (PlatformIsHeadless(engine.platform)) break;  // nothing will ever answer
      continue;
    }
    FileWindowAction action = FileWindowAction::None;
    switch (event.kind) {
      case PlatformEventKind::Close:
        closeAfter = true;
        action = FileWindowAction::Cancelled;
        break;
      case PlatformEventKind::KeyDown:
        action = FileWindowKey(list, event.virtualKey, path);
        // The Escape that cancels the list closes only the list: its release is swallowed.
        if (event.virtualKey == kVkEscape && action == FileWindowAction::Cancelled) engine.menuBar.escapeUpSwallowed = true;
        break;
      case PlatformEventKind::MouseDown: action = FileWindowPress(list, event.x, event.y, path); break;
      case PlatformEventKind::Resized: DisplayOnResize(engine, event.width, event.height); break;
      default: break;
    }
    if (action == FileWindowAction::Cancelled) path.clear();
    done = action != FileWindowAction::None;
    if (!done) DisplayRepaint(engine);
  }
  // Cleared before the repaint, so that the last drawing already finds the list closed.
  list.open = false;
  DisplayRepaint(engine);
  // A close asked for while the list was up is handled by the window once the list is gone.
  if (closeAfter) PlatformPushEvent(engine.platform, {PlatformEventKind::Close});
  // The wait can last for minutes and frame time is measured from the previous frame, so timing is
  // reset before the engine steps again.
  TimingReset(engine);
  return path;
}

}  // namespace qz
