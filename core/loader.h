// The background data loader: a FIFO of model-load requests run one at a time on a second
// thread, and the one lock it shares with the user-interface thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz {

struct Engine;

struct LoadRequest {
  int32_t slot = -1;
  std::string folder;
  std::string file;
  std::string path;  // folder + "/" + file, resolved
};

enum LoaderStateCode : int32_t { kLoaderNotStarted = 0, kLoaderRunning = 1, kLoaderStopRequested = 2, kLoaderStopped = 3 };

// Runs on the loader thread, outside the lock: loads `file` from `folder` into model slot `slot`.
using LoadOperation = std::function<void(int32_t slot, const std::string& folder, const std::string& file)>;

struct Loader {
  std::recursive_mutex lock;            // LoaderLock
  std::vector<LoadRequest> queue;       // oldest first; the one being loaded stays at the head
  std::atomic<int32_t> state{kLoaderNotStarted};
  std::thread thread;
  LoadOperation load;                   // set by the model slots
};

// Starts the worker; on failure the state stays "not started" and a log line says so.
void LoaderStart(Engine& engine);
// False (and nothing queued) when the file cannot be opened for reading.
bool LoaderQueue(Engine& engine, int32_t slot, const std::string& folder, const std::string& file);
// Requests in the queue, the one being loaded included.
int32_t LoaderBusy(Engine& engine);
// Waits until `done` holds, keeping the window alive through the shell's hook meanwhile; false
// after 600 idle rounds of a millisecond.
bool LoaderWait(Engine& engine, const std::function<bool()>& done);
// Finishes the load in progress, drops the rest, joins the thread and frees the queue.
void LoaderStop(Engine& engine);

}  // namespace qz
