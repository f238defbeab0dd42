// The pages of the frame and main windows (LauncherState::mPageList): the page switcher of the
// main window, the main page, refresh, fitting and destruction.
#pragma once

#include "Common/String.h"
#include "web/WebWindow.h"

namespace Yalmo {

class LauncherState;

class PageList {
public:
    // Shows the page with the id and hides every other page of the list. When none has the id:
    // with create, a new type 0 page filling the owner's client area, navigated to address when
    // it is not empty, with documentComplete installed, appended under the id; without, null.
    static WebWindow* ShowPage(LauncherState& state, WindowId owner, int id, StringPtr address,
                               const PageCallback& documentComplete, bool create);
    // Puts the page into the list as the main page (id -1), or re-marks its entry.
    static void MarkMainPage(LauncherState& state, WebWindow* page);
    // The first page with id -1, or null.
    static WebWindow* MainPage(const LauncherState& state);
    // Reloads the first visible page; false when none is visible.
    static bool RefreshVisiblePage(LauncherState& state);
    // Every page to (0, 0) with the size.
    static void FitPages(LauncherState& state, int width, int height);
    // Destroys every page of the list with that window and removes its entries.
    static void RemovePage(LauncherState& state, WindowId window);
    // Destroys every page, front to back.
    static void DestroyAllPages(LauncherState& state);
    // A web window that is gone (destroyed from outside) is no longer the game page, a pop-up
    // or an entry of the list.
    static void Forget(LauncherState& state, WebWindow* window);

    // ---- Moving pages between frame window 0 and the main window (the page and its script
    // state stay; only its window changes place) ----
    // Web mode: the main page of the main window (created hidden when there is none) with the
    // launcher's navigate-complete and document-complete callbacks and the browser options,
    // navigated to the address. Null when the main window is missing.
    static WebWindow* OpenWebModePage(LauncherState& state, StringPtr address);
    // The game stage: the page becomes a child of the main window filling its client area, with
    // the launcher's callbacks installed again. False without a main window.
    static bool MoveToMainWindow(LauncherState& state, WebWindow* page);
    // The end of a frame-mode pass: the main page goes back to frame window 0 at the frame's page
    // rectangle, hidden. Over a layered frame it becomes a free pop-up that the frame keeps as its
    // following page; otherwise it is the frame's child. False without frame 0 or a main page.
    static bool ReturnToFrame(LauncherState& state);
};

} // namespace Yalmo
