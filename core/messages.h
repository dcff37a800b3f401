// Message boxes for content errors and the diagnostic log of progress lines.
// Texts here are UTF-8; convert CP932 names from files with Cp932ToUtf8 before formatting.
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct Engine;

inline constexpr const char* kCaption = "DU Zuvuzi 2020";

struct Diagnostics {
  mutable std::mutex lock;             // the loader thread logs too
  std::vector<std::string> messages;   // every message box, in order
  std::vector<std::string> log;        // every log line, in order (the oldest dropped past kMaxLogLines)
  std::vector<std::string> pendingBoxes;  // asked for on the loader thread, shown by the frame loop
  size_t questions = 0;                // how many of `messages` were yes/no questions, not faults
  bool logToStderr = false;
  static constexpr size_t kMaxLogLines = 100000;
};

// Shows `text` in a modal box with OK (never blocking when headless), then resets the frame
// timing. Every box is recorded and printed to stderr, in a window too, with `file` (the file
// it concerns, when the caller knows one and the text does not already name it).
void MessageShow(Engine& engine, std::string_view text, const char* caption = kCaption, std::string_view file = {});
// The stderr line of a box: "[caption] text", or "[caption] file: text"; backslashes of
// content names shown as slashes.
std::string MessageStderrLine(std::string_view text, const char* caption, std::string_view file);
// Shows the boxes the loader thread asked for (main thread only).
void MessagesShowPending(Engine& engine);
// A yes/no question; headless runs record it and answer no.
bool MessageAsk(Engine& engine, std::string_view text);
// A printf-style progress line, cut to 255 bytes as the original's buffer did.
void LogPrint(Engine& engine, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace qz
