// Runs a command line through the shell as a test would from a terminal.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qz::test {

// Runs a shell command line and returns what it printed (standard error too when the command
// line sends it there); its exit status in `status`, -1 when it did not exit normally.
// Under the leak checker a program's exit can fail in the checker itself: its tracer thread
// sometimes faults while the GL driver's threads wind down, and that says nothing of the
// program. Such a run is made once more; a leak the checker does report still fails.
inline std::string CaptureCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  int code = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.clear();
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) break;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int raw = ::pclose(pipe);
    code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (code == 0 || out.find("LeakSanitizer has encountered a fatal error") == std::string::npos) break;
  }
  if (status) *status = code;
  return out;
}

// Runs a command line (without redirections: its output is read and dropped); its exit status,
// -1 when it did not exit normally.
inline int RunCommand(const std::string& cmd) {
  int status = -1;
  CaptureCommand(cmd + " 2>&1", &status);
  return status;
}

}  // namespace qz::test
