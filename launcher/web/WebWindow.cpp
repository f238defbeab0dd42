/*
 * Wraps one native window and the browser page inside it, and decides when that window may be
 * seen. Create registers the record under its window id. The page then reports its load as
 * messages to its own window, and Procedure turns them into flags: mShowWanted says the owner
 * wants the window shown, mReady and mPageDone say the page may be seen, and ShowIfAllowed
 * combines them. A failed load is covered by a PageUnreachable notice until a retry or a completed
 * document removes it. Skinned types draw their own title, border and close button. Destroy, or
 * WM_DESTROY from outside, ends the record.
 */
#include "web/WebWindow.h"

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Gui.h"
#include "Platform/Gui/Image.h"
#include "Platform/WebAddress.h"
#include "core/LauncherTables.h"
#include "core/Translation.h"
#include "web/PageUnreachable.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace Yalmo {

namespace {

// The events a page sends its own window about its loads.
bool IsPageEvent(_dword message) {
    // Procedure holds these messages back while a preloaded page waits to be asked for.
    return message == _WM_PAGE_BEFORE_NAVIGATE || message == _WM_PAGE_NAVIGATE_COMPLETE ||
           message == _WM_PAGE_DOCUMENT_COMPLETE || message == _WM_PAGE_NAVIGATE_ERROR ||
           message == _WM_PAGE_SCRIPT_START;
}

// The caption height when there is no title image (what a standard caption measures).
constexpr int kCaptionHeight = 27;
// The dialog frame width a skinned web window starts with.
constexpr int kDialogFrame = 3;
// Size of the drawn close glyph when no close images are set.
constexpr int kCloseGlyph = 16;
// Said when a page the player waits for does not load (its server is down or out of reach).
constexpr const char* kPageUnreachable =
    TrNoop("The game portal could not be reached. Please check your network connection and try again.");
// Said when the portal's server could not prove who it is (its certificate was refused).
constexpr const char* kPageUntrusted = TrNoop("The game portal's security certificate could not be verified, so the "
                                              "page was not opened. Please try again later; if this keeps happening, "
                                              "contact the game's support.");

// Holds the living web windows by id. Posted tasks carry the id and look it up here, because the
// record may be deleted before they run.
std::map<WindowId, WebWindow*>& Registry() {
    static std::map<WindowId, WebWindow*> sRegistry;
    return sRegistry;
}

bool IsSkinned(int type) {
    // Both kinds have a drawn frame, so PageRect insets their page and SkinnedProcedure handles
    // their messages.
    return type == _WEB_SKINNED || type == _WEB_DOCKED;
}

_dword Opaque(_dword rgb) {
    return 0xFF000000u | (rgb & 0xFFFFFFu);
}

// One set for all windows. InstallLauncherCallbacks copies from it, so a later
// SetLauncherCallbacks does not change windows already equipped; only mDestroyedOutside is read
// from here directly.
PageCallbacks sLauncherCallbacks;

} // namespace

void WebWindow::SetLauncherCallbacks(const PageCallbacks& callbacks) {
    sLauncherCallbacks = callbacks;
}

const PageCallbacks& WebWindow::LauncherCallbacks() {
    return sLauncherCallbacks;
}

void WebWindow::InstallLauncherCallbacks(bool beforeNavigate) {
    // All three handlers are replaced, including one the owner set before; with false the
    // before-navigate handler is emptied.
    mBeforeNavigate = beforeNavigate ? sLauncherCallbacks.mBeforeNavigate : PageCallback();
    mNavigateComplete = sLauncherCallbacks.mNavigateComplete;
    mDocumentComplete = sLauncherCallbacks.mDocumentComplete;
}

WebWindow::WebWindow(WindowId parent, int type) : mParent(parent), mType(type) {}

WebWindow::~WebWindow() = default;

WebWindow* WebWindow::FromWindow(WindowId window) {
    const auto it = Registry().find(window);
    return it == Registry().end() ? nullptr : it->second;
}

void WebWindow::KeyDownHook(const Message& key) {
    // The key may be aimed at a window nested inside the page, so the search climbs the parents
    // and stops at the first web window.
    for (WindowId window = key.mWindow; window != 0; window = Gui::GetParent(window)) {
        if (WebWindow* web = FromWindow(window)) {
            if (web->mPage) web->mPage->TakeKey(key);
            return;
        }
    }
}

// Builds the record, its native window and then its page. The result is null for an unknown type,
// a child without a living parent, or a failed window. The caller must not delete the record:
// Destroy does that, or a posted task after an outside destruction.
WebWindow* WebWindow::Create(WindowId parent, int x, int y, int width, int height, int type) {
    if (type < _WEB_CHILD || type > _WEB_DOCKED) return nullptr;
    if (type == _WEB_CHILD && !Gui::IsWindow(parent)) return nullptr;
    auto* self = new WebWindow(parent, type);
    self->mOffsetX = x;
    self->mOffsetY = y;
    self->mWidth = width;
    self->mHeight = height;

    WindowDesc desc;
    Point origin{x, y};
    // Pop-up and docked windows count x and y from the parent's corner: a parent at (100, 50) with
    // (20, 10) gives (120, 60). The other types use the numbers as given.
    if ((type == _WEB_POPUP || type == _WEB_DOCKED) && Gui::IsWindow(parent)) {
        const Rect parentRect = Gui::GetWindowRect(parent);
        origin = {parentRect.mLeft + x, parentRect.mTop + y};
    }
    switch (type) {
    case _WEB_CHILD:
        desc.mParent = parent;
        desc.mStyle = WS_CHILD;
        break;
    case _WEB_TOOL:
        desc.mParent = parent;
        desc.mStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
        desc.mExStyle = WS_EX_TOOLWINDOW;
        break;
    case _WEB_POPUP:
        desc.mStyle = WS_POPUP;
        desc.mExStyle = WS_EX_TOOLWINDOW;
        break;
    case _WEB_SKINNED: desc.mStyle = WS_OVERLAPPED; break;
    default:
        desc.mStyle = WS_OVERLAPPED;
        desc.mExStyle = WS_EX_TOOLWINDOW;
        break;
    }
    desc.mRect = Rect::FromSize(origin.mX, origin.mY, width, height);
    // The procedure keeps the bare pointer, so the record has to outlive the window. Messages
    // arriving while the window is being created find no page and get the default handling.
    desc.mProcedure = [self](WindowId, _dword message, WParam wParam, LParam lParam) {
        return self->Procedure(message, wParam, lParam);
    };
    self->mWindow = Gui::CreateWindow(desc);
    if (self->mWindow == 0) {
        delete self;
        return nullptr;
    }
    Registry()[self->mWindow] = self;
    self->mPage = WebHost::CreatePage(self->mWindow);
    // A skinned window's page must leave room for the drawn title and border.
    if (self->mPage && IsSkinned(type)) self->mPage->SetBounds(self->PageRect());

    // These types ask to be shown from the start, but ShowIfAllowed(false) waits for a loaded page
    // or one marked done. The skinned type leaves showing to its owner.
    if (type != _WEB_SKINNED) {
        self->LogLine(u"Show", false);
        self->mShowWanted = true;
        self->ShowIfAllowed(false);
    }
    self->mCloseRect = Rect();
    self->mBorderWidth = kDialogFrame;
    return self;
}

void WebWindow::Destroy(WebWindow* window) {
    if (window == nullptr) return;
    if (window->mWindow != 0) {
        const WindowId id = window->mWindow;
        // The window goes first so that its procedure finds no record afterwards.
        window->mPage.reset();
        if (window->mOnDestroy) window->mOnDestroy(*window);
        Registry().erase(id);
        // With the id at 0, the WM_DESTROY that follows erases nothing from the registry. It
        // therefore skips the outside-destruction path, and the record is deleted just once,
        // below.
        window->mWindow = 0;
        Gui::DestroyWindow(id);
    }
    delete window;
}

// Returns 0 when the load was accepted, -1 without a page or when the page refuses, and -6 for an
// empty address.
int WebWindow::Navigate(StringPtr address) {
    if (!mPage) return -1;
    if (address.IsEmpty()) return -6;
    // Remembered so that the notice's Retry can load the same address again.
    mAddress = address;
    // Any navigation uses up the preload. The same address replays the held events without loading
    // again; another address drops them and loads afresh.
    if (!mPreloadAddress.IsEmpty()) {
        const bool same = address == StringPtr(mPreloadAddress);
        mPreloadAddress.Clear();
        Array<_dword> held;
        held.Swap(mHeldEvents);
        if (same) {
            // Delivered from the pump, after this call, like the events of a fresh load.
            for (const _dword message : held) {
                // The window can be gone before the task runs, so its id is looked up first.
                Gui::PostTask([window = mWindow, message] {
                    if (FromWindow(window) != nullptr) Gui::SendMessage(window, message, 0, 0);
                });
            }
            return 0;
        }
    }
    return mPage->Navigate(address) ? 0 : -1;
}

int WebWindow::Preload(StringPtr address) {
    const int result = Navigate(address);
    // Set only after Navigate: set earlier, Navigate would take the address for one already
    // preloaded and load nothing. Preloading the same address twice reposts the held events, which
    // are then held again.
    if (result == 0) mPreloadAddress = address;
    return result;
}

bool WebWindow::IsDocumentComplete() const {
    return mPage && mPage->IsDocumentComplete();
}

String WebWindow::Location() const {
    return mPage ? mPage->Location() : String();
}

void WebWindow::SetPermission(char16_t letter) {
    // The call takes the permission with this letter away from the page.
    if (mPage) mPage->ClearPermission(letter);
}

void WebWindow::SetBrowserOptions() {
    for (char16_t letter : {u's', u'a', u'm', u'c'}) SetPermission(letter);
}

// Writes the log only; a call with "Show" or "Hide" changes no window.
void WebWindow::LogLine(const char16_t* verb, bool forced) const {
    Trace(u"[MC] %ls page 0x%x in window 0x%x, pagedone %d, ready %d, force %d", verb,
          static_cast<_dword>(reinterpret_cast<std::uintptr_t>(mPage.get())), static_cast<_dword>(mWindow),
          mPageDone ? 1 : 0, mReady ? 1 : 0, forced ? 1 : 0);
}

void WebWindow::ShowIfAllowed(bool forced) {
    // Without force, a window whose page has neither finished loading nor been marked done stays
    // as it is.
    if (mWindow == 0 || !(forced || mPageDone || mReady)) return;
    Gui::ShowWindow(mWindow, mType == _WEB_POPUP ? SW_SHOWNOACTIVATE : SW_SHOW);
    // The pop-up is shown without activation and the focus goes to its parent, so the frame below
    // keeps the keyboard.
    if (mType == _WEB_POPUP && Gui::IsVisible(mParent)) Gui::SetFocus(mParent);
}

void WebWindow::Show(bool forced) {
    LogLine(u"Show", forced);
    // The wish is kept even when the window may not show yet; the page's load events carry it out
    // later.
    mShowWanted = true;
    ShowIfAllowed(forced);
}

void WebWindow::Hide() {
    LogLine(u"Hide", false);
    // Without this, the next completed document would bring the window up again.
    mShowWanted = false;
    if (mWindow != 0) Gui::ShowWindow(mWindow, SW_HIDE);
}

bool WebWindow::IsVisible() const {
    return mWindow != 0 && Gui::IsVisible(mWindow);
}

void WebWindow::Refresh() {
    if (mPage) mPage->Reload();
}

void WebWindow::Move(const Rect& rect) {
    if (mWindow == 0) return;
    // The page inside is not resized here; that happens when the window receives WM_SIZE.
    Gui::MoveWindow(mWindow, rect, true);
    mWidth = rect.Width();
    mHeight = rect.Height();
}

bool WebWindow::Reparent(WindowId parent, _dword style, _dword exStyle, const Rect& rect) {
    // On failure the old parent and size stay recorded.
    if (mWindow == 0 || !Gui::Reparent(mWindow, parent, style, exStyle, rect)) return false;
    mParent = parent;
    mWidth = rect.Width();
    mHeight = rect.Height();
    if (mPage) mPage->SetBounds(PageRect());
    return true;
}

bool WebWindow::Float(WindowId owner, _dword exStyle, const Rect& screen) {
    if (!Reparent(0, WS_POPUP | WS_VISIBLE, exStyle, screen)) return false;
    // The window has no native parent now. The owner is still recorded because showing, clicks,
    // closing and error notices all go through mParent.
    mParent = owner;
    // A page floating over its frame is the frame's pop-up, whatever it was made as (a page made
    // again by a restart during the game is a child of the main window): a click into it brings
    // the frame up.
    mType = _WEB_POPUP;
    return true;
}

void WebWindow::Focus() {
    if (mPage) mPage->Focus();
}

void WebWindow::SetCovered(bool covered) {
    if (mPage) mPage->SetCovered(covered);
}

void WebWindow::SetTitle(StringPtr text) {
    if (mWindow == 0) return;
    String title(text);
    // The suffix is added to the caller's text each time, so it does not pile up over repeated
    // calls.
    title += mTitleSuffix;
    Gui::SetWindowText(mWindow, title);
    // A skinned title is painted by PaintFrame and needs a repaint to show the new text.
    if (IsSkinned(mType)) Gui::InvalidateRect(mWindow);
}

ParamList WebWindow::ReadGameParams() {
    return mPage ? mPage->ReadParams(u"param") : ParamList();
}

void WebWindow::RequestCookies(StringPtr address, std::function<void(const String&)> done) {
    if (!mPage) {
        // Without a page the answer is an empty string, delivered from the pump so that done does
        // not run inside this call.
        Gui::PostTask([done = std::move(done)] { done(String()); });
        return;
    }
    mPage->RequestCookies(address, [done = std::move(done), where = AddressForLog(address)](const String& text) {
        // Non-empty text holds one cookie more than it has semicolons: "a=1; b=2" counts as 2.
        int count = text.IsEmpty() ? 0 : 1;
        for (int i = 0; i < text.Length(); ++i) count += text[i] == u';' ? 1 : 0;
        Trace(u"[MC] Got %d cookies of %ls", count, where);
        done(text);
    });
}

// Messages pass through in a fixed order: destruction, windows without a page, held preload
// events, size, mouse and load events, then the skinned frame or the default. Moving the hold
// further down would let a preloading page show itself or call its handlers too early.
LResult WebWindow::Procedure(_dword message, WParam wParam, LParam lParam) {
    if (message == WM_DESTROY) {
        // Destroyed from outside (Destroy has already left the registry): close the page and
        // let the owner forget the record, which goes once this message has been handled.
        if (Registry().erase(mWindow) != 0) {
            mPage.reset();
            if (mOnDestroy) mOnDestroy(*this);
            if (sLauncherCallbacks.mDestroyedOutside) sLauncherCallbacks.mDestroyedOutside(*this);
            // Cleared only after both handlers, which may still need the id to recognise the
            // window.
            mWindow = 0;
            Gui::PostTask([self = this] { delete self; });
        }
        return 0;
    }
    if (!mPage) return Gui::DefaultProcedure(mWindow, message, wParam, lParam);
    if (!mPreloadAddress.IsEmpty() && IsPageEvent(message)) {
        // A new navigation makes the events of the previous one moot.
        if (message == _WM_PAGE_BEFORE_NAVIGATE) mHeldEvents.Clear();
        // Kept in order of arrival, because Navigate replays them the same way.
        mHeldEvents.Append(message);
        return 0;
    }
    switch (message) {
    case WM_SIZE:
        mPage->SetBounds(PageRect());
        // The notice covers the page's area and has to follow its size.
        if (mUnreachable != 0) Gui::MoveWindow(mUnreachable, PageRect(), true);
        return 0;
    case WM_ERASEBKGND:
    case WM_MOUSEWHEEL: return 0;
    case WM_MOUSEACTIVATE:
        if (mType == _WEB_POPUP && Gui::IsVisible(mParent)) {
            // A click into a page floating over its frame activates the frame, which brings
            // the frame up with it; the frame hands the keyboard back to the page it carries.
            Gui::SetFocus(mParent);
            Gui::SetForegroundWindow(mParent);
        } else {
            Gui::SetFocus(mWindow);
        }
        return MA_ACTIVATE;
    case _WM_PAGE_BEFORE_NAVIGATE:
        // Only the first event after a completed load resets the flags and calls the handler;
        // further ones before the next completion do nothing.
        if (mReady) {
            mReady = false;
            mPageDone = false;
            mScriptFlag = false;
            if (mBeforeNavigate) mBeforeNavigate(*this);
        }
        return 0;
    case _WM_PAGE_NAVIGATE_COMPLETE:
        if (mNavigateComplete) mNavigateComplete(*this);
        return 0;
    case _WM_PAGE_DOCUMENT_COMPLETE:
        // The handler runs once per load. Without a handler mReady stays false, so an unforced
        // show then depends on mPageDone alone; this is why pop-ups install an empty one.
        if (!mReady && mDocumentComplete) {
            if (mPage->IsDocumentComplete()) mDocumentComplete(*this);
            // The callback may have destroyed the window.
            if (mWindow == 0) return 0;
            mReady = true;
        }
        // A later failure may be reported again.
        mErrorShown = false;
        CloseUnreachable();
        // Carries out a Show that came before the page was ready.
        if (mShowWanted && !Gui::IsVisible(mWindow)) {
            Trace(u"[MC] Page 0x%x ready in window 0x%x, doc ready %d",
                  static_cast<_dword>(reinterpret_cast<std::uintptr_t>(mPage.get())), static_cast<_dword>(mWindow),
                  mPage->IsDocumentComplete() ? 1 : 0);
            LogLine(u"Show", false);
            ShowIfAllowed(false);
        }
        return 0;
    case _WM_PAGE_NAVIGATE_ERROR:
        Trace(u"[MC] Page 0x%x visit error, pagedone %d, ready %d",
              static_cast<_dword>(reinterpret_cast<std::uintptr_t>(mPage.get())), mPageDone ? 1 : 0, mReady ? 1 : 0);
        // Hidden until it loads, the page would leave the player before its window's waiting
        // picture for ever: say once that it failed, from the pump rather than the engine's callback.
        if ((!Gui::IsVisible(mWindow) || mPage->IsCertificateRefused()) && mParent != 0 && Gui::IsVisible(mParent) &&
            !mErrorShown) {
            // Set before posting, so repeated errors of one load queue a single notice. A
            // completed document or the player's retry clears it.
            mErrorShown = true;
            const char* text = mPage->IsCertificateRefused() ? kPageUntrusted : kPageUnreachable;
            ReportError(u"[MC] %ls", StringEncoding::FromUtf8(text));
            // Only the window id and a pointer to a string constant travel with the task, so
            // nothing in it can go stale. The translation is made when the notice is shown.
            Gui::PostTask([window = mWindow, text] {
                if (WebWindow* self = FromWindow(window)) self->ShowUnreachable(Tr(text));
            });
        }
        return 0;
    case _WM_PAGE_SCRIPT_START:
        // Such a page counts as done once its scripts start and may show before its document is
        // complete; others wait for the document.
        if (mForceShow) {
            mPageDone = true;
            if (mShowWanted && !Gui::IsVisible(mWindow)) {
                Trace(u"[MC] Page 0x%x done in window 0x%x, show is %d",
                      static_cast<_dword>(reinterpret_cast<std::uintptr_t>(mPage.get())), static_cast<_dword>(mWindow),
                      mShowWanted ? 1 : 0);
                LogLine(u"Show", false);
                ShowIfAllowed(false);
            }
        } else {
            Trace(u"[MC] Start to load page, but not shown");
        }
        return 0;
    default: break;
    }
    if (IsSkinned(mType)) return SkinnedProcedure(message, wParam, lParam);
    // A page without its own frame does not close itself: the request goes to the parent.
    if (message == WM_CLOSE) {
        if (Gui::IsWindow(mParent)) Gui::SendMessage(mParent, WM_CLOSE, 0, 0);
        return 0;
    }
    return Gui::DefaultProcedure(mWindow, message, wParam, lParam);
}

void WebWindow::ShowUnreachable(StringPtr text) {
    // Removes an earlier notice, so a window has at most one.
    CloseUnreachable();
    // When this runs, PageUnreachable has already closed the notice. CloseUnreachable then only
    // clears the stored id and uncovers the page.
    mUnreachable = PageUnreachable::Show(mWindow, text, [window = mWindow] {
        WebWindow* self = FromWindow(window);
        if (self == nullptr) return;
        self->CloseUnreachable();
        self->mErrorShown = false;
        // Back to waiting for the page, as before it failed.
        if (!self->mReady && !self->mPageDone) Gui::ShowWindow(window, SW_HIDE);
        // Without a remembered address the page is reloaded where it stands. Otherwise the page
        // itself is told to navigate, which leaves the preload state untouched.
        if (self->mAddress.IsEmpty())
            self->Refresh();
        else if (self->mPage)
            self->mPage->Navigate(self->mAddress);
    });
    if (mUnreachable == 0) return;
    // Show covers the whole client area; on a skinned window this puts the notice inside the
    // frame, leaving title and close button free.
    Gui::MoveWindow(mUnreachable, PageRect(), true);
    // The failed document (an error page of the server's or the browser's) stays out of sight,
    // also when the page's view is placed into the window after the notice.
    if (mPage) mPage->SetCovered(true);
    // In place of the frame's waiting picture, whether or not the page was to show once loaded:
    // the player waits for it.
    Gui::ShowWindow(mWindow, mType == _WEB_POPUP ? SW_SHOWNOACTIVATE : SW_SHOW);
}

void WebWindow::CloseUnreachable() {
    if (mUnreachable == 0) return;
    PageUnreachable::Close(mUnreachable);
    mUnreachable = 0;
    // The page was covered when the notice appeared and has to become visible again with its
    // removal.
    if (mPage) mPage->SetCovered(false);
}

int WebWindow::TitleHeight() const {
    // The title image sets the title's height, and with it the top of the page and the caption
    // area for dragging.
    return mTitleImage ? mTitleImage->Height() : kCaptionHeight;
}

Rect WebWindow::PageRect() const {
    const Rect client = Gui::GetClientRect(mWindow);
    if (!IsSkinned(mType)) return client;
    // Without a title image and with a border of 3, a client area of 400 by 300 leaves the page
    // from (3, 27) to (397, 297).
    Rect inner{mBorderWidth, TitleHeight(), client.mRight - mBorderWidth, client.mBottom - mBorderWidth};
    // A very small window would give an empty or negative rectangle, so at least one pixel remains
    // each way.
    inner.mRight = std::max(inner.mRight, inner.mLeft + 1);
    inner.mBottom = std::max(inner.mBottom, inner.mTop + 1);
    return inner;
}

Rect WebWindow::CloseButtonRect() const {
    const Rect client = Gui::GetClientRect(mWindow);
    const int width = mCloseNormal ? mCloseNormal->Width() : kCloseGlyph;
    const int height = mCloseNormal ? mCloseNormal->Height() : kCloseGlyph;
    const int top = mCloseNormal ? mCloseTop + mBorderWidth : (TitleHeight() - kCloseGlyph) / 2;
    const int right = mCloseNormal ? mCloseRight : 6;
    // Measured from the right edge. Without images, a client width of 400 and a border of 3 give
    // left = 400 - 6 - 16 - 3 = 375 and top = (27 - 16) / 2 = 5.
    return Rect::FromSize(client.mRight - right - width - mBorderWidth, top, width, height);
}

void WebWindow::PaintFrame() {
    Canvas* canvas = Gui::BeginPaint(mWindow);
    if (canvas == nullptr) return;
    const Rect client = Gui::GetClientRect(mWindow);
    const int border = mBorderWidth;
    const int title = TitleHeight();
    const _dword frame = Opaque(mFrameColor);
    // Four bands make up the frame: title, left, right and bottom. The page's own area is left
    // alone.
    canvas->FillRect({0, 0, client.mRight, title}, frame);
    canvas->FillRect({0, title, border, client.mBottom}, frame);
    canvas->FillRect({client.mRight - border, title, client.mRight, client.mBottom}, frame);
    canvas->FillRect({0, client.mBottom - border, client.mRight, client.mBottom}, frame);
    if (mTitleImage) canvas->DrawImage(*mTitleImage, {border, 0, client.mRight - border, title});
    TextStyle style;
    style.mFamily = mTitleFont;
    style.mPixelSize = 13;
    style.mColor = Opaque(mTitleColor);
    // Computed again on each paint, since the window's size and the close image may have changed.
    mCloseRect = CloseButtonRect();
    canvas->DrawText(Gui::GetWindowText(mWindow), style,
                     {border + 8, border + 4, std::max(border + 8, mCloseRect.mLeft - 4), title});
    // Without a hover image the normal one stays while the pointer is over the button.
    const Image* image = mCloseHot && mCloseHover ? mCloseHover.get() : mCloseNormal.get();
    if (image != nullptr) {
        canvas->DrawImage(*image, mCloseRect);
    } else {
        // Without images a plain cross keeps the window closable.
        if (mCloseHot) canvas->FillRect(mCloseRect, 0x40FFFFFF);
        // Drawn 4 pixels inside the button on each side, so the 16-pixel glyph holds a cross of 8
        // by 8.
        cairo_t* cr = canvas->Context();
        cairo_save(cr);
        cairo_set_source_rgb(cr, ((mTitleColor >> 16) & 0xFF) / 255.0, ((mTitleColor >> 8) & 0xFF) / 255.0,
                             (mTitleColor & 0xFF) / 255.0);
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, mCloseRect.mLeft + 4, mCloseRect.mTop + 4);
        cairo_line_to(cr, mCloseRect.mRight - 4, mCloseRect.mBottom - 4);
        cairo_move_to(cr, mCloseRect.mRight - 4, mCloseRect.mTop + 4);
        cairo_line_to(cr, mCloseRect.mLeft + 4, mCloseRect.mBottom - 4);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
}

void WebWindow::ClosedByUser() {
    LogLine(u"Hide", false);
    mShowWanted = false;
    Gui::ShowWindow(mWindow, SW_HIDE);
    // Unlike Hide, closing by the user also tells the parent to clear its highlight.
    if (Gui::IsWindow(mParent)) Gui::SendMessage(mParent, _WM_CLEARHIGHLIGHT, 0, 0);
}

void WebWindow::KeepInsideParent(Rect& rect) const {
    if (!Gui::IsWindow(mParent)) return;
    const Rect parent = Gui::GetWindowRect(mParent);
    const int margin = Gui::IsMaximized(mParent) ? 10 : 0;
    const int width = rect.Width(), height = rect.Height();
    // The right and bottom limits come first and the left and top ones last, so a window larger
    // than its parent keeps its title reachable. In a parent from (100, 100) to (900, 700), a 300
    // by 200 window at (700, 50) moves to (600, 150).
    int left = std::min(rect.mLeft, parent.mRight - margin - width);
    left = std::max(left, parent.mLeft + margin);
    int top = std::min(rect.mTop, parent.mBottom - margin - height);
    top = std::max(top, parent.mTop + 50 + margin);
    rect = Rect::FromSize(left, top, width, height);
}

LResult WebWindow::SkinnedProcedure(_dword message, WParam wParam, LParam lParam) {
    switch (message) {
    case WM_PAINT: PaintFrame(); return 0;
    case WM_NCHITTEST: {
        const Point point = Gui::ScreenToClient(mWindow, {ParamX(lParam), ParamY(lParam)});
        // Tested before the title, because the button lies inside it. The rest of the title
        // answers as caption, so it drags the window.
        if (CloseButtonRect().Contains(point)) return HTCLOSE;
        return point.mY < TitleHeight() ? HTCAPTION : HTCLIENT;
    }
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE: {
        // Client mouse messages carry client coordinates, non-client ones screen coordinates; both
        // are brought to client coordinates for the test.
        const Point point = message == WM_MOUSEMOVE ? Point{ParamX(lParam), ParamY(lParam)}
                                                    : Gui::ScreenToClient(mWindow, {ParamX(lParam), ParamY(lParam)});
        const bool hot = CloseButtonRect().Contains(point);
        if (hot != mCloseHot) {
            mCloseHot = hot;
            Gui::InvalidateRect(mWindow);
        }
        return 0;
    }
    case WM_NCMOUSELEAVE:
    case WM_MOUSELEAVE:
        if (mCloseHot) {
            mCloseHot = false;
            Gui::InvalidateRect(mWindow);
        }
        return 0;
    case WM_NCLBUTTONDOWN:
        // The close button acts on the press; a press elsewhere, such as on the caption, keeps its
        // default effect.
        if (static_cast<LResult>(wParam) == HTCLOSE) {
            if (mHideOnClose) {
                ClosedByUser();
            } else {
                Gui::SendMessage(mWindow, WM_CLOSE, 0, 0);
            }
            return 0;
        }
        return Gui::DefaultProcedure(mWindow, message, wParam, lParam);
    case WM_CLOSE:
        if (mHideOnClose) {
            ClosedByUser();
            return 0;
        }
        return Gui::DefaultProcedure(mWindow, message, wParam, lParam);
    case WM_CONTEXTMENU:
    case WM_NCRBUTTONDOWN: return 0;
    case WM_SYSCOMMAND:
        // As in Win32, the low four bits are not part of the command: 0xF122 also counts as
        // SC_RESTORE (0xF120).
        if ((wParam & 0xFFF0) == SC_RESTORE) {
            Trace(u"webpage restored, clear blur");
            if (Gui::IsWindow(mParent)) Gui::SendMessage(mParent, _WM_CLEARHIGHLIGHT, 0, 0);
        }
        return Gui::DefaultProcedure(mWindow, message, wParam, lParam);
    case WM_MOVE:
        // The docked pop-up remembers where it sits relative to its parent.
        if (mType == _WEB_DOCKED && Gui::IsWindow(mParent) && !Gui::IsMinimized(mParent)) {
            const Rect own = Gui::GetWindowRect(mWindow);
            const Rect parent = Gui::GetWindowRect(mParent);
            Rect inside = own;
            KeepInsideParent(inside);
            // Offsets are stored only for a position already inside the parent; a window outside
            // is moved back first. With the parent at (100, 100), a window at (600, 150) stores
            // (500, 50).
            if (inside != own) {
                Gui::MoveWindow(mWindow, inside, true);
                return 0;
            }
            mOffsetX = own.mLeft - parent.mLeft;
            mOffsetY = own.mTop - parent.mTop;
        }
        return 0;
    case _WM_PAGE_NEW_MESSAGE:
        if (Gui::GetForegroundWindow() == mWindow && Gui::IsVisible(mWindow)) {
            Trace(u"webpage got new msg, but window foreground");
        } else {
            Trace(u"webpage got new msg");
            if (Gui::IsWindow(mParent)) Gui::SendMessage(mParent, _WM_PAGE_NEW_MESSAGE, wParam, lParam);
        }
        // The parent's handler may have destroyed this window, so mWindow is tested again. A
        // hidden window is shown minimized so that there is something to flash.
        if (mWindow != 0 && !Gui::IsVisible(mWindow)) Gui::ShowWindow(mWindow, SW_SHOWMINIMIZED);
        if (mWindow != 0) Gui::FlashWindow(mWindow);
        return 0;
    case _WM_PAGE_SERVER_NAME:
        // wParam carries a pointer to the text, which must stay valid while the message is
        // handled. The parent gets the name without the suffix.
        SetTitle(reinterpret_cast<const char16_t*>(wParam));
        if (Gui::IsWindow(mParent)) Gui::SendMessage(mParent, _WM_PAGE_SERVER_NAME, wParam, lParam);
        return 0;
    case _WM_PAGE_LOG:
        Trace(u"[MC] WEB 0x%x LOG: %ls", static_cast<_dword>(reinterpret_cast<std::uintptr_t>(mPage.get())),
              reinterpret_cast<const char16_t*>(wParam));
        return 0;
    default: return Gui::DefaultProcedure(mWindow, message, wParam, lParam);
    }
}

} // namespace Yalmo
