/*
 * Defines the constructor and destructor where LoaderHost is complete, which destroying its
 * unique_ptr needs.
 */
#include "game/GameSession.h"

#include "game/LoaderHost.h"

namespace Yalmo {

GameSession::GameSession() = default;

GameSession::~GameSession() = default;

LoaderHost& GameSession::Host() {
    if (mHost == nullptr) mHost = std::make_unique<LoaderHost>();
    return *mHost;
}

} // namespace Yalmo
