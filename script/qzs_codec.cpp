/*
 * Refuses both directions: inspecting and building each set an error text and return false,
 * ignoring their input.
 */
#include "common/codec.h"

namespace qz {

bool QzsInspect(std::span<const uint8_t>, Json&, std::string& error) {
  error = "this format is not readable yet";
  return false;
}

bool QzsBuild(const Json&, std::vector<uint8_t>&, std::string& error) {
  error = "this format cannot be written yet";
  return false;
}

}  // namespace qz
