/*
 * Turns names with either slash and differing letter case into paths that exist on disk, and reads
 * and writes whole files. Names are normalised and joined first, then PathResolve looks for them;
 * ContentPath does the same after converting from CP932. Nothing is cached, so each call sees the
 * folders as they are at that moment.
 */
#include "common/path.h"

#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>

#include "common/output_file.h"
#include "common/text.h"

namespace qz {

std::string PathNormalize(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string PathJoin(std::string_view dir, std::string_view name) {
  std::string n = PathNormalize(name);
  // An absolute name ignores dir.
  if (!n.empty() && n[0] == '/') return n;
  if (dir.empty()) return n;
  std::string d = PathNormalize(dir);
  if (d.back() != '/') d.push_back('/');
  return d + n;
}

namespace {
bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
}  // namespace

std::string PathResolve(std::string_view dir, std::string_view name) {
  const std::string joined = PathJoin(dir, name);
  // The exact spelling wins, and folders are scanned only when it is missing.
  if (Exists(joined)) return joined;
  // Walk component by component, matching case-insensitively where the exact name is missing.
  std::string built = joined[0] == '/' ? "/" : "";
  size_t start = joined[0] == '/' ? 1 : 0;
  // With "data/Tex" on disk, "data/TEX/" keeps "data", finds "Tex" in the scan and yields
  // "data/Tex/". After the last component start is past the size, which ends the loop.
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::string candidate = built + part;
    if (!Exists(candidate)) {
      DIR* d = ::opendir(built.empty() ? "." : built.c_str());
      if (!d) return joined;
      bool found = false;
      while (dirent* e = ::readdir(d)) {
        // If several entries differ only in case, the first one readdir returns is taken.
        if (EqualsIgnoreCase(e->d_name, part)) {
          candidate = built + e->d_name;
          found = true;
          break;
        }
      }
      ::closedir(d);
      // Without a match the joined path is returned as asked for, not a half-corrected one.
      if (!found) return joined;
    }
    built = candidate;
    if (end < joined.size()) built.push_back('/');
  }
  return built;
}

std::string ContentPath(std::string_view dir, std::string_view cp932Name) {
  return PathResolve(dir, Cp932ToUtf8(cp932Name));
}

std::string PathFolder(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return PathNormalize(path.substr(0, slash));
}

std::string PathFileName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool FileCanOpen(const std::string& path) {
  struct stat st;
  // On Linux fopen can open a folder for reading, so folders are ruled out first.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool FileReadAll(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  // fread returns 0 both at the end and on an error; ferror tells them apart and must run before
  // fclose. After an error, out keeps the bytes read so far.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool FileWriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Whole or not at all: a failed write leaves no partial file (errno says why).
  std::string reason;
  return OutputWriteWhole(path, bytes, reason);
}

bool IsFolder(const std::string& path) {
  // With an error_code the call does not throw on a file system error; a missing path gives false.
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace qz
