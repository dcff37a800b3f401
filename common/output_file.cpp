/*
 * Writes files through a temporary file in the target's folder, which one rename then puts in
 * place. An OutputFile carries the state from open through the writes to commit or discard. The
 * first write failure is kept in it and surfaces at commit, which then removes the temporary file
 * instead of renaming it. Devices and pipes are opened directly, and neither rename nor unlink
 * touches them.
 */
#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/path.h"

namespace qz {
namespace {

// A name that exists and is not a regular file cannot be replaced by a rename (a device, a pipe).
bool WrittenInPlace(const std::string& target) {
  struct stat st {};
  return stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// A link to a file is followed, so that the rename replaces the file and keeps the link.
std::string FollowLink(const std::string& target) {
  struct stat st {};
  // When realpath fails, as for a dangling link, the name comes back unchanged and the later
  // rename replaces the link itself.
  if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
  char resolved[PATH_MAX];
  return realpath(target.c_str(), resolved) ? std::string(resolved) : target;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Failed(std::string& reason, int code) {
  reason = std::strerror(code);
  // Set last, because the calls above may change errno.
  errno = code;
  return false;
}

}  // namespace

std::string OutputTempName(const std::string& target, int attempt) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // For "out/a.png", process 1234 and attempt 0 this gives "out/.a.png.part1234-0".
  return folder + "." + name + ".part" + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(attempt);
}

bool OutputCheck(const std::string& target, std::string& reason) {
  if (target.empty()) return Failed(reason, ENOENT);
  if (IsFolder(target)) return Failed(reason, EISDIR);
  if (WrittenInPlace(target)) {
    // Asks for permission without opening, since opening a pipe that has no reader would block.
    if (access(target.c_str(), W_OK) != 0) return Failed(reason, errno);
    return true;
  }
  // The folder must take a new file: the same try as the real write makes, removed again.
  OutputFile file;
  if (!OutputOpen(file, target, reason)) return false;
  OutputDiscard(file);
  return true;
}

bool OutputOpen(OutputFile& file, const std::string& target, std::string& reason) {
  file = OutputFile{};
  file.target = FollowLink(target);
  if (IsFolder(file.target)) return Failed(reason, EISDIR);
  if (WrittenInPlace(file.target)) {
    file.inPlace = true;
    file.written = file.target;
    file.fd = open(file.target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (file.fd < 0) return Failed(reason, errno);
    return true;
  }
  struct stat folder {};
  if (stat(Folder(file.target).c_str(), &folder) != 0) return Failed(reason, errno);
  if (!S_ISDIR(folder.st_mode)) return Failed(reason, ENOTDIR);
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.written = OutputTempName(file.target, attempt);
    // O_EXCL fails on an existing name, so another run's temporary file is not overwritten; only
    // that error moves on to the next number.
    file.fd = open(file.written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  // Saved before further calls can change errno.
  const int code = errno;
  file.written.clear();
  return Failed(reason, code);
}

bool OutputWrite(OutputFile& file, const void* bytes, size_t size) {
  if (file.error) return false;
  if (file.fd < 0) {
    file.error = EBADF;
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = write(file.fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so ENOSPC is recorded to keep the error non-zero.
      file.error = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputCommit(OutputFile& file, std::string& reason) {
  int code = file.error;
  if (file.fd >= 0) {
    // An earlier write error takes precedence over one from close.
    if (close(file.fd) != 0 && !code && errno != EINTR) code = errno;
    file.fd = -1;
  }
  if (!code && !file.inPlace && rename(file.written.c_str(), file.target.c_str()) != 0) code = errno;
  if (code) {
    if (!file.inPlace && !file.written.empty()) unlink(file.written.c_str());
    file.written.clear();
    return Failed(reason, code);
  }
  return true;
}

void OutputDiscard(OutputFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (!file.inPlace && !file.written.empty()) unlink(file.written.c_str());
  file.written.clear();
}

bool OutputWriteWhole(const std::string& target, std::span<const uint8_t> bytes, std::string& reason) {
  OutputFile file;
  if (!OutputOpen(file, target, reason)) return false;
  // The result can be ignored: a failure stays in file.error and makes the commit fail.
  OutputWrite(file, bytes.data(), bytes.size());
  return OutputCommit(file, reason);
}

}  // namespace qz
