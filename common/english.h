// English renderings of the system's own Japanese messages, for a user who reads no Japanese.
// The Japanese text stays what the message box and the log show; the rendering follows it on
// standard error. A table keyed by the Japanese lines, not a translation service: a line it
// does not know gets none.
#pragma once
#include <string>
#include <string_view>

namespace qz {

// The English of a message, line by line ("%s" parts such as file names carried over); lines
// the table does not know, and lines without Japanese, are left out. "" when no line is known.
std::string EnglishRendering(std::string_view japanese);

// Whether the user's locale is Japanese: the first of LC_ALL, LC_MESSAGES and LANG that is set
// names the language ("ja", "ja_JP.UTF-8" ...).
bool LocaleIsJapanese();
// The same for a given locale name (tests).
bool LocaleNameIsJapanese(std::string_view locale);

}  // namespace qz
