/*
 * Turns a model's motion keys into bone matrices and skins its vertices with them. ModelStepRecord
 * moves the frame on and finds the keys around it; ModelEvaluateRecord then builds the bind
 * matrices, poses the bones, mixes in the earlier pose while a blend runs, and skins. The stages
 * pass data through `ModelRuntime::poses`, so their order is fixed and ModelRuntimeSize has to run
 * first. Large vertex lists are shared between two threads in phases separated by a barrier.
 * AutoBind, ModelNormalsBuild and ModelWeld prepare the mesh itself: bone assignment, rest normals
 * and merged vertices.
 */
#include "character/pose.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>

namespace qz {
namespace {

// Bounded by the poses as well as by the model, so a runtime that has not been sized gives 0 bones
// and the loops over bones do nothing.
int32_t BoneCountOf(const Model3& model, const ModelRuntime& runtime) {
  return std::min<int32_t>(std::clamp(model.boneCount, 0, kMaxBones), static_cast<int32_t>(runtime.poses.size()));
}

// The bone's rest position in model space, from the translation row of its bind matrix. Valid once
// ModelBindPose has run.
Vec3 Origin(const ModelRuntime& runtime, int32_t bone) {
  const Mat4& m = runtime.poses[static_cast<size_t>(bone)].bind;
  return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

const std::vector<BoneKey>* KeysOf(const ModelBone& bone, int32_t motion) {
  if (motion < 0 || motion >= static_cast<int32_t>(bone.keys.size())) return nullptr;
  return &bone.keys[static_cast<size_t>(motion)];
}

// Interpolated key offset, rotation (normalised) and scale of one bone.
void BoneKeysEvaluate(const ModelBone& bone, const std::vector<BoneKey>* keys, bool loop, Vec3& offset,
                      Quat& rotation, Vec3& scale) {
  // No key list and an empty one are treated alike: the bone rests with no offset, no rotation and
  // scale 1.
  const int32_t k = keys ? static_cast<int32_t>(keys->size()) : 0;
  if (k == 0) {
    offset = {};
    rotation = {0, 0, 0, 1};
    scale = {1, 1, 1};
    return;
  }
  // Four keys feed the spline, the two outer ones shaping the curve. With 4 keys and current key
  // 3, a looping motion takes 2, 3, 0, 1, while one that ends takes 2, 3, 3, 3. A single key fills
  // all four places and gives a constant.
  const int32_t c = std::clamp(bone.keyIndex, 0, k - 1);
  int32_t prev, next, next2;
  if (loop) {
    prev = c - 1 < 0 ? k - 1 : c - 1;
    next = c + 1 >= k ? 0 : c + 1;
    next2 = next + 1 >= k ? 0 : next + 1;
  } else {
    next = std::min(c + 1, k - 1);
    next2 = std::min(next + 1, k - 1);
    prev = std::max(c - 1, 0);
  }
  const BoneKey& a = (*keys)[static_cast<size_t>(prev)];
  const BoneKey& b = (*keys)[static_cast<size_t>(c)];
  const BoneKey& d = (*keys)[static_cast<size_t>(next)];
  const BoneKey& e = (*keys)[static_cast<size_t>(next2)];
  const float t = bone.t;
  offset = CatmullRom(a.offset, b.offset, d.offset, e.offset, t);
  scale = CatmullRom(a.scale, b.scale, d.scale, e.scale, t);
  // The components are interpolated one by one, which does not keep the length at 1; QuatToMatrix
  // and QuatSlerp need a unit quaternion.
  rotation = QuatNormalize({CatmullRom(a.rotation.x, b.rotation.x, d.rotation.x, e.rotation.x, t),
                            CatmullRom(a.rotation.y, b.rotation.y, d.rotation.y, e.rotation.y, t),
                            CatmullRom(a.rotation.z, b.rotation.z, d.rotation.z, e.rotation.z, t),
                            CatmullRom(a.rotation.w, b.rotation.w, d.rotation.w, e.rotation.w, t)});
}

// Rotation part only.
Vec3 Rotate(Vec3 v, const Mat4& m) {
  // `v` is a row vector: x, y and z multiply rows 0, 1 and 2, so the translation in row 3 has no
  // part. A scale held in those rows does act on the result.
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// Checks the three corners a face normal is made from. Callers that go through the remaining
// corners test each index themselves.
bool CornerOk(const ModelFace& f, size_t positions) {
  if (f.cornerCount < 3 || f.cornerCount > kMaxCorners) return false;
  for (int32_t c = 0; c < 3; ++c)
    if (f.corners[c].position < 0 || static_cast<size_t>(f.corners[c].position) >= positions) return false;
  return true;
}

// Face normals from `positions`, summed into `out` per vertex and normalised.
void NormalsFromFaces(std::vector<ModelFace>& faces, const std::vector<Vec3>& positions, std::vector<Vec3>& out) {
  std::fill(out.begin(), out.end(), Vec3{});
  const size_t n = std::min(positions.size(), out.size());
  for (ModelFace& f : faces) {
    // A face that fails keeps its old normal and adds nothing to its vertices.
    if (!CornerOk(f, n)) continue;
    f.normal = FaceNormal(positions[static_cast<size_t>(f.corners[0].position)],
                          positions[static_cast<size_t>(f.corners[1].position)],
                          positions[static_cast<size_t>(f.corners[2].position)]);
    // Face normals have length 1, so a large face counts no more than a small one. Faces facing
    // (1, 0, 0) and (0, 1, 0) sum to (1, 1, 0), which becomes (0.707, 0.707, 0).
    for (int32_t c = 0; c < f.cornerCount; ++c) {
      const int32_t p = f.corners[c].position;
      if (p >= 0 && static_cast<size_t>(p) < n) out[static_cast<size_t>(p)] = out[static_cast<size_t>(p)] + f.normal;
    }
  }
  for (Vec3& v : out) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A vertex without faces, or one whose face normals cancel out, would divide by about zero; it
    // gets the zero vector.
    v = length < 1e-7f ? Vec3{} : Vec3{v.x / length, v.y / length, v.z / length};
  }
}

// Builds the faces around each vertex unless `a` already stands for these faces and sizes. The
// faces counted are those the normals take (first three corners in range); each corner in range
// lists its face, so a vertex a face names twice adds that face twice.
void AdjacencyEnsure(FaceAdjacency& a, const std::vector<ModelFace>& faces, size_t vertices) {
  // The lists are recognised by address and sizes alone. Corner indices changed in place go
  // unnoticed, so after such a change the entry has to be reset, as ModelRuntimeSize does.
  if (a.facesBuiltFor == faces.data() && a.faceCount == faces.size() && a.vertexCount == vertices &&
      a.start.size() == vertices + 1)
    return;
  a.facesBuiltFor = faces.data();
  a.faceCount = faces.size();
  a.vertexCount = vertices;
  a.faceIndex.clear();
  a.facePositions.clear();
  a.start.assign(vertices + 1, 0);
  for (size_t i = 0; i < faces.size(); ++i) {
    const ModelFace& f = faces[i];
    if (!CornerOk(f, vertices)) continue;
    a.faceIndex.push_back(static_cast<uint32_t>(i));
    for (int32_t c = 0; c < 3; ++c) a.facePositions.push_back(static_cast<uint32_t>(f.corners[c].position));
    for (int32_t c = 0; c < f.cornerCount; ++c) {
      const int32_t p = f.corners[c].position;
      // Counted one place ahead, so that the running sum below turns the counts into start
      // offsets.
      if (p >= 0 && static_cast<size_t>(p) < vertices) ++a.start[static_cast<size_t>(p) + 1];
    }
  }
  // Counts of 2, 0 and 3 stand as 0, 2, 0, 3 and become 0, 2, 2, 5: the faces of vertex v lie at
  // start[v] up to, but not including, start[v + 1].
  for (size_t v = 0; v < vertices; ++v) a.start[v + 1] += a.start[v];
  a.around.assign(a.start[vertices], 0);
  // Write positions, one per vertex, kept apart because `start` itself must stay intact.
  std::vector<uint32_t> next(a.start.begin(), a.start.end() - 1);
  // `around` stores k, the place in `faceIndex`, and not the face number, since faceX, faceY and
  // faceZ are indexed by k. Going through k in rising order also keeps each vertex's faces in face
  // order, so the sums add up in the same order as in NormalsFromFaces.
  for (size_t k = 0; k < a.faceIndex.size(); ++k) {
    const ModelFace& f = faces[a.faceIndex[k]];
    for (int32_t c = 0; c < f.cornerCount; ++c) {
      const int32_t p = f.corners[c].position;
      if (p >= 0 && static_cast<size_t>(p) < vertices) a.around[next[static_cast<size_t>(p)]++] = static_cast<uint32_t>(k);
    }
  }
  const size_t used = a.faceIndex.size();
  a.faceX.assign(used, 0.0f);
  a.faceY.assign(used, 0.0f);
  a.faceZ.assign(used, 0.0f);
}

// Skinning of one vertex list, cut into phases that each take a range of vertices or faces, so
// that two threads can share a large list: positions, then face normals, then vertex normals.
// Each range writes only its own entries; the results do not depend on how the work is cut.
struct SkinJob {
  ModelVertexList* list = nullptr;
  const ModelRuntime* runtime = nullptr;
  FaceAdjacency* adjacency = nullptr;  // null: normals are not recomputed
  // At least 1 whenever a job runs: SkinList returns earlier without bones, which makes bone 0 a
  // valid replacement index.
  int32_t bones = 0;
  size_t count = 0;  // vertices skinned
  // Set for normal option 1, where `adjacency` stays null: normals are either turned with the bone
  // or recomputed from the faces.
  bool rotateNormals = false;
};

void SkinPositions(const SkinJob& job, size_t begin, size_t end) {
  ModelVertexList& list = *job.list;
  const ModelRuntime& runtime = *job.runtime;
  const int32_t bones = job.bones;
  for (size_t v = begin; v < end; ++v) {
    // A reference, so corrected bone indices and weights stay in the record for later frames. The
    // parts of a shared job cover separate vertices and do not write the same record.
    SkinRecord& s = list.skin[v];
    const Vec3 p = list.positions[v];
    float w = s.weight;
    if (s.bone0 >= bones) s.bone0 = 0;
    if (s.bone1 >= bones) s.bone1 = 0;
    if (w > 0.0f && w < 1.0f) {
      // The point is taken relative to the bone's rest origin, then `local` turns it and places
      // it. `local` is already in model space, because ModelPose adds the parents' positions in;
      // no parent matrix is applied here.
      const Vec3 p0 = TransformPoint(p - Origin(runtime, s.bone0), runtime.poses[s.bone0].local);
      const Vec3 p1 = TransformPoint(p - Origin(runtime, s.bone1), runtime.poses[s.bone1].local);
      // The weight belongs to bone 0: with 0.75 the result lies a quarter of the way from p0 to
      // p1.
      list.skinnedPositions[v] = p0 + (p1 - p0) * (1.0f - w);
    } else {
      if (!(w >= 0.0f)) w = 0.0f;  // NaN too
      if (w > 1.0f) w = 1.0f;
      s.weight = w;
      list.skinnedPositions[v] = TransformPoint(p - Origin(runtime, s.bone0), runtime.poses[s.bone0].local);
    }
  }
  // Runs after the positions because `bone0` is brought into range there. The normal follows bone
  // 0 alone, even where two bones move the position.
  if (job.rotateNormals) {
    const size_t m = std::min({end, list.restNormals.size(), list.skinnedNormals.size()});
    for (size_t v = begin; v < m; ++v)
      list.skinnedNormals[v] = Rotate(list.restNormals[v], runtime.poses[list.skin[v].bone0].local);
  }
}

// Faces and vertices are taken in blocks small enough to stay in the first-level cache between
// the gather, the vector arithmetic and the write-back.
constexpr size_t kNormalBlock = 256;

// Normals of the usable faces `begin` ... `end` from the skinned positions: the same arithmetic
// as FaceNormal, one coordinate array at a time so that the square roots and divisions run as
// vector instructions. Each face's own normal is written back too.
void FaceNormalsRange(const SkinJob& job, size_t begin, size_t end) {
  FaceAdjacency& a = *job.adjacency;
  const Vec3* positions = job.list->skinnedPositions.data();
  ModelFace* faces = job.list->faces.data();
  const uint32_t* faceIndex = a.faceIndex.data();
  const uint32_t* corners = a.facePositions.data();  // packed: the faces themselves are far apart
  for (size_t b0 = begin; b0 < end; b0 += kNormalBlock) {
    const size_t b1 = std::min(end, b0 + kNormalBlock);
    float* fx = a.faceX.data() + b0;
    float* fy = a.faceY.data() + b0;
    float* fz = a.faceZ.data() + b0;
    const size_t count = b1 - b0;
    for (size_t k = 0; k < count; ++k) {
      // Entry k holds the three vertex indices of used face k, so the block at b0 starts at 3 x
      // b0.
      const uint32_t* c = corners + 3 * (b0 + k);
      const Vec3 c0 = positions[c[0]], c1 = positions[c[1]], c2 = positions[c[2]];
      const Vec3 u = c2 - c1, w = c1 - c0;
      fx[k] = u.z * w.y - u.y * w.z;
      fy[k] = u.x * w.z - u.z * w.x;
      fz[k] = u.y * w.x - u.x * w.y;
    }
    for (size_t k = 0; k < count; ++k) {
      const float x = fx[k], y = fy[k], z = fz[k];
      const float length = std::sqrt(x * x + y * y + z * z);
      // Joined with | and not ||, so there is no branch and the loop stays fit for vector
      // instructions. The divisions below run for flat faces too, and the selection then drops
      // their result.
      const bool flat = (length == 0.0f) | (length != length);  // degenerate: (0, 0, 1)
      const float nx = x / length, ny = y / length, nz = z / length;
      fx[k] = flat ? 0.0f : nx;
      fy[k] = flat ? 0.0f : ny;
      fz[k] = flat ? 1.0f : nz;
    }
    // A face is listed once in `faceIndex`, so two threads working on separate ranges write to
    // different faces.
    for (size_t k = 0; k < count; ++k) faces[faceIndex[b0 + k]].normal = {fx[k], fy[k], fz[k]};
  }
}

// Vertex normals `begin` ... `end`: the normals of the faces around each vertex summed in face
// order, then normalised ((0, 0, 0) for a vertex no face uses).
void VertexNormalsRange(const SkinJob& job, size_t begin, size_t end) {
  const FaceAdjacency& a = *job.adjacency;
  const uint32_t* start = a.start.data();
  const uint32_t* around = a.around.data();
  const float* fx = a.faceX.data();
  const float* fy = a.faceY.data();
  const float* fz = a.faceZ.data();
  Vec3* out = job.list->skinnedNormals.data();
  float sx[kNormalBlock], sy[kNormalBlock], sz[kNormalBlock];
  for (size_t b0 = begin; b0 < end; b0 += kNormalBlock) {
    const size_t count = std::min(end, b0 + kNormalBlock) - b0;
    for (size_t k = 0; k < count; ++k) {
      float x = 0.0f, y = 0.0f, z = 0.0f;
      // Reads face normals of the whole list, not just of this thread's range, so FaceNormalsRange
      // must be complete for all parts. A vertex without faces has equal start and end and sums to
      // zero.
      for (uint32_t j = start[b0 + k]; j < start[b0 + k + 1]; ++j) {
        const uint32_t f = around[j];
        x = x + fx[f];
        y = y + fy[f];
        z = z + fz[f];
      }
      sx[k] = x;
      sy[k] = y;
      sz[k] = z;
    }
    for (size_t k = 0; k < count; ++k) {
      const float x = sx[k], y = sy[k], z = sz[k];
      const float length = std::sqrt(x * x + y * y + z * z);
      const bool none = length < 1e-7f;
      const float nx = x / length, ny = y / length, nz = z / length;
      sx[k] = none ? 0.0f : nx;
      sy[k] = none ? 0.0f : ny;
      sz[k] = none ? 0.0f : nz;
    }
    for (size_t k = 0; k < count; ++k) out[b0 + k] = {sx[k], sy[k], sz[k]};
  }
}

// Read when a list is skinned and set by SkinThreadLimitSet; 0 or less means no limit.
std::atomic<int32_t> skinThreadLimit{0};

// Two threads for a large list when there are two cores to run them.
int32_t SkinThreadsFor(size_t vertices) {
  if (vertices <= kSkinSharedVertices) return 1;
  const int32_t limit = skinThreadLimit.load(std::memory_order_relaxed);
  // hardware_concurrency may return 0 when the count is unknown; the clamp then gives one thread.
  // With limit 8 and 16 cores the answer is 2, with limit 1 it is 1.
  const int32_t cores = static_cast<int32_t>(std::thread::hardware_concurrency());
  return std::clamp(limit > 0 ? std::min(limit, cores) : cores, 1, 2);
}

void SkinPhases(const SkinJob& job, int32_t part, int32_t parts, std::barrier<>* sync) {
  // The end of one part is computed like the start of the next, so nothing is skipped or done
  // twice: 7 entries in two parts give 0 to 3 and 3 to 7.
  auto cut = [&](size_t total, size_t& begin, size_t& end) {
    begin = total * static_cast<size_t>(part) / static_cast<size_t>(parts);
    end = total * static_cast<size_t>(part + 1) / static_cast<size_t>(parts);
  };
  size_t begin = 0, end = 0;
  cut(job.count, begin, end);
  SkinPositions(job, begin, end);
  // Both parts see the same job and leave here together, so neither is left waiting at the
  // barrier.
  if (!job.adjacency) return;
  // Face normals read positions any part skinned, vertex normals read any part's face normals.
  if (sync) sync->arrive_and_wait();
  cut(job.adjacency->faceIndex.size(), begin, end);
  FaceNormalsRange(job, begin, end);
  if (sync) sync->arrive_and_wait();
  cut(job.adjacency->vertexCount, begin, end);
  VertexNormalsRange(job, begin, end);
}

// Skins one list from the current poses. Bone indices are reported and the face lists built before
// a second thread starts, so the callback runs on the calling thread and the shared arrays keep
// their size while both work.
void SkinList(ModelVertexList& list, const Model3& model, ModelRuntime& runtime, FaceAdjacency& adjacency,
              BoneIndexReport report = nullptr, void* context = nullptr) {
  const int32_t bones = BoneCountOf(model, runtime);
  const size_t n = std::min({list.positions.size(), list.skin.size(), list.skinnedPositions.size()});
  // Without bones the rest positions are the result, and the normals stay as they are.
  if (bones <= 0) {
    std::copy_n(list.positions.begin(), n, list.skinnedPositions.begin());
    return;
  }
  if (report) {
    // Bone indices out of range are told in vertex order, then taken as bone 0.
    for (size_t v = 0; v < n; ++v) {
      SkinRecord& s = list.skin[v];
      if (s.bone0 >= bones) report(context, 0, s.bone0, bones);
      if (s.bone1 >= bones) report(context, 1, s.bone1, bones);
      // The corrected index is stored after the report, so the same record is not told again next
      // frame.
      if (s.bone0 >= bones) s.bone0 = 0;
      if (s.bone1 >= bones) s.bone1 = 0;
    }
  }
  SkinJob job;
  job.list = &list;
  job.runtime = &runtime;
  job.bones = bones;
  job.count = n;
  job.rotateNormals = model.normalsEnabled && model.normalOption == 1;
  if (model.normalsEnabled && model.normalOption != 1) {
    // Adjacency covers vertices that have both a skinned position and a normal. Normals beyond
    // that are set to zero below, since no phase writes them.
    const size_t vertices = std::min(list.skinnedPositions.size(), list.skinnedNormals.size());
    AdjacencyEnsure(adjacency, list.faces, vertices);
    std::fill(list.skinnedNormals.begin() + static_cast<std::ptrdiff_t>(vertices), list.skinnedNormals.end(), Vec3{});
    job.adjacency = &adjacency;
  }
  // Either list can be the longer one, so the larger decides whether a second thread pays off.
  const int32_t threads = SkinThreadsFor(std::max(n, job.adjacency ? job.adjacency->vertexCount : 0));
  if (threads <= 1) {
    SkinPhases(job, 0, 1, nullptr);
    return;
  }
  // Two parties, matching the two parts: the helper takes the upper half and the caller the lower.
  // The join must come before the return, as the helper uses `job` and `sync` from this stack
  // frame.
  std::barrier<> sync(2);
  std::thread helper([&] { SkinPhases(job, 1, 2, &sync); });
  SkinPhases(job, 0, 2, &sync);
  helper.join();
}

// Gives the bit pattern as a key, so welding merges exactly equal values and applies no tolerance.
uint32_t FloatKey(float f) {
  if (f == 0.0f) f = 0.0f;  // -0 equals +0
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Mixes the four words by xor and multiply. Two keys with one hash do no harm, since the map
// compares the whole key as well.
struct KeyHash {
  size_t operator()(const std::array<uint32_t, 4>& k) const {
    size_t h = 1469598103934665603ull;
    for (uint32_t x : k) h = (h ^ x) * 1099511628211ull;
    return h;
  }
};

}  // namespace

// The cross product of c1 - c0 and c2 - c1, scaled to length 1. The corners (0, 0, 0), (1, 0, 0),
// (1, 1, 0) give (0, 0, 1), and the opposite winding gives (0, 0, -1). FaceNormalsRange repeats
// this arithmetic, so a change here has to be made there too.
Vec3 FaceNormal(Vec3 c0, Vec3 c1, Vec3 c2) {
  const Vec3 a = c2 - c1, b = c1 - c0;
  Vec3 n{a.z * b.y - a.y * b.z, a.x * b.z - a.z * b.x, a.y * b.x - a.x * b.y};
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // The second test is true for NaN, which compares unequal to itself.
  if (length == 0.0f || !(length == length)) return {0, 0, 1};
  return {n.x / length, n.y / length, n.z / length};
}

void ModelRuntimeSize(const Model3& model, ModelRuntime& runtime) {
  runtime.poses.assign(static_cast<size_t>(std::clamp(model.boneCount, 0, kMaxBones)), BonePose{});
  runtime.buffers.assign(model.materials.size(), 0);
  runtime.textures.assign(model.textures.size(), 0);
  runtime.pending.resize(model.textures.size());
  // The faces around each vertex are found again for this model's lists at its first skinning.
  runtime.adjacency.assign(model.materials.size() + 1, FaceAdjacency{});
  runtime.sized = 1;
}

bool MotionSetRecord(Model3& model, ModelRuntime& runtime, int32_t motion, float seconds) {
  if (motion < 0 || motion >= static_cast<int32_t>(model.motions.size())) return false;
  model.needsUpdate = 1;
  // Asking again for the motion being blended in does not restart the blend. With no blend under
  // way, the same motion does start over from frame 0.
  if (motion == model.motion && runtime.blending) return false;
  // A motion set in the middle of a blend keeps the stored previous motion, and no new snapshot is
  // asked for: the blend goes on from the mixed pose reached so far.
  if (!runtime.blending) {
    runtime.previousMotion = model.motion;
    runtime.previousFrame = model.frame;
    runtime.previousAccumulator = model.stepAccumulator;
    runtime.firstSnapshot = 1;
  }
  model.motion = motion;
  model.frame = 0;
  model.looped = 0;
  runtime.blending = 1;
  runtime.progress = 0.0f;
  // What one step adds to `progress`, at 60 steps per second: 0.5 seconds gives 1 / 0.5 / 60 =
  // 0.0333, or 30 steps from 0 to 1. Zero or negative seconds give 1, the whole way in one step,
  // and avoid the division.
  runtime.rate = seconds <= 0.0f ? 1.0f : 1.0f / seconds / 60.0f;
  return true;
}

// Finds, for the current frame, the key index and the fraction `t` that BoneKeysEvaluate
// interpolates with. Bones are first set back to key 0, so a bone without keys for this motion, or
// a model without a valid motion, does not keep an index from an earlier one.
void ModelKeySearch(Model3& model) {
  const int32_t bones = std::clamp(model.boneCount, 0, kMaxBones);
  for (int32_t b = 0; b < bones; ++b) {
    model.bones[b].keyIndex = 0;
    model.bones[b].t = 0.0f;
  }
  if (!model.needsUpdate) return;
  if (model.motion < 0 || model.motion >= static_cast<int32_t>(model.motions.size())) return;
  ModelMotion& motion = model.motions[static_cast<size_t>(model.motion)];
  const int32_t f = model.frame, n = motion.frameCount;
  for (int32_t b = 0; b < bones; ++b) {
    ModelBone& bone = model.bones[b];
    const std::vector<BoneKey>* keys = KeysOf(bone, model.motion);
    if (!keys) continue;
    KeySpanFind(static_cast<int32_t>(keys->size()), [&](int32_t k) { return (*keys)[static_cast<size_t>(k)].frame; }, f,
                n, bone.keyIndex, bone.t);
  }
  for (MaterialTrack& track : motion.tracks) {
    // Limits the count to the largest number of keys a track may have before the keys are read.
    const int32_t count = std::clamp(track.keyCount, 0, kMaxMaterialKeys);
    KeySpanFind(count, [&](int32_t k) { return track.keys[k].frame; }, f, n, track.keyIndex, track.t);
  }
}

void ModelStepRecord(Model3& model, ModelRuntime& runtime) {
  model.stepAccumulator += 1.0f;
  // A fraction left in the accumulator carries over: 0.5 becomes 1.5 on entry, takes one step and
  // leaves 0.5.
  while (model.stepAccumulator >= 1.0f) {
    model.stepAccumulator -= 1.0f;
    model.frame = model.frame == INT32_MAX ? 0 : model.frame + 1;  // a frame set from outside may sit at the end
    if (runtime.blending) runtime.progress = std::min(runtime.progress + runtime.rate, 1.0f);
    for (ModelMaterial& m : model.materials) {
      if (m.scroll != 1) continue;
      // A speed of 5 moves the texture by 0.005 per step, which makes 0.3 in 60 steps.
      m.scrollOffsetU += m.scrollSpeedU * 0.001;
      m.scrollOffsetV += m.scrollSpeedV * 0.001;
    }
    if (model.frame < 0) model.frame = 0;
    if (model.motion >= 0 && model.motion < static_cast<int32_t>(model.motions.size())) {
      const ModelMotion& motion = model.motions[static_cast<size_t>(model.motion)];
      // With 30 frames the frames 0 to 29 play. On reaching 30 a looping motion returns to 0,
      // while one that ends is held at 30: the next step makes it 31 and it is put back.
      if (model.frame >= motion.frameCount) {
        // A next motion that cannot be set (missing, or the one playing) ends like no next.
        const bool switched = motion.next != -1 && MotionSetRecord(model, runtime, motion.next, 0.0f);
        if (!switched) {
          const ModelMotion& current = model.motions[static_cast<size_t>(model.motion)];
          if (current.loop) {
            model.frame = 0;
            model.looped = 1;
          } else {
            model.frame = current.frameCount;
          }
        }
      }
    }
    // Last in the step, so the keys match the frame after a wrap or a switch to the next motion.
    ModelKeySearch(model);
  }
}

// Builds rest matrices from translations alone, so a bone's origin is the sum of the base
// positions up its chain. Bone 1 at (0, 10, 0) under bone 0 and bone 2 at (0, 5, 0) under bone 1
// put bone 2 at (0, 15, 0). Bone 0 is the model's origin, whatever its base position.
void ModelBindPose(const Model3& model, ModelRuntime& runtime) {
  const int32_t bones = BoneCountOf(model, runtime);
  for (int32_t i = 0; i < bones; ++i) {
    const Vec3 p = model.bones[i].basePosition;
    runtime.poses[static_cast<size_t>(i)].bind = i == 0 ? MatrixIdentity() : MatrixTranslation(p.x, p.y, p.z);
  }
  // Parents come before their children, so each parent is final when its child takes it.
  for (int32_t j = 1; j < bones; ++j) {
    const int32_t p = model.bones[j].parent;
    // A parent index that is negative, or not lower than the bone's own, is ignored, and the base
    // position then counts from the model's origin.
    if (p >= 0 && p < j)
      runtime.poses[static_cast<size_t>(j)].bind =
          MatrixMultiply(runtime.poses[static_cast<size_t>(j)].bind, runtime.poses[static_cast<size_t>(p)].bind);
  }
}

// Evaluates the keys of each bone and places it in model space. It reads the rest origins, so
// ModelBindPose has to run first.
void ModelPose(Model3& model, ModelRuntime& runtime) {
  const int32_t bones = BoneCountOf(model, runtime);
  const bool loop = model.motion >= 0 && model.motion < static_cast<int32_t>(model.motions.size()) &&
                    model.motions[static_cast<size_t>(model.motion)].loop != 0;
  for (int32_t i = 0; i < bones; ++i) {
    ModelBone& bone = model.bones[i];
    Quat rotation;
    BoneKeysEvaluate(bone, KeysOf(bone, model.motion), loop, bone.keyOffset, rotation, bone.animatedScale);
    bone.animatedRotation = rotation;
    const int32_t p = bone.parent;
    if (i == 0 || p < 0 || p >= bones || p == i) {
      // The root (and a bone without a usable parent) sits at its key offset from its bind origin,
      // not at a sum that grows every loop: the offset is where the key puts it, each time round.
      bone.animatedPosition = (i == 0 ? Vec3{} : Origin(runtime, i)) + bone.keyOffset;
    } else {
      // The rest offset from parent to child is turned by the parent's rotation. With the parent
      // at (0, 10, 0), turned 180 degrees about Z, a child resting 5 above it lands at (0, 5, 0)
      // before its key offset is added.
      const ModelBone& parent = model.bones[p];
      bone.animatedPosition = parent.animatedPosition +
                              Rotate(Origin(runtime, i) - Origin(runtime, p), QuatToMatrix(parent.animatedRotation)) +
                              bone.keyOffset;
    }
    BonePose& pose = runtime.poses[static_cast<size_t>(i)];
    if (i == 0) {
      // Bone 0 gets identity matrices here, yet its animated position and rotation still reach its
      // children through the branch above.
      pose.local = MatrixIdentity();
      pose.rotation = MatrixIdentity();
      pose.world = Quat{0, 0, 0, 1};
    } else {
      // Uses the bone's own rotation without the parent's: the parent's rotation moves the child's
      // position, not its orientation.
      pose.local = MatrixCompose(bone.animatedPosition, rotation, bone.animatedScale);
      pose.rotation = QuatToMatrix(rotation);
      pose.world = rotation;
    }
  }
  // Multiplies `rotation` and `world` down the chain, in rising order so that a parent is complete
  // before its child reads it. Skinning does not use these two; it reads `local`.
  for (int32_t j = 1; j < bones; ++j) {
    const int32_t p = model.bones[j].parent;
    if (p < 0 || p >= j) continue;
    BonePose& child = runtime.poses[static_cast<size_t>(j)];
    const BonePose& parent = runtime.poses[static_cast<size_t>(p)];
    child.rotation = MatrixMultiply(child.rotation, parent.rotation);
    child.world = QuatMultiply(child.world, parent.world);
  }
}

void ModelSkin(Model3& model, ModelRuntime& runtime, BoneIndexReport report, void* context) {
  // Adds missing entries and keeps the existing ones, so lists already built are not built again.
  if (runtime.adjacency.size() < model.materials.size() + 1) runtime.adjacency.resize(model.materials.size() + 1);
  if (model.drawKind == 4 || model.drawKind == 5) {
    // These kinds draw the vertex list each material carries.
    for (size_t i = 0; i < model.materials.size(); ++i)
      SkinList(model.materials[i].own, model, runtime, runtime.adjacency[i + 1], report, context);
    return;
  }
  // Kinds 3, 7 and 8 are skinned by the bone shader from the poses.
  if (model.drawKind == 3 || model.drawKind == 7 || model.drawKind == 8) return;
  // Reached by kinds such as 0, 1, 2, 6 and 9, which share the mesh's vertex list. No report is
  // passed, so an index out of range becomes bone 0 without notice.
  SkinList(model.mesh, model, runtime, runtime.adjacency[0]);
}

// Relaxed order is enough: the number affects how the work is cut, not the result, and no other
// data depends on it.
void SkinThreadLimitSet(int32_t threads) { skinThreadLimit.store(threads, std::memory_order_relaxed); }

void ModelEvaluateRecord(Model3& model, ModelRuntime& runtime, BoneIndexReport report, void* context) {
  ModelBindPose(model, runtime);
  if (!runtime.blending) {
    ModelPose(model, runtime);
  } else {
    const int32_t bones = BoneCountOf(model, runtime);
    if (runtime.firstSnapshot) {
      runtime.firstSnapshot = 0;
      runtime.progress = 1.0f;
      for (int32_t i = 0; i < bones; ++i)
        runtime.snapshot[i] = {model.bones[i].animatedPosition, model.bones[i].animatedRotation};
    }
    // Overwrites the bones' animated values, which is why the first snapshot has to be copied
    // before this call.
    ModelPose(model, runtime);
    const float progress = runtime.progress;
    for (int32_t i = 0; i < bones; ++i) {
      BlendSnapshot& s = runtime.snapshot[i];
      const ModelBone& bone = model.bones[i];
      const Quat q = QuatSlerp(s.rotation, bone.animatedRotation, progress);
      const Vec3 p = s.position + (bone.animatedPosition - s.position) * progress;
      // The mixed pose becomes the start of the next evaluation, so progress applies to the
      // distance still left: 0.25 and then 0.5 leave 0.75 x 0.5 = 0.375 of the way. Evaluating
      // twice in one step therefore moves the pose further.
      s.rotation = q;
      s.position = p;
      Mat4 local = QuatToMatrix(q);
      local.m[3][0] = p.x;
      local.m[3][1] = p.y;
      local.m[3][2] = p.z;
      runtime.poses[static_cast<size_t>(i)].local = local;
    }
  }
  ModelSkin(model, runtime, report, context);
}

// Gives each vertex marked for it to the nearest bone, measured to a marker inside the bone. The
// marker is the mean of the bone's origin and those of its direct children: a bone at (0, 10, 0)
// with one child at (0, 20, 0) gets (0, 15, 0), and a bone without children keeps its origin.
// ModelBindPose has to run first.
void AutoBind(Model3& model, const ModelRuntime& runtime) {
  const int32_t bones = BoneCountOf(model, runtime);
  for (int32_t i = 0; i < bones; ++i) {
    model.markers[i] = Origin(runtime, i);
    model.markerCounts[i] = 1;
  }
  for (int32_t i = 0; i < bones; ++i) {
    const int32_t p = model.bones[i].parent;
    // Children of bone 0 are left out, since bone 0 is not a candidate in the search below.
    if (p > 0 && p < bones) {
      model.markers[p] = model.markers[p] + Origin(runtime, i);
      ++model.markerCounts[p];
    }
  }
  for (int32_t i = 0; i < bones; ++i) model.markers[i] = model.markers[i] * (1.0f / static_cast<float>(model.markerCounts[i]));
  if (bones <= 1) return;
  const size_t n = std::min(model.mesh.positions.size(), model.mesh.skin.size());
  for (size_t v = 0; v < n; ++v) {
    SkinRecord& s = model.mesh.skin[v];
    if (s.autoBind != 1) continue;
    const Vec3 p = model.mesh.positions[v];
    // Distances are sums of absolute differences, so an offset of (3, 4, 0) counts 7. On a tie the
    // lower bone index stays, and a vertex further than this limit from all markers goes to bone
    // 1.
    float best = 99999.9f;
    int32_t bone = 1;
    for (int32_t b = 1; b < bones; ++b) {
      const Vec3 d = p - model.markers[b];
      const float distance = std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z);
      if (distance < best) {
        best = distance;
        bone = b;
      }
    }
    s.bone0 = static_cast<uint8_t>(bone);
    s.bone1 = 0;
    s.weight = 1.0f;
  }
}

void ModelNormalsBuild(Model3& model) {
  ModelVertexList& m = model.mesh;
  m.restNormals.resize(m.positions.size());
  NormalsFromFaces(m.faces, m.positions, m.restNormals);
  m.skinnedNormals = m.restNormals;
  // Positions of matching size are left alone, so rebuilding the normals does not undo a current
  // pose.
  if (m.skinnedPositions.size() != m.positions.size()) m.skinnedPositions = m.positions;
  if (model.drawKind != 8) return;
  // Displacement models index one normal per distinct vertex normal.
  std::unordered_map<std::array<uint32_t, 4>, int32_t, KeyHash> index;
  std::vector<Vec3> normals;
  for (ModelFace& f : m.faces) {
    for (int32_t c = 0; c < std::min<int32_t>(f.cornerCount, kMaxCorners); ++c) {
      const int32_t p = f.corners[c].position;
      if (p < 0 || static_cast<size_t>(p) >= m.restNormals.size()) continue;
      const Vec3 n = m.restNormals[static_cast<size_t>(p)];
      const std::array<uint32_t, 4> key{FloatKey(n.x), FloatKey(n.y), FloatKey(n.z), 0};
      // The next free index is offered and taken only if the normal is new; otherwise `it` points
      // to the earlier entry. A flat grid whose vertices all face (0, 0, 1) ends with a single
      // normal.
      auto [it, added] = index.try_emplace(key, static_cast<int32_t>(normals.size()));
      if (added) normals.push_back(n);
      f.corners[c].normal = it->second;
    }
  }
  m.normals = std::move(normals);
}

// Rebuilds the lists from the faces, merging equal entries. Values are numbered in order of first
// use, and those no face refers to disappear. Positions, colours and texture coordinates are
// merged separately, because a corner has its own index into each.
void ModelWeld(Model3& model) {
  // A working copy of the lists stands in for a full-size temporary slot.
  const ModelVertexList old = model.mesh;
  ModelVertexList& m = model.mesh;
  m.positions.clear();
  m.colours.clear();
  m.uvs.clear();
  m.skin.clear();
  m.faces.clear();
  std::unordered_map<std::array<uint32_t, 4>, int32_t, KeyHash> positions, colours, uvs;
  m.faces.reserve(old.faces.size());
  for (const ModelFace& f : old.faces) {
    ModelFace out = f;
    for (int32_t c = 0; c < std::min<int32_t>(f.cornerCount, kMaxCorners); ++c) {
      const ModelCorner& k = f.corners[c];
      if (k.position >= 0 && static_cast<size_t>(k.position) < old.positions.size()) {
        const Vec3 p = old.positions[static_cast<size_t>(k.position)];
        auto [it, added] = positions.try_emplace({FloatKey(p.x), FloatKey(p.y), FloatKey(p.z), 0},
                                                 static_cast<int32_t>(m.positions.size()));
        if (added) {
          m.positions.push_back(p);
          // The skin record goes with the position: when two vertices at one point have different
          // bones, the record of the one met first is kept.
          m.skin.push_back(static_cast<size_t>(k.position) < old.skin.size() ? old.skin[static_cast<size_t>(k.position)]
                                                                             : SkinRecord{});
        }
        out.corners[c].position = it->second;
      }
      if (k.colour >= 0 && static_cast<size_t>(k.colour) < old.colours.size()) {
        const Vec4 v = old.colours[static_cast<size_t>(k.colour)];
        auto [it, added] = colours.try_emplace({FloatKey(v.x), FloatKey(v.y), FloatKey(v.z), FloatKey(v.w)},
                                               static_cast<int32_t>(m.colours.size()));
        if (added) m.colours.push_back(v);
        out.corners[c].colour = it->second;
      }
      if (k.uv >= 0 && static_cast<size_t>(k.uv) < old.uvs.size()) {
        const Vec2 v = old.uvs[static_cast<size_t>(k.uv)];
        auto [it, added] = uvs.try_emplace({FloatKey(v.x), FloatKey(v.y), 0, 0}, static_cast<int32_t>(m.uvs.size()));
        if (added) m.uvs.push_back(v);
        out.corners[c].uv = it->second;
      }
    }
    m.faces.push_back(out);
  }
  // Needed even if the number of positions is unchanged: welding can reorder them, and
  // ModelNormalsBuild replaces the skinned copy only when the sizes differ.
  m.skinnedPositions = m.positions;
  ModelNormalsBuild(model);
}

}  // namespace qz
