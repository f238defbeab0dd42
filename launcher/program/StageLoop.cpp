#include "program/StageLoop.h"

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/FileSystem.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/StagePump.h"
#include "Platform/WebAddress.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "program/GameStageFlow.h"
#include "program/LauncherHandlers.h"
#include "program/LauncherParts.h"
#include "game/GameSession.h"
#include "game/GameWindow.h"
#include "game/LoaderHost.h"
#include "maintenance/ClientFiles.h"
#include "maintenance/PortalDownloads.h"
#include "web/PageAddress.h"
#include "web/PageList.h"
#include "web/Popups.h"
#include "web/WebWindow.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowFrame.h"
#include "windows/TitleBarMessages.h"
#include "windows/TrayBossKey.h"

#include <malloc.h>

namespace Yalmo {

namespace {

// The loader host takes a file the configuration script wrote under this prefix.
constexpr char16_t kLocalLoaderPrefix[] = u"local://";

// The one set-up of the loader host for a pass. The script's own loader file wins when there is
// no address (direct mode) or when the file exists; otherwise the page's address and digest.
// Each environment pair is the text with its default key as name.
void SetUpLoader(LauncherState& state, StringPtr url, StringPtr md5, int sizeMiB, const ParamList& environment) {
    GameSession& game = GameOf(state);
    LoaderHost& host = game.Host();
    if (url.IsEmpty() || (!game.mLoaderPath.IsEmpty() && FileExists(game.mLoaderPath))) {
        if (!url.IsEmpty()) Trace(u"[MC] Use local loader: %ls", game.mLoaderPath);
        host.SetSource(String(kLocalLoaderPrefix) + game.mLoaderPath, u"", true);
    } else {
        Trace(u"[MC] Use remote loader: %ls, %ls", AddressForLog(url), md5);
        host.SetSource(url, md5, false);
    }
    host.ChooseFolder(state.mAppName, sizeMiB, state.mUseCurrentPath != 0);
    for (const ParamPair& pair : environment) host.AddEnvironment(pair.mValue, pair.mName);
}

// The page's size parameter: a decimal number, spaces and tabs before it allowed.
int SizeParam(StringPtr text) {
    String number(text);
    number.TrimLeft(u" \t");
    return StringFormatter::ParseDecimal(number);
}

bool IsMainWindowUp(const LauncherState& state) {
    return Gui::IsWindow(state.MainWindowId());
}

void ShowAndUpdate(WindowId window) {
    Gui::ShowWindow(window, SW_SHOW);
    Gui::UpdateWindow(window);
}

Rect ClientRect(WindowId window) {
    return Gui::GetClientRect(window);
}

// A pass that cannot show its window would start again at once, for ever: the program ends.
void EndForNothingToShow(LauncherState& state, const char16_t* what) {
    ReportError(u"[MC] %ls, nothing to show: ending", what);
    state.mExitState = _EXIT_PROGRAM;
}

void RunFrameStage(LauncherState& state) {
    Trace(u"[MC] Show frame window, %d, %d", state.mGamePageFound, state.mRefreshPending);
    FrameWindow* frame = FrameWindow::At(state, _FRAME_LAUNCHER);
    if (state.mGamePageFound == 0) {
        if (frame == nullptr) {
            EndForNothingToShow(state, u"No launcher frame");
            return;
        }
        state.mFrameStageActive = 1;
        ShowAndUpdate(frame->mWindow);
        if (IsMainWindowUp(state)) Gui::ShowWindow(state.MainWindowId(), SW_HIDE);
        if (WebWindow* page = state.mGamePage) {
            if (page->Type() != _WEB_POPUP) frame->PlaceFollowingPage(page->Window());
            page->Show(false);
        }
        Gui::SetFocus(frame->mWindow);
        if (state.mRefreshPending == 0) StagePump(frame->mWindow, nullptr, true);
        if (state.mGamePageFound == 0 && state.mRefreshPending == 0) {
            Trace(u"[MC] Show frame window return, %d, %d", 0, 0);
            return;
        }
    }
    if (!EnsureMainWindow(state)) {
        EndForNothingToShow(state, u"No main window");
        return;
    }
    if (state.mGamePageFound != 0 || state.mRefreshPending != 0) {
        Trace(u"[MC] No game window, continue loop main window.");
        StagePump(state.MainWindowId(), &WatchGameParams, true);
    }
}

void RunWebStage(LauncherState& state) {
    Trace(u"[MC] Show web window");
    if (!IsMainWindowUp(state)) {
        if (!EnsureMainWindow(state)) {
            EndForNothingToShow(state, u"No main window");
            return;
        }
        PageList::OpenWebModePage(state, state.mStartPage);
    }
    const WindowId main = state.MainWindowId();
    ShowAndUpdate(main);
    if (WebWindow* page = PageList::MainPage(state)) {
        if (Gui::IsMinimized(main)) Gui::ShowWindow(main, SW_RESTORE);
        page->Move(ClientRect(main));
        page->Show(false);
    }
    StagePump(main, &WatchGameParams, true);
}

void RunDirectStage(LauncherState& state) {
    if (!EnsureMainWindow(state)) {
        EndForNothingToShow(state, u"No main window");
        return;
    }
    ShowAndUpdate(state.MainWindowId());
    PrepareDirectLoader(state);
}

// The page the game window lies in, told whether the game covers it.
void CoverPageOf(WindowId game, bool covered) {
    for (WindowId window = Gui::GetParent(game); window != 0; window = Gui::GetParent(window)) {
        if (WebWindow* page = WebWindow::FromWindow(window)) {
            page->SetCovered(covered);
            return;
        }
    }
}

// Loads the loader module once it is ready, then drives its frames (or the loading display).
void DriveLoader(GameSession& game) {
    LoaderHost& host = game.Host();
    if (!host.IsLoaded() && host.Poll() != 0) host.Load();
    GameTick(game);
}

void RunGameStage(LauncherState& state) {
    if (state.mGameStage != GameStage::Start && state.mMcType != _MC_DIRECT) return;
    Trace(u"[MC] Show game window, game stage %d, mc type %d", static_cast<int>(state.mGameStage), state.mMcType);
    if (!EnsureMainWindow(state)) {
        Trace(u"[MC] Create main window fail");
        EndForNothingToShow(state, u"No main window");
        return;
    }
    state.mGamePageFound = 0;
    state.mFrameStageActive = 0;
    if (FrameWindow* frame = FrameWindow::At(state, _FRAME_LAUNCHER)) Gui::ShowWindow(frame->mWindow, SW_HIDE);
    const WindowId main = state.MainWindowId();
    ShowAndUpdate(main);
    if (state.HasWindowFlag(_WF_MAXIMATSTART)) Gui::ShowWindow(main, SW_SHOWMAXIMIZED);

    WindowId parent = main;
    if (WebWindow* page = state.mGamePage) {
        PageList::MoveToMainWindow(state, page);
        parent = page->Window();
        for (WindowId child = Gui::GetFirstChild(parent); child != 0; child = Gui::GetFirstChild(child)) parent = child;
    }
    GameSession& session = GameOf(state);
    if (!Gui::IsWindow(session.mWindow)) {
        CreateGameWindow(session, ClientRect(parent), parent, MainWindowProcedure(*state.mMainWindow));
    } else {
        PrepareDisplay(session, session.mWindow);
        PrepareAndLoad(session);
    }
    if (WebWindow* page = state.mGamePage) page->Show(true);
    const WindowId game = session.mWindow;
    if (Gui::IsWindow(game)) {
        ShowAndUpdate(game);
        Gui::SetFocus(game);
        // The game window fills its page from here to the end of the pass.
        CoverPageOf(game, true);
    }
    state.mRefreshPending = 0;
    // A loader that is already in (fetched while the windows were set up) starts and shows its
    // first frame now, before the pump paints the page beneath the game window.
    DriveLoader(session);
    StagePump(main, &GameStageIdle, false);
}

void ResetPass(LauncherState& state) {
    AdvanceGameStage(state, StageEvent::PassEnded);
    state.mGamePageFound = 0;
    state.mLoginDone = 0;
    state.mLastPageURL.Clear();
    StopPortalDownloads(state);
    Popups::DestroyPopups(state);
    GameSession& game = GameOf(state);
    game.Host().Teardown();
    CleanDeferredCache(state, !game.mLoaderPath.IsEmpty());
    if (game.mWindow != 0) {
        state.mParamWaitStart = 0;
        CoverPageOf(game.mWindow, false);
        DestroyGameWindow(game);
    }
    if (state.mMcType == _MC_FRAME) PageList::ReturnToFrame(state);
    for (int slot = 0; slot < _FRAME_COUNT; ++slot) {
        if (FrameWindow* frame = FrameWindow::At(state, slot)) Gui::ShowWindow(frame->mWindow, SW_HIDE);
    }
    if (state.mMcType == _MC_FRAME && IsMainWindowUp(state)) Gui::ShowWindow(state.MainWindowId(), SW_HIDE);
    ResetTitleBarItems(state);
}

} // namespace

void RunStageLoop(LauncherState& state) {
    while (state.mExitState == _EXIT_NONE) {
        // What the start-up or the last game freed goes back to the system before the portal
        // waits for the player: the allocator keeps freed memory inside its heap otherwise.
        malloc_trim(0);
        switch (state.mMcType) {
        case _MC_FRAME: RunFrameStage(state); break;
        case _MC_WEB: RunWebStage(state); break;
        case _MC_DIRECT: RunDirectStage(state); break;
        default: break;
        }
        RunGameStage(state);
        ResetPass(state);
        if (state.mMcType != _MC_FRAME && state.mMcType != _MC_WEB && state.mMcType != _MC_DIRECT &&
            state.mExitState == _EXIT_NONE)
            EndForNothingToShow(state, u"Unknown stage mode");
    }
}

void AttachFramePages(LauncherState& state) {
    for (int slot = 0; slot < _FRAME_COUNT; ++slot) {
        FrameWindow* frame = FrameWindow::At(state, slot);
        if (frame != nullptr && state.mFramePopupPages[slot] != nullptr)
            frame->mFollowingPage = state.mFramePopupPages[slot]->Window();
    }
}

bool EnsureMainWindow(LauncherState& state) {
    if (state.mMainWindow == nullptr) return false;
    if (IsMainWindowUp(state)) return true;
    const Rect screen = Gui::GetScreenRect();
    const Point centre{screen.mLeft + (screen.Width() - state.mWidth) / 2,
                       screen.mTop + (screen.Height() - state.mHeight) / 2};
    if (!CreateMainWindow(state, centre, state.mTitle, state.mWidth, state.mHeight, state.mWindowFlags)) return false;
    state.mWindowRecords[_WINDOW_RECORD_MAIN] = state.mMainWindow;
    return true;
}

void PrepareDirectLoader(LauncherState& state) {
    ParamList environment;
    const GameSession& game = GameOf(state);
    for (const String& pair : game.mEnvironmentStrings) environment.Append(ParamPair{String(), pair});
    SetUpLoader(state, u"", u"", game.mAppSize, environment);
}

int WatchGameParams(_dword) {
    LauncherState* state = LauncherState::GetSingleton();
    if (state == nullptr || state->mGameStage != GameStage::PageFound) return 1;
    WebWindow* page = PageList::MainPage(*state);
    if (page == nullptr) return 1;
    const ParamList params = page->ReadGameParams();
    if (params.Length() >= 2) {
        String md5;
        String url;
        int size = 0;
        for (const ParamPair& pair : params) {
            if (pair.mName == StringPtr(u"libmd5"))
                md5 = pair.mValue;
            else if (pair.mName == StringPtr(u"liburl"))
                url = pair.mValue;
            else if (pair.mName == StringPtr(u"size"))
                size = SizeParam(pair.mValue);
        }
        if (md5.IsEmpty() || url.IsEmpty()) return 1;
        AdvanceGameStage(*state, StageEvent::ParamsRead);
        ReportGameStart(*state, page->Location());
        ParamList environment;
        for (const ParamPair& pair : params) {
            if (pair.mName.StartsWith(u"param")) environment.Append(pair);
        }
        SetUpLoader(*state, url, md5, size != 0 ? size : GameOf(*state).mAppSize, environment);
        // The transfer runs while the main window and the game window are set up.
        GameOf(*state).Host().Prefetch();
        state->mGamePage = page;
        Gui::PostQuit();
        return 1;
    }
    const _dword now = Gui::Now();
    if (state->mParamWaitStart == 0) {
        // 0 means "not waiting", so a clock reading of 0 starts at 1.
        state->mParamWaitStart = now != 0 ? now : 1;
    } else if (now - state->mParamWaitStart > static_cast<_dword>(GameOf(*state).mAppTimeout)) {
        state->mParamWaitStart = 0;
        const String location = page->Location();
        Trace(u"[MC] Timeout of getting game param, refresh %ls", AddressForLog(location));
        if (PageAddress::MatchesAny(location, state->mFrameURLs))
            AdvanceGameStage(*state, StageEvent::Abandoned);
        else
            page->Refresh();
    }
    return 1;
}

int GameStageIdle(_dword elapsedMs) {
    LauncherState* state = LauncherState::GetSingleton();
    if (state == nullptr) return 1;
    DriveLoader(GameOf(*state));
    // The server information and the plug-in setup program are the portal downloads of a game.
    if ((!state->mInfoURLTemplate.IsEmpty() || !state->mPluginURL.IsEmpty()) && PollPortalDownloads(*state))
        ShowServerInfo(*state);
    FlashStep(*state);
    state->mRefreshPending = 0;
    WatchGameParams(elapsedMs);
    return 1;
}

} // namespace Yalmo
