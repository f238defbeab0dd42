/*
 * Reacts to the steps of a page load and keeps the shared LauncherState in line with them.
 * BeforeNavigate hides a page unless it is the game page, NavigateComplete checks the new address
 * against the quiet and frame prefixes and reports what it found, and DocumentComplete takes down
 * the logo.
 */
#include "web/PageEvents.h"

#include "Common/Log.h"
#include "Platform/Gui/Gui.h"
#include "Platform/WebAddress.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "web/PageAddress.h"
#include "web/WebWindow.h"
#include "windows/FrameWindow.h"

namespace Yalmo {

NavigateOutcome PageEvents::NavigateComplete(LauncherState& state, WebWindow& page) {
    NavigateOutcome outcome;
    FrameWindow* launcher = FrameWindow::At(state, _FRAME_LAUNCHER);
    if (launcher != nullptr && launcher->mFollowingPage != 0 && Gui::IsVisible(launcher->mWindow)) {
        launcher->mFollowing = true;
        launcher->PlaceFollowingPage(launcher->mFollowingPage);
    }
    const String location = page.Location();
    if (location.IsEmpty()) return outcome;
    const bool gamePage = PageAddress::MatchesAny(location, state.mQuietURLs);
    if (!gamePage && state.mGamePageFound == 0) page.Show(false);
    // A repeat of the last address is not reported again, though the placing and hiding above have
    // already been done for it.
    if (location == StringPtr(state.mLastPageURL)) return outcome;
    if (gamePage && state.mGameStage != GameStage::Start) {
        Trace(u"[MC] Found game url, %ls", AddressForLog(location));
        outcome.mGamePageReached = true;
    }
    state.mLastPageURL = location;
    const WindowId main = state.MainWindowId();
    // An address that matches both lists is not handed over. While mGamePageFound stays set, this
    // branch does not run again and pages outside the quiet list are no longer hidden above.
    if ((!Gui::IsWindow(main) || !Gui::IsVisible(main)) && state.mMcType == _MC_FRAME &&
        !PageAddress::MatchesAny(location, state.mFrameURLs) && gamePage && state.mGamePageFound == 0) {
        state.mGamePage = &page;
        state.mGamePageFound = 1;
        outcome.mHandOver = true;
    }
    return outcome;
}

void PageEvents::BeforeNavigate(LauncherState& state, WebWindow& page) {
    if (state.mGamePage == &page) return;
    Trace(u"[MC] Onload called");
    page.Hide();
}

void PageEvents::DocumentComplete(LauncherState& state) {
    if (state.mMainWindow == nullptr) return;
    state.mMainWindow->mLogoShown = false;
    if (Gui::IsWindow(state.mMainWindow->mWindow)) Gui::InvalidateRect(state.mMainWindow->mWindow);
}

} // namespace Yalmo
