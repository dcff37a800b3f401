/*
 * Turns the bytes of a character package into a QzpFile and back with one set of Xf templates: run
 * with ReadIo they fill the record, with WriteIo they emit it. QzpParse and QzpWrite get a Layout
 * for the version from LayoutFor and hand it to XfPackage, which walks the sections in file order.
 * That order also carries sizes: the materials read earlier decide how many tracks a motion has,
 * and the motions how many key lists a bone has. Failures gather in the Io object, and the walk
 * stops at the next ok() test.
 */
#include "formats/qzp.h"

#include "common/byte_reader.h"
#include "common/text.h"

namespace qz {
namespace {

// Vertex, face and list counts are bounded by the bytes left; the player's own vertex and polygon
// limits are applied where a model is made of the record.
constexpr int64_t kListLimit = INT32_MAX;

// Bone-key count of the oldest layout, which stores counts without keys.
constexpr int32_t kMaxBareKeys = 1024;

// What changes from one version's layout to the next.
struct Layout {
  bool u16Counts = false;      // V, N, C, T as uint16
  bool wideSkin = false;       // skin as uint16, uint16, float32, int32
  bool faceLead = false;       // an ignored int32 before each face
  bool u16Corners = false;     // corners of 4 x uint16
  bool u16FaceCount = false;
  bool texturesReserved = false;
  int32_t materialLevel = 0;   // 0: to the specular colour; 1: to the float before alpha test; 2: all
  // Each material carries its own vertex lists, all under a single count, and its own faces.
  bool ownLists = false;
  bool tessellation = false;
  int32_t motionKind = 0;      // 0 none; 1 name and frames; 2 with tracks; 3 with loop and next
  bool fullBones = false;
  // Fields appended after the bones, list by list. Version 2020000 keeps the same fields inside
  // its material and motion records, so these stay false there.
  bool tailAlpha = false, tailLoop = false, tailScroll = false, tailDepth = false;
};

// Sets only what differs from the defaults, so `l` must be freshly made; a reused one would keep
// flags of another version. An unknown version leaves it untouched.
bool LayoutFor(int32_t version, Layout& l) {
  switch (version) {
    case 2004002:
    case 2005000:
      l.u16Counts = l.wideSkin = l.faceLead = l.u16Corners = l.u16FaceCount = true;
      l.motionKind = version == 2005000 ? 1 : 0;
      l.fullBones = version == 2005000;
      return true;
    case 2006000:
    case 2008000:
    case 2009000:
      l.wideSkin = version == 2006000;
      // For example, 2008000 has a 16-bit face count but int32 vertex counts and corners, because
      // u16Counts and u16Corners stay false in this group.
      l.u16FaceCount = version != 2009000;
      l.texturesReserved = l.tessellation = l.fullBones = true;
      l.materialLevel = version == 2006000 ? 0 : 1;
      l.motionKind = 2;
      l.tailAlpha = l.tailLoop = version != 2006000;
      l.ownLists = l.tailScroll = l.tailDepth = version == 2009000;
      return true;
    case 2020000:
      l.texturesReserved = l.tessellation = l.fullBones = l.ownLists = true;
      l.materialLevel = 2;
      l.motionKind = 3;
      return true;
    default:
      return false;
  }
}

// One description of the layout serves both directions: the reader checks every count against
// the bytes left and the record's limits before sizing a list; the writer takes the list sizes.
struct ReadIo {
  // Lets the shared templates take steps that only a reader needs, such as filling what a layout
  // does not store.
  static constexpr bool kReading = true;
  ByteReader r;
  // Set when a count, length or corner number is refused. Reads past the end are tracked by the
  // ByteReader, so ok() asks both.
  bool bad = false;
  bool ok() const { return !bad && r.ok(); }
  void u8(uint8_t& v) { v = r.u8(); }
  void i16(int16_t& v) { v = r.i16(); }
  void u16(uint16_t& v) { v = r.u16(); }
  void i32(int32_t& v) { v = r.i32(); }
  void f32(float& v) { v = r.f32(); }
  // An int32 length, then the bytes. Zero or a negative length gives an empty text. The length is
  // checked before the buffer is sized, so a huge one in a short file allocates nothing.
  void text(Text256& t) {
    const int32_t n = r.i32();
    if (n <= 0) { t.set({}); return; }
    // Names longer than their 255-byte fields are outside the format.
    if (n > static_cast<int32_t>(Text256::kCapacity) || static_cast<size_t>(n) > r.remaining()) {
      bad = true;
      return;
    }
    std::string s(static_cast<size_t>(n), '\0');
    r.bytes(s.data(), s.size());
    t.set(s);
  }
  // A count stored as int32 or uint16; false (and the reader spoiled) past its limit or the bytes.
  bool count(int32_t& n, bool asU16, size_t recordBytes, int64_t limit) {
    // recordBytes is the least one record can take in the file. With 100 bytes left and 12-byte
    // normals, a count of 8 passes and 9 is refused, before any list is sized.
    n = asU16 ? static_cast<int32_t>(r.u16()) : r.i32();
    if (!r.ok() || n < 0 || n > limit || !r.canHold(n, recordBytes)) {
      bad = true;
      n = 0;
      return false;
    }
    return true;
  }
  // Has no check of its own: n must already be bounded, by count, by fits or by the size of a list
  // read before.
  template <typename T>
  bool list(std::vector<T>& v, int32_t n) {
    v.resize(static_cast<size_t>(n));
    return true;
  }
  bool fits(int32_t n, size_t recordBytes) {
    if (!r.canHold(n, recordBytes)) bad = true;
    return !bad;
  }
};

// Answers the same calls as ReadIo, but list and fits do nothing: each list goes out at the length
// it has. Lists that share one count in the file must therefore have equal lengths in the record.
struct WriteIo {
  static constexpr bool kReading = false;
  ByteWriter w;
  bool bad = false;
  bool ok() const { return !bad; }
  void u8(uint8_t& v) { w.u8(v); }
  // The cast keeps the bits: a motion's default next of -1 goes out as 0xffff and is read back as
  // -1.
  void i16(int16_t& v) { w.u16(static_cast<uint16_t>(v)); }
  void u16(uint16_t& v) { w.u16(v); }
  void i32(int32_t& v) { w.i32(v); }
  void f32(float& v) { w.f32(v); }
  void text(Text256& t) { w.counted(t.view()); }
  bool count(int32_t& n, bool asU16, size_t, int64_t limit) {
    // A 16-bit layout takes counts up to 65535; 65536 sets bad, and QzpWrite then returns no
    // bytes.
    if (n < 0 || n > limit || (asU16 && n > 0xffff)) { bad = true; return false; }
    if (asU16) w.u16(static_cast<uint16_t>(n));
    else w.i32(n);
    return true;
  }
  template <typename T>
  bool list(std::vector<T>&, int32_t) { return true; }
  bool fits(int32_t, size_t) { return true; }
};

template <typename Io> void Xf(Io& io, Vec2& v) { io.f32(v.x); io.f32(v.y); }
template <typename Io> void Xf(Io& io, Vec3& v) { io.f32(v.x); io.f32(v.y); io.f32(v.z); }
template <typename Io> void Xf(Io& io, Vec4& v) { io.f32(v.x); io.f32(v.y); io.f32(v.z); io.f32(v.w); }
template <typename Io> void Xf(Io& io, Quat& v) { io.f32(v.x); io.f32(v.y); io.f32(v.z); io.f32(v.w); }

// The wide form takes 2 + 2 + 4 + 4 = 12 bytes, the compact one 1 + 1 + 4 + 1 = 7. XfVertexLists
// and the count checks use these sizes and must change with them.
template <typename Io>
void XfSkin(Io& io, SkinRecord& s, const Layout& l) {
  if (l.wideSkin) {
    uint16_t b0 = s.bone0, b1 = s.bone1;
    int32_t autoBind = s.autoBind;
    io.u16(b0);
    io.u16(b1);
    io.f32(s.weight);
    io.i32(autoBind);
    s.bone0 = static_cast<uint8_t>(b0);  // the low byte is kept
    s.bone1 = static_cast<uint8_t>(b1);
    // Compared with zero rather than cast, since a cast would turn a value such as 256 into 0.
    s.autoBind = autoBind != 0 ? 1 : 0;
  } else {
    io.u8(s.bone0);
    io.u8(s.bone1);
    io.f32(s.weight);
    io.u8(s.autoBind);
  }
}

// Only the corners in use are stored, so the size varies: with int32 corners and no lead, a
// triangle takes 1 + 3 * 16 + 4 = 53 bytes and a quad 69.
template <typename Io>
void XfFace(Io& io, ModelFace& f, const Layout& l) {
  if (l.faceLead) io.i32(f.lead);
  io.u8(f.cornerCount);
  // A face record holds four corners.
  if (f.cornerCount > kMaxCorners) { io.bad = true; f.cornerCount = 0; return; }
  for (int32_t c = 0; c < f.cornerCount; ++c) {
    ModelCorner& k = f.corners[c];
    if (l.u16Corners) {
      // The record's int32 indices pass through 16-bit locals. They are unsigned, so a stored
      // 0xffff reads as 65535, not -1.
      uint16_t v[4] = {static_cast<uint16_t>(k.position), static_cast<uint16_t>(k.normal),
                       static_cast<uint16_t>(k.colour), static_cast<uint16_t>(k.uv)};
      for (uint16_t& x : v) io.u16(x);
      k.position = v[0]; k.normal = v[1]; k.colour = v[2]; k.uv = v[3];
    } else {
      io.i32(k.position); io.i32(k.normal); io.i32(k.colour); io.i32(k.uv);
    }
  }
  io.i32(f.material);
}

template <typename Io>
void XfFaces(Io& io, std::vector<ModelFace>& faces, const Layout& l) {
  int32_t f = static_cast<int32_t>(faces.size());
  // The smallest face has no corners: one count byte and the int32 material make 5 bytes, or 9
  // with the lead.
  if (!io.count(f, l.u16FaceCount, l.faceLead ? 9 : 5, kListLimit)) return;
  io.list(faces, f);
  for (ModelFace& face : faces) {
    XfFace(io, face, l);
    if (!io.ok()) return;
  }
}

// Stores whole lists one after another, not vertex by vertex. Skin has no count of its own: there
// is one record per position, so on writing both lists must be equally long.
template <typename Io>
void XfVertexLists(Io& io, ModelVertexList& m, int32_t v, int32_t n, int32_t c, int32_t t, const Layout& l) {
  io.list(m.positions, v);
  for (Vec3& p : m.positions) Xf(io, p);
  io.list(m.normals, n);
  for (Vec3& p : m.normals) Xf(io, p);
  io.list(m.colours, c);
  for (Vec4& p : m.colours) Xf(io, p);
  io.list(m.uvs, t);
  for (Vec2& p : m.uvs) Xf(io, p);
  if (!io.ok()) return;
  // The earlier count check allowed only 7 bytes of skin per vertex, and the other lists have used
  // up bytes since. Ten vertices with wide skin need 120 bytes here.
  if (!io.fits(v, l.wideSkin ? 12 : 7)) return;
  io.list(m.skin, v);
  for (SkinRecord& s : m.skin) XfSkin(io, s, l);
}


// The four counts stand together before the lists, so each is checked alone against the bytes
// left. The 19 is a 12-byte position plus the compact 7-byte skin.
template <typename Io>
void XfMesh(Io& io, ModelVertexList& m, const Layout& l) {
  int32_t v = static_cast<int32_t>(m.positions.size()), n = static_cast<int32_t>(m.normals.size());
  int32_t c = static_cast<int32_t>(m.colours.size()), t = static_cast<int32_t>(m.uvs.size());
  if (!io.count(v, l.u16Counts, 19, kListLimit) || !io.count(n, l.u16Counts, 12, kListLimit) ||
      !io.count(c, l.u16Counts, 16, kListLimit) || !io.count(t, l.u16Counts, 8, kListLimit))
    return;
  XfVertexLists(io, m, v, n, c, t, l);
  if (!io.ok()) return;
  XfFaces(io, m.faces, l);
}

// The speeds are stored only when the flag is exactly 1, so this takes 9 bytes or 1; for other
// flags the speeds keep their values.
template <typename Io>
void XfScroll(Io& io, ModelMaterial& m) {
  io.u8(m.scroll);
  if (m.scroll == 1) {
    io.i32(m.scrollSpeedU);
    io.i32(m.scrollSpeedV);
  }
}

template <typename Io>
void XfMaterial(Io& io, ModelMaterial& m, const Layout& l, int32_t version) {
  io.text(m.name);
  io.i32(m.texture);
  Xf(io, m.colour);
  io.i32(m.displayMode);
  io.u8(m.reserved0);
  // The stored byte is still consumed to keep the place, then replaced by 10, so this version does
  // not give back the byte it read.
  if (Io::kReading && version == 2006000) m.reserved0 = 10;
  io.i32(m.reserved1);
  io.i32(m.reserved2);
  io.f32(m.reserved3);
  io.f32(m.reserved4);
  io.i32(m.reserved5);
  io.i32(m.reserved6);
  io.i32(m.mirrored);
  io.i32(m.specular);
  for (int32_t& x : m.specularColour) io.i32(x);
  if (l.materialLevel >= 1) {
    io.u8(m.textureFlag);
    io.i16(m.blendMode);
    io.u8(m.doubleSided);
    io.i16(m.reserved7);
    io.u8(m.reserved8);
    io.f32(m.reserved9);
    io.u8(m.reserved10);
    io.f32(m.reserved11);
    io.u8(m.bumpFlag);
    io.i16(m.normalMap);
    io.u8(m.displacementFlag);
    io.i16(m.displacementTexture);
    io.f32(m.displacementStrength);
    io.u8(m.reflective);
    io.i16(m.reserved12);
    io.u8(m.reserved13);
    io.f32(m.reserved14);
  }
  if (l.materialLevel >= 2) {
    io.u8(m.alphaTest);
    io.i16(m.alphaReference);
    io.u8(m.depthWrite);
  }
  if (l.ownLists) {
    // One count serves positions, normals, colours, uvs and skin. It is taken from the positions
    // on writing, so all five lists must be equally long or a reader loses its place.
    int32_t k = static_cast<int32_t>(m.own.positions.size());
    if (!io.count(k, false, 12 + 12 + 16 + 8 + 7, kListLimit)) return;
    XfVertexLists(io, m.own, k, k, k, k, l);
    if (!io.ok()) return;
    XfFaces(io, m.own.faces, l);
    if (Io::kReading) {
      // The skinned lists are not in the file; QzpParse sizes those of the main mesh the same way.
      m.own.skinnedPositions.assign(m.own.positions.size(), Vec3{});
      m.own.skinnedNormals.assign(m.own.positions.size(), Vec3{});
    }
  }
  // Scroll follows the material's own lists, apart from the other level 2 fields above them.
  if (l.materialLevel >= 2) XfScroll(io, m);
}

// The count is a signed int16 in every layout, which io.count does not handle, so the range is
// checked here. A file name follows only when `used` is not zero, so 4 bytes is the smallest
// record. Folder, path and size are not stored.
template <typename Io>
void XfTextures(Io& io, QzpFile& model) {
  int16_t count = static_cast<int16_t>(model.textures.size());
  io.i16(count);
  if (count < 0 || count > kMaxTextures || !io.fits(count, 4)) { io.bad = true; return; }
  io.list(model.textures, count);
  for (ModelTexture& t : model.textures) {
    io.i32(t.used);
    if (t.used != 0) io.text(t.file);
    if (!io.ok()) return;
  }
}

// The file holds no track count: there is one track per material. Materials must come first on
// reading, and on writing each motion needs as many tracks as there are materials.
template <typename Io>
void XfMotions(Io& io, QzpFile& model, const Layout& l) {
  int32_t count = static_cast<int32_t>(model.motions.size());
  if (!io.count(count, false, 8, kMaxMotions)) return;
  io.list(model.motions, count);
  const int32_t materials = static_cast<int32_t>(model.materials.size());
  for (ModelMotion& motion : model.motions) {
    io.i32(motion.reserved0);
    if (l.motionKind >= 2) {
      io.list(motion.tracks, materials);
      for (MaterialTrack& track : motion.tracks) {
        // A key takes 4 + 2 + 2 + 4 + 3 * 4 = 24 bytes. The limit is the length of the fixed keys
        // array that the loop below indexes.
        if (!io.count(track.keyCount, false, 24, kMaxMaterialKeys)) return;
        for (int32_t k = 0; k < track.keyCount; ++k) {
          MaterialKey& key = track.keys[k];
          io.i32(key.frame);
          io.i16(key.reserved0);
          io.i16(key.texture);
          io.i32(key.reserved1);
          for (float& f : key.reserved2) io.f32(f);
        }
      }
    } else if (Io::kReading) {
      // This layout stores no tracks; each material gets an empty one so that lookups by material
      // index still work.
      motion.tracks.assign(static_cast<size_t>(materials), MaterialTrack{});
    }
    io.text(motion.name);
    io.i32(motion.frameCount);
    if (l.motionKind >= 3) {
      io.u8(motion.loop);
      io.i16(motion.next);
    }
    if (!io.ok()) return;
  }
}

// The limit on the count matters because bones is a fixed array of kMaxBones. A full bone stores
// one key list per motion without saying how many, so the motions must already be in place.
template <typename Io>
void XfBones(Io& io, QzpFile& model, const Layout& l) {
  int32_t count = model.boneCount;
  if (!io.count(count, false, 4, kMaxBones)) return;
  model.boneCount = count;
  const size_t motions = model.motions.size();
  for (int32_t b = 0; b < count; ++b) {
    ModelBone& bone = model.bones[b];
    if (!l.fullBones) {
      // Only a key count for one motion; the keys keep their defaults.
      if (Io::kReading) bone.keys.assign(motions, {});
      int32_t keys = bone.keys.empty() ? 0 : static_cast<int32_t>(bone.keys[0].size());
      // No key bytes follow to back this count, so its record size is 0 and kMaxBareKeys alone
      // bounds the allocation.
      if (!io.count(keys, false, 0, kMaxBareKeys)) return;
      if (Io::kReading && !bone.keys.empty()) bone.keys[0].assign(static_cast<size_t>(keys), BoneKey{});
      continue;
    }
    io.text(bone.name);
    io.i32(bone.parent);
    Xf(io, bone.basePosition);
    Xf(io, bone.baseRotation);
    Xf(io, bone.baseScale);
    io.list(bone.keys, static_cast<int32_t>(motions));
    for (std::vector<BoneKey>& keys : bone.keys) {
      int32_t k = static_cast<int32_t>(keys.size());
      // A key is 4 bytes of frame, 12 of offset, 16 of rotation and 12 of scale: 44 in all.
      if (!io.count(k, false, 44, INT32_MAX)) return;
      io.list(keys, k);
      for (BoneKey& key : keys) {
        io.i32(key.frame);
        Xf(io, key.offset);
        Xf(io, key.rotation);
        Xf(io, key.scale);
      }
    }
    if (!io.ok()) return;
  }
}

template <typename Io>
void XfPackage(Io& io, QzpFile& model, const Layout& l) {
  XfMesh(io, model.mesh, l);
  if (!io.ok()) return;
  XfTextures(io, model);
  if (!io.ok()) return;
  if (l.texturesReserved) {
    io.i16(model.texturesReserved0);
    io.f32(model.texturesReserved1);
  }
  int32_t materials = static_cast<int32_t>(model.materials.size());
  if (!io.count(materials, false, 4, kMaxMaterials)) return;
  io.list(model.materials, materials);
  for (ModelMaterial& m : model.materials) {
    XfMaterial(io, m, l, model.version);
    if (!io.ok()) return;
  }
  io.i32(model.lightFlag);
  io.i32(model.vertexColours);
  io.i32(model.switchesReserved0);
  io.f32(model.switchesReserved1);
  // A layout takes at most one of the two XfMotions calls: kind 1 here, kinds 2 and 3 after the
  // tessellation level.
  if (l.motionKind == 1) XfMotions(io, model, l);
  if (l.tessellation) io.i16(model.tessellationLevel);
  if (l.motionKind >= 2) XfMotions(io, model, l);
  if (!io.ok()) return;
  if (l.motionKind == 0 && Io::kReading) {
    // The default motion stays; its tracks follow the materials.
    for (ModelMotion& motion : model.motions) motion.tracks.assign(model.materials.size(), MaterialTrack{});
  }
  XfBones(io, model, l);
  if (!io.ok()) return;
  // The tail repeats no counts: its length follows from the materials and motions read above.
  // Version 2008000 has the first two blocks, 2009000 all four, in this order. The callers test
  // ok() afterwards.
  if (l.tailAlpha)
    for (ModelMaterial& m : model.materials) {
      io.u8(m.alphaTest);
      io.i16(m.alphaReference);
    }
  if (l.tailLoop)
    for (ModelMotion& motion : model.motions) {
      io.u8(motion.loop);
      io.i16(motion.next);
    }
  if (l.tailScroll)
    for (ModelMaterial& m : model.materials) XfScroll(io, m);
  if (l.tailDepth)
    for (ModelMaterial& m : model.materials) io.u8(m.depthWrite);
}

// The bone names of a new package, made once.
const std::vector<std::string>& DefaultBoneNames() {
  // Entry 0 is the root's name; after it the number equals the bone index. %02d pads but does not
  // cut, so bone 1 ends in _01 and bone 100 in _100.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    v.push_back(QzpDefaultText(2));
    for (int32_t i = 1; i < kMaxBones; ++i) v.push_back(Utf8ToCp932(StringFormat("ボーン_%02d", i)));
    return v;
  }();
  return names;
}

}  // namespace

// The texts are converted once, on the first call, and the reference stays valid from then on.
// `which` must be 0 to 4.
const std::string& QzpDefaultText(int which) {
  static const std::string texts[] = {Utf8ToCp932("新規.QZP"), Utf8ToCp932("グループ"), Utf8ToCp932("親ボーン"),
                                      Utf8ToCp932("なし"), Utf8ToCp932("モーション名")};
  return texts[which];
}

// Replaces the whole record with one whose lists agree: one material, one motion with one track,
// one key list per bone. All kMaxBones bones get a name and a key although boneCount is 2, so a
// raised count finds them filled in.
void QzpFileDefault(QzpFile& file) {
  file = QzpFile{};
  file.materials.assign(1, ModelMaterial{});
  file.materials[0].name.set(QzpDefaultText(1));
  file.textures.assign(1, ModelTexture{});
  const std::vector<std::string>& names = DefaultBoneNames();
  for (int32_t i = 0; i < kMaxBones; ++i) {
    file.bones[i].name.set(names[static_cast<size_t>(i)]);
    file.bones[i].keys.assign(1, std::vector<BoneKey>(1));
  }
  file.boneCount = 2;
  file.motions.assign(1, ModelMotion{});
  file.motions[0].name.set(QzpDefaultText(4));
  file.motions[0].tracks.assign(1, MaterialTrack{});
}

bool QzpVersionKnown(int32_t version) {
  Layout l;
  return LayoutFor(version, l);
}

// Reads over the defaults, so fields a layout lacks keep the values of a new package. `error` is
// written only when the result is not Ok.
QzpStatus QzpParse(std::span<const uint8_t> bytes, QzpFile& model, std::string* error) {
  auto status = [&](QzpStatus result, std::string text) {
    if (error) *error = std::move(text);
    return result;
  };
  QzpFileDefault(model);
  ReadIo io{ByteReader(bytes)};
  io.r.skip(3);  // the magic is not checked
  const int32_t version = io.r.i32();
  // With fewer than the 7 bytes of magic and version, the record keeps its default version.
  if (!io.r.ok()) return status(QzpStatus::Damaged, "damaged package");
  model.version = version;
  // For example, 2004001 is TooOld, while 2007000 lies between known versions and gives
  // OtherVersion. Either way the record stays at its defaults apart from the version.
  if (version <= 2004001 || version > kPackageNewest || !QzpVersionKnown(version)) {
    const QzpStatus result = version <= 2004001 ? QzpStatus::TooOld
                             : version > kPackageNewest ? QzpStatus::TooNew
                                                        : QzpStatus::OtherVersion;
    return status(result, "unsupported version " + std::to_string(version));
  }
  Layout l;
  LayoutFor(version, l);
  XfPackage(io, model, l);
  if (!io.ok()) {
    // The walk may have stopped anywhere, leaving lists whose lengths disagree, so the record is
    // rebuilt instead of kept in part.
    QzpFileDefault(model);
    model.version = version;
    return status(QzpStatus::Damaged, "damaged package");
  }
  // Every bone keeps one key list per motion, so lookups by motion index stay in range.
  for (ModelBone& bone : model.bones) bone.keys.resize(model.motions.size());
  for (ModelMotion& motion : model.motions) motion.tracks.resize(model.materials.size());
  model.mesh.skinnedPositions.assign(model.mesh.positions.size(), Vec3{});
  // Sized by the positions, not by the normals, whose count can differ in the main mesh.
  model.mesh.skinnedNormals.assign(model.mesh.positions.size(), Vec3{});
  return QzpStatus::Ok;
}

// Magic and version are written here because XfPackage starts after them. The copy also shields
// `source` from XfSkin, which assigns to its record even when writing.
std::vector<uint8_t> QzpWrite(const QzpFile& source) {
  Layout l;
  if (!LayoutFor(source.version, l)) return {};
  QzpFile model = source;  // the serializer takes references
  WriteIo io;
  io.w.text("QZP");
  io.w.i32(model.version);
  XfPackage(io, model, l);
  if (!io.ok()) return {};
  return std::move(io.w.data);
}

}  // namespace qz
