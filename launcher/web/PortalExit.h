// Where the portal goes when the game is left or the player is kicked out.
#pragma once

#include "Common/String.h"

namespace Yalmo {

class LauncherState;

class PortalExit {
public:
    // The configured exit address, else the logoff address of the server information ("" when
    // neither is known).
    static String LogoffAddress(const LauncherState& state);
    // Whether an invoke command of the game is the configured kick command (exact match; never
    // when none is configured).
    static bool IsKickCommand(const LauncherState& state, StringPtr command);
    // Navigates the game page, or else the main page, to the exit address. False when no exit
    // address is set or there is no page.
    static bool NavigateToExit(LauncherState& state);
};

} // namespace Yalmo
