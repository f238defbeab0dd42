// WebWindow: one web page in a window of its own, placed in or over a frame window or the main
// window. It keeps the page flags (ready, pagedone, show, force show) and applies the rule that
// decides when the window becomes visible: the launcher asks for it (show), and the page must
// have completed its document (ready) or, with force show, have started running script.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Platform/Gui/Messages.h"
#include "Platform/Web/WebPage.h"

#include <functional>
#include <memory>

namespace Yalmo {

class Image;

// Window types.
inline constexpr int _WEB_CHILD = 0;   // child of the parent's client area
inline constexpr int _WEB_TOOL = 1;    // captioned, sizable tool window owned by the parent
inline constexpr int _WEB_POPUP = 2;   // free pop-up at an offset from the parent's top-left
inline constexpr int _WEB_SKINNED = 3; // skinned frame, at a screen position (IM window)
inline constexpr int _WEB_DOCKED = 4;  // skinned frame that follows the parent (video pop-up)

class WebWindow;
using PageCallback = std::function<void(WebWindow& window)>;

// The launcher's three page callbacks, installed by its start-up; pages that the launcher makes
// (addWebWindow, the main page, the pop-ups) get them. mDestroyedOutside hears of every web
// window whose window was destroyed from outside (its parent went, the user closed it), so that
// nothing keeps it.
struct PageCallbacks {
    PageCallback mBeforeNavigate;
    PageCallback mNavigateComplete;
    PageCallback mDocumentComplete;
    PageCallback mDestroyedOutside;
};

class WebWindow {
public:
    static void SetLauncherCallbacks(const PageCallbacks& callbacks);
    static const PageCallbacks& LauncherCallbacks();

    // A hidden web window of the type with the parent (see the types); x and y are relative to
    // the parent's client area (type 0), an offset from the parent's top-left (types 2 and 4) or
    // screen coordinates (types 1 and 3). The page is null when no browser could be made (the
    // window stays, its pages never become ready). Null when the window cannot be made.
    static WebWindow* Create(WindowId parent, int x, int y, int width, int height, int type);
    // Closes the page, runs on-destroy, destroys the window and the record. Null does nothing.
    static void Destroy(WebWindow* window);
    // The web window that owns the window id, or null.
    static WebWindow* FromWindow(WindowId window);
    // The stage pump's key-down hook: from the key's window up through its parents, the first
    // web window lets its page see the key (the page takes the focus when its host window had
    // it). The pump dispatches the key in any case.
    static void KeyDownHook(const Message& key);

    WindowId Window() const { return mWindow; }
    WindowId Parent() const { return mParent; }
    int Type() const { return mType; }
    IWebPage* Page() const { return mPage.get(); }

    // 0, -1 without a browser, -6 for an empty address. After a Preload of the same address the
    // load already under way goes on and its held-back events follow.
    int Navigate(StringPtr address);
    // Starts loading the address early, its page events held back until Navigate asks for the
    // same address: the page's state changes only then, as if the load had started there
    // (another address drops them and loads anew). Returns as Navigate.
    int Preload(StringPtr address);
    bool IsDocumentComplete() const;
    // The address of the committed document (at most 1024 characters).
    String Location() const;
    // Takes a permission away for good: 's', 'a', 'm' or 'c'.
    void SetPermission(char16_t letter);
    // The four permissions off, as every launcher page has it.
    void SetBrowserOptions();

    // Show: sets show and makes the window visible when forced or when the page is ready or
    // pagedone. Hide: clears show and hides the window. Both write the show/hide log line.
    void Show(bool forced = false);
    void Hide();
    bool IsVisible() const;
    // The show/hide log line ("Show" or "Hide") with the page flags.
    void LogLine(const char16_t* verb, bool forced) const;
    // Reloads the page (never followed by a stop, which would cancel the reload).
    void Refresh();
    // Places the page's window (same coordinates as Create's x, y for the current kind).
    void Move(const Rect& rect);
    // Makes the window a child of parent at rect (client coordinates) with WS_CHILD in style, or a
    // top-level window owned by parent at rect (screen coordinates); the page and its script state
    // stay.
    bool Reparent(WindowId parent, _dword style, _dword exStyle, const Rect& rect);
    // Detaches the window into a pop-up at the screen rectangle that stays the owner's: a click
    // into it still activates the owner, and a replacement of it is made for the owner again.
    bool Float(WindowId owner, _dword exStyle, const Rect& screen);
    // Type 4: the rectangle moved inside the parent's window rectangle (10 pixels in while the
    // parent is maximised; the top at least 50 pixels below the parent's top).
    void KeepInsideParent(Rect& rect) const;
    // Gives the page the launcher's callbacks (the before-navigate one only when asked).
    void InstallLauncherCallbacks(bool beforeNavigate = true);
    // Keyboard focus into the page.
    void Focus();
    // The game window covers the page (see IWebPage::SetCovered).
    void SetCovered(bool covered);
    // Skinned types: the title text announced by a page followed by the suffix, and a repaint.
    void SetTitle(StringPtr text);
    // The page-unreachable notice over the page (web/PageUnreachable.h), 0 while there is none.
    WindowId UnreachableNotice() const { return mUnreachable; }

    // The page's game parameters: the name/value pairs of its "param" elements, from the latest
    // harvest of the current document (each call starts a new one when none is running).
    ParamList ReadGameParams();
    // The cookies for the address's host, delivered later (never inside this call); only their
    // number is logged.
    void RequestCookies(StringPtr address, std::function<void(const String&)> done);

    // ---- Record (read and set by the owner) ----
    std::function<void(WebWindow& window)> mOnDestroy;
    bool mHideOnClose = false;
    bool mTopmost = false;
    int mOffsetX = 0;
    int mOffsetY = 0;
    int mWidth = 0;
    int mHeight = 0;
    bool mReady = false;
    bool mPageDone = false;
    // The player was told the page did not load; again only after a page loaded.
    bool mErrorShown = false;
    bool mScriptFlag = false;
    bool mShowWanted = true;
    bool mForceShow = false;
    // Whether the window was visible when the boss key hid everything.
    bool mWasVisible = false;
    PageCallback mBeforeNavigate;
    PageCallback mNavigateComplete;
    PageCallback mDocumentComplete;
    // Skinned frame (types 3 and 4).
    int mBorderWidth = 3;
    _dword mFrameColor = 0xA9D6DB; // 0xRRGGBB
    _dword mTitleColor = 0xFFFFFF;
    String mTitleFont = u"幼圆";
    String mTitleSuffix;
    std::unique_ptr<Image> mTitleImage;
    int mCloseTop = 0;
    int mCloseRight = 0;
    std::unique_ptr<Image> mCloseNormal;
    std::unique_ptr<Image> mCloseHover;
    Rect mCloseRect;

    ~WebWindow();
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

private:
    WebWindow(WindowId parent, int type);
    LResult Procedure(_dword message, WParam wParam, LParam lParam);
    LResult SkinnedProcedure(_dword message, WParam wParam, LParam lParam);
    // Shows the window when the flags allow; type 2 hands the focus back to its parent.
    void ShowIfAllowed(bool forced);
    void ClosedByUser();
    // Covers the page with the notice and shows the window; the notice's Retry loads the page's
    // address again.
    void ShowUnreachable(StringPtr text);
    // Takes the notice away (the notice's own click may have done so) and uncovers the page.
    void CloseUnreachable();
    int TitleHeight() const;
    Rect PageRect() const;
    Rect CloseButtonRect() const;
    void PaintFrame();

    WindowId mWindow = 0;
    WindowId mParent = 0;
    int mType = _WEB_CHILD;
    bool mCloseHot = false;
    std::unique_ptr<IWebPage> mPage;
    // Preload: the address (empty when none is pending) and the page events held back, those of
    // its latest navigation only.
    String mPreloadAddress;
    Array<_dword> mHeldEvents;
    // The address last asked for (what Retry loads again) and the notice over the page.
    String mAddress;
    WindowId mUnreachable = 0;
};

} // namespace Yalmo
