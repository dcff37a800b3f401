// Seeds for the fuzz targets: valid files of every version of every format, made by our own
// writers and codecs, plus the JSON documents named on the command line (the demo sources).
//   fuzz_seeds OUT_DIR [DOC.json ...]
// writes OUT_DIR/<target>/<name> for every target of fuzz/CMakeLists.txt; a play target gets
// the same seeds as its reader, and the codec target all of them behind a byte picking the format.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_reader.h"
#include "common/path.h"
#include "formats/codec.h"
#include "formats/fx.h"
#include "formats/qze.h"

namespace {

using qz::ByteWriter;
using qz::Json;

// Root of the output tree. Put reads it, so main sets it from its first argument before any seed
// is written.
std::filesystem::path gOut;
std::map<std::string, int> gCount;  // seeds written per target

// Writes one seed, then calls itself with target "codec" if the target is also the extension of a
// codec that can inspect. "play_qzv" is no such extension, so a file put to both "qzv" and
// "play_qzv" reaches the codec target once. The recursion ends after one level as long as no
// format has the extension "codec". A second seed of the same name replaces the first on disk, yet
// gCount goes up again.
void Put(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path folder = gOut / target;
  std::filesystem::create_directories(folder);
  // Binary mode keeps line-end translation on Windows from altering the bytes.
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
  ++gCount[target];
  // The codec target reads the same files behind a byte that picks the format.
  const std::span<const qz::FormatCodec> codecs = qz::FormatCodecs();
  for (size_t i = 0; i < codecs.size(); ++i) {
    if (!codecs[i].inspect || target != codecs[i].extension) continue;
    // The picking byte is the codec's position in FormatCodecs(). Reordering that table changes
    // the bytes, so the seeds have to be written anew afterwards. The position must stay below 256
    // to fit.
    std::vector<uint8_t> picked{static_cast<uint8_t>(i)};
    picked.insert(picked.end(), bytes.begin(), bytes.end());
    // The target is put in front of the name because seeds of several formats share this folder:
    // qzb/bones becomes codec/qzb-bones.
    Put("codec", target + "-" + name, picked);
  }
}

void PutText(const std::string& target, const std::string& name, std::string_view text) {
  Put(target, name, std::vector<uint8_t>(text.begin(), text.end()));
}

// The reader target of a format and, for the formats the player plays, its play target.
std::vector<std::string> TargetsOf(std::string format) {
  // The document's format is upper case and the target folders are lower case, so "QZV" gives
  // "qzv" and "play_qzv". The cast to unsigned char is needed because tolower is undefined for
  // negative char values.
  for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (format == "png") return {};  // plain pictures have no target of their own
  if (format == "qzv" || format == "qza" || format == "qzs" || format == "qzb" || format == "qzp")
    return {format, "play_" + format};
  return {format};
}

// Every version a format's reader knows, oldest first, and one on each side of the range.
std::vector<int32_t> VersionsOf(std::string_view format) {
  // The comparison is case-sensitive and takes the format as the document spells it, unlike
  // TargetsOf, which lowers its own copy. A version added to a format must be added here too, or
  // no seed is made for it.
  if (format == "QZV") return {2004049, 2004050, 2006000, 2006060, 2010000, 2010001};
  if (format == "QZA") return {2002999, 2003000, 2004000, 2004050, 2004051};
  if (format == "QZB") return {2003999, 2004000, 2004010, 2004020, 2004021};
  if (format == "QZP") return {2004001, 2004002, 2005000, 2006000, 2008000, 2009000, 2020000, 2020001};
  if (format == "QZE") return {2008999, 2009000, 2009100, 2009110, 2009111};
  // An empty list means that PutAllVersions writes just the document as given. QZS has no entry
  // above, so ProgramOfEveryOpcode yields a single file per target.
  return {};
}

// Builds `doc` as given and, with `everyVersion`, at every version of its format (versions the
// document cannot be written in are passed over).
void PutAllVersions(const std::string& stem, Json doc, bool everyVersion = true) {
  // value() throws if the document is not an object, which main rules out for the files it reads.
  // The document is taken by value because the loop below overwrites its version.
  const std::string format = doc.value("format", "");
  const qz::FormatCodec* codec = qz::FormatCodecFind(format);
  if (!codec || !codec->build) return;
  std::vector<uint8_t> bytes;
  std::string error;
  // A document that fails as given is reported and gives no seeds at all, not even at other
  // versions. A failure inside the version loop is passed over in silence, since some versions
  // cannot hold every document.
  if (!codec->build(doc, bytes, error)) {
    std::fprintf(stderr, "fuzz_seeds: %s does not build: %s\n", stem.c_str(), error.c_str());
    return;
  }
  for (const std::string& target : TargetsOf(format)) Put(target, stem, bytes);
  if (!everyVersion) return;
  for (int32_t version : VersionsOf(format)) {
    doc["version"] = version;
    if (!codec->build(doc, bytes, error)) continue;
    // The version in the name keeps these beside the seed built as given: bones, then
    // bones-2004000, bones-2004010 and so on for the versions that build.
    for (const std::string& target : TargetsOf(format)) Put(target, stem + "-" + std::to_string(version), bytes);
  }
}

// Going through a vector of floats yields a JSON array of floating-point numbers even where the
// braces hold integers. BoneModel uses Json::array directly where indices should stay integers.
Json Vec(std::initializer_list<float> v) { return Json(std::vector<float>(v)); }

// A movie with one track of every kind, each with three keys carrying every payload field.
Json MovieOfEveryKind() {
  Json tracks = Json::array();
  // The upper bound is the highest track kind covered. A new kind needs it raised, or the movie no
  // longer has a track for every kind.
  for (int kind = 0; kind <= 11; ++kind) {
    Json keys = Json::array();
    // The keys fall at frames 0, 30 and 60 of a 90-frame movie, so playback has two spans to
    // interpolate and a tail from frame 60 on where the last key holds. The rotation's third value
    // goes 0, 45, 90 and x goes 0, 1, 2, so the keys differ. MovieStep takes a key's value as a
    // motion number on character tracks and as a sound number on sound tracks.
    for (int k = 0; k < 3; ++k)
      keys.push_back({{"time", k * 30}, {"show", 1}, {"value", k}, {"position", Vec({1.0f * k, 2, 3})},
                      {"rotation", Vec({0, 0, 45.0f * k})}, {"quaternion", Vec({0, 0, 0, 1})},
                      {"scale", Vec({1, 1, 1})}, {"colour", Vec({255, 128, 64, 255})}, {"target", Vec({0, 0, 0})}});
    tracks.push_back({{"name", "track" + std::to_string(kind)}, {"kind", kind}, {"spareInts", {0, 0, 0}},
                      {"keys", keys}, {"folder", "data"}, {"file", "thing.qzb"}, {"extraText", "x"}, {"extraInt", 1}});
  }
  // MovieHeaderFromFile counts entry 0, which has no record in the file, as part of the list. A
  // soundCount of 2 therefore fills slot 1 from the first sound and stops there.
  return {{"format", "QZV"}, {"version", 2010000}, {"length", 90}, {"tracks", tracks}, {"musicFlag", 1},
          {"soundCount", 2}, {"sounds", {{{"name", "a"}, {"file", "a.wav"}}, {{"name", "b"}, {"file", "b.mid"}}}},
          {"captionCount", 1}, {"captions", {"こんにちは"}}, {"spareInt", 0}, {"nextMovie", "Next.QZV"}};
}

// A textured square with two bones and two motions, written so that its lists agree with one
// another. Whoever edits one list has to keep the indices and lengths of the others in step.
Json BoneModel() {
  auto p = [](float x, float y) { return Json::array({x, y}); };
  auto key = [](int frame, float x, float angle) {
    return Json{{"frame", frame}, {"x", x}, {"y", 0}, {"angle", angle}, {"sx", 1}, {"sy", 1}};
  };
  Json d;
  d["format"] = "QZB";
  d["version"] = 2004020;
  // Four positions, four uvs and four skin entries belong together. A face corner holds a
  // position, a colour and a uv index, so {2, 0, 2} takes the third position, the sole colour and
  // the third uv.
  d["positions"] = {p(100, 100), p(300, 100), p(300, 300), p(100, 300)};
  d["colours"] = {Json::array({0, 255, 0, 255})};
  d["uvs"] = {p(0, 0), p(1, 0), p(1, 1), p(0, 1)};
  d["skin"] = {Json::array({1, 0, 1.0}), Json::array({1, 0, 1.0}), Json::array({1, 0, 0.5}), Json::array({1, 0, 1.0})};
  d["faces"] = {{{"enabled", 1},
                 {"corners", {Json::array({0, 0, 0}), Json::array({1, 0, 1}), Json::array({2, 0, 2}), Json::array({3, 0, 3})}},
                 {"group", 0}}};
  // Entry 0 is an unused texture slot, which puts skin.png at index 1, the number the group below
  // names.
  d["textures"] = {{{"used", 0}}, {{"used", 1}, {"file", "skin.png"}, {"width", 64}, {"height", 64}}};
  d["groups"] = {{{"name", "体"}, {"texture", 1}, {"colour", Json::array({255, 0, 0, 255})}, {"drawMode", 4}}};
  d["vertexColours"] = 1;
  d["motions"] = {{{"used", 1}, {"name", "動き"}, {"frames", 60}}, {{"used", 1}, {"name", "二"}, {"frames", 10}}};
  // Each bone has one key list per motion, hence two lists beside the two motions. The arm's keys
  // at 0, 30 and 59 reach the last frame of the 60-frame motion, and its key at 5 lies inside the
  // 10-frame one. The root names itself as parent.
  d["bones"] = {{{"name", "root"}, {"parent", 0}, {"position", p(0, 0)}, {"angle", 0}, {"scale", p(1, 1)},
                 {"keys", {Json::array(), Json::array()}}},
                {{"name", "arm"}, {"parent", 0}, {"position", p(0, 0)}, {"angle", 0}, {"scale", p(1, 1)},
                 {"keys", {Json::array({key(0, 0, 0), key(30, 10, 90), key(59, 0, 0)}), Json::array({key(5, 1, 1)})}}}};
  return d;
}

// The document's shape depends on the version: from 2009000 on the first material carries geometry
// of its own, and at 2004002 the bones are reduced to key counts. No single document would suit
// all versions, so main builds one per version and turns everyVersion off.
Json Package(int32_t version) {
  auto key = [](int frame, float x, Json rotation) {
    return Json{{"frame", frame}, {"offset", Vec({x, 0, 0})}, {"rotation", rotation}, {"scale", Vec({1, 1, 1})}};
  };
  Json d;
  d["format"] = "QZP";
  d["version"] = version;
  // Corners index positions, normals, colours and uvs in that order, and skin has one entry per
  // position. The fifth position, index 4, is used by the second face alone. Dropping it would
  // leave that face and the last skin entry without a point.
  d["positions"] = {Vec({0, 0, 0}), Vec({2, 0, 0}), Vec({2, 2, 0}), Vec({0, 2, 0}), Vec({5, 5, 5})};
  d["normals"] = {Vec({0, 0, 1})};
  d["colours"] = {Vec({255, 128, 0, 255})};
  d["uvs"] = {Vec({0, 0}), Vec({1, 0}), Vec({1, 1}), Vec({0, 1})};
  d["skin"] = {Vec({1, 2, 0.25f, 0}), Vec({1, 0, 1, 0}), Vec({2, 0, 1, 0}), Vec({2, 0, 1, 1}), Vec({0, 0, 1, 0})};
  d["faces"] = {{{"corners", {Vec({0, 0, 0, 0}), Vec({1, 0, 0, 1}), Vec({2, 0, 0, 2}), Vec({3, 0, 0, 3})}}, {"material", 0}},
                {{"corners", {Vec({0, 0, 0, 0}), Vec({4, 0, 0, 1}), Vec({3, 0, 0, 3})}}, {"material", 1}}};
  d["textures"] = {{{"used", 0}}, {{"used", 1}, {"file", "skin.png"}}};
  Json m0 = {{"name", "体"}, {"texture", 1}, {"colour", Vec({200, 100, 50, 255})}, {"displayMode", 4},
             {"specularColour", Vec({1, 2, 3})}, {"blendMode", 1}, {"alphaTest", 1}, {"alphaReference", 77},
             {"depthWrite", 0}, {"scroll", 1}, {"scrollSpeed", Vec({5, -3})}, {"doubleSided", 1}};
  Json m1 = {{"name", "髪"}, {"texture", 0}, {"colour", Vec({10, 20, 30, 40})}};
  if (version >= 2009000) {
    // These corners count within the material's own lists, not the package's. {2, 2, 2, 2} needs
    // three normals and three colours, while the shared lists have one of each.
    m0["own"] = {{"positions", {Vec({1, 1, 1}), Vec({2, 2, 2}), Vec({3, 3, 3})}},
                 {"normals", {Vec({0, 0, 1}), Vec({0, 0, 1}), Vec({0, 0, 1})}},
                 {"colours", {Vec({1, 1, 1, 1}), Vec({1, 1, 1, 1}), Vec({1, 1, 1, 1})}},
                 {"uvs", {Vec({0, 0}), Vec({0, 0}), Vec({0, 0})}},
                 {"skin", {Vec({1, 0, 1, 0}), Vec({1, 0, 1, 0}), Vec({1, 0, 1, 0})}},
                 {"faces", {{{"corners", {Vec({0, 0, 0, 0}), Vec({1, 1, 1, 1}), Vec({2, 2, 2, 2})}}, {"material", 0}}}}};
  }
  d["materials"] = {m0, m1};
  d["lightFlag"] = 1;
  d["vertexColours"] = 1;
  d["tessellationLevel"] = 6;
  // A motion has one texture track per material, so two lists each. In the second motion the first
  // material changes from texture 1 to texture 0 at frame 10.
  d["motions"] = {{{"name", "立つ"}, {"frames", 40}, {"loop", 1}, {"next", -1}, {"tracks", {Json::array(), Json::array()}}},
                  {{"name", "歩く"}, {"frames", 20}, {"loop", 0}, {"next", 0},
                   {"tracks", {Json::array({{{"frame", 0}, {"texture", 1}}, {{"frame", 10}, {"texture", 0}}}), Json::array()}}}};
  // A quarter turn about z as a quaternion in x, y, z, w order: sine and cosine of 45 degrees are
  // both 0.70710678. {0, 0, 0, 1} is no rotation.
  const Json quarter = Vec({0, 0, 0.70710678f, 0.70710678f});
  Json bones = Json::array();
  bones.push_back({{"name", "親"}, {"parent", 0}, {"position", Vec({0, 0, 0})}, {"rotation", Vec({0, 0, 0, 1})},
                   {"scale", Vec({1, 1, 1})}, {"keys", {Json::array(), Json::array()}}});
  bones.push_back({{"name", "腕"}, {"parent", 0}, {"position", Vec({1, 0, 0})}, {"rotation", Vec({0, 0, 0, 1})},
                   {"scale", Vec({1, 1, 1})}, {"keys", {Json::array({key(0, 0, Vec({0, 0, 0, 1}))}), Json::array()}}});
  // The deepest bone, a child of bone 1, which is itself a child of bone 0. Its keys reach frame
  // 39, the last of the 40-frame motion, and frame 10 of the 20-frame one.
  bones.push_back({{"name", "手"}, {"parent", 1}, {"position", Vec({1, 0, 0})}, {"rotation", Vec({0, 0, 0, 1})},
                   {"scale", Vec({2, 2, 2})},
                   {"keys", {Json::array({key(0, 0, Vec({0, 0, 0, 1})), key(39, 1, quarter)}),
                             Json::array({key(0, 0, Vec({0, 0, 0, 1})), key(10, 0.5f, quarter)})}}});
  d["bones"] = bones;
  // This must come after the full bones are set, as it replaces them. There are still three bones,
  // so the skin's bone numbers 0 to 2 stay in range, and the counts 1, 3 and 0 include a bone
  // without keys.
  if (version == 2004002) d["bones"] = {{{"keyCount", 1}}, {{"keyCount", 3}}, {{"keyCount", 0}}};
  return d;
}

// A program of two pages: every opcode once with small operands (variables selected for some),
// the second page called from the first.
Json ProgramOfEveryOpcode() {
  Json variables = Json::array();
  for (int v = 0; v < 4; ++v) variables.push_back({{"name", "v" + std::to_string(v)}, {"type", v == 3 ? 1 : 0}, {"value", v}});
  Json first = Json::array(), second = Json::array();
  for (int opcode = 0; opcode <= 30; ++opcode) {
    const bool selected = opcode % 3 == 0;
    // Opcode 3 is odd and divisible by three, so it gets "a.png" and variable numbers; opcode 4
    // gets "b.qzp" and -1 in every slot, which selects no variable. Both branches spell out Json
    // because a conditional expression cannot take bare braces.
    first.push_back({{"opcode", opcode}, {"a", {1, 1, 2, 0, 1}}, {"text", opcode % 2 ? "a.png" : "b.qzp"},
                     {"b", {0, 0, 0, 0, 0}}, {"v", selected ? Json{0, 1, -1, 2, -1} : Json{-1, -1, -1, -1, -1}}});
    second.push_back({{"opcode", opcode}, {"a", {0, 3, 1, 2, 0}}, {"text", ""}, {"b", {0, 0, 0, 0, 0}},
                      {"v", {-1, -1, -1, -1, -1}}});
  }
  return {{"format", "QZS"}, {"tag", "QZS "}, {"version", 2003050}, {"variables", variables},
          {"pages", {{{"name", "main"}, {"commands", first}}, {{"name", "sub"}, {"commands", second}}}}};
}

// An effect of every part kind, each with two keys, at every version the writer knows.
// A compiled effect with one pass: a vertex shader passing the position through, a pixel shader
// writing one constant colour (bytecode as shader model 2 encodes it).
void CompiledEffects() {
  auto code = [](std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    // Emits each word with its lowest byte first whatever the host's byte order: 0xFFFE0200
    // becomes 00 02 FE FF.
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
  };
  qz::FxFile file;
  file.compiled = true;
  qz::FxParameter colour;
  colour.name = "colour";
  colour.typeName = "float4";
  colour.columns = 4;
  colour.defaults = {1, 0, 0, 1};
  file.parameters = {colour};
  qz::FxPass pass;
  pass.name = "P0";
  pass.states = {{"CullMode", -1, "1", 0}};
  pass.vertexShader.present = true;
  pass.vertexShader.bytecode = code({0xFFFE0200u, 0x0200001Fu, 0x80000000u, 0x900F0000u, 0x02000001u, 0xC00F0000u,
                                     0x90E40000u, 0x0000FFFFu});
  pass.pixelShader.present = true;
  pass.pixelShader.bytecode = code({0xFFFF0200u, 0x05000051u, 0xA00F0000u, 0x3F800000u, 0u, 0u, 0x3F800000u,
                                    0x02000001u, 0x800F0800u, 0xA0E40000u, 0x0000FFFFu});
  // The pass is copied here, so its states and both shaders must be filled in before this line.
  file.techniques = {{"T", {pass}, 0}};
  const std::vector<uint8_t> bytes = qz::FxWriteCompiled(file);
  // The target puts the compiled effect's tag in front of its input.
  Put("fxo", "one-pass.fxo", std::vector<uint8_t>(bytes.begin() + 4, bytes.end()));
}

// Builds the effects as structs and writes them with QzeWrite instead of through a JSON codec.
// Nothing is passed over here, so the versions just outside the known range also become seeds.
void Effects() {
  for (int32_t version : VersionsOf("QZE")) {
    qz::QzeFile file;
    file.version = version;
    file.frameCount = 40;
    file.images = {{"effect", "spark.png"}, {"effect", "smoke.png"}};
    // Versions before this one get an empty model list, though their parts still run through every
    // kind.
    if (version >= qz::kQzeVersion2009110) file.models = {{"model", "rock.qzp"}};
    for (int32_t kind = qz::kEffectPartSprite; kind <= qz::kEffectPartModel; ++kind) {
      qz::QzePart part;
      part.name = "part" + std::to_string(kind);
      part.kind = kind;
      part.textA = "a";
      part.textB = "b";
      // Two keys, at frames 0 and 20 of 40. The second moves x to 1, turns 30 about z and names
      // image 1, so the image numbers stay within the two images listed above.
      for (int32_t k = 0; k < 2; ++k) {
        qz::EffectKey key;
        key.frame = 20 * k;
        key.position = {1.0f * k, 2.0f, 0.0f};
        key.rotation = {0.0f, 0.0f, 30.0f * k};
        key.image = k;
        key.emissionInterval = 2;
        key.emissionCount = 3;
        key.block[0][qz::kBlockVelocity] = {0.0f, 1.0f, 0.0f, 0.0f};
        key.block[3][qz::kBlockValueJitter] = {10.0f, 10.0f, 10.0f, 0.0f};
        part.keys.push_back(key);
      }
      file.parts.push_back(part);
    }
    Put("qze", "effect-" + std::to_string(version), qz::QzeWrite(file));
  }
}

void Pictures() {
  // Raw pictures: BGRA texels after a 16-byte header.
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {3, 5}, {16, 8}}) {
    // The three letters, a zero byte and three 32-bit numbers make up the 16 header bytes. A 3 by
    // 5 picture is then 16 + 60 = 76 bytes long.
    ByteWriter q;
    q.text("QZI");
    q.u8(0);
    q.i32(0);
    q.i32(w);
    q.i32(h);
    // Adding i makes every texel different. The largest picture has 128 texels, so the low byte
    // rises from 0x20 to 0x9F at most and never carries into the next channel.
    for (int32_t i = 0; i < w * h; ++i) q.u32(0x80FF4020u + static_cast<uint32_t>(i));
    Put("qzi", "raw-" + std::to_string(w) + "x" + std::to_string(h), q.data);
  }
  // Layered pictures: RGB(A), raw and run-length packed planes.
  for (int32_t channels : {3, 4})
    for (int32_t packed : {0, 1}) {
      const uint32_t w = 4, h = 2;
      ByteWriter p;
      p.text("8BPS");
      p.u16be(1);
      for (int i = 0; i < 6; ++i) p.u8(0);
      p.u16be(static_cast<uint16_t>(channels));
      // Height comes before width in this header, and its numbers are big-endian, unlike the raw
      // picture's.
      p.u32be(h);
      p.u32be(w);
      p.u16be(8);
      p.u16be(3);
      // Three empty sections, each just a zero length, stand between the header and the picture
      // data and cannot be left out.
      for (int section = 0; section < 3; ++section) p.u32be(0);
      p.u16be(static_cast<uint16_t>(packed));
      if (packed) {
        // Packed data starts with the byte count of every row of every plane, and only then come
        // the rows. Each row packs to 2 bytes: a control byte and the value it repeats.
        for (int32_t row = 0; row < channels * static_cast<int32_t>(h); ++row) p.u16be(2);
        for (int32_t row = 0; row < channels * static_cast<int32_t>(h); ++row) {
          // A control byte n above 128 repeats the next byte 257 - n times, so a width of 4 gives
          // 253. The formula holds for widths from 2 to 128.
          p.u8(static_cast<uint8_t>(257 - w));  // one run of w equal bytes
          p.u8(static_cast<uint8_t>(40 * row));
        }
      } else {
        for (uint32_t i = 0; i < w * h * static_cast<uint32_t>(channels); ++i) p.u8(static_cast<uint8_t>(i * 7));
      }
      Put("psd", "layers-" + std::to_string(channels) + (packed ? "-packed" : "-raw"), p.data);
    }
}

void Sounds() {
  // PCM WAVE files: 8 and 16 bits, mono and stereo.
  for (int bits : {8, 16})
    for (int channels : {1, 2}) {
      // Bytes per frame: 16-bit stereo gives 2 * 16 / 8 = 4, so 32 frames are 128 bytes of data.
      // The data size is even for all four variants, so no padding byte is needed after the chunk.
      const uint32_t frames = 32, block = static_cast<uint32_t>(channels * bits / 8);
      ByteWriter w;
      w.text("RIFF");
      // The size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the fmt chunk and
      // 8 for the data chunk's header make 36, plus the samples. For 16-bit stereo that is 164.
      w.u32(36 + frames * block);
      w.text("WAVEfmt ");
      w.u32(16);
      w.u16(1);
      w.u16(static_cast<uint16_t>(channels));
      w.u32(22050);
      w.u32(22050 * block);
      w.u16(static_cast<uint16_t>(block));
      w.u16(static_cast<uint16_t>(bits));
      w.text("data");
      w.u32(frames * block);
      for (uint32_t i = 0; i < frames * block; ++i) w.u8(static_cast<uint8_t>(i * 13));
      Put("wave", "pcm-" + std::to_string(bits) + "-" + std::to_string(channels), w.data);
    }
  // Standard MIDI files of format 0 and 1: notes, a tempo, a program change, running status.
  for (int format : {0, 1}) {
    ByteWriter track;
    const uint8_t events[] = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo
                              0x00, 0xC0, 0x05,                          // program
                              0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00,  // note on, running status off
                              0x00, 0xB0, 0x07, 0x50,                    // controller
                              0x81, 0x00, 0x80, 0x40, 0x40,              // a two-byte delta
                              0x00, 0xFF, 0x2F, 0x00};
    track.bytes(events, sizeof events);
    ByteWriter m;
    m.text("MThd");
    m.u32be(6);
    m.u16be(static_cast<uint16_t>(format));
    // Format 0 allows exactly one track. Format 1 gets two, both with the same events, and the
    // loop below has to write as many as this number says.
    m.u16be(static_cast<uint16_t>(format == 0 ? 1 : 2));
    m.u16be(96);
    for (int t = 0; t < (format == 0 ? 1 : 2); ++t) {
      m.text("MTrk");
      // The length covers the events without the 8-byte track header, here 30 bytes.
      m.u32be(static_cast<uint32_t>(track.data.size()));
      m.bytes(track.data.data(), track.data.size());
    }
    Put("midi", "song-format" + std::to_string(format), m.data);
  }
}

void Meshes() {
  // The counts in the text are written by hand and must match the lists behind them: 4 vertices
  // and 4 texture coordinates, 2 faces in the mesh, in the normals and in the material list. One
  // material is used by name and the other is defined in place with a texture.
  PutText("x", "cube.x",
          "xof 0303txt 0032\n"
          "template Vector {\n <3D82AB5E-62DA-11cf-AB39-0020AF71E433>\n FLOAT x;\n FLOAT y;\n FLOAT z;\n}\n"
          "Header { 1; 0; 1; }\n"
          "Material Red {\n 1.0;0.0;0.0;1.0;;\n 8.0;\n 1.0;1.0;1.0;;\n 0.0;0.0;0.0;;\n}\n"
          "Frame Root {\n FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1;; }\n"
          "Mesh Box {\n 4;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 1.0;1.0;0.0;,\n 0.0;1.0;0.0;;\n"
          " 2;\n 3;0,1,2;,\n 4;0,1,2,3;;\n"
          " MeshNormals { 1; 0.0;0.0;-1.0;; 2; 3;0,0,0;, 4;0,0,0,0;; }\n"
          " MeshTextureCoords { 4; 0.0;0.0;, 1.0;0.0;, 1.0;1.0;, 0.0;1.0;; }\n"
          " MeshVertexColors { 1; 0;1.0;0.5;0.0;1.0;;; }\n"
          " MeshMaterialList { 2; 2; 0,1;;\n  { Red }\n"
          "  Material { 0.5;0.5;0.5;1.0;; 1.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { \"wood.bmp\"; } }\n }\n"
          "}\n}\n");
  // One material has a texture and one face has UVs, while the others go without, so both forms
  // are present. The counts after Material, vertex and face must follow any change to their
  // blocks.
  PutText("mqo", "quad.mqo",
          "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n"
          "Scene {\r\n\tpos 0 0 1500\r\n}\r\n"
          "Material 2 {\r\n\t\"a\" col(1.000 0.000 0.000 1.000) dif(0.800)\r\n"
          "\t\"b\" col(1.000 1.000 1.000 0.500) tex(\"t.bmp\")\r\n}\r\n"
          "Object \"o\" {\r\n\tvisible 15\r\n\tvertex 4 {\r\n\t\t0 0 0\r\n\t\t10 0 0\r\n\t\t10 10 0\r\n\t\t0 10 0\r\n\t}\r\n"
          "\tface 2 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t\t4 V(0 1 2 3) M(1) UV(0 0 1 0 1 1 0 1)\r\n\t}\r\n}\r\nEof\r\n");
  // The text alternates between a group code and its value, one per line. The second face repeats
  // its third corner as the fourth, which is how a 3DFACE describes a triangle.
  PutText("dxf", "faces.dxf",
          "0\nSECTION\n2\nENTITIES\n"
          "0\n3DFACE\n8\n0\n10\n0.0\n20\n0.0\n30\n0.0\n11\n1.0\n21\n0.0\n31\n0.0\n12\n1.0\n22\n1.0\n32\n0.0\n13\n0.0\n23\n1.0\n33\n0.0\n"
          "0\n3DFACE\n8\n0\n10\n0.0\n20\n0.0\n30\n1.0\n11\n2.0\n21\n0.0\n31\n1.0\n12\n2.0\n22\n2.0\n32\n1.0\n13\n2.0\n23\n2.0\n33\n1.0\n"
          "0\nENDSEC\n0\nEOF\n");
  // A numbered text mesh: four points, a square's edges and two faces, a palette of 13 colours.
  std::string rok = "ROK DATA\nPOINT\n";
  const float points[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    // Points are numbered from 1, and the edges below refer to them that way.
    rok += std::to_string(i + 1) + "\n0\n0\n0\n0\n";
    for (float v : points[i]) rok += std::to_string(v) + "\n";
  }
  rok += "LINE0\n";
  const int edges[5][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {1, 3}};
  for (const auto& e : edges) rok += std::to_string(e[0]) + "\n" + std::to_string(e[1]) + "\n0\n0\n";
  // Faces list edges, not points. The first has three, 1, 2 and 5, where edge 5 is the diagonal
  // from point 1 to point 3; the second has four, the square's outline. The 13 after PALC0 must
  // equal the number of colours the loop adds.
  rok += "FACE0\n3\n1\n1\n1\n2\n5\n4\n2\n2\n1\n2\n3\n4\nEND00\nPALC0\n13\n0\n";
  for (int c = 0; c < 13; ++c) rok += "10\n20\n30\n40\n50\n60\n1\n";
  rok += "ENDP0\n";
  PutText("rok", "square.rok", rok);

  // LightWave object: points, two surfaces, a triangle and a quad, a coloured surface.
  auto chunk = [](ByteWriter& w, const char* id, const ByteWriter& body) {
    // Chunk lengths are big-endian and leave out the 8-byte header. No padding byte is added, so
    // every body must have an even size; the four here are 48, 12, 22 and 16 bytes.
    w.text(id);
    w.u32be(static_cast<uint32_t>(body.data.size()));
    w.bytes(body.data.data(), body.data.size());
  };
  ByteWriter pnts, srfs, pols, surf;
  for (const auto& p : points)
    for (float v : p) pnts.f32be(v);
  srfs.text("Skin");
  // The first zero ends the name and the second pads its 5 bytes to an even 6. "Hair" and the name
  // in the SURF chunk need the same.
  srfs.u8(0);
  srfs.u8(0);
  srfs.text("Hair");
  srfs.u8(0);
  srfs.u8(0);
  // The last number of each row is the surface, counted from 1 in SRFS order, and the rest are
  // points counted from 0. {0, 1, 2, 1} is a triangle in "Skin", so the vertex count written is
  // size() - 1 = 3.
  const std::vector<std::vector<uint16_t>> polygons{{0, 1, 2, 1}, {0, 1, 2, 3, 2}};
  for (const auto& polygon : polygons) {
    pols.u16be(static_cast<uint16_t>(polygon.size() - 1));
    for (uint16_t v : polygon) pols.u16be(v);
  }
  surf.text("Skin");
  surf.u8(0);
  surf.u8(0);
  surf.text("COLR");
  surf.u16be(4);
  surf.u8(200);
  surf.u8(100);
  surf.u8(50);
  surf.u8(0);
  ByteWriter body;
  chunk(body, "PNTS", pnts);
  chunk(body, "SRFS", srfs);
  chunk(body, "POLS", pols);
  chunk(body, "SURF", surf);
  ByteWriter lwo;
  lwo.text("FORM");
  // The added 4 is for "LWOB", which counts as part of the form: 4 + 130 = 134 here.
  lwo.u32be(static_cast<uint32_t>(4 + body.data.size()));
  lwo.text("LWOB");
  lwo.bytes(body.data.data(), body.data.size());
  Put("lwo", "square.lwo", lwo.data);

  // MX: a header of three section sizes, one unused record, two faces, two texture names.
  ByteWriter mx;
  // A face record takes 168 bytes: 64 for positions, 64 for normals, 32 for texture coordinates, 4
  // for the 32-bit number and 4 for the two 16-bit ones. Changing what the face loop writes means
  // changing this figure too.
  const uint32_t sizes[3] = {60, 2 * 168, 2 * 16};
  mx.u32(0);
  mx.u32(0);
  for (uint32_t s : sizes) {
    mx.u32(s);
    mx.u32(0);
  }
  for (int i = 0; i < 60; ++i) mx.u8(0);
  for (int face = 0; face < 2; ++face) {
    for (int k = 3; k >= 0; --k) {  // positions, then normals, each with one unused float
      // Adding the face number shifts the second face by 1 along every axis, so the two do not
      // coincide.
      for (float v : points[k]) mx.f32(v + face);
      mx.f32(0);
    }
    for (int k = 3; k >= 0; --k) {
      mx.f32(0);
      mx.f32(0);
      mx.f32(-1);
      mx.f32(0);
    }
    for (int k = 0; k < 4; ++k) {
      mx.f32(points[k][0] * 64);
      mx.f32(points[k][1] * 64);
    }
    mx.u32(0x00336699);
    mx.u16(static_cast<uint16_t>(face));
    mx.u16(static_cast<uint16_t>(face));
  }
  mx.fixedText("wood.bmp", 16);
  mx.fixedText("", 16);
  Put("mx", "two-faces.mx", mx.data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR [DOC.json ...]\n");
    return 2;
  }
  gOut = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    std::vector<uint8_t> bytes;
    // A file that cannot be read, or is neither an effect source nor a JSON object, is skipped and
    // the run goes on. The built-in seeds further down are made even when no documents are named.
    if (!qz::FileReadAll(path.string(), bytes)) continue;
    if (path.extension() == ".fx") {  // effect sources are text already
      Put("fx", path.filename().string(), bytes);
      continue;
    }
    const Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) continue;
    std::string stem = path.filename().string();
    // The stem ends at the first dot, so demo.qzv.json becomes demo. Two documents of one format
    // that agree up to that dot write to the same names, and the later one wins.
    stem = stem.substr(0, stem.find('.'));
    PutAllVersions(stem, doc);
  }
  PutAllVersions("every-kind", MovieOfEveryKind());
  PutAllVersions("bones", BoneModel());
  PutAllVersions("every-opcode", ProgramOfEveryOpcode());
  // These are the QZP versions of VersionsOf without the one on each side of the range. A new
  // version has to be added in both places.
  for (int32_t version : {2004002, 2005000, 2006000, 2008000, 2009000, 2020000})
    PutAllVersions("package-" + std::to_string(version), Package(version), false);
  Effects();
  CompiledEffects();
  Pictures();
  Sounds();
  Meshes();
  // The map is sorted, so targets print in alphabetical order, with the copies made for "codec"
  // counted under that name.
  for (const auto& [target, count] : gCount) std::printf("%s: %d seeds\n", target.c_str(), count);
  return 0;
}
