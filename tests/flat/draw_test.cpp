// Headless pictures of a two-part puppet: its parts land on the computed corners and the arm
// turns as its keys say.
#include <gtest/gtest.h>

#include <cmath>

#include "app/frame_loop.h"
#include "app/shell.h"
#include "common/image_io.h"
#include "core/engine.h"
#include "flat/flat.h"
#include "flat_fixtures.h"
#include "formats/codec.h"
#include "platform/platform.h"

namespace qz {
namespace {

using test::TempFolder;

struct Rgba { int r, g, b; };

class FlatScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    Build("body.png", R"({"format":"PNG","width":40,"height":20,"fill":[255,0,0,255]})");
    Build("arm.png", R"({"format":"PNG","width":10,"height":40,"fill":[0,255,0,255]})");
    // Body: 40 x 20, pivot in its middle. Arm: 10 x 40 hanging from its top middle at the body's
    // lower edge, turning from 0 to 90 degrees over frames 0 ... 30 and back over 30 ... 59.
    Build("Start.QZA", R"({"format":"QZA","version":2004050,
      "textures":[{"name":"body.png","pivotX":20,"pivotY":10},{"name":"arm.png","pivotX":5,"pivotY":0}],
      "motions":[{"name":"wave","frames":60}],
      "parts":[{"name":"body","parent":0,"keys":[[{"frame":0,"texture":0}]]},
               {"name":"arm","parent":1,"keys":[[{"frame":0,"y":10,"angle":0,"texture":1},
                                                 {"frame":30,"y":10,"angle":90,"texture":1}]]}]})");
    engine_.options.headless = true;
    engine_.options.width = 1280;
    engine_.options.height = 720;
    engine_.options.dataDir = folder_.path();
    ready_ = LibInit(engine_);
    if (!ready_) return;
    AppInit(engine_);
    StartupSelect(engine_);
    engine_.scene.fadeLevel = 1.0f;  // no fade over the picture
    engine_.scene.fadeRate = 0.0f;
  }

  void Build(const std::string& name, const char* json) {
    const Json doc = Json::parse(json);
    std::vector<uint8_t> bytes;
    std::string error;
    const FormatCodec* codec = FormatCodecFind(doc["format"].get<std::string>());
    ASSERT_NE(codec, nullptr);
    ASSERT_TRUE(codec->build(doc, bytes, error)) << error;
    folder_.write(name, bytes);
  }

  // Frames until the object stands on `frame`.
  void RunTo(int32_t frame) {
    ProduceFrame(engine_);
    for (int i = 0; i < 200 && FlatObjectGet(engine_, 0)->frame != frame; ++i) ProduceFrame(engine_);
    ASSERT_EQ(FlatObjectGet(engine_, 0)->frame, frame);
    ASSERT_TRUE(PlatformReadPixels(engine_.platform, pixels_, width_, height_));
    if (getenv("QZ_FLAT_SHOT")) {
      ImageRgba image{width_, height_, pixels_};
      PngWrite(std::string(getenv("QZ_FLAT_SHOT")) + std::to_string(frame) + ".png", image);
    }
  }

  Rgba At(float designX, float designY) const {
    const int x = static_cast<int>(designX * width_ / 1280.0f);
    const int y = static_cast<int>(designY * height_ / 720.0f);
    const size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
    return {pixels_[i], pixels_[i + 1], pixels_[i + 2]};
  }
  void ExpectColour(float x, float y, Rgba want) const {
    const Rgba got = At(x, y);
    constexpr int kTolerance = 8;
    EXPECT_NEAR(got.r, want.r, kTolerance) << "at " << x << ", " << y;
    EXPECT_NEAR(got.g, want.g, kTolerance) << "at " << x << ", " << y;
    EXPECT_NEAR(got.b, want.b, kTolerance) << "at " << x << ", " << y;
  }

  TempFolder folder_;
  Engine engine_;
  bool ready_ = false;
  std::vector<uint8_t> pixels_;
  int width_ = 0, height_ = 0;
};

constexpr Rgba kRed{255, 0, 0}, kGreen{0, 255, 0}, kGrey{128, 128, 128};

TEST_F(FlatScreenshot, StartQzaPlaysAt320By240WithItsPartsOnTheComputedCorners) {
  if (!ready_) GTEST_SKIP() << "no headless GL";
  EXPECT_EQ(engine_.play.playMode, kPlayFlat);
  const FlatObject* object = FlatObjectGet(engine_, 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->position.x, 320.0f);
  EXPECT_EQ(object->position.y, 240.0f);
  const FlatObjectRuntime* runtime = FlatRuntimeGet(engine_, 0);
  ASSERT_TRUE(runtime->textures[0].loaded);
  EXPECT_EQ(runtime->textures[1].width, 10);
  EXPECT_EQ(runtime->textures[1].height, 40);

  RunTo(0);
  // The body: 40 x 20 around (320, 240).
  const FlatCorner kBody[4] = {{300, 230}, {340, 230}, {340, 250}, {300, 250}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(runtime->corners[1][c].x, kBody[c].x);
    EXPECT_EQ(runtime->corners[1][c].y, kBody[c].y);
  }
  ExpectColour(302, 232, kRed);
  ExpectColour(338, 248, kRed);
  ExpectColour(297, 240, kGrey);
  ExpectColour(320, 227, kGrey);
  // The arm hangs straight down from (320, 250) at frame 0.
  EXPECT_EQ(runtime->corners[2][0].x, 315);
  EXPECT_EQ(runtime->corners[2][0].y, 250);
  EXPECT_EQ(runtime->corners[2][2].x, 325);
  EXPECT_EQ(runtime->corners[2][2].y, 290);
  ExpectColour(320, 285, kGreen);
  ExpectColour(320, 295, kGrey);
  ExpectColour(295, 253, kGrey);
}

TEST_F(FlatScreenshot, TheArmTurnsAsItsKeysSay) {
  if (!ready_) GTEST_SKIP() << "no headless GL";
  const FlatObject* object = FlatObjectGet(engine_, 0);
  // At frame 30 the arm points left (90 degrees turns down into left on a y-down screen).
  RunTo(30);
  EXPECT_FLOAT_EQ(object->parts[2].current.angle, 90.0f);
  ExpectColour(285, 250, kGreen);
  ExpectColour(320, 285, kGrey);
  // Halfway back (frame 45) the spline through 90 and 0 gives 45 degrees.
  RunTo(45);
  const float angle = object->parts[2].current.angle;
  EXPECT_NEAR(angle, 45.0f, 1e-3f);
  const float radians = angle * kDegToRad;
  const float along = 30.0f;  // down the arm from its pivot
  ExpectColour(320 - std::sin(radians) * along, 250 + std::cos(radians) * along, kGreen);
  ExpectColour(320, 285, kGrey);
  ExpectColour(285, 250, kGrey);
}

// Corners are kept as integers (truncated) and drawn as kept: the body at x = 320.9 spans
// 300 ... 340, the pixels 300 to 339, as at x = 320.
TEST_F(FlatScreenshot, CornersAreDrawnAsTheWholePixelsTheyAreKeptAs) {
  if (!ready_) GTEST_SKIP() << "no headless GL";
  ASSERT_TRUE(FlatObjectPositionSet(engine_, 0, 320.9f, 240.9f));
  RunTo(0);
  const FlatObjectRuntime* runtime = FlatRuntimeGet(engine_, 0);
  EXPECT_EQ(runtime->corners[1][0].x, 300);
  EXPECT_EQ(runtime->corners[1][0].y, 230);
  EXPECT_EQ(runtime->corners[1][2].x, 340);
  EXPECT_EQ(runtime->corners[1][2].y, 250);
  ExpectColour(300, 240, kRed);
  ExpectColour(339, 240, kRed);
  ExpectColour(340, 240, kGrey);
  ExpectColour(305, 230, kRed);
  ExpectColour(305, 250, kGrey);  // (the arm hangs from 315 ... 325)
}

TEST_F(FlatScreenshot, AHiddenObjectIsNotDrawn) {
  if (!ready_) GTEST_SKIP() << "no headless GL";
  FlatObjectGet(engine_, 0)->visible = 0;
  RunTo(5);
  ExpectColour(320, 240, kGrey);
  ExpectColour(320, 285, kGrey);
}

}  // namespace
}  // namespace qz
