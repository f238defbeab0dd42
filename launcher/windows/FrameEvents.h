// What the frame windows' own events mean, decided beside the frames: which role a frame's close
// plays, the buttons a frame handles itself, and the main window kept out of sight while the
// launcher frame shows. Ending a stage or asking to leave is left to the caller.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

class FrameWindow;
class LauncherState;
class YalmoLauncherButton;

// What closing a frame (its close message or its close button) does.
enum class FrameClose {
    AskToLeave, // the launcher frame: the player is asked whether to leave
    EndProgram, // the plug-in prompt, plug-in done and progress frames: nothing can go on
    Hide,       // every other frame only hides
};

FrameClose CloseActionOf(const FrameWindow& frame);
// The minimise button and the user buttons, which the frame handles itself; false for the close
// button, whose action is the caller's (CloseActionOf).
bool HandleFrameButton(int kind, YalmoLauncherButton* button, FrameWindow& frame);
// While the frame stage shows the launcher frame, a main window that came up anyway hides again.
void KeepMainWindowBehindFrame(LauncherState& state, _dword message, _dword wParam);

} // namespace Yalmo
