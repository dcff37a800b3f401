/*
 * Loads content on one worker thread and applies the results on whichever thread collects them.
 * LoaderQueue appends a request, the worker loads the head and leaves a finish function in the
 * finished list, and LoaderCollect runs it on the engine. One lock guards both lists, and the
 * state tells the worker when to leave. LoaderWait collects while it pumps window events, and a
 * count of open load runs decides when held input goes back.
 */
#include "core/loader.h"

#include <algorithm>
#include <chrono>

#include "common/path.h"
#include "common/text.h"
#include "core/engine.h"
#include "core/messages.h"
#include "platform/platform.h"

namespace qz {
namespace {

// Each counted round sleeps at least 1 ms, so giving up takes at least 0.6 seconds.
constexpr int32_t kWaitIdleRounds = 600;

void WaitRound() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void WorkerMain(Engine* engine) {
  Loader& loader = engine->loader;
  // Loading runs below normal priority so it never starves the frame loop.
  PlatformThreadPriorityLower();
  while (loader.state.load() == kLoaderRunning) {
    LoadRequest job;
    bool have = false;
    {
      std::lock_guard<std::recursive_mutex> guard(loader.lock);
      // A job cancelled before it started is dropped unread.
      while (!loader.queue.empty() && loader.queue.front().cancelled) loader.queue.erase(loader.queue.begin());
      if (!loader.queue.empty()) {
        // The job is copied and stays at the head while it loads, so LoaderBusy still counts it
        // and LoaderCancel can still mark it.
        job = loader.queue.front();
        have = true;
      }
    }
    if (have) {
      // Runs without the lock, so other threads can queue, cancel or collect during a long load.
      LoadFinish finish = loader.load ? loader.load(job) : LoadFinish{};
      std::lock_guard<std::recursive_mutex> guard(loader.lock);
      // Only this thread takes the head off, so the head is still this job; a cancel that came
      // while it ran has marked it.
      if (!loader.queue.empty()) {
        // An empty finish leaves no result, but the request still comes off the queue.
        if (!loader.queue.front().cancelled && finish) loader.finished.push_back({job.slot, std::move(finish)});
        loader.queue.erase(loader.queue.begin());
      }
    }
    // The worker polls; there is no wake-up signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

void LoaderStart(Engine& engine) {
  Loader& loader = engine.loader;
  if (loader.state.load() != kLoaderNotStarted) return;
  // Set before the thread exists, because the worker leaves its loop on any state but running.
  loader.state = kLoaderRunning;
  try {
    loader.thread = std::thread(WorkerMain, &engine);
  } catch (...) {
    loader.state = kLoaderNotStarted;
    LogPrint(engine, "*** エラー *** スレッド作成");
  }
}

bool LoaderQueue(Engine& engine, int32_t slot, const std::string& folder, const std::string& file) {
  LoadRequest request;
  request.slot = slot;
  request.folder = folder;
  request.file = file;
  request.path = PathResolve(folder, file);
  // Copied now, so a later change of the current folder does not alter this request.
  request.currentDir = engine.folders.currentDir;
  if (!FileCanOpen(request.path)) return false;
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  engine.loader.queue.push_back(std::move(request));
  return true;
}

int32_t LoaderBusy(Engine& engine) {
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  // Includes the job being loaded and cancelled ones not yet removed, but not results waiting for
  // collection.
  return static_cast<int32_t>(engine.loader.queue.size());
}

void LoaderCollect(Engine& engine) {
  std::vector<LoadResult> results;
  {
    std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
    // Only the swap needs the lock. The finish functions run after it is released, so they do not
    // hold up the worker.
    results.swap(engine.loader.finished);
  }
  for (LoadResult& result : results) result.finish(engine);
}

void LoaderCancel(Engine& engine, int32_t slot) {
  Loader& loader = engine.loader;
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  for (LoadRequest& request : loader.queue)
    if (request.slot == slot) request.cancelled = true;
  std::erase_if(loader.finished, [slot](const LoadResult& result) { return result.slot == slot; });
}

LoaderWaitResult LoaderWait(Engine& engine, const std::function<bool()>& done) {
  LoadRunBegin(engine);
  LoaderWaitResult result = LoaderWaitResult::Done;
  int32_t idle = 0;
  for (;;) {
    // Window events come first: a wait never leaves the window unanswered.
    if (engine.hooks.windowPump && engine.hooks.windowPump(engine)) {
      WaitRound();
      continue;
    }
    if (LoadStopAsked(engine)) {
      result = LoaderWaitResult::Stopped;
      break;
    }
    LoaderCollect(engine);
    // Asked after collecting, since a finish function may be what makes the condition true.
    if (done()) break;
    // Rounds that handled a window event are not counted, and collected results do not reset the
    // count.
    if (++idle > kWaitIdleRounds) {
      result = LoaderWaitResult::GaveUp;
      break;
    }
    WaitRound();
  }
  LoadRunEnd(engine);
  return result;
}

void LoaderStop(Engine& engine) {
  Loader& loader = engine.loader;
  if (loader.state.load() == kLoaderStopped) return;
  if (loader.state.load() != kLoaderNotStarted) {
    LogPrint(engine, "LibDataLoader 終了待ち");
    loader.state = kLoaderStopRequested;
    // The worker sees the request only between jobs, so this waits out a load in progress. The
    // lock must not be held here, as the worker needs it to finish.
    if (loader.thread.joinable()) loader.thread.join();
    LogPrint(engine, "LibDataLoader 終了");
    loader.state = kLoaderStopped;
  }
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  loader.queue.clear();
  loader.queue.shrink_to_fit();
  loader.finished.clear();
}

void LoadRunBegin(Engine& engine) { ++engine.loader.loadsRunning; }

void LoadRunEnd(Engine& engine) {
  Loader& loader = engine.loader;
  // Runs nest: with two open, the first end takes the count from 2 to 1 and the input stays held.
  if (loader.loadsRunning <= 0 || --loader.loadsRunning > 0) return;
  // The input held back during the load goes back to the window in the order it came, ahead of
  // anything that comes later.
  std::vector<PlatformEvent> held;
  held.swap(loader.heldInput);
  if (engine.platform)
    for (const PlatformEvent& event : held) PlatformPushEvent(engine.platform, event);
}

bool LoadStopAsked(const Engine& engine) { return engine.quit; }

void LoadProgressBegin(Engine& engine, std::string_view name, int32_t total) {
  LoadProgress& progress = engine.loader.progress;
  // A second begin while active restarts the name and counts without opening another run, because
  // a single end closes it.
  if (!progress.active) LoadRunBegin(engine);
  progress = {std::string(name), 0, std::max(total, 0), true};
  if (engine.loader.progressShow) engine.loader.progressShow(engine, progress);
}

void LoadProgressStep(Engine& engine) {
  LoadProgress& progress = engine.loader.progress;
  if (!progress.active) return;
  // A count that was too small grows rather than showing more done than there is.
  progress.done += 1;
  // With a total of 2, the third step shows 3/3.
  progress.total = std::max(progress.total, progress.done);
  if (engine.loader.progressShow) engine.loader.progressShow(engine, progress);
}

void LoadProgressEnd(Engine& engine) {
  LoadProgress& progress = engine.loader.progress;
  if (!progress.active) return;
  progress.active = false;
  if (engine.loader.progressShow) engine.loader.progressShow(engine, progress);
  LoadRunEnd(engine);
}

std::string LoadProgressLine(const LoadProgress& progress) {
  return StringFormat("loading %s: %d/%d files", progress.name.c_str(), progress.done, progress.total);
}

}  // namespace qz
