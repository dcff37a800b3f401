// The window's menu (menu 141): its menus and commands, the bar's keyboard and mouse handling,
// the player's command hook and the open-file dialog.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qz {

struct Engine;
struct MenuBarState;
struct PlatformEvent;

enum MenuCommandId : int32_t {
  kCommandExit = 40007,
  kCommandDownload = 40010,
  kCommandOpenMovie = 40012,
  kCommandMidiMedia = 40013,
  kCommandMidiMusic = 40014,
};

// The download page the "その他" menu opens; a build setting (QZ_DOWNLOAD_URL).
std::string_view DownloadPageUrl();

// Fills the bar with the two menus and their commands, texts as stored; no geometry yet.
void MenuBarBuild(MenuBarState& bar);
// Places the titles on a bar of `textHeight` text and each menu's drop-down under its title;
// `measure` gives a text's width in pixels.
void MenuBarLayout(MenuBarState& bar, int32_t textHeight, const std::function<int32_t(std::string_view)>& measure);
// The bar's height for a text height.
int32_t MenuBarHeightFor(int32_t textHeight);

// What reaches the bar: a key (virtual-key code) or the mouse (window pixels, the bar on top).
enum class MenuInputKind : int32_t { KeyDown, KeyUp, MouseMove, MouseDown, MouseUp, Leave };
struct MenuInput {
  MenuInputKind kind = MenuInputKind::KeyDown;
  int32_t virtualKey = 0;
  int32_t x = 0, y = 0;
};
// Moves the bar's state for one input. `consumed` says whether the input belongs to the menu
// (the engine's key table and the window's own handling do not see it). Returns the command
// chosen (0: none); choosing one ends the menu loop.
int32_t MenuBarInput(MenuBarState& bar, const MenuInput& input, bool& consumed);
// The title and item under a window pixel (-1 when none; separators count as no item).
int32_t MenuTitleAt(const MenuBarState& bar, int32_t x, int32_t y);
int32_t MenuItemAt(const MenuBarState& bar, int32_t menu, int32_t x, int32_t y);

// The engine's side of the bar: builds it when the run has one (a window, or a headless run that
// asks for it) and places it with the renderer's face.
void MenuBarAttach(Engine& engine);
// Hands a window event to the bar first: opens and closes the menu loop (one pause request while
// it runs), repaints the window while the engine stands still, and runs a chosen command after
// the loop has ended. True when the event belonged to the menu.
bool MenuBarHandleEvent(Engine& engine, const PlatformEvent& event);
// Ends the menu loop without a command (the window lost the focus).
void MenuBarCancel(Engine& engine);

// The player's hook for window messages: a released key, or a menu command.
enum class AppMessage : int32_t { KeyUp = 0, Command = 1 };
void AppCommand(Engine& engine, AppMessage message, int32_t parameter);
// Runs the run's scripted menu commands due before the next frame, with their answers.
void MenuScriptedRun(Engine& engine);

// The open-file dialog: one filter "EXT Files (*.EXT)", the remembered folder (the data folder
// at first) as the starting point. Returns the chosen file's name without folder, or "" when
// cancelled; a confirmed choice makes its folder current and remembered.
std::string FileOpenAsk(Engine& engine, std::string_view extension, std::string_view title,
                        std::string_view initialName);

}  // namespace qz
