// The flat motion file in its three versions: reading into a file record, writing one back, and
// putting a record into a flat object.
#include "formats/qza.h"

#include <algorithm>

#include "common/byte_reader.h"

namespace qz {
namespace {

// Twelve fields of 4 bytes, as ReadKey takes them; it sizes the check made before a key list is
// allocated, so it must follow any change there.
constexpr size_t kKeyBytes = 48;
constexpr size_t kOldKeyBytes = 8;  // frame and texture number

void SetError(std::string* error, const char* text) {
  if (error) *error = text;
}

// A counted string whose bytes are all kept (names stay CP932).
bool ReadName(ByteReader& r, std::string& out) {
  // A zero or negative length is an empty name, not an error. A length beyond the remaining bytes
  // fails the reader before the resize, so a false count cannot demand a huge allocation.
  const int32_t n = r.i32();
  out.clear();
  if (n <= 0) return r.ok();
  if (!r.canHold(n, 1)) { r.fail(); return false; }
  out.resize(static_cast<size_t>(n));
  return r.bytes(out.data(), out.size());
}

// The order of these reads is the file layout; WriteKey must keep the same order.
FlatKey ReadKey(ByteReader& r) {
  FlatKey k;
  k.frame = r.i32();
  k.visible = r.i32();
  k.x = r.f32();
  k.y = r.f32();
  k.angle = r.f32();
  k.sx = r.f32();
  k.sy = r.f32();
  k.texture = r.i32();
  k.r = r.i32();
  k.g = r.i32();
  k.b = r.i32();
  k.a = r.i32();
  return k;
}

void WriteKey(ByteWriter& w, const FlatKey& k) {
  w.i32(k.frame);
  w.i32(k.visible);
  w.f32(k.x);
  w.f32(k.y);
  w.f32(k.angle);
  w.f32(k.sx);
  w.f32(k.sy);
  w.i32(k.texture);
  w.i32(k.r);
  w.i32(k.g);
  w.i32(k.b);
  w.i32(k.a);
}

// False has two meanings here and in ReadNew: with the reader failed the file was short, with the
// reader still ok a count was out of range. QzaParse tells Truncated from Damaged by that.
bool ReadOld(ByteReader& r, QzaFile& out, std::string* error) {
  // The first texture entry is a placeholder with no text; the names that follow are the list.
  const int32_t entries = r.i32();
  if (!r.ok()) return false;
  // One more than the texture limit, for the placeholder: 33 entries give 32 textures.
  if (entries < 0 || entries > kFlatMaxTextures + 1) {
    SetError(error, "texture count out of range");
    return false;
  }
  for (int32_t i = 0; i < entries; ++i) {
    if (i == 0) {
      // Only the placeholder's own word is consumed. Taking it through ReadName would treat a
      // nonzero value as a length and swallow the bytes after it.
      r.i32();
      continue;
    }
    QzaTexture t;
    if (!ReadName(r, t.name)) return false;
    out.textures.push_back(std::move(t));
  }
  out.frameCount = r.i32();
  const int32_t keyCount = r.i32();
  if (!r.ok()) return false;
  if (keyCount < 0 || keyCount > kFlatMaxKeys) {
    SetError(error, "key count out of range");
    return false;
  }
  if (!r.canHold(keyCount, kOldKeyBytes)) { r.fail(); return false; }
  for (int32_t k = 0; k < keyCount; ++k) {
    // This version stores only two fields, so the rest keep FlatKey's defaults: visible, unscaled,
    // opaque white.
    FlatKey key;
    key.frame = r.i32();
    key.texture = r.i32();
    out.keys.push_back(key);
  }
  return r.ok();
}

bool ReadNew(ByteReader& r, QzaFile& out, std::string* error) {
  const int32_t textureCount = r.i32();
  if (!r.ok()) return false;
  if (textureCount < 0 || textureCount > kFlatMaxTextures) {
    SetError(error, "texture count out of range");
    return false;
  }
  for (int32_t i = 0; i < textureCount; ++i) {
    QzaTexture t;
    if (!ReadName(r, t.name)) return false;
    // As many pivot x and pivot y values as the name has bytes.
    const size_t n = t.name.size();
    // A 5-byte name is followed by 5 x values and then 5 y values, 40 bytes in all; an empty name
    // has none.
    if (!r.canHold(static_cast<int64_t>(n) * 2, 4)) {
      out.textures.push_back(std::move(t));  // the name was read; the pivots stay 0
      r.fail();
      return false;
    }
    t.pivotX.resize(n);
    t.pivotY.resize(n);
    for (size_t k = 0; k < n; ++k) t.pivotX[k] = r.i32();
    for (size_t k = 0; k < n; ++k) t.pivotY[k] = r.i32();
    out.textures.push_back(std::move(t));
  }
  const int32_t motionCount = r.i32();
  if (!r.ok()) return false;
  if (motionCount < 0 || motionCount > kFlatMaxMotions) {
    SetError(error, "motion count out of range");
    return false;
  }
  out.motions.resize(static_cast<size_t>(motionCount));
  for (size_t i = 0; i < out.motions.size(); ++i) {
    QzaMotion& m = out.motions[i];
    m.used = r.i32();
    // An unused motion is just its flag in the file, but it still takes a slot, so motion indexes
    // hold.
    if (m.used == 1 && ReadName(r, m.name)) m.frameCount = r.i32();
    if (!r.ok()) {
      out.motions.resize(i);  // only the motions read whole are kept
      return false;
    }
  }
  out.partCount = r.i32();
  if (!r.ok()) return false;
  if (out.partCount < 0 || out.partCount > kFlatMaxParts) {
    SetError(error, "part count out of range");
    return false;
  }
  // Part 0 has no record: a count of 5 is followed by four records, and part p lands in parts[p -
  // 1]. Counts of 0 and 1 both mean no records.
  for (int32_t p = 1; p < out.partCount; ++p) {
    QzaPart part;
    part.used = r.i32();
    if (part.used == 1) {
      if (out.version == kQzaVersion2004050 && !ReadName(r, part.name)) return false;
      part.parent = r.i32();
      // One list per motion, unused motions included, so a list's position is its motion's index.
      // Sizing them all first leaves empty lists for the motions after a cut.
      part.keys.resize(static_cast<size_t>(motionCount));
      for (std::vector<FlatKey>& keys : part.keys) {
        const int32_t keyCount = r.i32();
        if (!r.ok()) break;
        if (keyCount < 0 || keyCount > kFlatMaxKeys) {
          SetError(error, "key count out of range");
          return false;
        }
        if (!r.canHold(keyCount, kKeyBytes)) {
          r.fail();
          break;
        }
        keys.resize(static_cast<size_t>(keyCount));
        for (FlatKey& key : keys) key = ReadKey(r);
      }
    }
    // A part cut short keeps the key lists read whole before the end.
    if (r.ok() || part.used == 1) out.parts.push_back(std::move(part));
    if (!r.ok()) return false;
  }
  return r.ok();
}

}  // namespace

QzaStatus QzaParse(std::span<const uint8_t> bytes, QzaFile& out, std::string* error) {
  out = QzaFile{};
  ByteReader r(bytes);
  const bool magic = r.tag("QZA");
  const int32_t version = r.i32();
  // A header that ends early counts as NotQza, not Truncated, since nothing has been identified
  // yet.
  if (!magic || !r.ok()) {
    SetError(error, "not a QZA file");
    return QzaStatus::NotQza;
  }
  out.version = version;
  if (version < kQzaVersion2003000) {
    SetError(error, "version too old");
    return QzaStatus::TooOld;
  }
  if (version > kQzaVersion2004050) {
    SetError(error, "version too new");
    return QzaStatus::TooNew;
  }
  bool ok = false;
  if (version == kQzaVersion2003000) {
    ok = ReadOld(r, out, error);
  } else if (version == kQzaVersion2004000 || version == kQzaVersion2004050) {
    ok = ReadNew(r, out, error);
  } else {
    // A number such as 2004020 passes both range checks and ends here.
    SetError(error, "a version with no layout of its own");
    return QzaStatus::Unreadable;
  }
  // Tested before `ok`, because a short read makes that false too and would otherwise be reported
  // as Damaged.
  if (!r.ok()) {
    // The end came before the layout did: what was read stays in the record.
    SetError(error, "the file is cut short");
    out.truncated = true;
    return QzaStatus::Truncated;
  }
  if (!ok) return QzaStatus::Damaged;  // the reader has said which count was beyond the record
  return QzaStatus::Ok;
}

// Writes the layout that ReadOld or ReadNew expects for the record's version. Counts go out as
// they stand, so the caller must keep within the kFlatMax limits for QzaParse to accept the
// result.
std::vector<uint8_t> QzaWrite(const QzaFile& file) {
  ByteWriter w;
  w.text("QZA");
  w.i32(file.version);
  if (file.version == kQzaVersion2003000) {
    // Two textures are written as a count of 3, the placeholder word and two names, which ReadOld
    // turns back into two textures.
    w.i32(static_cast<int32_t>(file.textures.size()) + 1);
    w.i32(0);  // the placeholder entry
    for (const QzaTexture& t : file.textures) w.counted(t.name);
    w.i32(file.frameCount);
    w.i32(static_cast<int32_t>(file.keys.size()));
    for (const FlatKey& k : file.keys) {
      w.i32(k.frame);
      w.i32(k.texture);
    }
    // `data` is a member, so a plain return would copy the buffer.
    return std::move(w.data);
  }
  // For any other version only the magic and version are written.
  if (file.version != kQzaVersion2004000 && file.version != kQzaVersion2004050) return std::move(w.data);
  w.i32(static_cast<int32_t>(file.textures.size()));
  for (const QzaTexture& t : file.textures) {
    w.counted(t.name);
    // The reader takes the number of pivots from the name's length, so exactly that many must
    // follow: a short list is padded with 0 and a long one is cut.
    for (size_t k = 0; k < t.name.size(); ++k) w.i32(k < t.pivotX.size() ? t.pivotX[k] : 0);
    for (size_t k = 0; k < t.name.size(); ++k) w.i32(k < t.pivotY.size() ? t.pivotY[k] : 0);
  }
  w.i32(static_cast<int32_t>(file.motions.size()));
  for (const QzaMotion& m : file.motions) {
    w.i32(m.used);
    if (m.used == 1) {
      w.counted(m.name);
      w.i32(m.frameCount);
    }
  }
  // Part 0 is counted though never written. Three stored parts with a partCount of 1 give 4, so
  // none is lost; a larger partCount is kept.
  const int32_t partCount = std::max<int32_t>(file.partCount, static_cast<int32_t>(file.parts.size()) + 1);
  w.i32(partCount);
  for (int32_t p = 1; p < partCount; ++p) {
    // Stands in for parts that are counted but not stored. Its default `used` is 1, so it is
    // written as a used part with parent 0 and an empty key list for each motion.
    const QzaPart fallback;
    const QzaPart& part = static_cast<size_t>(p - 1) < file.parts.size() ? file.parts[p - 1] : fallback;
    w.i32(part.used);
    if (part.used != 1) continue;
    if (file.version == kQzaVersion2004050) w.counted(part.name);
    w.i32(part.parent);
    // Runs over the motions, not the part's own lists, because the reader expects one list per
    // motion; missing lists are written as empty and surplus ones dropped.
    for (size_t m = 0; m < file.motions.size(); ++m) {
      static const std::vector<FlatKey> kNoKeys;
      const std::vector<FlatKey>& keys = m < part.keys.size() ? part.keys[m] : kNoKeys;
      w.i32(static_cast<int32_t>(keys.size()));
      for (const FlatKey& k : keys) WriteKey(w, k);
    }
  }
  return std::move(w.data);
}

void QzaPivotTable(const QzaFile& file, std::array<int32_t, 2 * kFlatMaxTextures>& table) {
  // Each entry carries the pivots of the following entries as well; later entries overwrite
  // them, and values beyond the table are dropped.
  const size_t size = table.size();
  // The x values start at slot i and the y values at 32 + i. Texture 30 with four of each writes x
  // to slots 30 to 33, y to 62 and 63, and drops the last two. File order therefore decides which
  // value stays, and slots that no entry reaches keep what the caller put there.
  for (size_t i = 0; i < file.textures.size(); ++i) {
    const QzaTexture& t = file.textures[i];
    for (size_t k = 0; k < t.pivotX.size() && i + k < size; ++k) table[i + k] = t.pivotX[k];
    for (size_t k = 0; k < t.pivotY.size() && kFlatMaxTextures + i + k < size; ++k)
      table[kFlatMaxTextures + i + k] = t.pivotY[k];
  }
}

}  // namespace qz
