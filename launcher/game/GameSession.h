// GameSession: the game's part of the run state for one pass: the game window, the loader host
// that fetches, checks and runs the loader module (with the loading display), and whether the
// game window is being fitted to a new size.
#pragma once

#include "Platform/Gui/Messages.h"

#include <memory>

namespace Yalmo {

class LoaderHost;

class GameSession {
public:
    GameSession();
    ~GameSession();
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // The loader host, made on first use.
    LoaderHost& Host();

    WindowId mWindow = 0; // the game window; 0 while there is none
    // Set while the launcher itself moves the game window, so that the resulting WM_SIZE reaches
    // the loader module instead of fitting the pages again.
    bool mResizing = false;

private:
    std::unique_ptr<LoaderHost> mHost;
};

} // namespace Yalmo
