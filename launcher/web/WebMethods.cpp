/*
 * Carries out script calls that configure the web windows, mostly by storing values in
 * LauncherState for other code to read later. AddWebWindow acts at once: it creates the frame's
 * page, hides it and lists it as the main page. Browse leaves the launcher's windows altogether
 * and opens an address outside them.
 */
#include "web/WebMethods.h"

#include "Common/Log.h"
#include "Platform/Environment.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Process.h"
#include "Platform/WebAddress.h"
#include "core/LauncherState.h"
#include "windows/FrameWindow.h"
#include "web/PageList.h"
#include "web/WebWindow.h"

#include <cstdlib>

namespace Yalmo {

namespace {

void AppendNonEmpty(Array<String>& list, std::initializer_list<StringPtr> values) {
    for (StringPtr value : values) {
        if (!value.IsEmpty()) list.Append(String(value));
    }
}

// Whether the running program is one of the browsers the launcher may run inside.
bool RunsInsideBrowser(const LauncherState& state) {
    for (const char16_t* browser : {u"360se", u"iexplore", u"360se.exe", u"iexplore.exe"}) {
        if (state.mExeName.Compare(browser, false) == 0) return true;
    }
    return false;
}

} // namespace

void AddWebWindow(LauncherState& state, int x, int y, int w, int h, StringPtr address, _dword type, bool forceShow,
                  _dword window) {
    // The index is unsigned, so a negative number from a script arrives as a huge value and fails
    // the range test.
    FrameWindow* frame =
        window < static_cast<_dword>(_FRAME_COUNT) ? FrameWindow::At(state, static_cast<int>(window)) : nullptr;
    if (frame == nullptr || !Gui::IsWindow(frame->mWindow)) return;
    state.mMcType = _MC_FRAME;
    WebWindow* page = WebWindow::Create(frame->mWindow, x, y, w, h, static_cast<int>(type));
    if (page == nullptr) return;
    // A type other than _WEB_POPUP empties the slot, so no earlier pop-up page stays recorded for
    // this frame.
    state.mFramePopupPages[window] = type == _WEB_POPUP ? page : nullptr;
    // Position and size are each taken as a pair: (0, 40) stores both values, while (0, 0) keeps
    // what the frame had.
    if (x != 0 || y != 0) {
        frame->mPageX = x;
        frame->mPageY = y;
    }
    if (w != 0 || h != 0) {
        frame->mPageWidth = w;
        frame->mPageHeight = h;
    }
    page->InstallLauncherCallbacks();
    page->SetBrowserOptions();
    Trace(u"[MC] Add page at: %ls", AddressForLog(address));
    page->Hide();
    frame->mPageShown = false;
    // Lets the page show as soon as its scripts start, before the document is complete.
    page->mForceShow = forceShow;
    // The address is only remembered; this function does not navigate the page.
    state.mFrameStartPage = address;
    PageList::MarkMainPage(state, page);
}

void SetFrameURLs(LauncherState& state, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4) {
    // Repeated calls add to the list; nothing is replaced and duplicates stay.
    AppendNonEmpty(state.mFrameURLs, {a1, a2, a3, a4});
}

void SetQuietURLs(LauncherState& state, StringPtr a1, StringPtr a2, StringPtr a3, StringPtr a4) {
    AppendNonEmpty(state.mQuietURLs, {a1, a2, a3, a4});
}

void SetExitURL(LauncherState& state, StringPtr address) {
    if (!address.IsEmpty()) state.mExitURL = address;
}

void SetKickFunc(LauncherState& state, StringPtr name) {
    if (!name.IsEmpty()) state.mKickFunc = name;
}

void Browse(LauncherState& state, StringPtr address) {
    if (address.IsEmpty()) return;
    // Only web addresses reach the user's browser: a script's or a page's text must never start a
    // program or open a local file.
    if (!IsWebAddress(address)) {
        Trace(u"[MC] Refused to open %ls in the browser", AddressForLog(address));
        return;
    }
    // Inside a browser the program starts itself again with the address as its argument.
    if (RunsInsideBrowser(state)) {
        // The browser started from here must not take itself for a loader host.
        static const char16_t kMarker[] = u"[YALMO-3D]";
        _dword saved = 0;
        // The started process inherits the environment, so the marker is set to 0 just for the
        // start. wasSet tells a marker that held a value from one that did not exist, which is
        // removed again.
        const bool wasSet = GetEnvInt(kMarker, saved);
        SetEnvInt(0, kMarker);
        Run(GetModulePath(), address);
        if (wasSet) {
            SetEnvInt(saved, kMarker);
        } else {
            ::unsetenv("[YALMO-3D]");
        }
        return;
    }
    OpenCommandLine(address);
}

void SetIMParams(LauncherState& state, _dword a1, _dword a2, _dword a3, _dword a4, _dword a5, _dword a6, StringPtr t1,
                 StringPtr t2) {
    const _dword values[] = {a1, a2, a3, a4, a5, a6};
    // Popups reads these as x, y, width, height, frame colour and title colour, and the texts as
    // title font and title suffix. The cast restores negative numbers: 0xFFFFFFF6 becomes -10.
    for (int i = 0; i < 6; ++i) state.mIMParams[i] = static_cast<int>(values[i]);
    state.mIMTexts[0] = t1;
    state.mIMTexts[1] = t2;
}

void SetIMTitleBg(LauncherState& state, StringPtr image) {
    // Only the name is stored. The image is loaded when a pop-up is created, so an open window
    // keeps its look.
    state.mIMTitleBg = image;
}

void SetIMCloseButton(LauncherState& state, StringPtr normal, StringPtr hover, _dword x, _dword y) {
    state.mIMCloseNormal = normal;
    state.mIMCloseHover = hover;
    // Used as the distance from the window's right edge, not as a left coordinate.
    state.mIMCloseX = static_cast<int>(x);
    state.mIMCloseY = static_cast<int>(y);
}

} // namespace Yalmo
