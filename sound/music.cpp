#include "sound/music.h"

namespace qz {

bool MediaNameIsVideo(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext == "ASX" || ext == "AVI" || ext == "MPG" || ext == "WMV";
}

bool MusicNameIsStandardMidi(std::string_view name) {
  return name.find(".mid") != std::string_view::npos || name.find(".rmi") != std::string_view::npos;
}

}  // namespace qz
