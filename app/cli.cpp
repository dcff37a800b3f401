#include "app/cli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/virtual_keys.h"

namespace qz {
namespace {

bool ParseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const std::string str(s);
  const long long v = std::strtoll(str.c_str(), &end, 10);
  if (*end != 0) return false;
  out = v;
  return true;
}

bool ParseKey(std::string_view text, ScriptedKey& key) {
  const size_t a = text.find(':');
  const size_t b = text.rfind(':');
  if (a == std::string_view::npos || a == b) return false;
  int64_t frame = 0;
  if (!ParseInt64(text.substr(0, a), frame) || frame < 1) return false;
  const int32_t vk = VirtualKeyFromName(text.substr(a + 1, b - a - 1));
  if (vk < 0) return false;
  const std::string_view action = text.substr(b + 1);
  if (action != "down" && action != "up") return false;
  key.frame = frame;
  key.virtualKey = vk;
  key.down = action == "down";
  return true;
}

// FRAME:ID[:FILE]: everything after the second colon is the dialog's answer.
bool ParseMenu(std::string_view text, ScriptedMenuCommand& command) {
  const size_t a = text.find(':');
  if (a == std::string_view::npos) return false;
  const size_t b = text.find(':', a + 1);
  int64_t frame = 0, id = 0;
  if (!ParseInt64(text.substr(0, a), frame) || frame < 1) return false;
  if (!ParseInt64(text.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1), id) ||
      id < 0 || id > 65535)
    return false;
  command.frame = frame;
  command.command = static_cast<int32_t>(id);
  command.answer = b == std::string_view::npos ? std::string() : std::string(text.substr(b + 1));
  return true;
}

}  // namespace

bool CommandLineParse(std::span<const std::string_view> args, CommandLine& out, std::string& error) {
  out = CommandLine{};
  RunOptions& options = out.options;
  auto fail = [&error](std::string reason) {
    error = std::move(reason);
    return false;
  };
  const size_t count = args.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string_view arg = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= count) return std::nullopt;
      return std::string(args[++i]);
    };
    if (arg == "--help" || arg == "-h") {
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
      if (!v || !ParseInt64(*v, n) || n < 0) return fail("--frames needs a whole number of frames");
      options.maxFrames = n;
    } else if (arg == "--frame-time") {
      const std::optional<std::string> v = value();
      char* end = nullptr;
      const double t = v ? std::strtod(v->c_str(), &end) : 0.0;
      if (!v || *end != 0 || !(t >= 0.0 && t < 3600.0)) return fail("--frame-time needs seconds, such as 0.05");
      options.frameTime = t;
    } else if (arg == "--size") {
      const std::optional<std::string> v = value();
      int w = 0, h = 0;
      if (!v || std::sscanf(v->c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192)
        return fail("--size needs WxH, such as 640x360");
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
      const std::string mode = v ? *v : "";
      if (mode != "on" && mode != "off") return fail("--antialias needs on or off");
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
      if (!v || !ParseKey(*v, key)) return fail("--key needs FRAME:VK:down|up, such as 10:space:down");
      options.keys.push_back(key);
    } else if (arg == "--menu") {
      const std::optional<std::string> v = value();
      ScriptedMenuCommand command;
      if (!v || !ParseMenu(*v, command)) return fail("--menu needs FRAME:ID[:FILE], such as 30:40012:Other/Movie.QZV");
      options.menuCommands.push_back(command);
    } else if (!arg.empty() && arg[0] == '-') {
      return fail("unknown option " + std::string(arg));
    } else if (options.file.empty()) {
      options.file = std::string(arg);
    } else {
      return fail("only one FILE can play");
    }
  }
  if (!options.renderVideo.empty() && options.maxFrames < 0) {
    // A render needs an end: ten seconds of frames.
    constexpr double kDefaultVideoSeconds = 10.0;
    options.maxFrames = options.frameTime > 0.0 ? std::llround(kDefaultVideoSeconds / options.frameTime) : 600;
  }
  if (!options.file.empty()) {
    std::FILE* f = std::fopen(options.file.c_str(), "rb");
    if (!f) return fail("cannot open " + options.file);
    std::fclose(f);
  }
  return true;
}

}  // namespace qz
