// The in-window file list: the open-file dialog when the desktop has no chooser of its own. It
// lists the folder's sub-folders and the files matching the filter, and runs its own loop until
// a file is chosen or the list is cancelled.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct Engine;
struct FileListEntry;
struct FileWindowState;

// ".." (unless at the root), the sub-folders, then the files whose name matches `pattern`
// ("*.EXT", without regard to ASCII case), each group sorted by name.
std::vector<FileListEntry> FileListRead(const std::string& folder, std::string_view pattern);
// Whether a file name matches "*.EXT" without regard to ASCII case.
bool FilePatternMatches(std::string_view pattern, std::string_view name);

// Opens the list on a folder and centres it over a drawing area of the given size, below a bar.
void FileWindowOpen(FileWindowState& list, const std::string& title, const std::string& pattern,
                    const std::string& folder, int32_t areaWidth, int32_t areaHeight, int32_t barHeight,
                    int32_t textHeight);

enum class FileWindowAction : int32_t { None = 0, Chosen, Cancelled };
// One key (virtual-key code) or mouse press (window pixels): arrows, page keys, Home and End move
// the selection, Enter opens a folder or chooses a file, Backspace goes up, Escape cancels; a
// press on a row selects it, a press on the selected row opens it. `path` gets the chosen file.
FileWindowAction FileWindowKey(FileWindowState& list, int32_t virtualKey, std::string& path);
FileWindowAction FileWindowPress(FileWindowState& list, int32_t x, int32_t y, std::string& path);

// Shows the list and waits for the answer: the chosen file's full path, or "" when cancelled.
std::string FileWindowAsk(Engine& engine, const std::string& title, const std::string& pattern,
                          const std::string& folder);

}  // namespace qz
