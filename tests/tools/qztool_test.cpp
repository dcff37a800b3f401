// qztool as an author meets it: what each document or folder gives (exit status and the one
// line on stderr), what it refuses to write, and inspect then build giving the same bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/path.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the tool could not be started or did not end by a normal exit.
struct ToolRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs the tool through the shell and waits for it. The arguments are passed on unquoted, so a
// caller can add a redirection of its own. Because "2>&1" comes after them, stderr then follows
// stdout to wherever that redirection points.
ToolRun Qztool(const std::string& args) {
  ToolRun run;
  const std::string cmd = std::string(QZ_TEST_BIN_DIR) + "/qztool " + args + " 2>&1";
  std::FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // The loop above has read up to end of file, so the tool can never block on a full pipe. pclose
  // then waits for it to end and returns the wait status, from which the exit code still has to be
  // taken.
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Gives each test a temporary folder of its own, named by process id and test name, and removes it
// with its contents afterwards. Paths handed to the tool come from path(), so outputs land in the
// same folder.
class QztoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_tool_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) {
    // Creates the folders in the name first, so that a test can write "src/pics/a.png.json" in one
    // call.
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }
  fs::path dir_;
};

// A QZA description with `parts` parts, each with one key.
std::string PuppetWithParts(int parts) {
  // Leaves the "parts" array open for the loop to fill; the return below closes the array and the
  // object.
  std::string doc = R"({"format":"QZA","version":2004050,"motions":[{"name":"m","frames":10}],"parts":[)";
  // The comma goes before each part but the first, since JSON allows none after the last. Two
  // parts give [{...},{...}].
  for (int i = 0; i < parts; ++i) doc += std::string(i ? "," : "") + R"({"parent":0,"keys":[[{"frame":0}]]})";
  return doc + "]}";
}

// Each document goes through a strict build. A bad one must give its status and its message on a
// single line and leave no output file.
TEST_F(QztoolTest, BuildReportsEachBadDocumentInOneLine) {
  struct Case {
    const char* what;
    std::string document;
    const char* out;
    int status;
    const char* message;  // expected in the output; empty when the build succeeds
  };
  // Messages name the faulty member by its path, counting list entries from 0:
  // "tracks[0].keys[1].time" is the second key of the first track. The two puppet cases stand on
  // either side of the part limit, 32 being accepted and 10000 refused.
  const Case cases[] = {
      {"an array", "[]", "a.QZV", 1, "expected a JSON object, found an array"},
      {"null", "null", "a.QZV", 1, "expected a JSON object, found null"},
      {"a number", "5", "a.QZV", 1, "expected a JSON object, found a number"},
      {"not JSON", "{\"format\":", "a.QZV", 1, "is not valid JSON"},
      {"a numeric format", R"({"format":5})", "a.QZV", 1, "format: expected a text"},
      {"an unknown format", R"({"format":"ZZZ"})", "a.QZV", 1, "unknown format \"ZZZ\""},
      {"a format the extension contradicts", R"({"format":"QZA"})", "a.QZV", 1,
       "format \"QZA\" does not match the extension"},
      {"a track kind as text", R"({"format":"QZV","tracks":[{"kind":"x"}]})", "a.QZV", 1,
       "tracks[0].kind: expected a whole number, found a text"},
      {"a key time as text", R"({"format":"QZV","tracks":[{"kind":1,"keys":[{"time":0},{"time":"late"}]}]})",
       "a.QZV", 1, "tracks[0].keys[1].time: expected a whole number, found a text"},
      {"tracks not a list", R"({"format":"QZV","tracks":5})", "a.QZV", 1, "tracks: expected an array, found a number"},
      {"a caption as a number", R"({"format":"QZV","captions":["a",7]})", "a.QZV", 1,
       "captions[1]: expected a text, found a number"},
      {"an unknown movie version", R"({"format":"QZV","version":123})", "a.QZV", 1, "is not one of"},
      {"an enormous movie length", R"({"format":"QZV","length":1e20,"version":2010000})", "a.QZV", 1,
       "length: 1e+20 is not exactly representable in its field (written as 2147483647)"},
      {"a picture rect without a colour", R"({"format":"PNG","width":4,"height":4,"rects":[{"x":0,"w":2,"h":2}]})",
       "a.png", 1, "rects[0]: expected an object with \"rgba\""},
      {"a picture colour of three", R"({"format":"PNG","width":4,"height":4,"fill":[1,2,3]})", "a.png", 1,
       "fill: expected [r, g, b, a]"},
      {"a picture too wide", R"({"format":"PNG","width":1e20,"height":4})", "a.png", 1, "width and height from 1"},
      {"package bones not a list", R"({"format":"QZP","bones":5})", "a.QZP", 1, "bones: expected an array, found a number"},
      {"a package bone position of text", R"({"format":"QZP","bones":[{"name":"b","position":"up"}]})", "a.QZP", 1,
       "bones[0].position: expected an array, found a text"},
      {"an unknown package version", R"({"format":"QZP","version":1999000})", "a.QZP", 1, "1999000"},
      {"a puppet within the part limit", PuppetWithParts(32), "a.QZA", 0, ""},
      {"10,000 puppet parts", PuppetWithParts(10000), "a.QZA", 1, "the player would refuse this QZA file"},
  };
  for (const Case& c : cases) {
    Write("in.json", c.document);
    // Cases share output names. The 32-part puppet writes a.QZA, and without this removal that
    // file would still be there when the 10000-part case checks that nothing was written.
    fs::remove(dir_ / c.out);
    const ToolRun run = Qztool("build " + path("in.json") + " " + path(c.out));
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
    // A successful build has no message to look for, so the file's existence is the whole check.
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(dir_ / c.out)) << c.what;
      continue;
    }
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
    // One line, in the tool's words, and nothing written.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << c.what << ": " << run.output;
    // This text opens the JSON library's own exception messages, so finding it would mean that one
    // reached the author unworded.
    EXPECT_EQ(run.output.find("json.exception"), std::string::npos) << c.what << ": " << run.output;
    EXPECT_FALSE(fs::exists(dir_ / c.out)) << c.what;
  }
}

// Strictly, a description says exactly what the file holds; --lenient takes what it can, as
// before: unknown members ignored, numbers cut to their fields, counts as given.
TEST_F(QztoolTest, BuildIsStrictUnlessLenient) {
  struct Case {
    const char* what;
    std::string document;
    const char* message;  // the whole line
  };
  // Positions are line and column, both counted from 1, and point at the opening quote of the
  // member's name. In {"format":"QZV","version":2010000,"length":2.5} the first two members and
  // their commas take 34 columns, so "length" is reported at 1:35. A missing member has no place
  // of its own and is reported where the object starts.
  const Case cases[] = {
      {"a misspelt member", "{\"format\": \"QZV\", \"version\": 2010000,\n \"lenght\": 200}",
       "in.json:2:2: lenght: unknown member (did you mean \"length\"?)"},
      {"a member nothing reads", R"({"format":"QZV","version":2010000,"tracks":[{"kind":9,"colour":[1,2,3,4]}]})",
       "in.json:1:55: tracks[0].colour: unknown member: nothing of it is written to the file"},
      {"a missing version", R"({"format":"QZV","length":200})",
       "in.json:1:1: missing member \"version\" (the file would be written as version 2010000)"},
      {"a fraction in a whole-number field", R"({"format":"QZV","version":2010000,"length":2.5})",
       "in.json:1:35: length: 2.5 is not exactly representable in its field (written as 2)"},
      {"a number beyond its field", R"({"format":"QZV","version":2010000,"length":99999999999})",
       "in.json:1:35: length: 99999999999 is not exactly representable in its field (written as 2147483647)"},
      {"a key time beyond its field", R"({"format":"QZV","version":2010000,"tracks":[{"kind":1,"keys":[{"time":-1e300}]}]})",
       "in.json:1:64: tracks[0].keys[0].time: -1e+300 is not exactly representable in its field (written as -2147483648)"},
      {"a count that disagrees with its list", R"({"format":"QZV","version":2010000,"captionCount":2,"captions":["a","b","c"]})",
       "in.json:1:35: captionCount: 2 disagrees with the 3 entries of \"captions\""},
      {"a key count that disagrees", R"({"format":"QZV","version":2010000,"tracks":[{"kind":9,"keyCount":3,"keys":[{"time":0}]}]})",
       "in.json:1:55: tracks[0].keyCount: 3 disagrees with the 1 entries of \"keys\""},
      {"text CP932 cannot hold", R"({"format":"QZV","version":2010000,"nextMovie":"\u00e9t\u00e9"})",
       "in.json:1:35: nextMovie: text that CP932 cannot hold (written as \"??t??\")"},
      {"a list longer than the file holds", R"({"format":"QZV","version":2010000,"tracks":[{"kind":9,"spareInts":[1,2,3,4]}]})",
       "in.json:1:55: tracks[0].spareInts: lists 4 entries, the file holds 3"},
      {"a puppet part name in a version without names", R"({"format":"QZA","version":2004000,"motions":[{"name":"m","frames":1}],"parts":[{"name":"arm","keys":[[]]}]})",
       "in.json:1:81: parts[0].name: unknown member: nothing of it is written to the file"},
  };
  for (const Case& c : cases) {
    Write("in.json", c.document);
    fs::remove(dir_ / "a.QZ");
    // The output's extension has to agree with the document's format, or the build would fail on
    // that mismatch before reaching the fault under test.
    const std::string out = std::string(c.document).find("QZA") != std::string::npos ? "a.QZA" : "a.QZV";
    const ToolRun strict = Qztool("build " + path("in.json") + " " + path(out));
    EXPECT_EQ(strict.status, 1) << c.what << ": " << strict.output;
    // The expected message begins with "in.json", so path() puts the folder in front of it and
    // yields the full path the tool prints. Comparing for equality also rules out further lines.
    EXPECT_EQ(strict.output, "qztool: " + path(c.message) + "\n") << c.what;
    EXPECT_FALSE(fs::exists(dir_ / out)) << c.what;
    // The same document must build when lenient, which shows that the refusal came from strictness
    // alone and not from a document that cannot be built.
    const ToolRun lenient = Qztool("build --lenient " + path("in.json") + " " + path(out));
    EXPECT_EQ(lenient.status, 0) << c.what << ": " << lenient.output;
    EXPECT_TRUE(fs::exists(dir_ / out)) << c.what;
    // The next case may use the same name, and its strict build has to find no earlier output
    // there.
    fs::remove(dir_ / out);
  }
}

TEST_F(QztoolTest, ASyntaxErrorNamesItsLineAndColumn) {
  Write("in.json", "{\n  \"format\": \"QZV\",\n  \"version\": 2010000,\n}\n");
  const ToolRun run = Qztool("build " + path("in.json") + " " + path("a.QZV"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find(path("in.json") + ":4:1: is not valid JSON ("), std::string::npos) << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// A file that ends early is shown as far as it was read, with a warning and a failure unless
// --partial asks for what there is.
TEST_F(QztoolTest, InspectOfAFileCutShortWarnsUnlessPartial) {
  Write("m.json", R"({"format":"QZV","version":2010000,"tracks":[{"kind":9,"keys":[{"time":0},{"time":5}]}]})");
  // The cut file is made from one the tool built itself. This way the missing bytes are the only
  // thing that can be wrong with it.
  ASSERT_EQ(Qztool("build " + path("m.json") + " " + path("m.QZV")).status, 0);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(FileReadAll(path("m.QZV"), bytes));
  bytes.resize(bytes.size() - 10);
  ASSERT_TRUE(FileWriteAll(path("cut.QZV"), bytes));
  // The control: the uncut file must pass, or a failure of the cut one would prove nothing.
  const ToolRun whole = Qztool("inspect " + path("m.QZV"));
  EXPECT_EQ(whole.status, 0) << whole.output;
  const ToolRun cut = Qztool("inspect " + path("cut.QZV"));
  EXPECT_EQ(cut.status, 1) << cut.output;
  // Both streams are captured together here, so the JSON mark and the warning are found in the
  // same text. What could be read is printed even though the run fails.
  EXPECT_NE(cut.output.find("\"truncated\": true"), std::string::npos) << cut.output;
  EXPECT_NE(cut.output.find("the file ends early"), std::string::npos) << cut.output;
  const ToolRun partial = Qztool("inspect --partial " + path("cut.QZV"));
  EXPECT_EQ(partial.status, 0) << partial.output;
  // With --partial the early end is accepted, so the status turns to 0 and the warning goes away.
  EXPECT_EQ(partial.output.find("the file ends early"), std::string::npos) << partial.output;
}

TEST_F(QztoolTest, CommandsOnFoldersAndMissingFiles) {
  // A folder whose name looks like a document: the tool has to look at what the path is, not at
  // its extension.
  fs::create_directories(dir_ / "folder.json");
  struct Case {
    std::string args;
    int status;
    const char* message;
  };
  // Status 1 means that a path could not be used, status 2 that the command itself was not
  // understood. An empty source folder is no error: build-dir reports 0 files and succeeds, even
  // with its output folder inside the source.
  const Case cases[] = {
      {"build " + path("folder.json") + " " + path("a.QZV"), 1, "is a folder, not a JSON document"},
      {"build " + path("missing.json") + " " + path("a.QZV"), 1, "cannot open"},
      {"inspect " + path("folder.json"), 1, "is a folder"},
      {"inspect " + path("missing.QZV"), 1, "cannot open"},
      {"build-dir " + path("missing") + " " + path("out"), 1, "is not a folder"},
      {"build-dir " + path("folder.json/") + " " + path("folder.json/out"), 0, "0 files in"},
      {"frobnicate", 2, "usage: qztool"},
      {"bogus", 2, "qztool: unknown command \"bogus\""},
  };
  for (const Case& c : cases) {
    const ToolRun run = Qztool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << ": " << run.output;
  }
}

// The output folder lies inside the source folder, so a walk that did not leave it out would take
// built files for sources.
TEST_F(QztoolTest, BuildDirDoesNotReadItsOwnOutputBack) {
  Write("src/Movie.QZV.json", R"({"format":"QZV","version":2010000})");
  Write("src/pics/a.png.json", R"({"format":"PNG","width":2,"height":2,"fill":[1,2,3,255]})");
  Write("src/notes.txt", "kept as it is");
  // The second pass is the one that counts, as src/Data is then already filled by the first. The
  // number of files must stay at 3: the movie, the picture and the notes.
  for (int pass = 0; pass < 2; ++pass) {
    const ToolRun run = Qztool("build-dir " + path("src") + " " + path("src/Data"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("3 files in"), std::string::npos) << run.output;
  }
  // A document loses its .json ending when built, so Movie.QZV.json becomes Movie.QZV. Subfolders
  // are kept, and a file that is no document arrives under its own name.
  EXPECT_TRUE(fs::exists(dir_ / "src/Data/Movie.QZV"));
  EXPECT_TRUE(fs::exists(dir_ / "src/Data/pics/a.png"));
  EXPECT_TRUE(fs::exists(dir_ / "src/Data/notes.txt"));
  // This folder would appear if the first pass's output had been read as source in the second.
  EXPECT_FALSE(fs::exists(dir_ / "src/Data/Data"));
  // A bad document fails the run but the others are still built.
  Write("src/Bad.QZV.json", "[]");
  const ToolRun run = Qztool("build-dir " + path("src") + " " + path("out"));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Bad.QZV.json: expected a JSON object"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(dir_ / "out/Movie.QZV"));
}

// Goes round once for each version: description to package, package to description, and that
// description to a second package, which must equal the first byte for byte. Anything inspect
// failed to show would be lost in the second build and make the two differ.
TEST_F(QztoolTest, InspectThenBuildGivesTheSameBytes) {
  // Every package layout, with the members no description names left at what the file holds.
  for (const int version : {2004002, 2005000, 2006000, 2008000, 2009000, 2020000}) {
    const std::string doc = R"({"format":"QZP","version":)" + std::to_string(version) + R"(,
      "positions":[[0,0,0],[1,0,0],[0,1,0]],"normals":[[0,0,-1]],"colours":[[1,1,1,1]],"uvs":[[0,0],[1,0],[0,1]],
      "faces":[{"corners":[[0,0,0,0],[1,0,0,1],[2,0,0,2]],"material":0}],
      "textures":[{"used":1,"file":"skin.png"}],
      "materials":[{"name":"m","texture":0,"colour":[255,255,255,255]}],
      "motions":[{"name":"walk","frames":30}],
      "bones":[{"name":"root","parent":0,"keys":[[{"frame":0},{"frame":30,"offset":[1,2,3]}]]}]})";
    Write("p.json", doc);
    // The older layouts hold less than this description says: taken leniently.
    ASSERT_EQ(Qztool("build --lenient " + path("p.json") + " " + path("p.QZP")).status, 0) << version;
    // The redirection writes the description to a file for the next build. Stderr goes there too,
    // so a stray warning would spoil the JSON and fail that build.
    const ToolRun inspect = Qztool("inspect " + path("p.QZP") + " > " + path("back.json"));
    ASSERT_EQ(inspect.status, 0) << version << inspect.output;
    // Strict this time: what inspect prints must give the version, hold no unknown member and have
    // no count that disagrees with its list.
    ASSERT_EQ(Qztool("build " + path("back.json") + " " + path("back.QZP")).status, 0) << version;
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(FileReadAll(path("p.QZP"), a));
    ASSERT_TRUE(FileReadAll(path("back.QZP"), b));
    EXPECT_EQ(a, b) << version;
  }
}

}  // namespace
}  // namespace qz
