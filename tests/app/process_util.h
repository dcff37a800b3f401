// Runs the player (or any program) as the user would, with an argument list and no shell.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <string>
#include <vector>

#include "run_command.h"

extern char** environ;

namespace qz::test {

// A started program: its id and, when asked for, the reading end of its standard error.
struct Child {
  pid_t pid = -1;
  int errFd = -1;
};

// Whether a program of that name is on PATH.
inline bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return false;
}

// Starts argv[0] (looked up on PATH) with `extraEnv` ("NAME=value") added to the environment;
// standard output goes to `outFile` (nowhere when empty), standard error to a pipe when
// `pipeErr`, else nowhere.
inline Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                   bool pipeErr = false, const std::string& outFile = {}) {
  Child child;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStore(extraEnv);
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : envStore) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int fds[2] = {-1, -1};
  if (pipeErr && pipe2(fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (posix_spawnp(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0) close(fds[1]);
  child.errFd = fds[0];
  return child;
}

// Waits for the program; its exit status, or -1 when it did not exit normally.
inline int Wait(Child& child) {
  // What it still writes is read to its end, so that it never meets a closed pipe.
  if (child.errFd >= 0) {
    char buffer[4096];
    while (read(child.errFd, buffer, sizeof buffer) > 0 || errno == EINTR) {}
    close(child.errFd);
  }
  child.errFd = -1;
  if (child.pid < 0) return -1;
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {}
  child.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
  Child child = Spawn(argv, extraEnv);
  return Wait(child);
}

// Reads the child's standard error until `text` appears; false after `seconds` or at its end.
inline bool WaitForErrText(Child& child, const std::string& text, double seconds, std::string* said = nullptr) {
  std::string local;
  std::string& seen = said ? *said : local;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{child.errFd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(child.errFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qz::test
