// What the game, the pages and the portal's server information tell the main window's custom title
// bar: a new message makes the IM item flash, a game server's name becomes its label, a clear
// stops the flashing, the server information shows the server and user items. A pass that ends
// puts the items back to their empty, hidden state.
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
// Shows a successful server-information answer: the server selection (frame window 1) lists the
// servers with the current one selected and named in its label 0; the drop-down item (1014),
// labelled with the current server, shows when there is another server to switch to, the user
// item (1015) when the user label is not empty, with that label; the IM item (1012) shows when the gs flag is "1" and flashes while the
// message value is a count other than 0.
void ShowServerInfo(LauncherState& state);
// Title-bar items 1012 to 1015 back to their empty, hidden state.
void ResetTitleBarItems(LauncherState& state);

} // namespace Yalmo
