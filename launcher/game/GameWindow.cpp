#include "game/GameWindow.h"

#include "Common/Log.h"
#include "Platform/Environment.h"
#include "Platform/Gui/Canvas.h"
#include "game/GameSession.h"
#include "game/LoaderHost.h"

namespace Yalmo {

namespace {

void PaintGameWindow(GameSession& session, WindowId window) {
    Canvas* canvas = Gui::BeginPaint(window);
    if (canvas == nullptr) return;
    LoaderHost& host = session.Host();
    const Rect client = Gui::GetClientRect(window);
    if (host.IsStarted()) {
        // A loader that draws on the window itself presents no frame: the launcher leaves the
        // window alone and tells the loader that its picture was lost (uncovered, resized).
        if (!host.GetHostWindow().PaintFrame(*canvas, client) && host.HasMessage()) host.CallMessage(WM_PAINT, 0, 0);
        return;
    }
    host.GetDisplay().Paint(*canvas, client, host.GetProgress(), host.GetErrorText());
}

// The keyboard focus belongs to the active top-level window: a game window that kept the focus
// inside a window the player left (another program is in front) has no focus of its own.
bool HasKeyboardFocus(WindowId window) {
    return window != 0 && Gui::GetFocus() == window && Gui::GetForegroundWindow() == Gui::GetRoot(window);
}

LResult GameProcedure(GameSession& session, const WindowProcedure& next, WindowId window, _dword message, WParam wParam,
                      LParam lParam) {
    switch (message) {
    case WM_PAINT: PaintGameWindow(session, window); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_TIMER:
        if (wParam == _GAME_TIMER_ID) return 0;
        break;
    default: break;
    }
    return next ? next(window, message, wParam, lParam) : Gui::DefaultProcedure(window, message, wParam, lParam);
}

} // namespace

int CreateGameWindow(GameSession& session, const Rect& rect, WindowId parent, WindowProcedure procedure) {
    SetMainThread();
    WindowDesc desc;
    desc.mParent = parent;
    desc.mStyle = WS_CHILD | WS_VISIBLE;
    desc.mRect = rect;
    // The window lives no longer than the session that draws it.
    desc.mProcedure = [&session, next = std::move(procedure)](WindowId window, _dword message, WParam wParam,
                                                              LParam lParam) {
        return GameProcedure(session, next, window, message, wParam, lParam);
    };
    const WindowId window = Gui::CreateWindow(desc);
    if (window == 0) return 0;
    Gui::MoveWindow(window, rect, true);
    session.mWindow = window;
    PrepareDisplay(session, window);
    PrepareAndLoad(session);
    return 1;
}

void DestroyGameWindow(GameSession& session) {
    const WindowId window = session.mWindow;
    if (window == 0) return;
    session.Host().Teardown();
    Gui::DestroyWindow(window);
    session.mWindow = 0;
}

void PrepareDisplay(GameSession& session, WindowId gameWindow) {
    LoaderHost& host = session.Host();
    host.GetDisplay().Prepare();
    Gui::SetTimer(gameWindow, _GAME_TIMER_ID, _GAME_TIMER_MS);
}

void PrepareAndLoad(GameSession& session) {
    LoaderHost& host = session.Host();
    if (host.Prepare(session.mWindow) == 1) host.Load();
}

void GameTick(GameSession& session) {
    LoaderHost& host = session.Host();
    const WindowId window = session.mWindow;
    const _dword now = Gui::Now();
    const _dword elapsed = now - host.GetLastTick();
    host.SetLastTick(now);
    if (host.HasUpdate()) {
        if (!HasKeyboardFocus(window)) {
            if (host.IsStarted()) host.CallMessage(WM_ACTIVATE, 0, 0);
            // A game in the background must not take a whole processor.
            const WindowId top = host.GetTopWindow();
            Gui::Wait(top != 0 && Gui::IsMinimized(top) ? _GAME_MINIMISED_SLEEP_MS : _GAME_BACKGROUND_SLEEP_MS);
        }
        if (host.CallUpdate(elapsed) != 0) {
            const bool first = !host.IsStarted();
            if (first) {
                if (window != 0) Gui::KillTimer(window, _GAME_TIMER_ID);
                host.SetStarted();
            }
            host.CallRender();
            // The end of the road from the game page to the game, as tools time it.
            if (first) Trace(u"[MC] First game frame rendered");
        }
    }
    if (host.IsStarted() || window == 0) return;
    LoadingDisplay& display = host.GetDisplay();
    display.Advance(elapsed);
    // Repainted only when something shown changed: the pump may spin without sleeping.
    if (!display.NeedsPaint(window, host.GetProgress(), host.GetErrorText())) return;
    Gui::InvalidateRect(window);
    Gui::UpdateWindow(window);
}

LResult ForwardToLoader(GameSession& session, const HookMessage& message) {
    LoaderHost& host = session.Host();
    if (!host.IsStarted() || !host.HasMessage()) return 0;
    return host.CallMessage(message.mMessage, message.mWParam, message.mLParam);
}

void FitGameWindow(GameSession& session, const Rect& rect) {
    session.mResizing = true;
    if (session.mWindow != 0) Gui::MoveWindow(session.mWindow, rect, true);
    session.mResizing = false;
}

} // namespace Yalmo
