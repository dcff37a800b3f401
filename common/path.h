// Content paths. Content names use backslashes and were written for a case-insensitive file
// system; every file the engine opens goes through PathResolve.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Backslashes become slashes.
std::string PathNormalize(std::string_view path);
// `name` relative to `dir` (an absolute name stays as it is).
std::string PathJoin(std::string_view dir, std::string_view name);
// Like PathJoin, then each component that does not exist as written is matched without regard
// to ASCII case. Returns the joined path unchanged when nothing matches.
std::string PathResolve(std::string_view dir, std::string_view name);
// A name read from a content file (CP932, backslashes, any case) as a path to open.
std::string ContentPath(std::string_view dir, std::string_view cp932Name);
// The folder part of a path (no trailing slash); "." for a bare name.
std::string PathFolder(std::string_view path);
// What follows the last slash or backslash.
std::string PathFileName(std::string_view path);

// A name is present when it can be opened for reading.
bool FileCanOpen(const std::string& path);
// Whether the path names an existing folder (links followed).
bool IsFolder(const std::string& path);
// Reads a whole file; false when it cannot be opened or read.
bool FileReadAll(const std::string& path, std::vector<uint8_t>& out);
// Whole or not at all (see common/output_file.h); on failure errno says why.
bool FileWriteAll(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace qz
