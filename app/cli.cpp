/*
 * Turns the argument list into a CommandLine. One pass from left to right fills the options
 * through small parsers, which write their result only when the whole text is good and return
 * false otherwise. Checks that need several options together, or the file system, run after the
 * pass, since options may come in any order. The first problem found ends the parse with its
 * one-line reason.
 */
#include "app/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "app/menu.h"
#include "common/output_file.h"
#include "common/path.h"
#include "common/text.h"
#include "platform/video_encode.h"
#include "platform/virtual_keys.h"

namespace qz {
namespace {

// Digits only (a minus sign first when allowed): no spaces, no plus, no hex, no trailing text,
// nothing beyond 64 bits.
bool ParseInt64(std::string_view s, int64_t& out) {
  // The next test reads the first character, so an empty text has to leave here.
  if (s.empty()) return false;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (*first == '+') return false;
  int64_t v = 0;
  // Both results matter: 12x converts but stops before the last character, while
  // 9223372036854775808 is read to its end and reported as out of range.
  const auto [end, ec] = std::from_chars(first, last, v, 10);
  if (ec != std::errc() || end != last) return false;
  out = v;
  return true;
}

// A plain decimal number of seconds: digits, one point, an exponent; no hex, no "inf".
bool ParseSeconds(std::string_view s, double& out) {
  // The character filter keeps out forms strtod would take by itself, such as leading spaces,
  // 0x10, inf and nan.
  if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return false;
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string str(s);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const double v = std::strtod(str.c_str(), &end);
  // The end test refuses half-formed numbers: 1.5e stops before the e, and a lone minus converts
  // nothing. 1e999 is refused through ERANGE.
  if (end != str.c_str() + str.size() || errno == ERANGE) return false;
  out = v;
  return true;
}

// Splits at the first x, so 640x360 gives 640 and 360, while in 640x360x2 the second part is 360x2
// and fails as a number. The limits are tested on the 64-bit values, before the casts to int could
// cut them.
bool ParseSize(std::string_view s, int& w, int& h) {
  const size_t x = s.find('x');
  if (x == std::string_view::npos) return false;
  int64_t width = 0, height = 0;
  if (!ParseInt64(s.substr(0, x), width) || !ParseInt64(s.substr(x + 1), height)) return false;
  if (width < 16 || height < 16 || width > 8192 || height > 8192) return false;
  w = static_cast<int>(width);
  h = static_cast<int>(height);
  return true;
}

// A number is always a virtual-key code (decimal, or hexadecimal after 0x); anything else is a
// key's name.
int32_t ParseVirtualKey(std::string_view text) {
  int64_t code = 0;
  // Text made of digits alone is not looked up as a name: 65 is code 65, 5 is code 5 and not the
  // key that shows that digit, and 256 gives -1. Everything else, an empty text included, goes to
  // VirtualKeyFromName.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos)
    return ParseInt64(text, code) && code >= 0 && code < 256 ? static_cast<int32_t>(code) : -1;
  return VirtualKeyFromName(text);
}

constexpr const char* kKeySyntax = "--key needs FRAME:KEY:down|up, KEY a virtual-key code or a name such as A, F1, SPACE";

// FRAME:KEY:down|up; false with the part that is wrong named in `reason`.
bool ParseKey(std::string_view text, ScriptedKey& key, std::string& reason) {
  // The first and the last colon bound the key: in 30:A:down they are at 2 and 4, leaving 30, A
  // and down. With a single colon both searches find the same one, which counts as a missing part.
  const size_t a = text.find(':');
  const size_t b = text.rfind(':');
  if (a == std::string_view::npos || a == b) {
    reason = kKeySyntax;
    return false;
  }
  int64_t frame = 0;
  if (!ParseInt64(text.substr(0, a), frame) || frame < 1) {
    reason = "--key " + std::string(text) + ": the frame must be a whole number from 1";
    return false;
  }
  const std::string_view name = text.substr(a + 1, b - a - 1);
  const int32_t vk = ParseVirtualKey(name);
  // A code above 255 arrives here as -1, so it gets the same message as an unknown name.
  if (vk < 0) {
    reason = "--key " + std::string(text) + ": no key is called \"" + std::string(name) +
             "\" (a virtual-key code 0 ... 255, or a name such as A, F1, SPACE, ESCAPE, LEFT)";
    return false;
  }
  const std::string_view action = text.substr(b + 1);
  if (action != "down" && action != "up") {
    reason = "--key " + std::string(text) + ": \"" + std::string(action) + "\" is neither down nor up";
    return false;
  }
  // The caller's key is filled only after all three parts have passed.
  key.frame = frame;
  key.virtualKey = vk;
  key.down = action == "down";
  return true;
}

constexpr const char* kMenuSyntax = "--menu needs FRAME:ID[:FILE], such as 30:40012:Other/Movie.QZV";

// The commands a --menu can choose, as the menus hold them.
constexpr const char* kMenuCommands =
    "40012 open a movie, 40013 or 40014 play a MIDI file, 40007 exit, 40010 the download page";

// Compares in 64 bits, so the later cast of an accepted id to 32 bits loses nothing.
bool MenuCommandKnown(int64_t id) {
  return id == kCommandOpenMovie || id == kCommandMidiMedia || id == kCommandMidiMusic || id == kCommandExit ||
         id == kCommandDownload;
}

// FRAME:ID[:FILE]: everything after the second colon is the dialog's answer.
bool ParseMenu(std::string_view text, ScriptedMenuCommand& command, std::string& reason) {
  const size_t a = text.find(':');
  if (a == std::string_view::npos) {
    reason = kMenuSyntax;
    return false;
  }
  // The search goes forward from the first colon, so further colons stay in the answer. In
  // 30:40012:Other/Movie.QZV the colons are at 2 and 8. Without a second colon the id runs to the
  // end of the text and the answer stays empty.
  const size_t b = text.find(':', a + 1);
  int64_t frame = 0, id = 0;
  if (!ParseInt64(text.substr(0, a), frame) || frame < 1) {
    reason = "--menu " + std::string(text) + ": the frame must be a whole number from 1";
    return false;
  }
  const std::string_view idText = text.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1);
  if (!ParseInt64(idText, id)) {
    reason = kMenuSyntax;
    return false;
  }
  if (!MenuCommandKnown(id)) {
    reason = "--menu " + std::string(text) + ": no menu command has the id " + std::string(idText) + " (" +
             kMenuCommands + ")";
    return false;
  }
  command.frame = frame;
  command.command = static_cast<int32_t>(id);
  command.answer = b == std::string_view::npos ? std::string() : std::string(text.substr(b + 1));
  return true;
}

// stat follows symbolic links, so a link to a folder passes. The reason is taken from errno
// directly after the call that failed.
bool DataFolderUsable(const std::string& path, std::string& reason) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = "not a folder";
    return false;
  }
  // On a folder, read permission allows listing it and execute permission allows reaching the
  // files inside, so both are required.
  if (access(path.c_str(), R_OK | X_OK) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

// A repeated option replaces its earlier value, except --key and --menu, which add to their lists
// in the order given. On false, out may hold the options read before the problem, so callers
// should not use it.
bool CommandLineParse(std::span<const std::string_view> args, CommandLine& out, std::string& error) {
  out = CommandLine{};
  RunOptions& options = out.options;
  // Returns false so that each error can be stored and returned in one statement.
  auto fail = [&error](std::string reason) {
    error = std::move(reason);
    return false;
  };
  const size_t count = args.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string_view arg = args[i];
    // Takes the following argument and moves the loop's index past it, so call it once per option.
    // The argument is taken whatever it looks like: in --frames -5 the -5 reaches the range test
    // instead of being read as an option.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= count) return std::nullopt;
      return std::string(args[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      // Returns at once: later arguments are not looked at and the checks after the loop do not
      // run, but an error before this point has already ended the parse.
      out.help = true;
      return true;
    } else if (arg == "--version") {
      out.version = true;
      return true;
    } else if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--log") {
      out.log = true;
    } else if (arg == "--data") {
      const std::optional<std::string> v = value();
      if (!v) return fail("--data needs a folder");
      options.dataDir = *v;
    } else if (arg == "--frames") {
      const std::optional<std::string> v = value();
      int64_t n = 0;
      // Negative counts are refused because a negative maxFrames means that no limit was given,
      // which the --render-video default below relies on.
      if (!v || !ParseInt64(*v, n) || n < 0) return fail("--frames needs a whole number of frames");
      options.maxFrames = n;
    } else if (arg == "--frame-time") {
      const std::optional<std::string> v = value();
      double t = 0.0;
      // Zero passes here; only --render-video asks for more, and that is tested after the loop.
      if (!v || !ParseSeconds(*v, t) || !(t >= 0.0 && t < 3600.0)) return fail("--frame-time needs seconds, such as 0.05");
      options.frameTime = t;
    } else if (arg == "--size") {
      const std::optional<std::string> v = value();
      int w = 0, h = 0;
      if (!v || !ParseSize(*v, w, h)) return fail("--size needs WxH from 16 to 8192, such as 640x360");
      options.width = w;
      options.height = h;
    } else if (arg == "--screenshot") {
      const std::optional<std::string> v = value();
      if (!v) return fail("--screenshot needs a file name");
      options.screenshot = *v;
    } else if (arg == "--window-shot") {
      const std::optional<std::string> v = value();
      if (!v) return fail("--window-shot needs a file name");
      options.windowShot = *v;
    } else if (arg == "--dump-state") {
      const std::optional<std::string> v = value();
      if (!v) return fail("--dump-state needs a file name");
      options.dumpState = *v;
    } else if (arg == "--audio-out") {
      const std::optional<std::string> v = value();
      if (!v) return fail("--audio-out needs a file name");
      options.audioOut = *v;
    } else if (arg == "--antialias") {
      const std::optional<std::string> v = value();
      // A missing value becomes an empty text and so gets the same message as a wrong one.
      const std::string mode = v ? *v : "";
      if (mode != "on" && mode != "off") return fail("--antialias needs on or off");
      // Stores 1 or 0; DisplayCreate takes a negative value as no choice made and then picks the
      // default for the device.
      options.antialias = mode == "on" ? 1 : 0;
    } else if (arg == "--seed") {
      const std::optional<std::string> v = value();
      int64_t n = 0;
      if (!v || !ParseInt64(*v, n) || n < 0 || n > 4294967295LL) return fail("--seed needs a whole number 0 ... 4294967295");
      options.seed = n;
    } else if (arg == "--render-video") {
      const std::optional<std::string> v = value();
      if (!v) return fail("--render-video needs a file name");
      options.renderVideo = *v;
      options.headless = true;
    } else if (arg == "--key") {
      const std::optional<std::string> v = value();
      ScriptedKey key;
      // Set beforehand for the case of a missing value, where ParseKey is not called and gives no
      // reason.
      std::string why = kKeySyntax;
      if (!v || !ParseKey(*v, key, why)) return fail(why);
      options.keys.push_back(key);
    } else if (arg == "--menu") {
      const std::optional<std::string> v = value();
      ScriptedMenuCommand command;
      std::string why = kMenuSyntax;
      if (!v || !ParseMenu(*v, command, why)) return fail(why);
      options.menuCommands.push_back(command);
    } else if (!arg.empty() && arg[0] == '-') {
      // A FILE whose name starts with a minus ends up here too; written with a path, as in
      // ./-a.QZV, it is taken as a file.
      return fail("unknown option " + std::string(arg));
    } else if (options.file.empty()) {
      options.file = std::string(arg);
    } else {
      return fail("only one FILE can play");
    }
  }
  // Must come before the default length below, which divides by the frame time.
  if (!options.renderVideo.empty() && !(options.frameTime > 0.0))
    return fail("--render-video needs a --frame-time above 0: every frame of the video lasts that long");
  if (!options.renderVideo.empty() && options.maxFrames < 0) {
    // A render needs an end: ten seconds of frames.
    constexpr double kDefaultVideoSeconds = 10.0;
    // With a frame time of 0.05 this gives 200 frames. Rounding keeps a quotient that falls just
    // under a whole number from losing a frame.
    options.maxFrames = std::llround(kDefaultVideoSeconds / options.frameTime);
  }
  std::string reason;
  if (!options.dataDir.empty() && !DataFolderUsable(options.dataDir, reason))
    return fail("--data " + options.dataDir + ": " + reason);
  if (!options.file.empty()) {
    // Tested before the extension and the open, because a folder can carry a matching extension
    // and fopen for reading can succeed on a folder.
    if (IsFolder(options.file)) return fail(options.file + " is a folder; name a .QZV, .QZA or .QZS file, or use --data");
    const std::string_view ext = FileExtension(options.file);
    if (!EqualsIgnoreCase(ext, "QZV") && !EqualsIgnoreCase(ext, "QZA") && !EqualsIgnoreCase(ext, "QZS"))
      return fail(options.file + ": only .QZV, .QZA and .QZS files play");
    // Opened only to learn whether it can be read, then closed again.
    std::FILE* f = std::fopen(options.file.c_str(), "rb");
    if (!f) return fail("cannot open " + options.file + ": " + std::strerror(errno));
    std::fclose(f);
  }
  if (!options.renderVideo.empty() && !VideoEncodeNameUsable(options.renderVideo, reason))
    return fail("--render-video " + options.renderVideo + ": " + reason);
  // Every output is tried before the run, so that a run does not end in "could not write" after
  // all its frames.
  const std::pair<const char*, const std::string*> outputs[] = {{"--screenshot", &options.screenshot},
                                                               {"--window-shot", &options.windowShot},
                                                               {"--dump-state", &options.dumpState},
                                                               {"--audio-out", &options.audioOut},
                                                               {"--render-video", &options.renderVideo}};
  // An empty path means the output was not asked for; the first one that fails is reported under
  // its option's name.
  for (const auto& [name, path] : outputs)
    if (!path->empty() && !OutputCheck(*path, reason)) return fail(std::string(name) + " " + *path + ": " + reason);
  return true;
}

}  // namespace qz
