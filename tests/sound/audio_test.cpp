/*
 * Opens an audio device on SDL's dummy driver, which is refused unless the description accepts a
 * silent one. Once open, the device calls back from its own thread, and the callback adds the
 * frames asked for to an atomic counter. The test watches that counter to see playback advance and
 * then stand still under the lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/audio.h"

namespace qz {
namespace {

struct Counter {
  std::atomic<int64_t> frames{0};
};

void Pull(void* user, int16_t* stereo, int32_t frames) {
  // Stereo samples are interleaved, so 512 frames fill 1024 values.
  for (int32_t i = 0; i < 2 * frames; ++i) stereo[i] = 0;
  static_cast<Counter*>(user)->frames += frames;
}

TEST(AudioDevice, SilentDriverCountsAsNoDeviceUnlessAccepted) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Counter counter;
  AudioDesc desc;
  desc.pull = Pull;
  desc.user = &counter;
  std::string error;
  EXPECT_EQ(AudioOpen(desc, error), nullptr);
  EXPECT_FALSE(error.empty());

  desc.acceptSilentDriver = true;
  AudioDevice* device = AudioOpen(desc, error);
  ASSERT_NE(device, nullptr) << error;
  EXPECT_EQ(AudioDriverName(device), "dummy");
  EXPECT_GT(AudioRate(device), 0);
  // The device thread pulls from the callback on its own.
  for (int i = 0; i < 200 && counter.frames.load() < 2048; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(counter.frames.load(), 2048);
  AudioLock(device);
  // Read after taking the lock, since a pull could still raise the count before it.
  const int64_t held = counter.frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(counter.frames.load(), held);  // nothing is pulled while locked
  AudioUnlock(device);
  AudioClose(device);
}

}  // namespace
}  // namespace qz
