/*
 * Checks the engine's background loader: LoaderQueue hands a request to a worker thread, which
 * calls engine.loader.load, and the LoadFinish that call returns waits until LoaderCollect runs it
 * on the collecting thread. The tests put their own function in engine.loader.load before
 * queueing; several make it spin on an atomic flag, so a job's position is known when the test
 * cancels, stops or gives up on it. LoaderBusy falling to zero tells them that the worker is
 * through. The last tests send a real package through the model commands and check that an
 * abandoned job leaves its slot empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/engine_life.h"
#include "common/json_util.h"
#include "common/path.h"
#include "common/text.h"
#include "core/engine.h"
#include "formats/codec.h"
#include "platform/platform.h"

namespace qz {
namespace {

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder; tests
    // within one process reuse the path, which TearDown empties between them.
    dir_ = std::filesystem::temp_directory_path() / ("qz_loader_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // One byte is enough: the files only have to exist for LoaderQueue to accept them, since the
    // tests that queue them replace the load function.
    for (const char* name : {"a.qzp", "b.qzp", "c.qzp"}) std::ofstream(dir_ / name) << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir() const { return dir_.string(); }
  std::filesystem::path dir_;
};

// Polls about once a millisecond, for roughly five seconds at least before giving up. The
// condition is evaluated again for the result, so it must have no side effects and must stay true
// once met.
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
  engine.loader.load = [&](const LoadRequest& job) {
    while (job.slot == 1 && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> g(m);
    order.push_back(job.file);
    return LoadFinish{};
  };
  ASSERT_TRUE(LoaderQueue(engine, 0, dir(), "a.qzp"));
  ASSERT_TRUE(LoaderQueue(engine, 1, dir(), "b.qzp"));
  // The worker appends to the list, so reading its size needs the same mutex. The size stays at 1
  // because slot 1 is held until release.
  ASSERT_TRUE(WaitUntil([&] { std::lock_guard<std::mutex> g(m); return order.size() == 1; }));
  EXPECT_EQ(LoaderBusy(engine), 1);  // the second is being loaded and still counts
  release = true;
  // The load function refers to locals declared after the engine, which are destroyed before it,
  // so the worker must be through with them before the body ends.
  ASSERT_TRUE(WaitUntil([&] { return LoaderBusy(engine) == 0; }));
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(order, (std::vector<std::string>{"a.qzp", "b.qzp"}));
}

TEST_F(LoaderTest, LoadsRunBelowNormalPriority) {
  Engine engine;
  // Lower than any nice value, so the comparison below fails if the load did not run.
  std::atomic<int> workerNice{-100};
  engine.loader.load = [&](const LoadRequest&) {
    workerNice = PlatformThreadNice();
    return LoadFinish{};
  };
  ASSERT_TRUE(LoaderQueue(engine, 0, dir(), "a.qzp"));
  ASSERT_TRUE(WaitUntil([&] { return LoaderBusy(engine) == 0; }));
  const int mainNice = PlatformThreadNice();
  // A higher nice value means a lower priority, and 19 is the highest. With the main thread at 0
  // the worker needs at least 1; with the main thread already at 19 the limit becomes 18, so a
  // worker at 19 still passes.
  EXPECT_GT(workerNice.load(), std::min(mainNice, 18));
  EXPECT_EQ(PlatformThreadNice(), mainNice);  // the frame loop's thread keeps its priority
}

TEST_F(LoaderTest, StopFinishesTheCurrentLoadAndDropsTheRest) {
  Engine engine;
  std::atomic<int> started{0}, finished{0};
  std::atomic<bool> release{false};
  engine.loader.load = [&](const LoadRequest&) {
    ++started;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++finished;
    return LoadFinish{};
  };
  ASSERT_TRUE(LoaderQueue(engine, 0, dir(), "a.qzp"));
  ASSERT_TRUE(LoaderQueue(engine, 1, dir(), "b.qzp"));
  ASSERT_TRUE(LoaderQueue(engine, 2, dir(), "c.qzp"));
  // Stop must meet a load in progress with two more queued; stopping earlier could drop all three
  // and leave the counters at 0.
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 1; }));
  // LoaderStop is expected to wait for the running load, which spins until release, so another
  // thread has to set the flag. The delay gives the stop time to begin first; otherwise the worker
  // could go on to the second file.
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

TEST_F(LoaderTest, ResultsApplyOnTheMainThreadOnlyWhenCollected) {
  Engine engine;
  std::atomic<bool> ran{false};
  std::thread::id appliedOn;
  int applied = 0;
  engine.loader.load = [&](const LoadRequest& job) -> LoadFinish {
    ran = true;
    // The slot is copied because this closure runs after the load call has returned, when the
    // request may be gone. The plain variables it writes need no lock, as they are touched only on
    // the collecting thread.
    return [&, slot = job.slot](Engine&) {
      appliedOn = std::this_thread::get_id();
      // Adding one makes even slot 0 leave a trace. Here slot 4 gives 5, and a result applied
      // twice would give 10.
      applied += slot + 1;
    };
  };
  ASSERT_TRUE(LoaderQueue(engine, 4, dir(), "a.qzp"));
  ASSERT_TRUE(WaitUntil([&] { return LoaderBusy(engine) == 0; }));
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(applied, 0);  // finished, but nothing is written until the main thread collects
  LoaderCollect(engine);
  EXPECT_EQ(applied, 5);
  EXPECT_EQ(appliedOn, std::this_thread::get_id());
  LoaderCollect(engine);
  EXPECT_EQ(applied, 5);  // once
}

TEST_F(LoaderTest, CancelledJobsNeverApplyWhereverTheyStood) {
  Engine engine;
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  // Needs no lock: the worker only creates the closures, and they append when LoaderCollect runs
  // them on this thread.
  std::vector<int32_t> applied;
  engine.loader.load = [&](const LoadRequest& job) -> LoadFinish {
    ++started;
    while (job.slot == 0 && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return [&applied, slot = job.slot](Engine&) { applied.push_back(slot); };
  };
  // Slot 0 is running, slot 1 waits behind it, slot 2 loads after them.
  ASSERT_TRUE(LoaderQueue(engine, 0, dir(), "a.qzp"));
  ASSERT_TRUE(LoaderQueue(engine, 1, dir(), "b.qzp"));
  ASSERT_TRUE(LoaderQueue(engine, 2, dir(), "c.qzp"));
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 1; }));
  // Slot 0 is already inside its load and runs to the end, so the cancel has to discard its
  // result; slot 1 is still queued and has to be removed before it starts.
  LoaderCancel(engine, 0);
  LoaderCancel(engine, 1);
  release = true;
  ASSERT_TRUE(WaitUntil([&] { return LoaderBusy(engine) == 0; }));
  EXPECT_EQ(started.load(), 2);  // the queued one was never read
  // A finished result not yet collected is dropped by a cancel too.
  ASSERT_TRUE(LoaderQueue(engine, 3, dir(), "a.qzp"));
  ASSERT_TRUE(WaitUntil([&] { return LoaderBusy(engine) == 0; }));
  LoaderCancel(engine, 3);
  LoaderCollect(engine);
  // A single collect covers both rounds: slots 0, 1 and 3 were cancelled while running, queued and
  // finished, which leaves slot 2 alone.
  EXPECT_EQ(applied, (std::vector<int32_t>{2}));
}

TEST_F(LoaderTest, JobCarriesTheFolderCurrentWhenQueued) {
  Engine engine;
  engine.folders.currentDir = dir();
  std::atomic<bool> release{false};
  std::string seen;
  engine.loader.load = [&](const LoadRequest& job) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A plain string is enough, since the test reads it only after the busy count has reached
    // zero.
    seen = job.currentDir;
    return LoadFinish{};
  };
  ASSERT_TRUE(LoaderQueue(engine, 0, dir(), "a.qzp"));
  // The main thread goes on changing its folder while the job runs.
  release = true;
  for (int i = 0; i < 200 && LoaderBusy(engine) > 0; ++i) {
    engine.folders.currentDir = "/elsewhere/" + std::to_string(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(WaitUntil([&] { return LoaderBusy(engine) == 0; }));
  EXPECT_EQ(seen, dir());
}

TEST_F(LoaderTest, WaitEndsAsDoneGaveUpOrStopped) {
  Engine engine;
  EXPECT_EQ(LoaderWait(engine, [] { return true; }), LoaderWaitResult::Done);
  EXPECT_EQ(LoaderWait(engine, [] { return false; }), LoaderWaitResult::GaveUp);
  engine.quit = true;  // the player is closing: no wait goes on
  EXPECT_EQ(LoaderWait(engine, [] { return false; }), LoaderWaitResult::Stopped);
  // However a wait ends, the count of running loads must be back at zero.
  EXPECT_EQ(engine.loader.loadsRunning, 0);
}

TEST_F(LoaderTest, LoadBracketsNestAndStayBalanced) {
  Engine engine;
  LoadRunBegin(engine);
  LoadProgressBegin(engine, "Movie.QZV", 2);
  EXPECT_EQ(engine.loader.loadsRunning, 2);
  // The count goes 2, 1, then stays at 1: the progress bracket is already closed, and the extra
  // end must not take away the one LoadRunBegin opened.
  LoadProgressEnd(engine);
  LoadProgressEnd(engine);  // a second end closes nothing
  EXPECT_EQ(engine.loader.loadsRunning, 1);
  LoadRunEnd(engine);
  LoadRunEnd(engine);  // nor does an end without a begin
  EXPECT_EQ(engine.loader.loadsRunning, 0);
}

// A small package whose texture is looked for against the current folder.
void WritePackage(const std::filesystem::path& file) {
  // One triangle: the first number of each corner picks one of the three positions, and the
  // material uses texture 1, the entry that names a file.
  const Json doc = {{"format", "QZP"},
                    {"version", 2020000},
                    {"positions", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                    {"faces", {{{"corners", {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}}}, {"material", 0}}}},
                    {"textures", {{{"used", 0}}, {{"used", 1}, {"file", "skin.png"}}}},
                    {"materials", {{{"name", "m"}, {"texture", 1}}}}};
  std::vector<uint8_t> bytes;
  std::string error;
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  ASSERT_TRUE(QzpBuild(doc, bytes, error)) << error;
  ASSERT_TRUE(FileWriteAll(file.string(), bytes));
}

// A model slot whose job the loader holds until `release`.
class HeldModelLoad {
 public:
  HeldModelLoad(Engine& engine, const std::string& folder) : engine_(engine) {
    engine.folders.currentDir = folder;
    engine.folders.DataDir = folder;
    // Copied before the replacement below; calling through engine.loader.load from inside the
    // wrapper would call the wrapper again without end.
    const LoadOperation real = engine.loader.load;
    engine.loader.load = [this, real](const LoadRequest& job) {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return real(job);
    };
    // Queued last, because the worker may take the job at once and must find the folders and the
    // holding wrapper in place.
    slot = Model3LoadQueue(engine, Utf8ToCp932(folder), "chara.qzp");
  }
  ~HeldModelLoad() {
    // Must come before the shutdown: joining a worker that still spins on this flag would not
    // return.
    release = true;
    EngineShutdown(engine_);  // joins the loader before `release` goes
  }
  // Lets the job run to its end while the main thread keeps changing its current folder, then
  // applies whatever results there are, as a frame would.
  void Finish() {
    release = true;
    for (int i = 0; i < 5000 && LoaderBusy(engine_) > 0; ++i) {
      // Cycles through seven folder names, so a job that looked up its texture against the live
      // folder instead of its own would miss it.
      engine_.folders.currentDir = "/elsewhere/" + std::to_string(i % 7);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(LoaderBusy(engine_), 0);
    ModelsMarkReady(engine_);
  }
  std::atomic<bool> release{false};
  // Stays negative unless queueing hands out a slot; the tests check for that before they wait on
  // it.
  int32_t slot = -1;

 private:
  Engine& engine_;
};

bool Logged(Engine& engine, const std::string& text) {
  // The log is shared state under this lock, which is held for the whole search.
  std::lock_guard<std::mutex> guard(engine.diag.lock);
  for (const std::string& line : engine.diag.log)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(LoaderTest, WaitThatGivesUpDropsTheJobAndLeavesTheSlotAlone) {
  // The package is a valid one, so an empty slot at the end comes from the dropped job and not
  // from a failed load.
  WritePackage(dir_ / "chara.qzp");
  Engine engine;
  // Declared after the engine so that it is destroyed first, while the engine it shuts down still
  // exists.
  HeldModelLoad held(engine, dir());
  ASSERT_GE(held.slot, 0);
  // The job is held, so this wait cannot succeed and has to run into its limit.
  Model3Wait(engine, held.slot);
  EXPECT_TRUE(Logged(engine, "*** Error *** Model3 Load TimeOut:" + std::to_string(held.slot)));
  // Only now does the real load run to its end; its late result must not fill the slot.
  held.Finish();
  EXPECT_FALSE(Model3IsLoaded(engine, held.slot));
  EXPECT_FALSE(Model3IsActive(engine, held.slot));
}

TEST_F(LoaderTest, CloseDuringAWaitEndsItAndDropsTheJob) {
  WritePackage(dir_ / "chara.qzp");
  Engine engine;
  // The window's close arrives while the wait is under way.
  engine.hooks.windowPump = [](Engine& e) {
    // Setting quit from the pump makes the close arrive inside the wait, not before it.
    e.quit = true;
    return false;
  };
  HeldModelLoad held(engine, dir());
  ASSERT_GE(held.slot, 0);
  Model3Wait(engine, held.slot);
  EXPECT_FALSE(Logged(engine, "TimeOut"));  // a close is no time-out
  held.Finish();
  EXPECT_FALSE(Model3IsLoaded(engine, held.slot));
}

}  // namespace
}  // namespace qz
