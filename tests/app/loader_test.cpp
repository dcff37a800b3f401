#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/engine.h"

namespace qz {
namespace {

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qz_loader_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    for (const char* name : {"a.qzp", "b.qzp", "c.qzp"}) std::ofstream(dir_ / name) << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir() const { return dir_.string(); }
  std::filesystem::path dir_;
};

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST_F(LoaderTest, MissingFileIsRefusedAndQueuesNothing) {
  Engine engine;
  EXPECT_FALSE(LoaderQueue(engine, 0, dir(), "missing.qzp"));
  EXPECT_EQ(LoaderBusy(engine), 0);
}

TEST_F(LoaderTest, RequestsLoadInOrderAndStayBusyUntilTheLastFinishes) {
  Engine engine;
  std::mutex m;
  std::vector<std::string> order;
  std::atomic<bool> release{false};
  engine.loader.load = [&](int32_t slot, const std::string&, const std::string& file) {
    while (slot == 1 && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> g(m);
    order.push_back(file);
  };
  ASSERT_TRUE(LoaderQueue(engine, 0, dir(), "a.qzp"));
  ASSERT_TRUE(LoaderQueue(engine, 1, dir(), "b.qzp"));
  ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> g(m); return order.size() == 1; }));
  EXPECT_EQ(LoaderBusy(engine), 1);  // the second is being loaded and still counts
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return LoaderBusy(engine) == 0; }));
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(order, (std::vector<std::string>{"a.qzp", "b.qzp"}));
}

TEST_F(LoaderTest, StopFinishesTheCurrentLoadAndDropsTheRest) {
  Engine engine;
  std::atomic<int> started{0}, finished{0};
  std::atomic<bool> release{false};
  engine.loader.load = [&](int32_t, const std::string&, const std::string&) {
    ++started;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++finished;
  };
  ASSERT_TRUE(LoaderQueue(engine, 0, dir(), "a.qzp"));
  ASSERT_TRUE(LoaderQueue(engine, 1, dir(), "b.qzp"));
  ASSERT_TRUE(LoaderQueue(engine, 2, dir(), "c.qzp"));
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 1; }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  LoaderStop(engine);
  releaser.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(engine.loader.state.load(), kLoaderStopped);
  EXPECT_TRUE(engine.loader.queue.empty());
  LoaderStop(engine);  // a second stop does nothing
}

}  // namespace
}  // namespace qz
