// The message pump of every stage of the launcher.
#pragma once

#include "Platform/Gui/Messages.h"

#include <functional>

namespace Yalmo {

// Called between messages with the milliseconds since the previous call (since the pump began
// for the first call); a return of 0 ends the pump.
using IdleHandler = std::function<int(_dword elapsedMs)>;

// Runs until a WM_QUIT is taken (it is consumed) or the idle handler returns 0. Every WM_KEYDOWN
// goes to the key-down hook before it is translated and dispatched. Between messages it calls the
// idle handler, then sleeps 200 ms while the window is minimised, 20 ms while it is not the
// foreground window, otherwise 10 ms with shortSleep and 0 ms without; without an idle handler it
// waits up to a second. Input, posted messages and due timers end a sleep early.
void StagePump(WindowId window, const IdleHandler& idle, bool shortSleep);

// The sleep StagePump chooses for the window's current state.
_dword StagePumpSleep(WindowId window, bool shortSleep);

} // namespace Yalmo
