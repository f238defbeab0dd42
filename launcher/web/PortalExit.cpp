/*
 * Picks the address to leave the portal by, recognises the game's kick command and sends the page
 * there, all from settings in LauncherState.
 */
#include "web/PortalExit.h"

#include "Common/Log.h"
#include "core/LauncherState.h"
#include "web/PageList.h"
#include "Platform/WebAddress.h"

namespace Yalmo {

String PortalExit::LogoffAddress(const LauncherState& state) {
    return !state.mExitURL.IsEmpty() ? state.mExitURL : state.mServerInfo.mLogoffURL;
}

bool PortalExit::IsKickCommand(const LauncherState& state, StringPtr command) {
    // The empty test keeps an empty command from matching an unset one.
    return !state.mKickFunc.IsEmpty() && state.mKickFunc == command;
}

bool PortalExit::NavigateToExit(LauncherState& state) {
    if (state.mExitURL.IsEmpty()) return false;
    WebWindow* page = state.mGamePage != nullptr ? state.mGamePage : PageList::MainPage(state);
    if (page == nullptr) return false;
    Trace(u"[MC] Exit to %ls", AddressForLog(state.mExitURL));
    // 0 means the navigation was accepted, not that the page has loaded.
    return page->Navigate(state.mExitURL) == 0;
}

} // namespace Yalmo
