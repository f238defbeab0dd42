// The main window: creation from the run state, its window procedure (shared with the game
// window), the custom title bar drawn in its non-client area with its hit testing and item
// tracking, and the window-state commands.
//
// Command convention: every command reaches the on-command hook as (id, target, label): the
// target is what the command acts on (the address of a URL, IM or user item; for a plain menu
// item its address, or its text when it has none), the label the item's shown text.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Gui.h"

namespace Yalmo {

class LauncherState;
struct MainWindow;

// Creates the main window (windowFlags as in the run state; position and size as given, the size
// being a client size unless the window is a child) with its plain menu bar from pendingMenus, its
// icon, the tray icon and, when enabled, the boss key. False when creation fails or on-created
// returns 0.
bool CreateMainWindow(LauncherState& state, Point position, StringPtr title, int width, int height, _dword windowFlags);
// Unregisters the boss key, removes the tray icon, destroys the window and releases the skin.
void DestroyMainWindow(LauncherState& state);

// The procedure of the main window over its record; the game window passes its messages to it
// as well, so that the main window's hooks see both.
WindowProcedure MainWindowProcedure(MainWindow& record);

// Window-state commands: 1008 maximise (unless maximised; covers the work area), 1009 restore
// (only when maximised), 1010 hide frame windows 1-3 and the IM window, then minimise.
void MaximizeMainWindow(LauncherState& state);
void RestoreMainWindow(LauncherState& state);
void MinimizeMainWindow(LauncherState& state);

// Repaints the custom title bar now (after its items or texts changed).
void RedrawTitleBar(LauncherState& state);
// Sets the command text and label (when given) and the mode mask of every left and right item
// with the id; shown at the next paint of the bar.
void SetTitleBarItemTexts(LauncherState& state, int id, const String* commandText, const String* label, _byte modeMask);
// The screen rectangle where the item with the id was drawn last; false when there is none.
bool TitleBarItemScreenRect(LauncherState& state, int id, Rect& rect);

} // namespace Yalmo
