// Helpers for the mesh reader tests: texts as bytes, and expectations on vectors.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/math.h"

namespace qz {

inline std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

#define EXPECT_VEC3(v, X, Y, Z)   \
  do {                            \
    EXPECT_FLOAT_EQ((v).x, (X));  \
    EXPECT_FLOAT_EQ((v).y, (Y));  \
    EXPECT_FLOAT_EQ((v).z, (Z));  \
  } while (0)

#define EXPECT_VEC4(v, X, Y, Z, W) \
  do {                             \
    EXPECT_FLOAT_EQ((v).x, (X));   \
    EXPECT_FLOAT_EQ((v).y, (Y));   \
    EXPECT_FLOAT_EQ((v).z, (Z));   \
    EXPECT_FLOAT_EQ((v).w, (W));   \
  } while (0)

}  // namespace qz
