// The effect-data table: reuse of released records, filling from a parsed file, frame tables.
#include <gtest/gtest.h>

#include "effect/effect.h"
#include "effect_fixtures.h"

namespace qz {
namespace {

using test::AddEffect;
using test::Key;
using test::Part;

// Ids are positions in the table: three creates give 0, 1 and 2, and releasing the middle one
// leaves a gap that the next create has to fill before the table grows.
TEST(EffectData, ReleasedRecordsAreReusedWithDefaults) {
  EffectTable table;
  EXPECT_EQ(EffectDataCreate(table), 0);
  EXPECT_EQ(EffectDataCreate(table), 1);
  EXPECT_EQ(EffectDataCreate(table), 2);
  EffectData* one = EffectDataGet(table, 1);
  ASSERT_NE(one, nullptr);
  // These values and the added part differ from the defaults, so the checks after the reuse show
  // that the record was reset and not just marked in use again.
  one->frameCount = 5;
  one->loop = 1;
  EffectPartCreate(*one);
  EffectDataRelease(table, 1);
  // A released record is still found until it is reused.
  ASSERT_NE(EffectDataGet(table, 1), nullptr);
  EXPECT_EQ(EffectDataGet(table, 1)->inUse, 0);
  EXPECT_EQ(EffectDataCreate(table), 1);
  const EffectData* reused = EffectDataGet(table, 1);
  EXPECT_EQ(reused->inUse, 1);
  EXPECT_EQ(reused->frameCount, kEffectDefaultFrames);
  EXPECT_EQ(reused->loop, 0);
  EXPECT_EQ(reused->reserved, -1);
  EXPECT_EQ(reused->version, kQzeNewest);
  EXPECT_TRUE(reused->parts.empty());
  // No released record is left, so this create extends the table to id 3, which makes 4 the first
  // id out of range below.
  EXPECT_EQ(EffectDataCreate(table), 3);

  EXPECT_EQ(EffectDataGet(table, -1), nullptr);
  EXPECT_EQ(EffectDataGet(table, 4), nullptr);
  EffectDataRelease(table, 99);  // nothing to release

  // Unlike a single release, after which the record can still be looked up, this leaves no record
  // to find, and numbering starts again at 0.
  EffectDataReleaseAll(table);
  EXPECT_EQ(EffectDataGet(table, 0), nullptr);
  EXPECT_EQ(EffectDataCreate(table), 0);
}

TEST(EffectData, NewPartsTakeTheDefaults) {
  EffectData data;
  EXPECT_EQ(EffectPartCreate(data), 0);
  EXPECT_EQ(EffectPartCreate(data), 1);
  const EffectPart& p = data.parts[1];
  EXPECT_EQ(p.kind, kEffectPartSprite);
  // A part made by hand starts with one key, whereas a part filled from a file without keys keeps
  // a count of 0.
  EXPECT_EQ(p.keyCount, 1);
  EXPECT_TRUE(p.name.empty());
  EXPECT_EQ(p.resource, -1);
}

TEST(EffectData, FillTakesTheFileInOrderWithTextsCutToTheirFields) {
  QzeFile file;
  file.version = kQzeVersion2009000;
  file.frameCount = 120;
  // The second folder is 300 characters long, more than its field holds; the fill keeps 255 of
  // them and does not refuse the file.
  file.images = {{"fx", "a.png"}, {std::string(300, 'f'), "b.png"}};
  file.models = {{"m", "ball.qzp"}};
  QzePart first;
  first.name = "first";
  first.kind = kEffectPartEmitter;
  first.textA = "a";
  first.keys = {Key(0), Key(10), Key(20)};
  first.origin = {1, 2, 3};
  QzePart keyless;
  keyless.name = "keyless";
  file.parts = {first, keyless};

  EffectData data;
  // Were the fill to append, the five parts here and the file's two would make seven; the check
  // below wants exactly two.
  data.parts.resize(5);  // the part list starts again
  EffectDataFill(file, data);
  EXPECT_EQ(data.version, kQzeVersion2009000);
  EXPECT_EQ(data.frameCount, 120);
  ASSERT_EQ(data.images.size(), 2u);
  EXPECT_EQ(data.images[0].file.view(), "a.png");
  // The fill copies the names only; the handle is still -1 afterwards.
  EXPECT_EQ(data.images[0].handle, -1);
  EXPECT_EQ(data.images[1].folder.size(), 255u);
  ASSERT_EQ(data.models.size(), 1u);
  EXPECT_EQ(data.models[0].file.view(), "ball.qzp");
  ASSERT_EQ(data.parts.size(), 2u);
  EXPECT_EQ(data.parts[0].name.view(), "first");
  EXPECT_EQ(data.parts[0].kind, kEffectPartEmitter);
  EXPECT_EQ(data.parts[0].textA.view(), "a");
  EXPECT_EQ(data.parts[0].keyCount, 3);
  EXPECT_EQ(data.parts[0].keys[2].frame, 20);
  EXPECT_EQ(data.parts[0].origin.z, 3.0f);
  EXPECT_EQ(data.parts[1].keyCount, 0);
}

TEST(EffectData, UnreadVersionGivesAnEmptyEffectOfSixtyFrames) {
  std::vector<uint8_t> bytes = {'Q', 'Z', 'E', ' '};
  const int32_t version = 2009050;
  bytes.resize(8);
  std::memcpy(&bytes[4], &version, 4);
  bytes.resize(200, 0x11);  // whatever follows is not read
  QzeFile file;
  // Parsing stops with its own status, but the file record still carries the version read and a
  // length of 60 frames, so it can be passed to the fill.
  ASSERT_EQ(QzeParse(bytes, file), QzeStatus::Unread);
  EffectData data;
  EffectDataFill(file, data);
  EXPECT_EQ(data.version, 2009050);
  EXPECT_EQ(data.frameCount, 60);
  EXPECT_TRUE(data.parts.empty());
  EXPECT_TRUE(data.images.empty());
}

TEST(EffectData, FrameTable) {
  struct Case {
    int32_t firstKey, frameCount, frame, want;
  };
  // An entry is the frame minus the first key's frame: with key 10, frame 59 gives 49. It is -1
  // before the first key, outside 0 to frameCount - 1, or when the difference exceeds frameCount:
  // key -5 gives 60 at frame 55, but 61 at frame 56 is refused. The INT32_MIN row has a difference
  // too large for 32 bits.
  const Case cases[] = {
      {10, 60, 0, -1},   {10, 60, 9, -1},   {10, 60, 10, 0},  {10, 60, 59, 49},
      {0, 60, 0, 0},     {0, 60, 59, 59},   {0, 60, 60, -1},  {0, 60, -1, -1},
      {-5, 60, 0, 5},    {-5, 60, 55, 60},  {-5, 60, 56, -1}, {-5, 60, 59, -1},
      {70, 60, 59, -1},  {INT32_MIN, 60, 0, -1}, {INT32_MAX, INT32_MAX, INT32_MAX - 1, -1},
      {0, INT32_MAX, INT32_MAX - 1, INT32_MAX - 1}, {0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    const EffectPart part = Part(kEffectPartSprite, {Key(c.firstKey)});
    EXPECT_EQ(EffectFrameTableEntry(part, c.frameCount, c.frame), c.want)
        << c.firstKey << " " << c.frameCount << " " << c.frame;
  }
}

TEST(EffectData, PartDeleteRemovesThePartAndEveryParticle) {
  EffectTable table;
  const int32_t id = AddEffect(table, 60,
                               {Part(kEffectPartEmitter, {test::EmitterKey(0, 0, 2)}),
                                Part(kEffectPartSprite, {Key(0)}), Part(kEffectPartSprite, {Key(5)})});
  ASSERT_GE(EffectInstanceStart(table, id, 0, {}), 0);
  test::Step(table);
  ASSERT_EQ(table.particles.size(), 2u);
  // Part 1 is a sprite, not the emitter, yet the particles go as well. The part behind it, with
  // its key at frame 5, moves down to index 1.
  EffectPartDelete(table, id, 1);
  ASSERT_EQ(table.data[0].parts.size(), 2u);
  EXPECT_EQ(table.data[0].parts[1].keys[0].frame, 5);
  EXPECT_TRUE(table.particles.empty());
  EXPECT_EQ(table.particlesDrawn, 0);
  EffectPartDelete(table, id, 7);  // no such part: nothing happens
  EffectPartDelete(table, 3, 0);
  EXPECT_EQ(table.data[0].parts.size(), 2u);
}

}  // namespace
}  // namespace qz
