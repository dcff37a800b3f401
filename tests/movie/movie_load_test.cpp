// What the player keeps of a movie file (the limits applied to the file record) and MovieLoad's
// checks and messages.
#include <gtest/gtest.h>

#include "common/byte_reader.h"
#include "core/engine.h"
#include "movie/movie.h"
#include "movie_test_util.h"

namespace qz {
namespace {

using test::BuildQzv;
using test::FullKey;
using test::ScratchDir;

// Parses bytes that are expected to be whole and hands back the record. The check is an EXPECT
// because the fatal ASSERT macros return without a value and do not compile in a function that
// returns one. On a bad status the test therefore goes on with whatever QzvParse left in the
// record.
QzvFile Parse(const std::vector<uint8_t>& bytes) {
  QzvFile file;
  EXPECT_EQ(QzvParse(bytes, file), QzvStatus::Ok);
  return file;
}

// The lower limit is 1, so a written 0 or -7 still gives a movie of one frame. The upper limit
// depends on the version: 500 becomes 180 in version 2004050 but stays 500 in 2006000, and 20000
// becomes 18000 in 2010000.
TEST(MovieFromFile, LengthIsClampedByVersion) {
  struct LengthCase {
    int32_t version;
    int32_t written;
    int32_t want;
  };
  const LengthCase cases[] = {
      {2004050, 500, 180}, {2004050, 0, 1},       {2004050, 90, 90},      {2006000, 0, 1},
      {2006000, 500, 500}, {2006060, -7, 1},      {2010000, 20000, 18000}, {2010000, 18000, 18000},
  };
  for (const LengthCase& c : cases) {
    const QzvFile file = Parse(BuildQzv({{"version", c.version}, {"length", c.written}}));
    // The record keeps the length as written, because the limits are applied by
    // MovieHeaderFromFile and not by the parser.
    EXPECT_EQ(file.length, c.written);
    QzvMovie movie;
    MovieHeaderFromFile(file, movie);
    EXPECT_EQ(movie.length, c.want) << c.version << " " << c.written;
    EXPECT_EQ(movie.version, c.version);
  }
}

// The count takes in the empty entry 0, so real sounds start at index 1: two sounds give a count
// of 3 and the list "", a.wav, b.wav. A count of 1 therefore means that there are no sounds.
TEST(MovieFromFile, SoundListKeepsEntryZeroEmpty) {
  const Json one = {{"soundCount", 1}, {"sounds", Json::array()}, {"nextMovie", "N.QZV"}};
  QzvMovie a;
  MovieHeaderFromFile(Parse(BuildQzv(one)), a);
  EXPECT_EQ(a.soundCount, 1);
  // Index 1 lies past the count of 1, yet the slot must still read as an empty name.
  EXPECT_EQ(a.soundFiles[1].view(), "");
  EXPECT_EQ(a.nextMovie.view(), "N.QZV");

  const Json three = {{"soundCount", 3},
                      {"sounds", {{{"name", "a"}, {"file", "a.wav"}}, {{"name", "b"}, {"file", "b.wav"}}}},
                      {"nextMovie", "N.QZV"}};
  QzvMovie b;
  MovieHeaderFromFile(Parse(BuildQzv(three)), b);
  EXPECT_EQ(b.soundCount, 3);
  EXPECT_EQ(b.soundFiles[0].view(), "");
  EXPECT_EQ(b.soundFiles[1].view(), "a.wav");
  EXPECT_EQ(b.soundNames[2].view(), "b");
  EXPECT_EQ(b.soundFiles[2].view(), "b.wav");
  EXPECT_EQ(b.nextMovie.view(), "N.QZV");
}

// The player keeps 16 keys, 15 sounds and captions and names of 255 bytes; the rest stays in the
// file record.
TEST(MovieFromFile, OverLongCountsAreCut) {
  // Key k sits at time k, so its time tells which key was kept: after the cut to 16, keys[15] must
  // have time 15.
  Json keys = Json::array();
  for (int k = 0; k < 20; ++k) keys.push_back(FullKey(k, static_cast<float>(k), 0));
  Json sounds = Json::array();
  // The 19 sounds take entries 1 to 19 behind the empty entry 0. Keeping 16 entries leaves 0 to
  // 15, so the last one kept is s15.wav. The captions are cut the same way and end at c15.
  for (int i = 1; i < 20; ++i) sounds.push_back({{"name", "s"}, {"file", "s" + std::to_string(i) + ".wav"}});
  Json captions = Json::array();
  for (int i = 1; i < 20; ++i) captions.push_back("c" + std::to_string(i));
  const std::string longName(300, 'n');
  const Json doc = {{"tracks",
                     {{{"kind", 0}, {"name", longName}, {"keys", keys}, {"file", "a.png"}},
                      {{"kind", 9}, {"name", "after"}, {"keys", {{{"time", 4}, {"value", 2}}}}}}},
                    {"sounds", sounds},
                    {"captions", captions},
                    {"nextMovie", "N.QZV"}};
  const QzvFile file = Parse(BuildQzv(doc));
  ASSERT_EQ(file.tracks.size(), 2u);
  QzvTrack first, second;
  MovieTrackFromFile(file.tracks[0], first);
  // The second track must come out whole although the first has four keys too many. The parser
  // reads through the surplus keys and the cut is made later on the record, so the reading
  // position does not shift.
  MovieTrackFromFile(file.tracks[1], second);
  EXPECT_EQ(first.keyCount, 16);
  EXPECT_EQ(file.tracks[0].keyCount, 20);
  EXPECT_EQ(first.keys[15].time, 15);
  EXPECT_EQ(first.name.size(), 255u);
  EXPECT_EQ(first.file.view(), "a.png");
  EXPECT_EQ(second.keys[0].value, 2);
  EXPECT_EQ(second.name.view(), "after");
  QzvMovie movie;
  MovieHeaderFromFile(file, movie);
  EXPECT_EQ(movie.soundCount, 16);
  EXPECT_EQ(movie.soundFiles[15].view(), "s15.wav");
  EXPECT_EQ(movie.captionCount, 16);
  EXPECT_EQ(movie.captions[15].view(), "c15");
  EXPECT_EQ(movie.nextMovie.view(), "N.QZV");
}

// A negative count passes the parser with status Ok and becomes 0 here, not the 1 that an empty
// sound list has for its entry 0. The fields around the bad count must still be read.
TEST(MovieFromFile, NegativeCountsKeepNothing) {
  const Json doc = {{"trackCount", -3}, {"soundCount", -1}, {"captionCount", -9}, {"nextMovie", "N.QZV"}};
  QzvMovie movie;
  MovieHeaderFromFile(Parse(BuildQzv(doc)), movie);
  EXPECT_EQ(movie.soundCount, 0);
  EXPECT_EQ(movie.captionCount, 0);
  EXPECT_EQ(movie.nextMovie.view(), "N.QZV");

  const Json negativeKeys = {{"tracks", {{{"kind", 0}, {"keyCount", -4}, {"keys", Json::array()}, {"name", "t"}}}}};
  const QzvFile keys = Parse(BuildQzv(negativeKeys));
  ASSERT_EQ(keys.tracks.size(), 1u);
  QzvTrack track;
  MovieTrackFromFile(keys.tracks[0], track);
  EXPECT_EQ(track.keyCount, 0);
  EXPECT_EQ(track.name.view(), "t");
}

// A key count the file ended before filling leaves reset keys after the ones read.
TEST(MovieFromFile, KeysTheFileDidNotHoldAreReset) {
  // The cut falls at byte 15 + 24 + 77 + 20 = 136, which leaves 20 bytes of the second key: enough
  // for its time, but not for its scale.
  const std::vector<uint8_t> full = BuildQzv({{"tracks", {{{"kind", 0}, {"keys", {FullKey(5, 1, 2), FullKey(9, 3, 4)}}}}}});
  // Cut inside the second key.
  const std::vector<uint8_t> cut(full.begin(), full.begin() + 15 + 24 + 77 + 20);
  QzvFile file;
  ASSERT_EQ(QzvParse(cut, file), QzvStatus::Truncated);
  ASSERT_EQ(file.tracks.size(), 1u);
  QzvTrack track;
  MovieTrackFromFile(file.tracks[0], track);
  // The count stays at the 2 the file declared, so a key search can still reach the half-read key.
  // That is why its unread fields must hold reset values.
  EXPECT_EQ(track.keyCount, 2);
  EXPECT_EQ(track.keys[0].time, 5);
  EXPECT_EQ(track.keys[1].time, 9);  // read before the end
  EXPECT_FLOAT_EQ(track.keys[1].scale.x, 0.0f);  // not read
  EXPECT_EQ(track.keys[2].time, 0);
}

// MovieLoad's checks and messages, on an engine without a window.
class MovieLoadMessages : public testing::Test {
 protected:
  // The tests pass bare file names to MovieLoad, so both folders have to point at the scratch
  // folder before the first load.
  void SetUp() override {
    engine.folders.DataDir = dir.path();
    engine.folders.currentDir = dir.path();
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) { dir.Write(name, bytes); }
  // Builds a movie that stops right after its header: three magic letters, then the version, the
  // length 180 and a zero, which makes 3 + 3 x 4 = 15 bytes.
  std::vector<uint8_t> Header(const char* magic, int32_t version) {
    ByteWriter w;
    w.text(magic);
    w.i32(version);
    w.i32(180);
    w.i32(0);
    return w.data;
  }
  ScratchDir dir;
  Engine engine;
};

// Of these cases only the wrong magic leaves the engine without a loaded movie. A version that is
// too old or too new brings up its message, yet the movie still counts as loaded and playing. The
// message shows the version divided by 1000 with three decimals, so 2003000 reads 2003.000.
TEST_F(MovieLoadMessages, VersionMessagesAndWhatIsLeft) {
  struct MessageCase {
    const char* magic;
    int32_t version;
    const char* message;  // "" for none
    bool loaded;
  };
  const MessageCase cases[] = {
      {"QZA", 2010000, "Movie.QZV\nこのファイルは、QZV形式ではありません。", false},
      {"QZV", 2003000, "QZV形式のバージョンが古いので\n読み込むことができません。\n\nMovie.QZV  Ver 2003.000", true},
      {"QZV", 2011000,
       "QZV形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\nMovie.QZV  Ver 2011.000",
       true},
      {"QZV", 2005000, "", true},
      {"QZV", 2006060, "", true},
  };
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.version);
    // A movie with one track plays before each load.
    Write("Before.QZV", BuildQzv({{"tracks", {{{"kind", 5}, {"keys", {test::CameraKey(0, {0, 0, -10}, {0, 0, 0})}}}}}}));
    MovieLoad(engine, "Before.QZV");
    ASSERT_EQ(engine.movie.tracks.size(), 1u);
    // Drops whatever loading Before.QZV reported, so that the count below covers the second load
    // alone.
    engine.diag.messages.clear();
    Write("Movie.QZV", Header(c.magic, c.version));
    MovieLoad(engine, "Movie.QZV");
    if (*c.message) {
      ASSERT_EQ(engine.diag.messages.size(), 1u);
      EXPECT_EQ(engine.diag.messages[0], c.message);
    } else {
      EXPECT_TRUE(engine.diag.messages.empty());
    }
    // The previous movie is gone in every case.
    EXPECT_TRUE(engine.movie.tracks.empty());
    EXPECT_EQ(engine.movie.loaded, c.loaded);
    EXPECT_EQ(engine.movie.length, 180);
    if (c.loaded) {
      EXPECT_EQ(engine.movie.path.view(), "Movie.QZV");
      EXPECT_EQ(engine.play.movieState, kMoviePlaying);
    }
  }
}

// An empty name is turned down before the current movie is touched, so its track and its loaded
// flag survive, unlike in the cases above where a file was found.
TEST_F(MovieLoadMessages, EmptyNameKeepsTheMovie) {
  Write("Before.QZV", BuildQzv({{"tracks", {{{"kind", 9}, {"keys", Json::array()}}}}}));
  MovieLoad(engine, "Before.QZV");
  MovieLoad(engine, "");
  ASSERT_EQ(engine.diag.messages.size(), 1u);
  EXPECT_EQ(engine.diag.messages[0], "ファイル名が指定されていません。");
  EXPECT_EQ(engine.movie.tracks.size(), 1u);
  EXPECT_TRUE(engine.movie.loaded);
}

TEST_F(MovieLoadMessages, MissingFileOnlyLogs) {
  MovieLoad(engine, "Gone.QZV");
  EXPECT_TRUE(engine.diag.messages.empty());
  // The call is logged first and the failure after it. Checking the last two lines by position
  // lets earlier log lines come and go without breaking the test.
  ASSERT_GE(engine.diag.log.size(), 2u);
  EXPECT_EQ(engine.diag.log[engine.diag.log.size() - 2], "MovieLoad Gone.QZV");
  EXPECT_EQ(engine.diag.log.back(), "Gone.QZV を開くことができませんでした。");
  EXPECT_EQ(engine.play.movieState, kMovieEnded);
  EXPECT_FALSE(engine.movie.loaded);
  // The path must not take the name of the file that could not be opened; it holds this fixed
  // name, compared byte by byte.
  EXPECT_EQ(engine.movie.path.view(), "\x90\x56\x8B\x4B.QZV");
}

// Where the file system tells upper from lower case, opening Movie.QZV directly would miss
// MOVIE.QZV, so the load has to match the name itself.
TEST_F(MovieLoadMessages, NamesResolveWithoutRegardToCase) {
  Write("MOVIE.QZV", BuildQzv({{"length", 77}}));
  MovieLoad(engine, "Movie.QZV");
  EXPECT_TRUE(engine.movie.loaded);
  EXPECT_EQ(engine.movie.length, 77);
  EXPECT_EQ(engine.movie.endFrame, 77);
  EXPECT_EQ(engine.movie.loadFolder.view(), dir.path());
}

// Damaged files through the whole load: every prefix of a movie with every kind of track.
TEST_F(MovieLoadMessages, TruncatedMoviesLoadWithoutCrashing) {
  Json tracks = Json::array();
  for (int kind = 0; kind <= 11; ++kind)
    tracks.push_back({{"kind", kind}, {"keys", {FullKey(0, 1, 2, 0, 1), FullKey(10, 3, 4, 0, 2)}}, {"file", "none.x"}});
  const std::vector<uint8_t> full = BuildQzv({{"tracks", tracks}, {"captions", {"a"}}, {"sounds", {{{"file", "s.wav"}}}}});
  // Prefixes grow by 1 byte up to 64, so each cut near the start is tried. After that they grow by
  // 7, which shares no factor with 4, so the cuts still fall at differing offsets within a 4-byte
  // field.
  for (size_t n = 0; n <= full.size(); n += (n < 64 ? 1 : 7)) {
    Write("Cut.QZV", std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    MovieLoad(engine, "Cut.QZV");
    engine.play.movieMode = 8;
    engine.play.movieLoop = 1;
    for (int step = 0; step < 3; ++step) MovieStep(engine);
    MovieCaptionTexts(engine);
  }
  MovieTracksRemove(engine);
  // Freed objects keep their ids and stay in the count, so the check is on inUse and not on a
  // count of 0.
  for (int32_t id = 0; id < ObjectCount(engine); ++id) EXPECT_EQ(ObjectGet(engine, id)->inUse, 0);
}

}  // namespace
}  // namespace qz
