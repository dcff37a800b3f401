/*
 * Runs helper programs with posix_spawnp and builds the file dialog and link opening on top of
 * that. FileChooserAsk makes an argument list for each chooser, hands them in turn to ProcessRun,
 * which blocks until the program ends, and reads the outcome from its exit status and captured
 * output. UrlOpen checks the address first and then uses ProcessStart, which returns at once and
 * leaves the waiting to a detached thread. No state is kept between calls.
 */
#include "platform/desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace qz {
namespace {

// The pattern in both cases: a pattern is matched case-sensitively by the choosers.
std::string PatternBothCases(std::string_view pattern) {
  // Only ASCII letters change, so bytes of UTF-8 sequences pass through untouched. "*.QZV" gives
  // "*.QZV *.qzv"; a pattern without letters, such as "*.*", is given once.
  std::string lower(pattern), upper(pattern);
  for (char& c : lower) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (char& c : upper) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return lower == upper ? upper : upper + " " + lower;
}

// The slash keeps the folder apart from the name appended to it: "/a" and "b" must give "/a/b",
// not "/ab".
std::string FolderWithSlash(const std::string& folder) {
  if (folder.empty()) return "./";
  return folder.back() == '/' ? folder : folder + "/";
}

// The pointers borrow the strings' memory, so `argv` must outlive them unchanged. The closing null
// is how the spawned program's argument list ends.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

bool ProcessRun(const std::vector<std::string>& argv, std::string& output, int& exitCode) {
  output.clear();
  exitCode = -1;
  if (argv.empty()) return false;
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its standard
  // output does not carry the flag and stays open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> pointers = ArgumentPointers(argv);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before reading, or read would never report the
  // end of the output.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return false;
  }
  char buffer[4096];
  // The output is drained before waiting for the child: a child that fills the pipe blocks until
  // someone reads, and waiting first would then hang both.
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

bool ProcessStart(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> pointers = ArgumentPointers(argv);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ) != 0) return false;
  // A child nobody waits for stays behind as a zombie, so a thread does the waiting. It takes
  // `pid` by value because this function has returned by then.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return true;
}

std::vector<std::string> ZenityArguments(const FileChooserRequest& r) {
  return {"zenity", "--file-selection", "--title=" + r.title, "--filename=" + FolderWithSlash(r.folder) + r.initialName,
          "--file-filter=" + r.filterName + " | " + PatternBothCases(r.pattern)};
}

std::vector<std::string> KdialogArguments(const FileChooserRequest& r) {
  return {"kdialog", "--title", r.title, "--getopenfilename", FolderWithSlash(r.folder) + r.initialName,
          PatternBothCases(r.pattern) + "|" + r.filterName};
}

FileChooserResult FileChooserAsk(const FileChooserRequest& request, std::string& path, std::string& chooser) {
  path.clear();
  chooser = "none";
  const std::pair<const char*, std::vector<std::string>> choosers[] = {
      {"zenity", ZenityArguments(request)}, {"kdialog", KdialogArguments(request)}};
  for (const auto& [name, argv] : choosers) {
    std::string output;
    int exitCode = -1;
    // A chooser that cannot be started is passed over and the next one is tried.
    if (!ProcessRun(argv, output, exitCode)) continue;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    chooser = name;
    // Both answer 0 with the path, 1 when cancelled; anything else is a chooser that failed.
    if (exitCode == 0 && !output.empty()) {
      path = output;
      return FileChooserResult::Chosen;
    }
    // Cancelling ends the search, so the user isn't shown a second dialog. Other statuses, and 0
    // with empty output, go on to the next chooser.
    if (exitCode == 1) return FileChooserResult::Cancelled;
  }
  // A chooser that ran and failed has left its name here, so it is reset.
  chooser = "none";
  return FileChooserResult::Unavailable;
}

bool UrlIsWeb(std::string_view url) {
  auto startsWith = [url](std::string_view scheme) {
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://")) return false;
  // No control characters or spaces: the address goes to another program as one argument.
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

bool UrlOpen(std::string_view url) {
  if (!UrlIsWeb(url)) return false;
  return ProcessStart({"xdg-open", std::string(url)});
}

}  // namespace qz
