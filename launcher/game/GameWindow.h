// The game window and the game tick: a child window that the game stage creates over the game
// page (in the web window's top overlay layer) or over the main window, where the loading
// display runs until the loader module reports its first frame and the module draws after that.
//
// The game window handles its own painting and the loading display's timer (id 1); every other
// message goes to the procedure given at creation, normally the main window's, so that the
// main window's hooks see the messages of both windows. Those hooks hand what they do not
// consume to ForwardToLoader.
#pragma once

#include "Platform/Gui/Gui.h"
#include "core/WindowRecord.h"

namespace Yalmo {

class GameSession;

// The loading display's timer on the game window; it only wakes the pump.
inline constexpr WParam _GAME_TIMER_ID = 1;
inline constexpr _dword _GAME_TIMER_MS = 100;
// Sleeps of a tick while the game window has no keyboard focus.
inline constexpr _dword _GAME_BACKGROUND_SLEEP_MS = 10;
inline constexpr _dword _GAME_MINIMISED_SLEEP_MS = 100;

// createGameWindow: a visible child of parent at rect (the parent's client coordinates), kept in
// session.mWindow; then PrepareDisplay and PrepareAndLoad run on it. Returns 1 on success, 0
// when the window could not be made. procedure receives every message the window does not handle
// itself (null: default processing).
int CreateGameWindow(GameSession& session, const Rect& rect, WindowId parent, WindowProcedure procedure);
// Tears the loader host down, destroys the game window and forgets it; nothing without one.
void DestroyGameWindow(GameSession& session);

// prepareDisplay: remembers the window, loads the loading image and starts timer 1.
void PrepareDisplay(GameSession& session, WindowId gameWindow);
// Prepares the loader and loads it when ready (also when an existing game window is prepared
// again).
void PrepareAndLoad(GameSession& session);

// One game tick (the game stage's idle handler calls it on every idle turn): updates and
// renders the module, or paints the loading display. Sleeps 10 ms (100 ms when the top window is
// minimised) while the game window has no keyboard focus.
void GameTick(GameSession& session);
// The loader module's answer to a message of the main or game window, or 0 before the first
// frame or without _YalmoMessage.
LResult ForwardToLoader(GameSession& session, const HookMessage& message);
// Moves the game window (when it exists) to rect, with mResizing set meanwhile so that the
// resulting WM_SIZE reaches the loader module. The pages are the caller's.
void FitGameWindow(GameSession& session, const Rect& rect);

} // namespace Yalmo
