// The program's way to the parts of the run state that the folders below own: each is made on
// first use and lives as long as the run state.
#pragma once

namespace Yalmo {

class GameSession;
class LauncherState;

// The game session: the script's loader settings, the game window and the loader host.
GameSession& GameOf(LauncherState& state);

} // namespace Yalmo
