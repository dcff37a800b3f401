// Files a run writes for the user (pictures, state, sound, video): whole or not at all. The bytes
// go to a temporary file beside the target, which takes the target's name only when every byte
// and the close succeeded; a failed write (a full disk, a lost mount) leaves no partial file and
// an older file of that name as it was. A target that is not a regular file (a device such as
// /dev/stdout or /dev/full, a pipe) is written in place: it cannot be replaced.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qz {

struct OutputFile {
  std::string target;   // the name the user gave
  std::string written;  // where the bytes go: a temporary name, or the target when written in place
  int fd = -1;
  bool inPlace = false;
  int error = 0;        // the first failure's errno; 0 while all is well
};

// Tried at start-up, before a run makes what goes in the file: false with a reason when the
// target is a folder, its folder does not exist or takes no new file, or a device refuses
// writing. Nothing is left behind.
bool OutputCheck(const std::string& target, std::string& reason);

// Opens the temporary file beside `target` (or the target itself, see above).
bool OutputOpen(OutputFile& file, const std::string& target, std::string& reason);
// Appends bytes; a failure is kept and reported by OutputCommit.
bool OutputWrite(OutputFile& file, const void* bytes, size_t size);
// Flushes, closes and renames onto the target; on any failure the temporary file is removed and
// `reason` says what went wrong.
bool OutputCommit(OutputFile& file, std::string& reason);
// Gives up: the temporary file is removed, the target is untouched.
void OutputDiscard(OutputFile& file);

// The temporary name for `target` in the same folder (a rename never crosses file systems):
// ".NAME.partN" with N making it new.
std::string OutputTempName(const std::string& target, int attempt);

// Open, write, commit. On failure errno holds the cause as well as `reason`.
bool OutputWriteWhole(const std::string& target, std::span<const uint8_t> bytes, std::string& reason);

}  // namespace qz
