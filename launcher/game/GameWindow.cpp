#include "game/GameWindow.h"

#include "Common/Log.h"
#include "Platform/Environment.h"
#include "Platform/Gui/Canvas.h"
#include "core/LauncherState.h"
#include "game/LoaderHost.h"

namespace Yalmo {

namespace {

void DeleteHost(LoaderHost* host) {
    delete host;
}

void PaintGameWindow(WindowId window) {
    Canvas* canvas = Gui::BeginPaint(window);
    LauncherState* state = LauncherState::GetSingleton();
    if (canvas == nullptr || state == nullptr) return;
    LoaderHost& host = GetLoaderHost(*state);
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

LResult GameProcedure(const WindowProcedure& next, WindowId window, _dword message, WParam wParam, LParam lParam) {
    switch (message) {
    case WM_PAINT: PaintGameWindow(window); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_TIMER:
        if (wParam == _GAME_TIMER_ID) return 0;
        break;
    default: break;
    }
    return next ? next(window, message, wParam, lParam) : Gui::DefaultProcedure(window, message, wParam, lParam);
}

} // namespace

LoaderHost& GetLoaderHost(LauncherState& state) {
    if (state.mLoaderHost == nullptr) state.mLoaderHost = {new LoaderHost, &DeleteHost};
    return *state.mLoaderHost;
}

int CreateGameWindow(LauncherState& state, const Rect& rect, WindowId parent, WindowProcedure procedure) {
    SetMainThread();
    WindowDesc desc;
    desc.mParent = parent;
    desc.mStyle = WS_CHILD | WS_VISIBLE;
    desc.mRect = rect;
    desc.mProcedure = [next = std::move(procedure)](WindowId window, _dword message, WParam wParam, LParam lParam) {
        return GameProcedure(next, window, message, wParam, lParam);
    };
    const WindowId window = Gui::CreateWindow(desc);
    if (window == 0) return 0;
    Gui::MoveWindow(window, rect, true);
    state.mGameWindow.mWindow = window;
    if (state.mGameWindow.mOnCreated == nullptr) return 1;
    return state.mGameWindow.mOnCreated() != 0 ? 1 : 0;
}

int OnGameWindowCreated() {
    LauncherState* state = LauncherState::GetSingleton();
    if (state == nullptr || state->mGameWindow.mWindow == 0) return 0;
    PrepareDisplay(*state, state->mGameWindow.mWindow);
    PrepareAndLoad(*state);
    return 1;
}

void OnGameWindowDestroyed() {
    if (LauncherState* state = LauncherState::GetSingleton()) GetLoaderHost(*state).Teardown();
}

void DestroyGameWindow(LauncherState& state) {
    const WindowId window = state.mGameWindow.mWindow;
    if (window == 0) return;
    if (state.mGameWindow.mOnDestroy != nullptr) state.mGameWindow.mOnDestroy();
    Gui::DestroyWindow(window);
    state.mGameWindow.mWindow = 0;
}

void PrepareDisplay(LauncherState& state, WindowId gameWindow) {
    LoaderHost& host = GetLoaderHost(state);
    host.GetDisplay().Prepare();
    Gui::SetTimer(gameWindow, _GAME_TIMER_ID, _GAME_TIMER_MS);
}

void PrepareAndLoad(LauncherState& state) {
    LoaderHost& host = GetLoaderHost(state);
    if (host.Prepare(state.mGameWindow.mWindow) == 1) host.Load();
}

void GameTick(LauncherState& state) {
    LoaderHost& host = GetLoaderHost(state);
    const WindowId window = state.mGameWindow.mWindow;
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

LResult ForwardToLoader(LauncherState& state, const HookMessage& message) {
    LoaderHost& host = GetLoaderHost(state);
    if (!host.IsStarted() || !host.HasMessage()) return 0;
    return host.CallMessage(message.mMessage, message.mWParam, message.mLParam);
}

void FitGameWindow(LauncherState& state, const Rect& rect) {
    state.mResizeInProgress = 1;
    if (state.mGameWindow.mWindow != 0) Gui::MoveWindow(state.mGameWindow.mWindow, rect, true);
    state.mResizeInProgress = 0;
}

} // namespace Yalmo
