#include <gtest/gtest.h>

#include <cmath>

#include "platform/platform.h"

namespace qz {
namespace {

constexpr double kPeriod = 1.0 / 60.0;

// A frame loop over a fake clock: each frame works `work` seconds, swaps in `swap` seconds without
// waiting, then waits until the pace's target.
struct FakeLoop {
  PresentPace pace;
  double now = 10.0;
  FakeLoop() { pace.origin = now; }
  double Frame(double work, double swap = 0.002) {
    now += work + swap;
    const double target = PresentPaceTarget(pace, now);
    EXPECT_GE(target, now);
    now = target;
    return now;
  }
};

TEST(PresentPace, LightFramesArePresentedOnePeriodApart) {
  FakeLoop loop;
  loop.Frame(0.001);
  double last = loop.Frame(0.001);
  for (int i = 0; i < 120; ++i) {
    const double shown = loop.Frame(0.003);
    EXPECT_NEAR(shown - last, kPeriod, 1e-9) << i;
    // Every frame lands on a boundary of the platform's own clock.
    const double k = (shown - loop.pace.origin) / kPeriod;
    EXPECT_NEAR(k, std::round(k), 1e-6) << i;
    last = shown;
  }
}

TEST(PresentPace, ALateFrameGoesAtOnceAndCostsNoSecondFrame) {
  FakeLoop loop;
  loop.Frame(0.001);
  const double before = loop.Frame(0.001);
  // 25 ms of work: past the next boundary, presented without a wait.
  const double late = loop.Frame(0.025);
  EXPECT_NEAR(late - before, 0.027, 1e-9);
  // The next light frame waits only for the boundary after the late one, not a whole period more.
  const double next = loop.Frame(0.001);
  EXPECT_LT(next - late, kPeriod);
  EXPECT_NEAR(std::fmod(next - loop.pace.origin + 1e-9, kPeriod), 0.0, 1e-6);
  // A long stall (a hidden window) starts the pace again at the first frame after it.
  loop.now += 5.0;
  const double resumed = loop.Frame(0.001);
  EXPECT_NEAR(resumed - next, 5.003, 1e-9);
}

TEST(PresentPace, AWaitingSwapSetsTheBoundaryTheNextFrameFollows) {
  PresentPace pace;
  pace.origin = 0.0;
  PresentPaceWaited(pace, 10.5 * kPeriod);  // a swap that returned at a vertical blank
  EXPECT_EQ(pace.lastBoundary, 10);
  EXPECT_NEAR(PresentPaceTarget(pace, 10.8 * kPeriod), 11 * kPeriod, 1e-12);
}

TEST(PresentPace, OnlyASlowHardwareSwapCountsAsAVerticalBlankWait) {
  struct Case {
    double seconds;
    bool software;
    bool waited;
  };
  const Case cases[] = {
      {0.0005, false, false},  // returned at once: a compositor ignoring the interval
      {0.003, false, false},   // a copy, not a wait
      {0.012, false, true},    // blocked until the blank
      {0.003, true, false},    // llvmpipe's slow swap is a copy
      {0.030, true, false},    // however slow
  };
  for (const Case& c : cases)
    EXPECT_EQ(PresentSwapWaited(c.seconds, c.software, kPeriod), c.waited) << c.seconds << " " << c.software;
}

TEST(PresentPace, SleepUntilSleepsToTheMark) {
  const int64_t start = PlatformCounter();
  const int64_t mark = start + PlatformCounterFrequency() / 100;  // 10 ms
  PlatformSleepUntil(mark);
  const int64_t end = PlatformCounter();
  EXPECT_GE(end, mark);
  // Past marks return at once.
  PlatformSleepUntil(start);
  EXPECT_LT(PlatformCounter() - end, PlatformCounterFrequency() / 20);  // a busy machine may still preempt
}

}  // namespace
}  // namespace qz
