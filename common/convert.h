// Conversions every layer shares.
#pragma once
#include <cstdint>
#include <limits>

namespace qz {

// int(x): truncation toward zero, saturated to the 32-bit range; NaN gives 0. Values beyond the
// range (infinities too) go to its ends, so no conversion is ever undefined.
inline int32_t SaturateToInt(float x) {
  if (x != x) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

}  // namespace qz
