// The background data loader: a FIFO of model-load requests run one at a time on a second
// thread, and the one lock it shares with the user-interface thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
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

// How far a long load (a movie and the files it names) has come; the shell shows it.
struct LoadProgress {
  std::string name;   // the file being loaded, as named
  int32_t done = 0;   // files read so far
  int32_t total = 0;  // files to read
  bool active = false;
};
// Called on the main thread at the start, after every file and once more at the end (active
// false).
using LoadProgressShow = void (*)(Engine& engine, const LoadProgress& progress);

struct Loader {
  std::recursive_mutex lock;            // LoaderLock
  std::vector<LoadRequest> queue;       // oldest first; the one being loaded stays at the head
  std::atomic<int32_t> state{kLoaderNotStarted};
  std::thread thread;
  LoadOperation load;                   // set by the model slots
  LoadProgress progress;                // main thread only
  LoadProgressShow progressShow = nullptr;  // set by the shell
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

// A long load of `total` files begins; each LoadProgressStep counts one, LoadProgressEnd closes
// it (whatever was counted). Every call shows the progress through the shell's hook.
void LoadProgressBegin(Engine& engine, std::string_view name, int32_t total);
void LoadProgressStep(Engine& engine);
void LoadProgressEnd(Engine& engine);
// "loading Movie.QZV: 12/40 files"
std::string LoadProgressLine(const LoadProgress& progress);

}  // namespace qz
