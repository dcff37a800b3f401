// Quaternion helpers, key search, motion stepping and blending, bind pose, pose and skinning,
// against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "character/pose.h"
#include "common/math.h"

namespace qz {
namespace {

constexpr float kHalfSqrt2 = 0.70710678f;
constexpr float kTol = 1e-5f;

void ExpectVec(Vec3 got, Vec3 want, float tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}
void ExpectQuat(Quat got, Quat want, float tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
  EXPECT_NEAR(got.w, want.w, tol);
}

const Quat kZ90{0, 0, kHalfSqrt2, kHalfSqrt2};  // 90 degrees about z
const Quat kZ45{0, 0, 0.38268343f, 0.92387953f};

TEST(QuatHelpers, NormalizeScalesAndZeroBecomesIdentity) {
  ExpectQuat(QuatNormalize({0, 0, 0, 2}), {0, 0, 0, 1});
  ExpectQuat(QuatNormalize({3, 0, 4, 0}), {0.6f, 0, 0.8f, 0});
  ExpectQuat(QuatNormalize({0, 0, 0, 0}), {0, 0, 0, 1});
  ExpectQuat(QuatNormalize({1e-8f, 0, 0, 0}), {0, 0, 0, 1});
}

TEST(QuatHelpers, ToMatrixIsTheTransposeOfTheLibraryRotation) {
  const Mat4 r = QuatToMatrix(kZ90);
  // m01 = 2(xy - wz) = -1, m10 = 2(xy + wz) = 1
  EXPECT_NEAR(r.m[0][0], 0, kTol);
  EXPECT_NEAR(r.m[0][1], -1, kTol);
  EXPECT_NEAR(r.m[1][0], 1, kTol);
  EXPECT_NEAR(r.m[1][1], 0, kTol);
  EXPECT_NEAR(r.m[2][2], 1, kTol);
  EXPECT_EQ(r.m[3][0], 0);
  const Mat4 lib = MatrixRotationQuaternion(kZ90);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.m[i][j], lib.m[j][i], kTol);
}

TEST(QuatHelpers, MultiplyComposesAndNormalises) {
  ExpectQuat(QuatMultiply(kZ45, kZ45), kZ90);
  ExpectQuat(QuatMultiply({0, 0, 0, 2}, {0, 0, 0, 1}), {0, 0, 0, 1});
  // 90 about x then 90 about y: x = c.x p.w = 0.5, y = c.w p.y = 0.5, z = c.x p.y = 0.5, w = 0.5
  ExpectQuat(QuatMultiply({kHalfSqrt2, 0, 0, kHalfSqrt2}, {0, kHalfSqrt2, 0, kHalfSqrt2}), {0.5f, 0.5f, 0.5f, 0.5f});
}

TEST(QuatHelpers, SlerpCases) {
  ExpectQuat(QuatSlerp({0, 0, 0, 1}, kZ90, 0.5f), kZ45);
  ExpectQuat(QuatSlerp({0, 0, 0, 1}, kZ90, 0.0f), {0, 0, 0, 1});
  ExpectQuat(QuatSlerp({0, 0, 0, 1}, kZ90, 1.0f), kZ90);
  // The shorter arc: -b is the same rotation as b, a is negated.
  ExpectQuat(QuatSlerp({0, 0, 0, 1}, {0, 0, -kHalfSqrt2, -kHalfSqrt2}, 1.0f), {0, 0, -kHalfSqrt2, -kHalfSqrt2});
  // Nearly equal: linear weights.
  const Quat near{0, 0, 0.01f, 0.99995f};
  ExpectQuat(QuatSlerp({0, 0, 0, 1}, near, 0.5f), {0, 0, 0.005f, 0.999975f});
  // Opposite (d = -1 after nothing to flip? a.b = -1 -> flipped to +1): use a and a rotation by 180.
  const Quat a{0, 0, 0, 1}, b{1, 0, 0, 0};  // d = 0: ordinary slerp, theta = 90 degrees
  ExpectQuat(QuatSlerp(a, b, 0.5f), {kHalfSqrt2, 0, 0, kHalfSqrt2});
}

TEST(QuatHelpers, ComposeAndTransformPoint) {
  const Mat4 m = MatrixCompose({10, 20, 30}, kZ90, {2, 3, 4});
  // (1, 0, 0) x S = (2, 0, 0); x R = 2 x row 0 = (0, -2, 0); + T
  ExpectVec(TransformPoint({1, 0, 0}, m), {10, 18, 30});
  // (0, 1, 0) x S = (0, 3, 0); x R = 3 x row 1 = (3, 0, 0)
  ExpectVec(TransformPoint({0, 1, 0}, m), {13, 20, 30});
  ExpectVec(TransformPoint({0, 0, 1}, m), {10, 20, 34});
  Mat4 w = MatrixIdentity();
  w.m[3][3] = 5;  // no divide by w
  ExpectVec(TransformPoint({1, 2, 3}, w), {1, 2, 3});
}

struct SpanCase {
  std::vector<int32_t> frames;
  int32_t frame, frameCount;
  int32_t wantIndex;
  float wantT;
};

TEST(KeySearch, SpansIncludingTheWrapAcrossTheEnd) {
  const SpanCase cases[] = {
      {{0, 10, 20}, 25, 30, 2, 0.5f},   // from the last key towards key 0
      {{0, 10, 20}, 5, 30, 0, 0.5f},
      {{0, 10, 20}, 10, 30, 1, 0.0f},
      {{0, 30}, 45, 60, 1, 0.5f},
      {{10, 20}, 5, 30, 1, 0.75f},      // before the first key: (30 - 20 + 5) / (10 + 10)
      {{0, 60}, 60, 60, 1, 0.0f},       // zero-length wrap span
      {{0, 0, 10}, 0, 30, 1, 0.0f},     // keys sharing a frame
      {{5}, 50, 60, 0, 0.0f},
      {{}, 3, 60, 0, 0.0f},
  };
  for (const SpanCase& c : cases) {
    int32_t index = -1;
    float t = -1;
    KeySpanFind(static_cast<int32_t>(c.frames.size()), [&](int32_t k) { return c.frames[static_cast<size_t>(k)]; },
                c.frame, c.frameCount, index, t);
    EXPECT_EQ(index, c.wantIndex) << "frame " << c.frame;
    EXPECT_NEAR(t, c.wantT, kTol) << "frame " << c.frame;
  }
}

// A model record with `bones` bones, `motions` motions of 30 frames and one key per bone.
std::unique_ptr<Model3> MakeModel(int32_t bones, int32_t motions) {
  auto m = std::make_unique<Model3>();
  Model3Default(*m);
  m->boneCount = bones;
  m->motions.assign(static_cast<size_t>(motions), ModelMotion{});
  for (ModelMotion& motion : m->motions) {
    motion.frameCount = 30;
    motion.tracks.resize(m->materials.size());
  }
  for (ModelBone& b : m->bones) b.keys.assign(static_cast<size_t>(motions), std::vector<BoneKey>(1));
  return m;
}

TEST(MotionPlayback, BlendRateAndProgress) {
  auto m = MakeModel(2, 3);
  ModelRuntime r;
  ModelRuntimeSize(*m, r);
  ASSERT_TRUE(MotionSetRecord(*m, r, 1, 0.5f));
  EXPECT_NEAR(r.rate, 1.0f / 30.0f, 1e-7f);
  EXPECT_EQ(r.progress, 0.0f);
  EXPECT_EQ(r.firstSnapshot, 1);
  for (int i = 0; i < 29; ++i) ModelStepRecord(*m, r);
  EXPECT_LT(r.progress, 1.0f);
  ModelStepRecord(*m, r);
  EXPECT_NEAR(r.progress, 1.0f, 1e-5f);
  ModelStepRecord(*m, r);
  EXPECT_EQ(r.progress, 1.0f);  // limited to 1
  EXPECT_EQ(r.blending, 1);     // and the blend never ends by itself
}

TEST(MotionPlayback, SetRules) {
  auto m = MakeModel(2, 3);
  ModelRuntime r;
  ModelRuntimeSize(*m, r);
  EXPECT_FALSE(MotionSetRecord(*m, r, 3, 0));
  EXPECT_FALSE(MotionSetRecord(*m, r, -1, 0));
  EXPECT_EQ(m->needsUpdate, 0);
  ASSERT_TRUE(MotionSetRecord(*m, r, 0, 0));
  EXPECT_EQ(r.rate, 1.0f);
  for (int i = 0; i < 5; ++i) ModelStepRecord(*m, r);
  EXPECT_EQ(m->frame, 5);
  m->needsUpdate = 0;
  // The motion playing does not restart; only the needs-update flag changes.
  EXPECT_FALSE(MotionSetRecord(*m, r, 0, 0));
  EXPECT_EQ(m->frame, 5);
  EXPECT_EQ(m->needsUpdate, 1);
  // A later switch keeps the snapshot (no first-snapshot request) and restarts progress.
  r.firstSnapshot = 0;
  ASSERT_TRUE(MotionSetRecord(*m, r, 2, 1.0f));
  EXPECT_EQ(r.firstSnapshot, 0);
  EXPECT_EQ(r.progress, 0.0f);
  EXPECT_EQ(m->frame, 0);
  EXPECT_NEAR(r.rate, 1.0f / 60.0f, 1e-7f);
}

struct EndCase {
  uint8_t loop;
  int16_t next;
  int32_t wantMotion, wantFrame;
  uint8_t wantLooped;
};

TEST(MotionPlayback, EndOfMotion) {
  const EndCase cases[] = {
      {0, -1, 0, 30, 0},  // holds its last frame
      {0, 2, 2, 0, 0},    // switches to the next motion at frame 0
      {1, -1, 0, 0, 1},   // wraps
      {1, 7, 0, 0, 1},    // a next motion that does not exist ends like none
      {0, 0, 0, 30, 0},   // itself as next: the motion playing is not set again
  };
  for (const EndCase& c : cases) {
    auto m = MakeModel(2, 3);
    ModelRuntime r;
    ModelRuntimeSize(*m, r);
    m->motions[0].loop = c.loop;
    m->motions[0].next = c.next;
    ASSERT_TRUE(MotionSetRecord(*m, r, 0, 0));
    for (int i = 0; i < 30; ++i) ModelStepRecord(*m, r);
    EXPECT_EQ(m->motion, c.wantMotion) << int(c.loop) << " " << c.next;
    EXPECT_EQ(m->frame, c.wantFrame) << int(c.loop) << " " << c.next;
    EXPECT_EQ(m->looped, c.wantLooped);
    ModelStepRecord(*m, r);
    if (!c.loop && c.wantMotion == 0) {
      EXPECT_EQ(m->frame, 30);  // still holding
    }
  }
}

TEST(MotionPlayback, TextureScrollAndMaterialTrackSearch) {
  auto m = MakeModel(2, 1);
  ModelRuntime r;
  ModelRuntimeSize(*m, r);
  m->materials[0].scroll = 1;
  m->materials[0].scrollSpeedU = 5;
  m->materials[0].scrollSpeedV = -2;
  MaterialTrack& track = m->motions[0].tracks[0];
  track.keyCount = 2;
  track.keys[0].frame = 0;
  track.keys[1].frame = 20;
  ASSERT_TRUE(MotionSetRecord(*m, r, 0, 0));
  for (int i = 0; i < 10; ++i) ModelStepRecord(*m, r);
  EXPECT_NEAR(m->materials[0].scrollOffsetU, 0.05, 1e-9);
  EXPECT_NEAR(m->materials[0].scrollOffsetV, -0.02, 1e-9);
  EXPECT_EQ(track.keyIndex, 0);
  EXPECT_NEAR(track.t, 0.5f, kTol);
}

// Three bones: the root, an upper arm at the origin and a forearm from (2, 0, 0).
struct Arm {
  std::unique_ptr<Model3> m = MakeModel(3, 1);
  ModelRuntime r;
  Arm(Quat upper, Quat fore) {
    m->bones[1].basePosition = {0, 0, 0};
    m->bones[1].parent = 0;
    m->bones[2].basePosition = {2, 0, 0};
    m->bones[2].parent = 1;
    m->bones[1].keys[0][0].rotation = upper;
    m->bones[2].keys[0][0].rotation = fore;
    m->mesh.positions = {{3, 0, 0}, {1, 0, 0}, {3, 0, 0}, {3, 0, 0}, {3, 0, 0}};
    m->mesh.skin = {{2, 0, 1.0f, 0}, {1, 0, 1.0f, 0}, {2, 1, 0.5f, 0}, {2, 1, 0.0f, 0}, {9, 9, 1.5f, 0}};
    m->mesh.skinnedPositions.assign(5, Vec3{});
    m->mesh.skinnedNormals.assign(5, Vec3{});
    m->needsUpdate = 1;
    m->drawKind = 0;  // skinned on the CPU
    ModelRuntimeSize(*m, r);
  }
};

TEST(Skinning, ForearmBentNinetyDegrees) {
  Arm arm({0, 0, 0, 1}, kZ90);
  ModelEvaluateRecord(*arm.m, arm.r);
  const std::vector<Vec3>& out = arm.m->mesh.skinnedPositions;
  // (3,0,0) - elbow (2,0,0) = (1,0,0); x R(q) = row 0 = (0,-1,0); + elbow.
  ExpectVec(out[0], {2, -1, 0});
  ExpectVec(out[1], {1, 0, 0});
  ExpectVec(out[2], {2.5f, -0.5f, 0});  // halfway between the two bones' results
  ExpectVec(out[3], {2, -1, 0});        // weight 0 follows bone0 only
  ExpectVec(out[4], {3, 0, 0});         // unknown bones become the root; weight limited to 1
  EXPECT_EQ(arm.m->mesh.skin[4].bone0, 0);
  EXPECT_EQ(arm.m->mesh.skin[4].weight, 1.0f);
}

TEST(Skinning, UpperArmCarriesTheElbow) {
  Arm arm(kZ90, {0, 0, 0, 1});
  ModelEvaluateRecord(*arm.m, arm.r);
  // The elbow turns with its parent: (2,0,0) x R = (0,-2,0); the forearm keeps its own rotation.
  ExpectVec(arm.m->bones[2].animatedPosition, {0, -2, 0});
  ExpectVec(arm.m->mesh.skinnedPositions[0], {1, -2, 0});
  ExpectVec(arm.m->mesh.skinnedPositions[1], {0, -1, 0});
  // Rotation results accumulate down the hierarchy.
  ExpectQuat(arm.r.poses[2].world, kZ90);
  EXPECT_NEAR(arm.r.poses[2].rotation.m[0][1], -1, kTol);
}

TEST(Skinning, DrawKindChoosesWhatIsSkinned) {
  Arm arm({0, 0, 0, 1}, kZ90);
  ModelVertexList& own = arm.m->materials[0].own;
  own.positions = {{3, 0, 0}, {3, 0, 0}};
  own.skin = {{2, 0, 1.0f, 0}, {7, 0, 1.0f, 0}};
  own.skinnedPositions.assign(2, Vec3{});
  int32_t reports = 0;
  auto count = [](void* context, int32_t, int32_t, int32_t) { ++*static_cast<int32_t*>(context); };
  arm.m->drawKind = 3;  // the bone shader skins this kind
  ModelEvaluateRecord(*arm.m, arm.r, count, &reports);
  ExpectVec(arm.m->mesh.skinnedPositions[0], {0, 0, 0});
  arm.m->drawKind = 4;  // each material's own list
  ModelEvaluateRecord(*arm.m, arm.r, count, &reports);
  ExpectVec(own.skinnedPositions[0], {2, -1, 0});
  ExpectVec(own.skinnedPositions[1], {3, 0, 0});
  EXPECT_EQ(own.skin[1].bone0, 0);
  EXPECT_EQ(reports, 1);
  ExpectVec(arm.m->mesh.skinnedPositions[0], {0, 0, 0});
}

// A root key's offset moves the root by that offset on every loop of the motion, never further.
TEST(Skinning, RootKeyOffsetDoesNotAccumulateAcrossLoops) {
  auto m = MakeModel(2, 1);
  ModelRuntime r;
  m->motions[0].loop = 1;
  m->bones[0].keys[0][0].offset = {3, -2, 1};
  m->bones[1].basePosition = {1, 0, 0};
  m->bones[1].parent = 0;
  m->mesh.positions = {{1, 0, 0}};
  m->mesh.skin = {{1, 1, 1.0f, 0}};
  m->mesh.skinnedPositions.assign(1, Vec3{});
  m->mesh.skinnedNormals.assign(1, Vec3{});
  m->drawKind = 0;
  ModelRuntimeSize(*m, r);
  ASSERT_TRUE(MotionSetRecord(*m, r, 0, 0));
  for (int loop = 0; loop < 3; ++loop) {
    for (int i = 0; i < 30; ++i) ModelStepRecord(*m, r);
    m->needsUpdate = 1;
    ModelEvaluateRecord(*m, r);
    ExpectVec(m->bones[0].animatedPosition, {3, -2, 1});
    ExpectVec(m->mesh.skinnedPositions[0], {4, -2, 1});
  }
}

TEST(Skinning, BindPoseAccumulatesBasePositions) {
  Arm arm({0, 0, 0, 1}, {0, 0, 0, 1});
  arm.m->bones[1].basePosition = {1, 1, 0};
  ModelBindPose(*arm.m, arm.r);
  EXPECT_EQ(arm.r.poses[0].bind.m[3][0], 0);
  EXPECT_EQ(arm.r.poses[1].bind.m[3][0], 1);
  EXPECT_EQ(arm.r.poses[2].bind.m[3][0], 3);
  EXPECT_EQ(arm.r.poses[2].bind.m[3][1], 1);
}

TEST(Skinning, ZeroQuaternionKeyIsNoRotation) {
  Arm arm({0, 0, 0, 1}, {0, 0, 0, 0});
  ModelEvaluateRecord(*arm.m, arm.r);
  ExpectQuat(arm.m->bones[2].animatedRotation, {0, 0, 0, 1});
  ExpectVec(arm.m->mesh.skinnedPositions[0], {3, 0, 0});
}

TEST(Skinning, BlendStartsFromTheShownPose) {
  Arm arm({0, 0, 0, 1}, kZ90);
  arm.m->motions.push_back(arm.m->motions[0]);
  for (ModelBone& b : arm.m->bones) b.keys.resize(2, std::vector<BoneKey>(1));
  ASSERT_TRUE(MotionSetRecord(*arm.m, arm.r, 0, 0));
  ModelEvaluateRecord(*arm.m, arm.r);  // first snapshot: progress forced to 1
  ExpectVec(arm.m->mesh.skinnedPositions[0], {2, -1, 0});
  // Motion 1 has the forearm straight; a one-second blend starts from the bent pose.
  ASSERT_TRUE(MotionSetRecord(*arm.m, arm.r, 1, 1.0f));
  ModelEvaluateRecord(*arm.m, arm.r);
  ExpectVec(arm.m->mesh.skinnedPositions[0], {2, -1, 0});
  for (int i = 0; i < 30; ++i) ModelStepRecord(*arm.m, arm.r);
  ModelEvaluateRecord(*arm.m, arm.r);
  // Each evaluation moves the snapshot towards the target by the progress: 90 -> 45 degrees.
  ExpectVec(arm.m->mesh.skinnedPositions[0], {2 + kHalfSqrt2, -kHalfSqrt2, 0}, 1e-4f);
}

TEST(Skinning, NormalsRecomputedOrRotated) {
  Arm arm({0, 0, 0, 1}, kZ90);
  Model3& m = *arm.m;
  m.mesh.positions = {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}};
  m.mesh.skin = {{2, 0, 1, 0}, {2, 0, 1, 0}, {2, 0, 1, 0}};
  m.mesh.skinnedPositions.assign(3, Vec3{});
  ModelFace f;
  f.cornerCount = 3;
  for (int c = 0; c < 3; ++c) f.corners[c].position = c;
  m.mesh.faces = {f};
  ModelNormalsBuild(m);
  ExpectVec(m.mesh.faces[0].normal, FaceNormal({2, 0, 0}, {3, 0, 0}, {2, 1, 0}));
  ExpectVec(m.mesh.restNormals[0], {0, 0, 1});
  ModelEvaluateRecord(m, arm.r);
  ExpectVec(m.mesh.skinnedNormals[1], {0, 0, 1});  // a turn in the plane keeps the normal
  m.normalOption = 1;
  m.mesh.restNormals[1] = {1, 0, 0};
  ModelEvaluateRecord(m, arm.r);
  ExpectVec(m.mesh.skinnedNormals[1], {0, -1, 0});
}

TEST(MeshCleanup, WeldMergesEqualPositionsAndKeepsNormalIndices) {
  auto m = MakeModel(2, 1);
  ModelVertexList& v = m->mesh;
  v.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  v.uvs = {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0.5f}};
  v.colours = {{255, 255, 255, 255}};
  v.skin.assign(4, SkinRecord{});
  ModelFace a, b;
  a.cornerCount = b.cornerCount = 3;
  const int pa[3] = {0, 1, 2}, pb[3] = {3, 2, 0};
  for (int c = 0; c < 3; ++c) {
    a.corners[c] = {pa[c], 7, 0, pa[c]};
    b.corners[c] = {pb[c], 9, 0, pb[c]};
  }
  v.faces = {a, b};
  ModelWeld(*m);
  EXPECT_EQ(v.positions.size(), 3u);
  EXPECT_EQ(v.uvs.size(), 4u);
  EXPECT_EQ(v.colours.size(), 1u);
  EXPECT_EQ(v.faces[1].corners[0].position, 1);  // the second (1, 0, 0) points to the first
  EXPECT_EQ(v.faces[1].corners[0].uv, 3);
  EXPECT_EQ(v.faces[0].corners[0].normal, 7);
  EXPECT_EQ(v.faces[1].corners[2].normal, 9);
  EXPECT_EQ(v.skinnedNormals.size(), 3u);
}

TEST(MeshCleanup, UnusedVertexHasZeroNormalAndBadIndicesAreSkipped) {
  auto m = MakeModel(2, 1);
  ModelVertexList& v = m->mesh;
  v.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
  ModelFace f;
  f.cornerCount = 3;
  f.corners[0].position = 0;
  f.corners[1].position = 1;
  f.corners[2].position = 2;
  ModelFace bad = f;
  bad.corners[1].position = 1000;
  v.faces = {f, bad};
  ModelNormalsBuild(*m);
  ExpectVec(v.restNormals[3], {0, 0, 0});
  ExpectVec(v.restNormals[0], {0, 0, 1});
}

TEST(AutoBinding, NearestMarkerWins) {
  auto m = MakeModel(5, 1);
  ModelRuntime r;
  for (int b = 1; b < 5; ++b) {
    m->bones[b].basePosition = {static_cast<float>(b * 10), 0, 0};
    m->bones[b].parent = 0;
  }
  // Bone 4 is a child of bone 3: bone 3's marker is the middle of both origins (35, 0, 0).
  m->bones[4].basePosition = {10, 0, 0};
  m->bones[4].parent = 3;
  m->mesh.positions = {{34, 1, 0}, {11, 0, 0}, {0, 0, 0}};
  m->mesh.skin = {{0, 2, 0.3f, 1}, {0, 0, 0, 1}, {4, 4, 0.5f, 0}};
  ModelRuntimeSize(*m, r);
  ModelBindPose(*m, r);
  AutoBind(*m, r);
  ExpectVec(m->markers[3], {35, 0, 0});
  EXPECT_EQ(m->mesh.skin[0].bone0, 3);
  EXPECT_EQ(m->mesh.skin[0].bone1, 0);
  EXPECT_EQ(m->mesh.skin[0].weight, 1.0f);
  EXPECT_EQ(m->mesh.skin[1].bone0, 1);
  EXPECT_EQ(m->mesh.skin[2].bone0, 4);  // not flagged: untouched
  EXPECT_EQ(m->mesh.skin[2].weight, 0.5f);
}

}  // namespace
}  // namespace qz
