// What an effect takes of its file record: the first 16 keys of a part (the file may hold more).
#include <gtest/gtest.h>

#include "effect/effect.h"
#include "formats/qze.h"

namespace qz {
namespace {

TEST(EffectDataFill, APartPlaysItsFirstSixteenKeys) {
  QzeFile file;
  QzePart& part = file.parts.emplace_back();
  part.name = "long";
  for (int i = 0; i < 19; ++i) part.keys.emplace_back().frame = i * 10;
  QzePart& two = file.parts.emplace_back();
  two.keys.emplace_back().frame = 500;
  EffectData data;
  EffectDataFill(file, data);
  ASSERT_EQ(data.parts.size(), 2u);
  EXPECT_EQ(data.parts[0].keyCount, kEffectMaxKeys);
  EXPECT_EQ(data.parts[0].keys[15].frame, 150);
  EXPECT_EQ(data.parts[1].keyCount, 1);
  EXPECT_EQ(data.parts[1].keys[0].frame, 500);
}

}  // namespace
}  // namespace qz
