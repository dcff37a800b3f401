#include "core/messages.h"

#include <cstdarg>
#include <cstdio>
#include <thread>

#include "common/english.h"
#include "common/text.h"
#include "core/engine.h"
#include "core/timing.h"
#include "platform/platform.h"

namespace qz {
namespace {

std::string SlashesOnly(std::string_view text) {
  std::string shown(text);
  for (char& c : shown)
    if (c == '\\') c = '/';
  return shown;
}

void Record(Engine& engine, std::string_view text, const char* caption = kCaption, std::string_view file = {}) {
  {
    std::lock_guard<std::mutex> guard(engine.diag.lock);
    engine.diag.messages.emplace_back(text);
  }
  // A box in a window goes away with its window; the terminal keeps what it said, in the
  // system's own words first and then, for a user who reads no Japanese, in English.
  std::string line = MessageStderrLine(text, caption, file);
  if (!LocaleIsJapanese()) {
    const std::string english = EnglishRendering(SlashesOnly(text));
    if (!english.empty()) line += " (" + english + ")";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

std::string MessageStderrLine(std::string_view text, const char* caption, std::string_view file) {
  // Names in content use backslashes, the player's own use slashes: stderr shows one kind.
  const std::string shown = SlashesOnly(text);
  const std::string named = SlashesOnly(file);
  std::string line = "[" + std::string(caption ? caption : kCaption) + "] ";
  if (!named.empty() && shown.find(named) == std::string::npos) line += named + ": ";
  return line + shown;
}

void MessageShow(Engine& engine, std::string_view text, const char* caption, std::string_view file) {
  Record(engine, text, caption, file);
  // A box is modal over the window, so only the main thread may show one; a load on the
  // loader thread leaves it to the next frame.
  if (std::this_thread::get_id() != engine.mainThread) {
    std::lock_guard<std::mutex> guard(engine.diag.lock);
    engine.diag.pendingBoxes.emplace_back(text);
    TimingReset(engine);
    return;
  }
  if (engine.platform && !PlatformIsHeadless(engine.platform) && !engine.options.noMessageBoxes)
    PlatformMessageBox(engine.platform, text, caption, MessageBoxKind::Ok);
  TimingReset(engine);
}

void MessagesShowPending(Engine& engine) {
  std::vector<std::string> boxes;
  {
    std::lock_guard<std::mutex> guard(engine.diag.lock);
    boxes.swap(engine.diag.pendingBoxes);
  }
  for (const std::string& text : boxes) {
    if (engine.platform && !PlatformIsHeadless(engine.platform) && !engine.options.noMessageBoxes)
      PlatformMessageBox(engine.platform, text, kCaption, MessageBoxKind::Ok);
    TimingReset(engine);
  }
}

bool MessageAsk(Engine& engine, std::string_view text) {
  Record(engine, text);
  {
    std::lock_guard<std::mutex> guard(engine.diag.lock);
    ++engine.diag.questions;
  }
  bool yes = false;
  if (engine.platform && !PlatformIsHeadless(engine.platform) && !engine.options.noMessageBoxes)
    yes = PlatformMessageBox(engine.platform, text, kCaption, MessageBoxKind::YesNo);
  TimingReset(engine);
  return yes;
}

void LogPrint(Engine& engine, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = StringFormatV(format, args);
  va_end(args);
  if (line.size() > 255) line.resize(255);
  std::lock_guard<std::mutex> guard(engine.diag.lock);
  if (engine.diag.logToStderr) std::fprintf(stderr, "%s\n", line.c_str());
  if (engine.diag.log.size() >= Diagnostics::kMaxLogLines) engine.diag.log.erase(engine.diag.log.begin());
  engine.diag.log.push_back(std::move(line));
}

}  // namespace qz
