// The stage loop: one pass after another until exitState is non-zero. A pass runs the stage of
// the current mode (frame: the portal inside launcher frame 0; web: the portal full size in the
// main window; direct: the loader without a portal), then the game stage, then resets what lives
// for one pass. Every stage is one run of StagePump on one window and ends when a handler posts
// WM_QUIT; handlers only change the run state, and the loop decides what to show next.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

class LauncherState;

void RunStageLoop(LauncherState& state);

// Creates the main window when it does not exist yet (centred, with its icon, menu bar, tray
// icon and boss key); true when it exists afterwards.
bool EnsureMainWindow(LauncherState& state);

// A frame window's pop-up page (addWebWindow's type 2) follows the frame from the first pass on.
void AttachFramePages(LauncherState& state);

// Idle handler of the frame and web stages: reads the main page's game parameters while a game
// page is known and hands them to the loader host. Always 1.
int WatchGameParams(_dword elapsedMs);
// Idle handler of the game stage. Always 1.
int GameStageIdle(_dword elapsedMs);

// Hands the loader host the script's loader file and environment strings (direct mode).
void PrepareDirectLoader(LauncherState& state);

} // namespace Yalmo
