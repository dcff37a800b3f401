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

constexpr int32_t kWaitIdleRounds = 600;

void WaitRound() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void WorkerMain(Engine* engine) {
  Loader& loader = engine->loader;
  // Loading runs below normal priority so it never starves the frame loop.
  PlatformThreadPriorityLower();
  while (loader.state.load() == kLoaderRunning) {
    LoadRequest head;
    bool have = false;
    {
      std::lock_guard<std::recursive_mutex> guard(loader.lock);
      if (!loader.queue.empty()) {
        head = loader.queue.front();
        have = true;
      }
    }
    if (have) {
      if (loader.load) loader.load(head.slot, head.folder, head.file);
      std::lock_guard<std::recursive_mutex> guard(loader.lock);
      if (!loader.queue.empty()) loader.queue.erase(loader.queue.begin());
    }
    // The worker polls; there is no wake-up signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

void LoaderStart(Engine& engine) {
  Loader& loader = engine.loader;
  if (loader.state.load() != kLoaderNotStarted) return;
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
  if (!FileCanOpen(request.path)) return false;
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  engine.loader.queue.push_back(std::move(request));
  return true;
}

int32_t LoaderBusy(Engine& engine) {
  std::lock_guard<std::recursive_mutex> guard(engine.loader.lock);
  return static_cast<int32_t>(engine.loader.queue.size());
}

bool LoaderWait(Engine& engine, const std::function<bool()>& done) {
  int32_t idle = 0;
  for (;;) {
    // Window events come first: a wait never leaves the window unanswered.
    if (engine.hooks.windowPump && engine.hooks.windowPump(engine)) {
      WaitRound();
      continue;
    }
    if (done()) return true;
    if (++idle > kWaitIdleRounds) return false;
    WaitRound();
  }
}

void LoaderStop(Engine& engine) {
  Loader& loader = engine.loader;
  if (loader.state.load() == kLoaderStopped) return;
  if (loader.state.load() != kLoaderNotStarted) {
    LogPrint(engine, "LibDataLoader 終了待ち");
    loader.state = kLoaderStopRequested;
    if (loader.thread.joinable()) loader.thread.join();
    LogPrint(engine, "LibDataLoader 終了");
    loader.state = kLoaderStopped;
  }
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  loader.queue.clear();
  loader.queue.shrink_to_fit();
}

void LoadProgressBegin(Engine& engine, std::string_view name, int32_t total) {
  LoadProgress& progress = engine.loader.progress;
  progress = {std::string(name), 0, std::max(total, 0), true};
  if (engine.loader.progressShow) engine.loader.progressShow(engine, progress);
}

void LoadProgressStep(Engine& engine) {
  LoadProgress& progress = engine.loader.progress;
  if (!progress.active) return;
  // A count that was too small grows rather than showing more done than there is.
  progress.done += 1;
  progress.total = std::max(progress.total, progress.done);
  if (engine.loader.progressShow) engine.loader.progressShow(engine, progress);
}

void LoadProgressEnd(Engine& engine) {
  LoadProgress& progress = engine.loader.progress;
  if (!progress.active) return;
  progress.active = false;
  if (engine.loader.progressShow) engine.loader.progressShow(engine, progress);
}

std::string LoadProgressLine(const LoadProgress& progress) {
  return StringFormat("loading %s: %d/%d files", progress.name.c_str(), progress.done, progress.total);
}

}  // namespace qz
