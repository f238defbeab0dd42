// The launcher's handlers of what happens while a stage runs: the main window's message and
// command hooks (also seeing the game window's messages), the frame windows' message and button
// hooks, the page callbacks, and the operations they share. Each changes the run state and, where
// a stage must end, posts WM_QUIT; the stage loop decides what to show next.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Messages.h"
#include "core/WindowRecord.h"

namespace Yalmo {

class FrameWindow;
class LauncherState;
class WebWindow;
class YalmoLauncherButton;

// Installs every hook and page callback (start-up, before the script runs).
void InstallLauncherHooks(LauncherState& state);

// ---- Hooks ----
// Non-zero: consumed. Unconsumed messages go on to the loader module, whose answer is returned.
int OnMainWindowMessage(const HookMessage& message);
void OnMainWindowCommand(int commandId, StringPtr text, StringPtr extra);
int OnFrameWindowMessage(_dword message, WParam wParam, LParam lParam, FrameWindow& frame);
void OnFrameWindowButton(int kind, YalmoLauncherButton* button, FrameWindow& frame);

// ---- Page callbacks ----
void OnPageNavigateComplete(WebWindow& page);
void OnPageBeforeNavigate(WebWindow& page);
void OnPageDocumentComplete(WebWindow& page);
// A page destroyed from outside is forgotten by the parts that held it.
void OnPageDestroyed(WebWindow& page);

// ---- Shared operations ----
// 1 when the stage may end (the user confirmed, or the portal goes to address instead).
int ConfirmExit(LauncherState& state, WindowId owner, StringPtr address);
// Navigates the main page to address (a new main page first when restart is set) and sets the
// mode from the address.
void SwitchLocation(LauncherState& state, bool restart, StringPtr address);
// Runs the action of the custom confirmation in frame window index.
void RunConfirmed(LauncherState& state, int index);
void Refresh(LauncherState& state);

// ---- What the stage loop asks of the other parts ----
// The information server hears of the game start (with the page address), or the plug-in setup
// program is fetched in the background.
void ReportGameStart(LauncherState& state, StringPtr pageAddress);

} // namespace Yalmo
