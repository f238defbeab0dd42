/*
 * Keeps the launcher's list of web pages in LauncherState::mPageList, where an entry pairs an id
 * with a WebWindow, and decides which page shows and which window carries it. A page enters
 * through ShowPage or MarkMainPage and is afterwards found by id, by window or by pointer. The
 * main page travels between windows: MoveToMainWindow makes it a child of the main window and
 * ReturnToFrame gives it back to the launcher frame. The state also points at pages outside the
 * list (game page, IM window, pop-up), so the removing methods clear mGamePage, and Forget clears
 * all three, before such a pointer could dangle.
 */
#include "web/PageList.h"

#include "Common/Log.h"
#include "Platform/Gui/Gui.h"
#include "Platform/WebAddress.h"
#include "core/LauncherState.h"
#include "windows/FrameWindow.h"

#include <algorithm>

namespace Yalmo {

WebWindow* PageList::ShowPage(LauncherState& state, WindowId owner, int id, StringPtr address,
                              const PageCallback& documentComplete, bool create) {
    WebWindow* found = nullptr;
    // A copy: hiding may run page code that changes the list.
    const Array<PageEntry> entries = state.mPageList;
    for (const PageEntry& entry : entries) {
        if (entry.mPage == nullptr) continue;
        // The first entry with the id wins; a later entry with the same id falls into the else
        // branch and is hidden like the others.
        if (entry.mId == id && found == nullptr) {
            Trace(u"[MC] Show web page id %d", id);
            entry.mPage->Show(false);
            entry.mPage->Focus();
            found = entry.mPage;
        } else {
            Trace(u"[MC] Hide web page id %d", entry.mId);
            entry.mPage->Hide();
        }
    }
    // Creation needs a living owner, because the new page is a child window of it.
    if (found != nullptr || !create || !Gui::IsWindow(owner)) return found;
    const Rect client = Gui::GetClientRect(owner);
    WebWindow* page = WebWindow::Create(owner, 0, 0, client.Width(), client.Height(), _WEB_CHILD);
    if (page == nullptr) return nullptr;
    if (!address.IsEmpty()) {
        Trace(u"[MC] Show web page at: %ls", AddressForLog(address));
        page->Navigate(address);
    }
    // This only writes the log. The page appears when its document completes, since creating it
    // has already recorded the wish to show.
    page->LogLine(u"Show", false);
    page->mDocumentComplete = documentComplete;
    page->Focus();
    state.mPageList.Append({id, page});
    return page;
}

void PageList::MarkMainPage(LauncherState& state, WebWindow* page) {
    if (page == nullptr) return;
    for (PageEntry& entry : state.mPageList) {
        // An entry already in the list keeps its place and only changes its id, so the same page
        // is not listed twice.
        if (entry.mPage == page) {
            entry.mId = _PAGE_MAIN;
            return;
        }
    }
    state.mPageList.Append({_PAGE_MAIN, page});
}

WebWindow* PageList::MainPage(const LauncherState& state) {
    // List order decides: if two entries carry the main id, the front one is the main page.
    for (const PageEntry& entry : state.mPageList) {
        if (entry.mId == _PAGE_MAIN) return entry.mPage;
    }
    return nullptr;
}

bool PageList::RefreshVisiblePage(LauncherState& state) {
    for (const PageEntry& entry : state.mPageList) {
        if (entry.mPage != nullptr && entry.mPage->IsVisible()) {
            Trace(u"[MC] Refresh page %ls", AddressForLog(entry.mPage->Location()));
            entry.mPage->Refresh();
            return true;
        }
    }
    return false;
}

void PageList::FitPages(LauncherState& state, int width, int height) {
    for (const PageEntry& entry : state.mPageList) {
        if (entry.mPage != nullptr) entry.mPage->Move(Rect::FromSize(0, 0, width, height));
    }
}

void PageList::RemovePage(LauncherState& state, WindowId window) {
    // Runs from the back so that removing an entry does not shift the ones still to be looked at.
    for (int i = state.mPageList.Length() - 1; i >= 0; --i) {
        WebWindow* page = state.mPageList[i].mPage;
        if (page == nullptr || page->Window() != window) continue;
        // The entry and the game page pointer go before Destroy, whose mOnDestroy handler could
        // otherwise find a page that is being deleted.
        state.mPageList.RemoveAt(i);
        if (state.mGamePage == page) state.mGamePage = nullptr;
        WebWindow::Destroy(page);
        // That handler may shorten the list. If it leaves 1 entry while i is 3, i becomes 1 and
        // the loop's decrement continues at 0, a valid index.
        i = std::min(i, state.mPageList.Length());
    }
}

void PageList::Forget(LauncherState& state, WebWindow* window) {
    // The window is already on its way out, so the pointers are only cleared here and nothing is
    // destroyed.
    if (state.mGamePage == window) state.mGamePage = nullptr;
    if (state.mImWindow == window) state.mImWindow = nullptr;
    if (state.mPopupWindow == window) state.mPopupWindow = nullptr;
    for (int i = state.mPageList.Length() - 1; i >= 0; --i) {
        if (state.mPageList[i].mPage == window) state.mPageList.RemoveAt(i);
    }
}

void PageList::DestroyAllPages(LauncherState& state) {
    // The length is read again on each turn, because destroying a page can run a handler that
    // changes the list.
    while (state.mPageList.Length() > 0) {
        WebWindow* page = state.mPageList[0].mPage;
        state.mPageList.RemoveAt(0);
        if (state.mGamePage == page) state.mGamePage = nullptr;
        WebWindow::Destroy(page);
    }
}

WebWindow* PageList::OpenWebModePage(LauncherState& state, StringPtr address) {
    const WindowId main = state.MainWindowId();
    if (!Gui::IsWindow(main)) return nullptr;
    WebWindow* page = MainPage(state);
    if (page == nullptr) {
        // With no main page in the list, this call also hides the other pages.
        page = ShowPage(state, main, _PAGE_MAIN, u"", PageCallback(), true);
        if (page == nullptr) return nullptr;
        // With false no before-navigate handler is installed, so the launcher does not hide this
        // page at the start of a navigation.
        page->InstallLauncherCallbacks(false);
        page->SetBrowserOptions();
    }
    Trace(u"[MC] Show page at: %ls", AddressForLog(address));
    page->Navigate(address);
    return page;
}

bool PageList::MoveToMainWindow(LauncherState& state, WebWindow* page) {
    const WindowId main = state.MainWindowId();
    if (page == nullptr || !Gui::IsWindow(main)) return false;
    // Hiding also withdraws the wish to show, so a load that ends during the move does not bring
    // the page up.
    page->Hide();
    if (!page->Reparent(main, WS_CHILD | WS_VISIBLE, 0, Gui::GetClientRect(main))) return false;
    page->InstallLauncherCallbacks();
    return true;
}

bool PageList::ReturnToFrame(LauncherState& state) {
    WebWindow* page = MainPage(state);
    FrameWindow* frame = FrameWindow::At(state, _FRAME_LAUNCHER);
    if (page == nullptr || frame == nullptr || !Gui::IsWindow(frame->mWindow)) return false;
    page->Hide();
    frame->mPageShown = false;
    // Read before the move: a frame without its own page width or height (0) lets the page keep
    // the size it has now.
    const Rect client = Gui::GetClientRect(page->Window());
    const int width = frame->mPageWidth != 0 ? frame->mPageWidth : client.Width();
    const int height = frame->mPageHeight != 0 ? frame->mPageHeight : client.Height();
    if (frame->mType == _FRAME_LAYERED) {
        // A layered frame can hold no child window: the page floats over it and follows it.
        const Rect place = Gui::GetWindowRect(frame->mWindow);
        // A floating page needs screen coordinates: a frame at (100, 50) with its page at (20, 30)
        // puts it at (120, 80).
        page->Float(frame->mWindow, WS_EX_TOOLWINDOW,
                    Rect::FromSize(place.mLeft + frame->mPageX, place.mTop + frame->mPageY, width, height));
        frame->mFollowingPage = page->Window();
    } else {
        page->Reparent(frame->mWindow, WS_CHILD | WS_VISIBLE, 0,
                       Rect::FromSize(frame->mPageX, frame->mPageY, width, height));
        // A child window moves with its parent, so the frame has no page to follow.
        frame->mFollowingPage = 0;
    }
    // Both placements above pass WS_VISIBLE, so the page is hidden once more after them.
    page->Hide();
    return true;
}

} // namespace Yalmo
