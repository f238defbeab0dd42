/*
 * A pure switch computes the next stage from the current one and the event, and a thin wrapper
 * stores it in the launcher state; unlisted events change nothing.
 */
#include "program/GameStageFlow.h"

#include "core/LauncherState.h"

namespace Yalmo {

GameStage NextGameStage(GameStage stage, StageEvent event) {
    switch (event) {
    case StageEvent::GamePageReached: return stage == GameStage::Start ? stage : GameStage::PageFound;
    case StageEvent::ParamsRead: return stage == GameStage::PageFound ? GameStage::Start : stage;
    case StageEvent::Abandoned:
    case StageEvent::PassEnded: return GameStage::NoGame;
    }
    return stage;
}

void AdvanceGameStage(LauncherState& state, StageEvent event) {
    state.mGameStage = NextGameStage(state.mGameStage, event);
}

} // namespace Yalmo
