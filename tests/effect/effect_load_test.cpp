// Loading effect files into the engine: the messages and log line of files that cannot be
// used, the reserved record, and the pictures named by the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/path.h"
#include "core/engine.h"
#include "effect/effect.h"
#include "formats/qze.h"

namespace qz {
namespace {

// Writes small effect files into a temporary folder, loads them through EffectLoad and checks what
// the engine keeps: the returned id, the record in engine.effects, the messages and the log.
// OnePartFile builds a file in memory, Bytes serialises it, and the test stores the result as
// a.qze before a fresh Engine loads it. Folder owns the directory and deletes it again when it
// goes out of scope. Its path depends on the test name alone, so two Folder objects must not be
// alive at once in one test.
class Folder {
 public:
  // Needs a running test, because current_test_info() is null outside one. Clearing the directory
  // first keeps an a.qze left by an aborted run out of the "missing" case.
  Folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() / (std::string("qz_effect_") + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> Bytes(const QzeFile& file) {
  return QzeWrite(file);
}

// The 90 frames differ from the 60 a record holds when its version is not read, so frameCount
// alone tells the two outcomes apart.
QzeFile OnePartFile(int32_t version, uint8_t magicLast = ' ') {
  QzeFile file;
  file.version = version;
  file.magicLast = magicLast;
  file.frameCount = 90;
  QzePart part;
  part.name = "spark";
  part.keys.resize(2);
  part.keys[1].frame = 30;
  file.parts.push_back(part);
  return file;
}

struct LoadCase {
  const char* name;
  std::vector<uint8_t> bytes;  // empty: no file
  bool wantId;
  const char* wantMessage;  // "" for none
  int32_t wantParts;
  // Compared for successful loads only; the zeros in the failing rows are placeholders.
  int32_t wantFrames;
};

TEST(EffectLoad, MessagesAndWhatIsLoaded) {
  // Spoils the second byte of the magic. The fourth is free, as the row with 'z' shows.
  std::vector<uint8_t> wrongMagic = Bytes(OnePartFile(kQzeVersion2009110));
  wrongMagic[1] = 'X';
  // The refused versions sit just outside the accepted range: 2008999 is one below 2009000 and
  // 2009111 one above 2009110. 2009050 lies inside it but matches no known layout, so the load
  // succeeds with no parts and 60 frames.
  const LoadCase cases[] = {
      {"missing", {}, false, "", 0, 0},
      {"wrong magic", wrongMagic, false, "は、QZE形式ではありません。", 0, 0},
      {"too old", Bytes(OnePartFile(2008999)), false, "QZE形式のバージョンが古いので", 0, 0},
      {"too new", Bytes(OnePartFile(2009111)), false, "最新版へバージョンアップして下さい。", 0, 0},
      {"any fourth byte", Bytes(OnePartFile(kQzeVersion2009110, 'z')), true, "", 1, 90},
      {"2009000", Bytes(OnePartFile(kQzeVersion2009000)), true, "", 1, 90},
      {"2009100", Bytes(OnePartFile(kQzeVersion2009100)), true, "", 1, 90},
      {"unread version", Bytes(OnePartFile(2009050)), true, "", 0, 60},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    if (!c.bytes.empty()) {
      ASSERT_TRUE(FileWriteAll(folder.path() + "/a.qze", c.bytes));
    }
    Engine engine;
    engine.folders.DataDir = folder.path();
    const int32_t id = EffectLoad(engine, folder.path(), "a.qze");
    // A failed load keeps its record reserved; nothing is playable in it.
    ASSERT_EQ(engine.effects.data.size(), 1u);
    EXPECT_EQ(engine.effects.data[0].inUse, 1);
    // The path is recorded for failed loads too, joined with a backslash.
    EXPECT_EQ(engine.effects.data[0].path, folder.path() + "\\a.qze");
    EXPECT_EQ(id, c.wantId ? 0 : -1);
    EXPECT_EQ(static_cast<int32_t>(engine.effects.data[0].parts.size()), c.wantParts);
    if (c.wantId) {
      EXPECT_EQ(engine.effects.data[0].frameCount, c.wantFrames);
    }
    if (std::string(c.wantMessage).empty()) {
      EXPECT_TRUE(engine.diag.messages.empty());
    } else {
      // Must be an ASSERT, since the next line indexes the first message.
      ASSERT_EQ(engine.diag.messages.size(), 1u);
      EXPECT_NE(engine.diag.messages[0].find(c.wantMessage), std::string::npos) << engine.diag.messages[0];
    }
    bool logged = false;
    for (const std::string& line : engine.diag.log) logged |= line.find("を開くことができませんでした。") != std::string::npos;
    // Only a file that cannot be opened is logged this way; a bad magic or version is reported by
    // message instead.
    EXPECT_EQ(logged, c.bytes.empty());
  }
}

TEST(EffectLoad, ReleasedRecordIsReusedAndMissingPicturesStayUndrawn) {
  Folder folder;
  QzeFile file = OnePartFile(kQzeVersion2009110);
  file.images.push_back({"pics", "none.png"});
  ASSERT_TRUE(FileWriteAll(folder.path() + "/a.qze", Bytes(file)));
  Engine engine;
  engine.folders.DataDir = folder.path();
  ASSERT_EQ(EffectLoad(engine, folder.path(), "a.qze"), 0);
  ASSERT_EQ(EffectLoad(engine, folder.path(), "a.qze"), 1);
  // The picture keeps its entry with handle -1 although nothing was loaded for it.
  ASSERT_EQ(engine.effects.data[0].images.size(), 1u);
  EXPECT_EQ(engine.effects.data[0].images[0].handle, -1);
  EffectDataRelease(engine.effects, 0);
  // The freed slot 0 is taken before the table grows, so the size stays at 2.
  EXPECT_EQ(EffectLoad(engine, folder.path(), "a.qze"), 0);
  EXPECT_EQ(engine.effects.data.size(), 2u);
  // A sprite with no picture is not drawn.
  const int32_t instance = EffectInstanceStart(engine.effects, 0, 0, {640, 480, 0});
  // Starting succeeds without the picture; the sprite is dropped later, when sprites are
  // collected.
  ASSERT_GE(instance, 0);
  std::vector<EffectSprite> sprites;
  EffectSpritesCollect(engine.effects, sprites);
  EXPECT_TRUE(sprites.empty());
}

// The load's trace lines reach the log, in the order the load writes them: the record made, the
// file named, then one line per part read.
TEST(EffectLoad, TracesGoToTheLog) {
  QzeFile twoParts = OnePartFile(kQzeVersion2009110);
  twoParts.parts.push_back(twoParts.parts[0]);
  struct TraceCase {
    const char* name;
    std::vector<uint8_t> bytes;  // empty: no file
    int32_t wantParts;
  };
  const TraceCase cases[] = {{"missing", {}, 0}, {"two parts", Bytes(twoParts), 2}};
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    if (!c.bytes.empty()) {
      ASSERT_TRUE(FileWriteAll(folder.path() + "/a.qze", c.bytes));
    }
    Engine engine;
    engine.folders.DataDir = folder.path();
    EffectLoad(engine, folder.path(), "a.qze");
    // Both lines are expected even for the missing file, so the record is made and the path logged
    // before the load can fail.
    std::vector<std::string> want = {"Effect.DataCreate() ID:0", "QZE_Load id:0 " + folder.path() + "\\a.qze"};
    for (int32_t p = 0; p < c.wantParts; ++p) want.push_back("Effect.Data.Parts.Create() ID:" + std::to_string(p));
    std::vector<std::string> traces;
    // Filtering by prefix leaves out the open failure line of the missing file.
    for (const std::string& line : engine.diag.log)
      if (line.rfind("Effect.", 0) == 0 || line.rfind("QZE_Load", 0) == 0) traces.push_back(line);
    EXPECT_EQ(traces, want);
  }
}

}  // namespace
}  // namespace qz
