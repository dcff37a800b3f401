// `qztool fx` as an author meets it: what the player makes of an effect file, as JSON on stdout,
// the errors at their file and line on stderr, and the exit status saying whether it runs here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/json_util.h"
#include "common/path.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// What one program run left behind. The status stays -1 when the program did not end by a normal
// exit, so it cannot be mistaken for one of the statuses the tests expect.
struct FxRun {
  int status = -1;
  Json doc;          // stdout as JSON (discarded when it is none)
  std::string errors;
};

// Gives each test its own temporary folder and runs the built programs against files in it. Run
// sends both output streams to files in that folder and reads them back, so "out" and "err" are
// overwritten by the next run and must not be used as names for test inputs.
class QztoolFxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in different
    // processes out of each other's folders.
    dir_ = fs::temp_directory_path() / ("qz_tool_fx_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Binary mode keeps the bytes exactly as given. The stream is a temporary, so it is flushed and
  // closed when the statement ends, before a program can be started on the file.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Runs a program of the build with `args`, stdout and stderr kept apart.
  FxRun Run(const std::string& program, const std::string& args) {
    // The arguments go to the shell as they stand, so callers put their own single quotes around
    // paths.
    const std::string cmd = std::string(QZ_TEST_BIN_DIR) + "/" + program + " " + args + " >'" + path("out") +
                            "' 2>'" + path("err") + "'";
    const int status = std::system(cmd.c_str());
    FxRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string out = Read("out");
    // Parsing with exceptions switched off gives a discarded value for empty or broken output.
    // Tests can then ask is_object() instead of catching an error.
    run.doc = Json::parse(out, nullptr, false);
    run.errors = Read("err");
    return run;
  }
  fs::path dir_;
};

// Collects the "name" of each entry in order. Anything but an array gives an empty list, and an
// entry without a name gives an empty string, so a badly shaped document shows up as a failed
// lookup.
std::vector<std::string> Names(const Json& list) {
  std::vector<std::string> names;
  if (list.is_array())
    for (const Json& e : list) names.push_back(e.value("name", ""));
  return names;
}

TEST_F(QztoolFxTest, TheDemosEffectsRunHereAndListTheirTechniquesAndParameters) {
  // The demo's compiled bone effect, built as the demo's build builds it.
  ASSERT_EQ(Run("qzfx", "--build '" QZ_SOURCE_DIR "/demo/fx/Bone.fxo.json' '" + path("Bone.fxo") + "'").status, 0);
  struct Case {
    std::string file;
    const char* kind;
    const char* technique;
    std::vector<std::string> parameters;  // some of them
  };
  // The macro is a string literal and joins with the text next to it at compile time.
  const std::string hlsl = QZ_SOURCE_DIR "/demo/src/System/HLSL/";
  const Case cases[] = {
      {QZ_SOURCE_DIR "/demo/fx/Bone.fx", "source", "BoneTechnique", {"vLightDir", "matWorld", "mViewProj"}},
      {path("Bone.fxo"), "compiled", "BoneTechnique", {"matWorld", "mViewProj", "vLightDir", "uv_offset_u"}},
      {hlsl + "BumpMap.fx", "source", "BumpMapDraw", {"mWVP", "vLightDir", "vEyePos"}},
      {hlsl + "BumpGround.fx", "source", "RenderScene", {"g_mWorldViewProjection", "g_mWorld", "vLightDir"}},
  };
  // Source and compiled effects go through the same checks; only the expected kind, technique and
  // parameter names differ. The compiled case reads the Bone.fxo built above, which is why a
  // failed build ends the test at once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const FxRun run = Run("qztool", "fx '" + c.file + "'");
    EXPECT_EQ(run.status, 0) << run.errors;
    ASSERT_TRUE(run.doc.is_object());
    EXPECT_EQ(run.doc["kind"], c.kind);
    EXPECT_EQ(run.doc["firstTechniqueRuns"], true);
    ASSERT_FALSE(run.doc["techniques"].empty());
    EXPECT_EQ(run.doc["techniques"][0]["name"], c.technique);
    for (const Json& pass : run.doc["techniques"][0]["passes"]) {
      EXPECT_EQ(pass["compiles"], true);
      EXPECT_EQ(pass["links"], true);
      EXPECT_FALSE(pass["vertexShader"].contains("glsl"));  // only when asked
    }
    const std::vector<std::string> names = Names(run.doc["parameters"]);
    // Looks for each name anywhere in the list, so neither the order nor further parameters
    // matter.
    for (const std::string& p : c.parameters) EXPECT_NE(std::find(names.begin(), names.end(), p), names.end()) << p;
    EXPECT_TRUE(run.errors.empty()) << run.errors;
  }
  // The compiled effect's matrix parameters as written: a palette of 60, and its light's defaults.
  const FxRun compiled = Run("qztool", "fx --glsl '" + path("Bone.fxo") + "'");
  ASSERT_EQ(compiled.status, 0);
  for (const Json& p : compiled.doc["parameters"]) {
    if (p["name"] == "matWorld") {
      // The palette is one parameter with 60 elements, not 60 parameters.
      EXPECT_EQ(p["elements"], 60);
    }
    if (p["name"] == "vLightDir") {
      EXPECT_EQ(p["defaults"].size(), 4u);
    }
  }
  const Json& pass = compiled.doc["techniques"][0]["passes"][0];
  EXPECT_EQ(pass["vertexShader"]["profile"], "vs_2_0");
  EXPECT_EQ(pass["pixelShader"]["profile"], "ps_2_0");
  // rfind with a start of 0 can match only at the very beginning, so this demands that the shader
  // text opens with the version line.
  EXPECT_EQ(pass["vertexShader"]["glsl"].get<std::string>().rfind("#version 330", 0), 0u);
  EXPECT_NE(pass["pixelShader"]["glsl"].get<std::string>().find("uniform sampler2D"), std::string::npos);
  EXPECT_EQ(compiled.doc["samplers"][0]["name"], "Stage0");
}

TEST_F(QztoolFxTest, BrokenAndDamagedFilesExitOneNamingWhere) {
  // A source is compiled whole, as the player compiles it: an error in a function only the second
  // technique uses stops the first as well.
  Write("second.fx", "float4x4 m;\n"
                     "float4 VS(float4 p : POSITION) : POSITION { return mul(p, m); }\n"
                     "float4 PS() : COLOR0 { return 1; }\n"
                     "float4 Bad() : COLOR0 { return undefinedThing; }\n"
                     "technique Good { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n"
                     "technique Worse { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 Bad(); } }\n");
  Write("first.fx", "float4x4 m;\n"
                    "float4 VS(float4 p : POSITION) : POSITION { return mul(p, m); }\n"
                    "float4 PS() : COLOR0 { return undefinedThing; }\n"
                    "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n");
  // Neither the technique nor the pass is closed, so the text ends while the parser still expects
  // more.
  Write("unclosed.fx", "float a;\ntechnique T { pass P {\n");
  // The length is given because the bytes contain zeros: built from the literal alone, the string
  // would stop after the fifth byte.
  Write("damaged.fxo", std::string("\x01\x09\xFF\xFE\x40\x00\x00\x00\x00\x00", 10));
  // wantJson separates two kinds of failure, both with status 1. A source that parses but does not
  // compile is still described on stdout, while one that cannot be parsed, is damaged or cannot be
  // opened gives no document.
  struct Case {
    const char* file;
    int wantStatus;
    std::string wantInErrors;
    bool wantJson;
  };
  const Case cases[] = {
      {"second.fx", 1, "second.fx:4", true},
      {"first.fx", 1, "first.fx:3", true},
      {"unclosed.fx", 1, "unclosed.fx: line", false},
      {"damaged.fxo", 1, "damaged.fxo: the compiled effect is damaged", false},
      {"missing.fx", 1, "missing.fx: cannot be opened", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const FxRun run = Run("qztool", std::string("fx '") + path(c.file) + "'");
    EXPECT_EQ(run.status, c.wantStatus);
    // The wanted text is searched for within the errors, because the message starts with the
    // temporary folder's path.
    EXPECT_NE(run.errors.find(c.wantInErrors), std::string::npos) << run.errors;
    EXPECT_EQ(run.doc.is_object(), c.wantJson);
  }
  const FxRun first = Run("qztool", "fx '" + path("first.fx") + "'");
  const Json& pass = first.doc["techniques"][0]["passes"][0];
  EXPECT_EQ(pass["pixelShader"]["compiles"], false);
  EXPECT_NE(pass["pixelShader"]["error"].get<std::string>().find("first.fx:3"), std::string::npos);
  EXPECT_EQ(pass["pixelShader"]["function"], "PS");
  // The shader's own "line" is 4, where the pass asks for PS to be compiled.
  EXPECT_EQ(pass["pixelShader"]["line"], 4);
  // With its pixel shader missing, the pass has nothing complete to link.
  EXPECT_EQ(pass["links"], false);
  // Asked wrongly: the usage and status 2.
  EXPECT_EQ(Run("qztool", "fx").status, 2);
  // Two files are as wrong as none: the command takes exactly one. Status 2 keeps a wrong call
  // apart from status 1, a file that fails.
  EXPECT_EQ(Run("qztool", "fx a.fx b.fx").status, 2);
}

}  // namespace
}  // namespace qz
