// The one transition of the game stage: handlers report what happened as a StageEvent, and only
// this function says which stage follows, so the road of a game start reads in one place.
#pragma once

#include "core/LauncherTables.h"

namespace Yalmo {

class LauncherState;

// The stage that follows stage after event. A game page reached while the game stage runs does
// not restart the road; parameters count only while they are awaited.
GameStage NextGameStage(GameStage stage, StageEvent event);
// Moves the run state's stage by event.
void AdvanceGameStage(LauncherState& state, StageEvent event);

} // namespace Yalmo
