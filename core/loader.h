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

#include "platform/platform.h"

namespace qz {

struct Engine;

// One job for the loader thread: everything it reads, by value, so that it never looks at a
// record the main thread may be changing meanwhile.
struct LoadRequest {
  int32_t slot = -1;
  std::string folder;
  std::string file;
  std::string path;         // folder + "/" + file, resolved
  std::string currentDir;   // the current folder when queued: names inside the file are found there
  bool cancelled = false;   // its result is dropped, never applied
};

enum LoaderStateCode : int32_t { kLoaderNotStarted = 0, kLoaderRunning = 1, kLoaderStopRequested = 2, kLoaderStopped = 3 };

// What a finished job leaves behind: applied on the main thread (LoaderCollect), never on the
// loader thread, so a slot is only ever written by the thread that draws and steps it.
using LoadFinish = std::function<void(Engine& engine)>;
// Runs on the loader thread, outside the lock: reads the job's file into a record of its own and
// returns how to put it in place (empty: nothing to apply).
using LoadOperation = std::function<LoadFinish(const LoadRequest& job)>;

struct LoadResult {
  int32_t slot = -1;
  LoadFinish finish;
};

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
  std::vector<LoadResult> finished;     // done on the loader thread, not yet applied
  std::atomic<int32_t> state{kLoaderNotStarted};
  std::thread thread;
  LoadOperation load;                   // set by the model slots
  LoadProgress progress;                // main thread only
  LoadProgressShow progressShow = nullptr;  // set by the shell
  // Main thread only. Loads under way (waits and long loads, nested ones counted): while any is,
  // the shell starts nothing new and holds back the input that could.
  int32_t loadsRunning = 0;
  std::vector<PlatformEvent> heldInput;  // handed back to the window, in order, when the last load ends
};

// Starts the worker; on failure the state stays "not started" and a log line says so.
void LoaderStart(Engine& engine);
// False (and nothing queued) when the file cannot be opened for reading. The current folder is
// copied into the job.
bool LoaderQueue(Engine& engine, int32_t slot, const std::string& folder, const std::string& file);
// Requests in the queue, the one being loaded included.
int32_t LoaderBusy(Engine& engine);
// Main thread: applies the results of finished jobs, oldest first.
void LoaderCollect(Engine& engine);
// Main thread: the jobs for `slot` are dropped: a queued one never runs, a running one's result
// and a finished one not yet applied are thrown away. Nothing writes the slot afterwards.
void LoaderCancel(Engine& engine, int32_t slot);

enum class LoaderWaitResult : int32_t { Done = 0, GaveUp, Stopped };
// Waits until `done` holds, applying finished jobs and keeping the window alive through the
// shell's hook meanwhile. Gives up after 600 idle rounds of a millisecond; stops at once when the
// player is closing (the close box, Escape).
LoaderWaitResult LoaderWait(Engine& engine, const std::function<bool()>& done);
// Finishes the load in progress, drops the rest, joins the thread and frees the queue.
void LoaderStop(Engine& engine);

// Brackets a load on the main thread (LoaderWait brackets its own): while one runs the shell
// holds input back; when the last ends the held input goes back to the window.
void LoadRunBegin(Engine& engine);
void LoadRunEnd(Engine& engine);
// Whether a load under way should stop where it stands: the player is closing.
bool LoadStopAsked(const Engine& engine);

// A long load of `total` files begins; each LoadProgressStep counts one, LoadProgressEnd closes
// it (whatever was counted). Every call shows the progress through the shell's hook. Begin and
// End bracket the load as LoadRunBegin and LoadRunEnd do.
void LoadProgressBegin(Engine& engine, std::string_view name, int32_t total);
void LoadProgressStep(Engine& engine);
void LoadProgressEnd(Engine& engine);
// "loading Movie.QZV: 12/40 files"
std::string LoadProgressLine(const LoadProgress& progress);

}  // namespace qz
