/*
 * Exercises the object table of an engine: slots handed out and reused, ids that name no object,
 * the limit of the table, and the world matrix. Each test makes its own engine, so ids start at 0.
 * For the matrix the order is to set the values, update, then read.
 */
#include <gtest/gtest.h>

#include "core/engine.h"

namespace qz {
namespace {

TEST(Objects, DeletedSlotsAreReusedWithFieldsReset) {
  Engine engine;
  const ObjectId a = ObjectCreate(engine);
  const ObjectId b = ObjectCreate(engine);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  ObjectPositionSet(ObjectGet(engine, a), 1, 2, 3);
  ObjectGet(engine, a)->movieTrack = 1;
  ObjectDelete(engine, a);
  EXPECT_EQ(ObjectGet(engine, a)->inUse, 0);
  const ObjectId c = ObjectCreate(engine);
  // The freed slot 0 is taken again before a new one is opened, so the count stays at 2.
  EXPECT_EQ(c, 0);
  const CharaObject* o = ObjectGet(engine, c);
  EXPECT_EQ(o->position.x, 0.0f);
  EXPECT_EQ(o->movieTrack, 0);
  EXPECT_EQ(o->modelId, c);  // shows its own id until a creator links a model
  EXPECT_EQ(o->inUse, 1);
  EXPECT_EQ(ObjectCount(engine), 2);
}

TEST(Objects, InvalidIdsAreNoOps) {
  Engine engine;
  EXPECT_EQ(ObjectGet(engine, -1), nullptr);
  // Even 0 is invalid until a first object exists.
  EXPECT_EQ(ObjectGet(engine, 0), nullptr);
  EXPECT_FALSE(ObjectPositionSet(nullptr, 1, 2, 3));
  EXPECT_FALSE(ObjectRotationSet(nullptr, 1, 2, 3));
  EXPECT_FALSE(ObjectScaleSet(nullptr, 1, 2, 3));
  ObjectDelete(engine, 5);
  ObjectWorldUpdate(engine, 5);
}

TEST(Objects, The257thObjectIsRefused) {
  Engine engine;
  for (int i = 0; i < ObjectTable::kMaxObjects; ++i) ASSERT_EQ(ObjectCreate(engine), i);
  // A full table answers -1 and keeps its count.
  EXPECT_EQ(ObjectCreate(engine), -1);
  EXPECT_EQ(ObjectCount(engine), 256);
}

struct WorldCase {
  float heading, pitch, bank;
  Vec3 scale, position, in, want;
};

// In the scaled case 1 * 2 + 10 gives 12 for x; moving before scaling would give 22.
TEST(Objects, WorldMatrixIsScaleThenTurnsThenPlace) {
  const WorldCase cases[] = {
      {90, 0, 0, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, -1}},   // heading 90: +X to -Z
      {0, 0, 90, {1, 1, 1}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}},   // bank 90: +X to -Y
      {0, 90, 0, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},    // pitch 90: +Y to +Z
      {0, 0, 0, {2, 3, 4}, {10, 20, 30}, {1, 1, 1}, {12, 23, 34}},
      // pitch is applied before heading: +Y -> +Z (pitch) -> +X (heading 90)
      {90, 90, 0, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
  };
  Engine engine;
  const ObjectId id = ObjectCreate(engine);
  // One object serves all cases, as each sets rotation, scale and position anew.
  for (const WorldCase& c : cases) {
    CharaObject* o = ObjectGet(engine, id);
    ObjectRotationSet(o, c.heading, c.pitch, c.bank);
    ObjectScaleSet(o, c.scale.x, c.scale.y, c.scale.z);
    ObjectPositionSet(o, c.position.x, c.position.y, c.position.z);
    ObjectsWorldUpdateAll(engine);
    const Vec3 got = Vec3TransformCoord(c.in, ObjectWorld(engine, id));
    EXPECT_NEAR(got.x, c.want.x, 1e-5f);
    EXPECT_NEAR(got.y, c.want.y, 1e-5f);
    EXPECT_NEAR(got.z, c.want.z, 1e-5f);
  }
}

}  // namespace
}  // namespace qz
