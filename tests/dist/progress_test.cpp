// What a user sees while content loads and when it is refused: the load progress (a line on
// stderr headless, a bar in a window) and every message box's text on stderr with its file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/path.h"
#include "core/engine.h"
#include "core/loader.h"
#include "core/messages.h"
#include "formats/codec.h"
#include "render/progress_draw.h"
#include "tests/render/render_fixture.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

std::vector<LoadProgress> shown;
void Remember(Engine&, const LoadProgress& progress) { shown.push_back(progress); }

TEST(LoadProgress, CountsFilesAndShowsEveryChange) {
  Engine engine;
  engine.loader.progressShow = Remember;
  shown.clear();
  LoadProgressStep(engine);  // no load under way: nothing
  LoadProgressEnd(engine);
  EXPECT_TRUE(shown.empty());
  LoadProgressBegin(engine, "Movie.QZV", 2);
  for (int i = 0; i < 3; ++i) LoadProgressStep(engine);  // one more than announced
  LoadProgressEnd(engine);
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(LoadProgressLine(shown[0]), "loading Movie.QZV: 0/2 files");
  EXPECT_EQ(LoadProgressLine(shown[2]), "loading Movie.QZV: 2/2 files");
  EXPECT_EQ(LoadProgressLine(shown[3]), "loading Movie.QZV: 3/3 files");  // never more done than there is
  EXPECT_TRUE(shown[3].active);
  EXPECT_FALSE(shown[4].active);
  EXPECT_EQ(shown[4].done, 3);
}

TEST(MessageStderrLine, NamesTheFileOnceWithSlashes) {
  struct Case {
    const char* text;
    const char* file;
    const char* want;
  };
  const Case cases[] = {
      {"初期化に失敗しました。", "", "[DU Zuvuzi 2020] 初期化に失敗しました。"},
      {"error X3000: syntax", "Data/System/HLSL/Bone.fx", "[DU Zuvuzi 2020] Data/System/HLSL/Bone.fx: error X3000: syntax"},
      {"fx\\a.QZE は、QZE形式ではありません。", "fx\\a.QZE", "[DU Zuvuzi 2020] fx/a.QZE は、QZE形式ではありません。"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageStderrLine(c.text, kCaption, c.file), c.want);
}

TEST(ProgressDraw, FillsTheBarFromTheLeft) {
  test::HeadlessEngine e(640, 360);
  ASSERT_TRUE(e.created);
  ProgressDraw(*e, 1, 4);
  e.Grab();
  EXPECT_TRUE(test::Near(e.Pixel(10, 10), {0x20, 0x24, 0x28}));
  EXPECT_TRUE(test::Near(e.Pixel(180, 180), {0x5F, 0x91, 0xD7}));  // a quarter of the way: filled
  EXPECT_TRUE(test::Near(e.Pixel(400, 180), {0x3A, 0x40, 0x48}));  // past it: the trough
  EXPECT_TRUE(test::Near(e.Pixel(320, 150), {0x20, 0x24, 0x28}));  // above the bar
}

// A movie with a damaged effect, a missing picture and a missing sound, played headless with
// stderr to a file: the box names the effect file, and the progress is one final line.
TEST(HeadlessRun, StderrTellsTheLoadAndTheRefusedFile) {
  const fs::path dir = fs::temp_directory_path() / ("qz_progress_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Json key = {{"time", 0}, {"show", 1}};
  const Json movie = {{"format", "QZV"},
                      {"version", 2010000},
                      {"length", 10},
                      {"tracks",
                       {{{"kind", 10}, {"keys", {key}}, {"folder", ""}, {"file", "Bad.QZE"}},
                        {{"kind", 0}, {"keys", {key}}, {"folder", ""}, {"file", "none.png"}}}},
                      {"soundCount", 2},
                      {"sounds", {{{"name", "s"}, {"file", "missing.wav"}}}}};
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(QzvBuild(movie, bytes, error)) << error;
  ASSERT_TRUE(FileWriteAll((dir / "Movie.QZV").string(), bytes));
  const std::string bad = "NOT an effect file";
  ASSERT_TRUE(FileWriteAll((dir / "Bad.QZE").string(), std::vector<uint8_t>(bad.begin(), bad.end())));
  const std::string err = (dir / "err.txt").string();
  // In a Japanese locale the line is the system's own words alone; in any other an English
  // rendering follows them on the same line.
  struct Locale { const char* lang; std::string after; };
  const Locale locales[] = {{"ja_JP.UTF-8", ""}, {"C.UTF-8", " (" + (dir / "Bad.QZE").string() + " is not a QZE file.)"}};
  std::string out;
  for (const Locale& locale : locales) {
    const std::string cmd = std::string("env LC_ALL= LC_MESSAGES= LANG=") + locale.lang + " '" + QZ_BUILD_DIR +
                            "/bin/qzplay' --headless --frames 2 --data '" + dir.string() + "' >/dev/null 2>'" + err + "'";
    const int raw = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);  // content was refused
    std::vector<uint8_t> text;
    ASSERT_TRUE(FileReadAll(err, text));
    out.assign(text.begin(), text.end());
    EXPECT_NE(out.find("[DU Zuvuzi 2020] " + (dir / "Bad.QZE").string() + " は、QZE形式ではありません。" + locale.after +
                       "\n"),
              std::string::npos) << locale.lang << "\n" << out;
  }
  EXPECT_NE(out.find("loading Movie.QZV: 3/3 files\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("files\r"), std::string::npos) << "a file is no terminal: no rewritten lines";
  EXPECT_EQ(out.find("0/3"), std::string::npos) << out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qz
