// The command line: what a run of qzplay is asked to do.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "core/engine.h"

namespace qz {

struct CommandLine {
  RunOptions options;
  bool log = false;      // print the diagnostic log to stderr
  bool help = false;     // --help: print the usage and stop
  bool version = false;  // --version: print the version and stop
};

// Reads the arguments (without the program name). False with a one-line reason for a bad
// command line: an unknown option, a missing or malformed value (numbers are plain decimal, all
// of the text), more than one FILE, a FILE that is a folder, has another extension or cannot be
// opened, a --data that is not a readable folder, an output file that cannot be written.
bool CommandLineParse(std::span<const std::string_view> args, CommandLine& out, std::string& error);

}  // namespace qz
