// What the game and the pages tell the main window's custom title bar: a new message makes the IM
// item flash, a game server's name becomes its label, a clear stops the flashing. A pass that
// ends puts the items back to their empty, hidden state.
#pragma once

#include "core/Translation.h"
#include "core/WindowRecord.h"

namespace Yalmo {

class LauncherState;

// The IM item's label while no server name is known (also the IM pop-up's title).
inline constexpr const char* _IM_TITLE = TrNoop("VIP line");

// True when message was one of the title bar's (_WM_NEWMESSAGE, _WM_SERVERNAME,
// _WM_CLEARHIGHLIGHT) and was handled.
bool HandleTitleBarMessage(LauncherState& state, const HookMessage& message);
// Title-bar items 1012 to 1015 back to their empty, hidden state.
void ResetTitleBarItems(LauncherState& state);

} // namespace Yalmo
