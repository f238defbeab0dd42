// GameSession: the game's part of the run state: what the script says about the loader, and for
// one pass the game window, the loader host that fetches, checks and runs the loader module (with
// the loading display), and whether the game window is being fitted to a new size.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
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

    // Set by the script: the loader file it wrote (setLoader, startLoader), the environment
    // strings of direct mode, the MiB the data folder's drive must offer and the milliseconds the
    // game page may take to show its parameters.
    String mLoaderPath;
    Array<String> mEnvironmentStrings;
    int mAppSize = 900;
    int mAppTimeout = 3000;

    WindowId mWindow = 0; // the game window; 0 while there is none
    // Set while the launcher itself moves the game window, so that the resulting WM_SIZE reaches
    // the loader module instead of fitting the pages again.
    bool mResizing = false;

private:
    std::unique_ptr<LoaderHost> mHost;
};

} // namespace Yalmo
