/*
 * Sorts media files by name alone, without opening them, to tell a window-owning video, a song for
 * the music path and a song for the media window apart.
 */
#include "sound/music.h"

#include "common/path.h"
#include "common/text.h"

namespace qz {

bool MediaNameIsVideo(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext == "ASX" || ext == "AVI" || ext == "MPG" || ext == "WMV";
}

namespace {

bool HoldsIgnoringCase(std::string_view text, std::string_view part) {
  // Adding on the left avoids `text.size() - part.size()`, which would wrap round for a text
  // shorter than the part.
  for (size_t at = 0; at + part.size() <= text.size(); ++at)
    if (EqualsIgnoreCase(text.substr(at, part.size()), part)) return true;
  return false;
}

}  // namespace

bool MusicNameIsStandardMidi(std::string_view name) {
  const std::string file = PathFileName(name);
  return HoldsIgnoringCase(file, ".mid") || HoldsIgnoringCase(file, ".rmi");
}

bool MediaNameIsMidi(std::string_view name) {
  const std::string_view ext = FileExtension(name);
  return EqualsIgnoreCase(ext, "mid") || EqualsIgnoreCase(ext, "rmi");
}

}  // namespace qz
