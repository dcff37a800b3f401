// The player's entry: engine start, the choice of what to play, the per-step application hook,
// window events and shutdown.
#pragma once
#include <string>
#include <string_view>

namespace qz {

struct Engine;
struct PlatformEvent;
struct LoadProgress;

// Window, device, data folder, sound and font; false when the window or device cannot be made.
bool LibInit(Engine& engine);
void AppInit(Engine& engine);
// Once per fixed step: background colour, program slice or default camera, lights.
void AppStep(Engine& engine);
// Chooses and starts what plays: the run's FILE, or the first start-up file present in the
// data folder ("Movie.QZV", "Start.QZA", "Program.QZS"). Returns the program path that titles
// the window ("" when nothing plays).
void StartupSelect(Engine& engine);
// Starts a movie as the current one: MovieLoad (relative to the current folder), then the playing
// state whatever the load's outcome (an unreadable movie plays empty), then a timing reset.
void MovieStart(Engine& engine, const std::string& name);
// " Viewer" from ".../Viewer.exe": what follows the last separator, a space in front, the last
// four characters dropped (whatever they are).
std::string TitleFromProgramPath(std::string_view path);
// The whole entry: LibInit, AppInit, start-up, title, LibRun. Returns 0, or -1 when LibInit fails.
int EntryRun(Engine& engine);
// Shows a long load's progress (the loader's hook): a bar in a window; on stderr when headless, a
// line rewritten in place on a terminal, else the final line only; nothing without a platform.
void ShellShowLoadProgress(Engine& engine, const LoadProgress& progress);
// Handles one pending window event; false when none was pending (the engine's window hook).
// While a load runs it answers the window (close, size, focus, Escape) and holds back the keys
// and mouse buttons, which go back to the window in order when the load has ended; pointer
// moves are dropped. So a menu command chosen during a load runs after it, never inside it.
bool ShellPumpEvent(Engine& engine);
// Handles one window event (keys, close, size, focus).
void ShellHandleEvent(Engine& engine, const PlatformEvent& event);
// Posts the close request: the device and window are released and the loop ends.
void ShellClose(Engine& engine);

}  // namespace qz
