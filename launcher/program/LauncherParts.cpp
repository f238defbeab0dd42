/*
 * Creates the game session when it is first asked for and returns the same one afterwards.
 */
#include "program/LauncherParts.h"

#include "core/LauncherState.h"
#include "game/GameSession.h"

namespace Yalmo {

namespace {

void DeleteGameSession(GameSession* session) {
    delete session;
}

} // namespace

GameSession& GameOf(LauncherState& state) {
    // The deleter is stored along with the session.
    if (state.mGame == nullptr) state.mGame = {new GameSession, &DeleteGameSession};
    return *state.mGame;
}

} // namespace Yalmo
