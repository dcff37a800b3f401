// The desktop around the window: its own file chooser and its web browser, each run as a program
// of its own with an argument list (never through a shell).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Runs `argv` (argv[0] looked up on PATH) and waits for it; its standard output is collected.
// False when the program cannot be started; otherwise `exitCode` is its exit status (-1 when it
// did not exit normally).
bool ProcessRun(const std::vector<std::string>& argv, std::string& output, int& exitCode);
// Starts `argv` without waiting; it is reaped when it ends. False when it cannot be started.
bool ProcessStart(const std::vector<std::string>& argv);

struct FileChooserRequest {
  std::string title;        // UTF-8
  std::string filterName;   // "QZV Files (*.QZV)"
  std::string pattern;      // "*.QZV"; matched without regard to ASCII case
  std::string folder;       // where it opens
  std::string initialName;  // the name proposed
};
enum class FileChooserResult : int32_t { Chosen = 0, Cancelled, Unavailable };
// The desktop's own open-file dialog (zenity, else kdialog): the chosen file's full path in
// `path`, the chooser that answered in `chooser`. Unavailable when neither can be started or
// both failed.
FileChooserResult FileChooserAsk(const FileChooserRequest& request, std::string& path, std::string& chooser);
// The argument lists the choosers are run with (for a look without running them).
std::vector<std::string> ZenityArguments(const FileChooserRequest& request);
std::vector<std::string> KdialogArguments(const FileChooserRequest& request);

// Only http and https addresses are opened.
bool UrlIsWeb(std::string_view url);
// Opens a web address with the desktop's handler (xdg-open), not waiting for it. False for an
// address that is not http or https, or when xdg-open cannot be started.
bool UrlOpen(std::string_view url);

}  // namespace qz
