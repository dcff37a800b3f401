// The player as a system installs it: `cmake --install` into a prefix and the Debian package.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qz {
namespace {

namespace fs = std::filesystem;

bool HaveTool(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Standard output of a command (standard error joins it when `withErrors`), and its exit status.
std::string Capture(const std::string& cmd, int* status = nullptr, bool withErrors = false) {
  std::string out;
  std::FILE* pipe = ::popen((cmd + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int raw = ::pclose(pipe);
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// KEY=VALUE lines of a desktop entry's one group.
std::map<std::string, std::string> ReadDesktopEntry(const fs::path& file, std::string& firstLine) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (firstLine.empty()) firstLine = line;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != '#') keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Every file of the demo data the build made, relative to its folder.
std::vector<fs::path> DemoFiles(const fs::path& data) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(data))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      files.push_back(fs::relative(entry.path(), data));
  return files;
}

// The kinds of file the desktop opens with the player.
struct MimeCase {
  const char* type;
  const char* glob;
  const char* file;  // a file of that kind, named as content names it
};
constexpr MimeCase kMimeCases[] = {{"application/x-qzv", "*.qzv", "Movie.QZV"},
                                   {"application/x-qza", "*.qza", "Start.QZA"},
                                   {"application/x-qzs", "*.qzs", "Program.QZS"}};
constexpr const char* kMimeTypes = "application/x-qzv;application/x-qza;application/x-qzs;";

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qz_install_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(InstallTest, PrefixHoldsProgramsManualsDesktopEntryIconAndDemo) {
  const fs::path prefix = dir_ / "prefix";
  int status = -1;
  const std::string log = Capture(std::string(QZ_CMAKE_COMMAND) + " --install " + Quote(QZ_BUILD_DIR) +
                                  " --prefix " + Quote(prefix), &status, true);
  ASSERT_EQ(status, 0) << log;

  const char* const kFiles[] = {
      "bin/qzplay", "bin/qztool", "share/man/man1/qzplay.1.gz", "share/man/man1/qztool.1.gz",
      "share/applications/qzplay.desktop", "share/icons/hicolor/scalable/apps/qzplay.svg",
      "share/mime/packages/qzplay.xml", "share/doc/qzplay/copyright", "share/doc/qzplay/changelog.gz"};
  for (const char* file : kFiles) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file << "\n" << log;
  for (const char* program : {"bin/qzplay", "bin/qztool"})
    EXPECT_NE(fs::status(prefix / program).permissions() & fs::perms::owner_exec, fs::perms::none) << program;

  // The demo exactly as the build made it, without the build's stamp.
  const fs::path built = fs::path(QZ_BUILD_DIR) / "bin" / "Data";
  const fs::path installed = prefix / "share" / "qzplay" / "Data";
  const std::vector<fs::path> demo = DemoFiles(built);
  EXPECT_FALSE(demo.empty());
  EXPECT_TRUE(fs::is_regular_file(installed / "Movie.QZV"));
  for (const fs::path& file : demo) {
    ASSERT_TRUE(fs::is_regular_file(installed / file)) << file;
    EXPECT_EQ(fs::file_size(installed / file), fs::file_size(built / file)) << file;
  }
  EXPECT_EQ(DemoFiles(installed).size(), demo.size());
  EXPECT_FALSE(fs::exists(installed / ".built"));

  // The desktop entry starts an installed program and names the installed icon.
  std::string firstLine;
  const auto entry = ReadDesktopEntry(prefix / "share/applications/qzplay.desktop", firstLine);
  EXPECT_EQ(firstLine, "[Desktop Entry]");
  EXPECT_EQ(entry.count("Name"), 1u);
  EXPECT_EQ(entry.count("Type") ? entry.at("Type") : "", "Application");
  const std::string exec = entry.count("Exec") ? entry.at("Exec") : "";
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / exec.substr(0, exec.find(' ')))) << exec;
  const std::string icon = entry.count("Icon") ? entry.at("Icon") : "";
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps" / (icon + ".svg"))) << icon;
  // It opens the three start-up kinds of file, each a type the MIME entry defines with its glob.
  EXPECT_EQ(entry.count("MimeType") ? entry.at("MimeType") : "", std::string(kMimeTypes));
  std::ifstream mimeFile(prefix / "share/mime/packages/qzplay.xml");
  const std::string mime((std::istreambuf_iterator<char>(mimeFile)), std::istreambuf_iterator<char>());
  for (const MimeCase& m : kMimeCases) {
    EXPECT_NE(mime.find(std::string("<mime-type type=\"") + m.type + "\">"), std::string::npos) << m.type;
    EXPECT_NE(mime.find(std::string("<glob pattern=\"") + m.glob + "\"/>"), std::string::npos) << m.glob;
  }

  // The installed programs run from there.
  EXPECT_EQ(Capture(Quote(prefix / "bin/qzplay") + " --version", &status), std::string("qzplay ") + QZ_PROJECT_VERSION + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Capture(Quote(prefix / "bin/qztool") + " --version", &status), std::string("qztool ") + QZ_PROJECT_VERSION + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_NE(Capture(Quote(prefix / "bin/qztool") + " formats", &status).find("QZV"), std::string::npos);
  EXPECT_EQ(status, 0);
  // qztool fx finds the effect checker installed beside it.
  EXPECT_NE(Capture(Quote(prefix / "bin/qztool") + " fx " + Quote(installed / "System/HLSL/Bone.fxo"), &status)
                .find("BoneTechnique"),
            std::string::npos);
  EXPECT_EQ(status, 0);

  // Without a data folder beside it, the installed player plays the installed demo.
  const fs::path state = dir_ / "state.json";
  Capture(Quote(prefix / "bin/qzplay") + " --headless --frames 5 --dump-state " + Quote(state), &status);
  EXPECT_EQ(status, 0);
  std::ifstream stateFile(state);
  const std::string dump((std::istreambuf_iterator<char>(stateFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(dump.find("share/qzplay/Data\""), std::string::npos) << dump.substr(0, 2000);
  EXPECT_NE(dump.find("\"loaded\": true"), std::string::npos) << "the demo movie did not load";

  // The manuals format without a warning.
  if (HaveTool("groff")) {
    for (const char* page : {"qzplay.1.gz", "qztool.1.gz"}) {
      const std::string warnings =
          Capture("gzip -dc " + Quote(prefix / "share/man/man1" / page) + " | groff -man -ww -z -Tutf8", &status, true);
      EXPECT_EQ(warnings, "") << page;
      EXPECT_EQ(status, 0) << page;
    }
  }
}

TEST_F(InstallTest, TheDesktopOpensContentWithTheInstalledPlayer) {
  for (const char* tool : {"xdg-mime", "update-mime-database", "update-desktop-database"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const fs::path prefix = dir_ / "prefix";
  int status = -1;
  const std::string log = Capture(std::string(QZ_CMAKE_COMMAND) + " --install " + Quote(QZ_BUILD_DIR) +
                                  " --prefix " + Quote(prefix), &status, true);
  ASSERT_EQ(status, 0) << log;
  // What the system's triggers do when the package is installed.
  ASSERT_EQ(std::system(("update-mime-database " + Quote(prefix / "share/mime") + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("update-desktop-database " + Quote(prefix / "share/applications") + " >/dev/null 2>&1").c_str()), 0);
  // Only the installed prefix is looked in: no user's or system's choices.
  const std::string env = "env XDG_DATA_DIRS=" + Quote(prefix / "share") + " XDG_DATA_HOME=" + Quote(dir_ / "home") +
                          " XDG_CONFIG_HOME=" + Quote(dir_ / "config") + " XDG_CONFIG_DIRS=" + Quote(dir_ / "etc") +
                          " XDG_CURRENT_DESKTOP= DE= ";
  std::ifstream globsFile(prefix / "share/mime/globs2");
  const std::string globs((std::istreambuf_iterator<char>(globsFile)), std::istreambuf_iterator<char>());
  for (const MimeCase& m : kMimeCases) {
    EXPECT_NE(globs.find(std::string(":") + m.type + ":" + m.glob), std::string::npos) << m.type << "\n" << globs;
    EXPECT_EQ(Capture(env + "xdg-mime query default " + m.type, &status), "qzplay.desktop\n") << m.type;
    EXPECT_EQ(status, 0) << m.type;
  }

  // The player started as the desktop starts it (Exec=qzplay %f), from another folder, with a
  // file of the installed demo: it plays that file.
  const fs::path movie = prefix / "share/qzplay/Data/Movie.QZV";
  const fs::path state = dir_ / "opened.json";
  Capture("cd / && " + Quote(prefix / "bin/qzplay") + " --headless --frames 3 --dump-state " + Quote(state) + " " +
              Quote(movie), &status);
  EXPECT_EQ(status, 0);
  std::ifstream stateFile(state);
  const std::string dump((std::istreambuf_iterator<char>(stateFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(dump.find("\"loaded\": true"), std::string::npos) << "the movie did not load";
}

TEST_F(InstallTest, DebianPackageHoldsTheFilesAndNamesItsDependencies) {
  if (!HaveTool("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  int status = -1;
  const std::string log = Capture(std::string(QZ_CPACK_COMMAND) + " -G DEB --config " +
                                  Quote(fs::path(QZ_BUILD_DIR) / "CPackConfig.cmake") + " -B " + Quote(dir_),
                                  &status, true);
  ASSERT_EQ(status, 0) << log;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << log;

  EXPECT_EQ(Capture("dpkg-deb -f " + Quote(deb) + " Package"), "qzplay\n");
  EXPECT_EQ(Capture("dpkg-deb -f " + Quote(deb) + " Version"), std::string(QZ_PROJECT_VERSION) + "\n");
  const std::string depends = Capture("dpkg-deb -f " + Quote(deb) + " Depends");
  for (const char* need : {"libsdl2-2.0-0", "libepoxy0", "libegl1", "libfreetype6", "libavcodec", "libgl1-mesa-dri",
                           "fonts-ipafont-mincho"})
    EXPECT_NE(depends.find(need), std::string::npos) << need << " missing from: " << depends;

  // A General MIDI soundfont for the music, any of the system's.
  const std::string recommends = Capture("dpkg-deb -f " + Quote(deb) + " Recommends");
  for (const char* font : {"timgm6mb-soundfont", "fluid-soundfont-gm"})
    EXPECT_NE(recommends.find(font), std::string::npos) << font << " missing from: " << recommends;
  EXPECT_EQ(Capture("dpkg-deb -f " + Quote(deb) + " Maintainer"), std::string(QZ_PACKAGE_MAINTAINER) + "\n");
  EXPECT_EQ(Capture("dpkg-deb -f " + Quote(deb) + " Homepage"), std::string(QZ_PACKAGE_HOMEPAGE) + "\n");
  // The long description: continuation lines of a space and text, none made of list separators.
  const std::string description = Capture("dpkg-deb -f " + Quote(deb) + " Description");
  EXPECT_EQ(description.find("\n ;"), std::string::npos) << description;
  EXPECT_EQ(description.find(';'), std::string::npos) << description;
  EXPECT_NE(description.find("\n Plays realtime movies"), std::string::npos) << description;

  const std::string contents = Capture("dpkg-deb -c " + Quote(deb));
  for (const char* file : {"./usr/bin/qzplay", "./usr/bin/qztool", "./usr/bin/qzfx", "./usr/share/man/man1/qzplay.1.gz",
                           "./usr/share/man/man1/qztool.1.gz", "./usr/share/applications/qzplay.desktop",
                           "./usr/share/icons/hicolor/scalable/apps/qzplay.svg", "./usr/share/qzplay/Data/Movie.QZV",
                           "./usr/share/mime/packages/qzplay.xml", "./usr/share/doc/qzplay/copyright",
                           "./usr/share/doc/qzplay/changelog.gz"})
    EXPECT_NE(contents.find(std::string(file) + "\n"), std::string::npos) << file << " missing from:\n" << contents;

  // The Debian checker finds no error in it (warnings and notes are its advice).
  if (HaveTool("lintian")) {
    const std::string report = Capture("lintian --no-cfg " + Quote(deb), &status, true);
    EXPECT_EQ(report.find("E: "), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace qz
