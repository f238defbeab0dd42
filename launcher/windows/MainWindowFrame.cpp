/*
 * Creates the launcher's main window and, when title images are loaded, draws and runs its title
 * bar in place of the system's. The loaded left title image switches this custom mode on, and it
 * has to be there before CreateMainWindow, which picks the window styles and size from it.
 * Messages enter through MainWindowProcedure: the bar's own are handled first, the rest go to the
 * script's message hook, and what that leaves goes to the default procedure. Bar images, items,
 * menu commands and the saved normal rectangle live in the record's skin, which SkinOf makes on
 * first use and DestroyMainWindow frees.
 */
#include "windows/MainWindowFrame.h"

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Controls.h"
#include "Platform/Gui/Desktop.h"
#include "Platform/Gui/Gui.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowSkin.h"
#include "windows/SkinImage.h"
#include "windows/TrayBossKey.h"

#include <algorithm>

namespace Yalmo {

namespace {

// The program's icon (icon resource 101).
constexpr char16_t kIconResource[] = u"ICON101.png";
// Longest window text drawn in the title bar.
constexpr int kMaxTitleLength = 1024;
// The size of the window text in the title bar.
constexpr int kTitlePixelSize = 14;

// The resource of a bitmap number, as the program's icon 101 is "ICON101.png".
String MenuBitmapName(int bitmap) {
    // Number 7 gives BITMAP7.png.
    return StringFormatter::FormatString(u"BITMAP%u.png", static_cast<_dword>(bitmap));
}

bool IsMain(const MainWindow& record, WindowId window) {
    // The procedure also receives messages before the window id is recorded and from the game
    // window that forwards to it. Those are not the main window's, and most of the frame handling
    // must leave them alone.
    return record.mWindow != 0 && record.mWindow == window;
}

int TitleHeight(const MainWindow& record) {
    // The left image alone sets the bar's height; without it there is no custom bar and the height
    // is 0.
    return record.mSkin != nullptr && record.mSkin->mTitleLeft ? record.mSkin->mTitleLeft->Height() : 0;
}

// The bar's offset from the window's edges: the border, or nothing when maximised (the bar then
// starts at the top of the work area).
int BarOffset(const MainWindow& record, bool maximized) {
    // A negative border width counts as none.
    return maximized ? 0 : std::max(record.mBorderWidth, 0);
}

TitleBarStyle ItemStyle(const MainWindow& record, bool maximized) {
    TitleBarStyle style;
    style.mFont = record.mLabelFont;
    style.mSize = record.mLabelSize;
    style.mColor = record.mLabelColor;
    style.mHoverColor = record.mLabelHoverColor;
    style.mGap = record.mMenuGap;
    style.mMode = maximized ? _MODE_MAXIMIZED : _MODE_NORMAL;
    return style;
}

// The three background images: the left in its own size, the middle tiled after it, the right
// at the right end.
void DrawBarBackground(Canvas& canvas, const MainWindowSkin& skin, int o, int w) {
    const int leftWidth = skin.mTitleLeft ? skin.mTitleLeft->Width() : 0;
    const int rightWidth = skin.mTitleRight ? skin.mTitleRight->Width() : 0;
    if (skin.mTitleLeft) canvas.DrawImage(*skin.mTitleLeft, Rect::FromSize(o, o, leftWidth, skin.mTitleLeft->Height()));
    // The width check also keeps the division below from dividing by zero.
    if (skin.mTitleMiddle && skin.mTitleMiddle->Width() > 0) {
        const int mw = skin.mTitleMiddle->Width();
        // One tile more than fits, so no gap is left. With w 800, o 4, left 100, right 150 and
        // tiles of 50, 542 / 50 + 1 gives 11 tiles ending at 654, past the right image's start at
        // 646. The right image is drawn last and covers the excess.
        const int count = (w - 2 * o - rightWidth - leftWidth) / mw + 1;
        for (int i = 0; i < count; ++i)
            canvas.DrawImage(*skin.mTitleMiddle,
                             Rect::FromSize(o + leftWidth + i * mw, o, mw, skin.mTitleMiddle->Height()));
    }
    if (skin.mTitleRight)
        canvas.DrawImage(*skin.mTitleRight,
                         Rect::FromSize(w - rightWidth - o, o, rightWidth, skin.mTitleRight->Height()));
}

// Works in window coordinates, with (0, 0) at the window's outer corner and not at the client
// area. The border is drawn before the clip is set, the bar's parts after it.
void PaintTitleBar(Canvas& canvas, MainWindow& record) {
    MainWindowSkin& skin = SkinOf(record);
    const WindowId window = record.mWindow;
    const bool maximized = Gui::IsMaximized(window);
    const Rect bounds = Gui::GetWindowRect(window);
    const int w = bounds.Width(), h = bounds.Height();
    const int o = BarOffset(record, maximized);
    const int barHeight = TitleHeight(record);
    cairo_t* cr = canvas.Context();
    cairo_save(cr);
    if (!maximized && o > 0) {
        const _dword border = SkinColor(record.mBorderColor);
        canvas.FillRect({0, 0, w, o}, border);
        canvas.FillRect({0, 0, o, h}, border);
        canvas.FillRect({w - o, 0, w, h}, border);
        canvas.FillRect({0, h - o, w, h}, border);
    }
    // Nothing of the bar reaches into the border.
    cairo_rectangle(cr, o, o, std::max(w - 2 * o, 0), barHeight);
    cairo_clip(cr);
    DrawBarBackground(canvas, skin, o, w);
    // Stays 0 without an icon, which moves the title left: with o 4 the text starts at 12, and
    // with a 16 pixel icon at 28.
    int iconWidth = 0;
    if (skin.mIcon) {
        iconWidth = skin.mIcon->Width();
        canvas.DrawImage(*skin.mIcon, Rect::FromSize(o + 4, o + 4, iconWidth, skin.mIcon->Height()));
    }
    // The title is drawn only when a title font has been set.
    if (!record.mTitleFont.IsEmpty()) {
        String text = Gui::GetWindowText(window);
        if (text.Length() > kMaxTitleLength) text = text.SubString(0, kMaxTitleLength);
        TextStyle style;
        style.mFamily = record.mTitleFont;
        style.mPixelSize = kTitlePixelSize;
        style.mColor = SkinColor(record.mTitleColor);
        canvas.DrawText(text, style, {iconWidth + o + 8, o + 4, w - 2 * o, o + record.mMenuTop});
    }
    const TitleBarStyle style = ItemStyle(record, maximized);
    // System buttons start at the inner right edge. The menu offsets are measured from the bar, so
    // o is added to keep the items in place both with and without a border.
    skin.mSystemButtons.DrawRightToLeft(canvas, w - o, o, style);
    skin.mLeftItems.DrawLeftToRight(canvas, o + record.mMenuLeft, o + record.mMenuTop, style);
    skin.mRightItems.DrawRightToLeft(canvas, w - record.mMenuRight - o, o + record.mMenuTop, style);
    cairo_restore(cr);
}

// A title-bar item's change drawn at once: the bar's background under it, then the item.
void PaintItemNow(MainWindow& record, const Rect& area, const std::function<void(Canvas&)>& draw) {
    // The whole background is drawn again but clipped to the item's area, so the tiles line up
    // with the parts of the bar that are not repainted.
    Gui::DrawWindow(record.mWindow, [&](Canvas& canvas) {
        cairo_t* cr = canvas.Context();
        cairo_save(cr);
        cairo_rectangle(cr, area.mLeft, area.mTop, area.Width(), area.Height());
        cairo_clip(cr);
        const bool maximized = Gui::IsMaximized(record.mWindow);
        DrawBarBackground(canvas, SkinOf(record), BarOffset(record, maximized),
                          Gui::GetWindowRect(record.mWindow).Width());
        draw(canvas);
        cairo_restore(cr);
    });
}

void CalcClientArea(MainWindow& record, NcCalcSize& params) {
    const bool maximized = Gui::IsMaximized(record.mWindow);
    const int border = std::max(record.mBorderWidth, 0);
    // With a border of 4 and a bar of 30, the client area starts 34 down and loses 4 at each side
    // and the bottom. Maximised, it loses only the 30 at the top.
    const int top = maximized ? TitleHeight(record) : border + TitleHeight(record);
    const int side = maximized ? 0 : border;
    Rect& client = params.mClient;
    client.mLeft += side;
    client.mRight -= side;
    client.mBottom -= side;
    client.mTop += top;
    // The recorded height includes the top border while the window is not maximised.
    record.mTitleBarHeight = top;
}

// Title-bar item tracking over the system buttons, the left and the right items; true when an
// item sent its command.
bool TrackItems(MainWindow& record, _dword message, LParam lParam) {
    MainWindowSkin& skin = SkinOf(record);
    const Rect bounds = Gui::GetWindowRect(record.mWindow);
    // A leave message carries no position, so a point far off the bar stands for it, away also
    // from the -100 rectangles of hidden items.
    Point pointer = {-200, -200};
    if (message != WM_NCMOUSELEAVE) pointer = {ParamX(lParam) - bounds.mLeft, ParamY(lParam) - bounds.mTop};
    const TitleBarStyle style = ItemStyle(record, Gui::IsMaximized(record.mWindow));
    const ItemPainter paint = [&record](const Rect& area, const std::function<void(Canvas&)>& draw) {
        PaintItemNow(record, area, draw);
    };
    for (TitleBarItems* list : {&skin.mSystemButtons, &skin.mLeftItems, &skin.mRightItems}) {
        const int pressed = list->Track(message, pointer, style, paint);
        // A negative result means no command from this list. The first list that yields one ends
        // the walk, and the lists after it do not see the message.
        if (pressed < 0) continue;
        const TitleBarItem* item = list->Find(pressed);
        // Both texts are copied before the command hook runs, since the hook may change or clear
        // the items.
        const String target = item != nullptr ? item->mCommandText : String();
        const String label = item != nullptr ? item->mLabel : String();
        if (record.mOnCommand != nullptr) record.mOnCommand(pressed, target, label);
        return true;
    }
    return false;
}

// Our own maximise: remember where the window was, then cover the work area.
void Maximize(MainWindow& record) {
    MainWindowSkin& skin = SkinOf(record);
    // Saved only from the unmaximised state; a second call would otherwise store the work area as
    // the place to return to.
    if (!Gui::IsMaximized(record.mWindow)) {
        skin.mNormalRect = Gui::GetWindowRect(record.mWindow);
        skin.mHasNormalRect = true;
    }
    Gui::ShowWindow(record.mWindow, SW_SHOWMAXIMIZED);
}

void ReleaseSkinParts(MainWindow& record) {
    // Empties the skin but keeps the object and its saved rectangle. Once the left title image is
    // gone, HasCustomTitleBar turns false and later messages get the plain treatment.
    if (record.mSkin == nullptr) return;
    MainWindowSkin& skin = *record.mSkin;
    if (record.mWindow != 0) Controls::SetMenuBar(record.mWindow, Array<MenuItem>());
    skin.mMenuCommands.Clear();
    skin.mLeftItems.Clear();
    skin.mRightItems.Clear();
    skin.mSystemButtons.Clear();
    skin.mLogo.reset();
    skin.mTitleLeft.reset();
    skin.mTitleMiddle.reset();
    skin.mTitleRight.reset();
    skin.mIcon.reset();
}

} // namespace

MainWindowSkin& SkinOf(MainWindow& record) {
    // Because this creates the skin when there is none, code that only wants to know whether one
    // exists tests mSkin itself.
    if (record.mSkin == nullptr) record.mSkin = new MainWindowSkin();
    return *record.mSkin;
}

void ReleaseMainWindowSkin(MainWindow& record) {
    delete record.mSkin;
    // Set to null so that a second release does nothing and SkinOf can start afresh.
    record.mSkin = nullptr;
}

bool HasCustomTitleBar(const MainWindow& record) {
    return record.mSkin != nullptr && record.mSkin->mTitleLeft != nullptr;
}

bool CreateMainWindow(LauncherState& state, Point position, StringPtr title, int width, int height,
                      _dword windowFlags) {
    MainWindow* record = state.mMainWindow;
    // The record must exist already, and a window that is still alive is never replaced.
    if (record == nullptr || Gui::IsWindow(record->mWindow)) return false;
    const bool custom = HasCustomTitleBar(*record);
    WindowDesc desc;
    Rect rect = Rect::FromSize(position.mX, position.mY, width, height);
    if (windowFlags & _WF_CHILD) {
        // A top-level window has no parent to be the child of: it stays a plain visible window of
        // exactly the given size.
        desc.mStyle = WS_POPUP | WS_VISIBLE;
    } else {
        if (windowFlags & _WF_APPTOOLWINDOW) desc.mExStyle |= WS_EX_APPWINDOW | WS_EX_TOOLWINDOW;
        if (windowFlags & _WF_TOPMOST) desc.mExStyle |= WS_EX_TOPMOST;
        // A custom title bar is drawn by the window itself: it has no system caption.
        desc.mStyle = (windowFlags & _WF_CAPTION) && !custom ? WS_CAPTION : WS_POPUP;
        if (!custom) {
            if (windowFlags & _WF_SYSMENU) desc.mStyle |= WS_SYSMENU;
            if (windowFlags & _WF_MAXBOX) desc.mStyle |= WS_MAXIMIZEBOX;
            if (windowFlags & _WF_MINBOX) desc.mStyle |= WS_MINIMIZEBOX;
        }
        // Kept in the record because WM_SIZE later applies the work area and the saved rectangle
        // only to a resizable window.
        record->mResizable = (windowFlags & _WF_NOTRESIZABLE) == 0;
        if (record->mResizable) desc.mStyle |= WS_THICKFRAME;
        // The size is a client size: the custom bar and the border come on top of it.
        if (custom) {
            // A client of 800 x 600 with a border of 4 and a bar of 30 makes a window of 808 x
            // 638. CalcClientArea takes the same amounts off again, so the two must change
            // together.
            const int border = std::max(record->mBorderWidth, 0);
            rect = Rect::FromSize(position.mX, position.mY, width + 2 * border,
                                  height + 2 * border + TitleHeight(*record));
        }
    }
    desc.mRect = rect;
    desc.mText = title;
    desc.mProcedure = MainWindowProcedure(*record);
    const WindowId window = Gui::CreateWindow(desc);
    if (window == 0) return false;
    // Until this assignment IsMain is false for the new window, so messages sent during creation
    // get no custom client area. The frame update that follows makes up for it.
    record->mWindow = window;
    // Our own parts of the frame are known now that the window is the main window.
    Gui::UpdateFrame(window);
    // The maximise-at-start flag only skips this move; nothing here maximises the window.
    if ((windowFlags & _WF_MAXIMATSTART) == 0) {
        Trace(u"[MC] Move main window 0x%x at creation to %d, %d, %d, %d", window, rect.mLeft, rect.mTop, rect.Width(),
              rect.Height());
        Gui::MoveWindow(window, rect, true);
        Trace(u"[MC] Move main window 0x%x at creation to %d, %d, %d, %d done", window, rect.mLeft, rect.mTop,
              rect.Width(), rect.Height());
    }
    // The plain menu bar from the recorded menus that are not title-bar items.
    MainWindowSkin& skin = SkinOf(*record);
    Array<MenuItem> items;
    for (const PendingMenu& menu : state.mPendingMenus) {
        // Title-bar entries are drawn by the bar and must not show up a second time in the menu
        // bar.
        if (menu.mCustom) continue;
        // Bitmap numbers 0 and -1 both mean that the entry has no bitmap.
        MenuItem item{menu.mId, menu.mText, menu.mFlag, nullptr};
        // A bitmap entry shows the program's bitmap resource; without it the text stands in.
        if (menu.mBitmap != 0 && menu.mBitmap != -1) item.mImage = LoadSkinImage(MenuBitmapName(menu.mBitmap));
        items.Append(item);
        // WM_COMMAND brings only an id; this table is where it finds the entry's text and address.
        skin.mMenuCommands.Append(MenuCommand{menu.mId, menu.mText, menu.mAddress});
    }
    if (!items.IsEmpty()) Controls::SetMenuBar(window, items);
    const auto icon = LoadSkinImage(kIconResource);
    Gui::SetIcon(window, icon.get());
    AddTrayIcon(state);
    if (state.mBossEnabled) RegisterBossKey(state, static_cast<_dword>(state.mBossHotkey));
    // The handler runs last, with menu, icon and tray in place, and may refuse the window by
    // returning 0. Everything is then torn down again, the skin included.
    if (record->mOnCreated != nullptr && record->mOnCreated() == 0) {
        DestroyMainWindow(state);
        return false;
    }
    return true;
}

void DestroyMainWindow(LauncherState& state) {
    MainWindow* record = state.mMainWindow;
    if (record == nullptr) return;
    // The on-destroy handler still sees a valid window id. The id is cleared before the window is
    // destroyed, so messages sent meanwhile no longer count as the main window's. The skin goes
    // last because those messages may still read it; the record itself stays.
    if (record->mWindow != 0) {
        RegisterBossKey(state, 0);
        RemoveTrayIcon(state);
        if (record->mOnDestroy != nullptr) record->mOnDestroy();
        const WindowId window = record->mWindow;
        record->mWindow = 0;
        Gui::DestroyWindow(window);
    }
    ReleaseMainWindowSkin(*record);
}

namespace {

void RedrawBar(MainWindow& record) {
    // Does nothing without a live window or a custom bar, so it can be called at any stage.
    if (!Gui::IsWindow(record.mWindow) || !HasCustomTitleBar(record)) return;
    Gui::DrawWindow(record.mWindow, [&record](Canvas& canvas) { PaintTitleBar(canvas, record); });
}

// A case that returns keeps the message from the script's hook; one that breaks lets it go on to
// the hook and then to the default procedure.
LResult HandleMainWindowMessage(MainWindow* record, WindowId window, _dword message, WParam wParam, LParam lParam) {
    const bool main = IsMain(*record, window);
    const bool custom = HasCustomTitleBar(*record);
    switch (message) {
    case WM_SIZE:
        if (main && custom && record->mResizable && Gui::IsVisible(window)) {
            MainWindowSkin& skin = SkinOf(*record);
            if (wParam == SIZE_MAXIMIZED) {
                // Maximised covers the work area (not the task bar), also without a window manager.
                const Rect work = Gui::GetWorkArea();
                // The comparison stops the move from repeating: the size message it causes finds
                // the window already in place.
                if (work.Width() > 0 && Gui::GetWindowRect(window) != work) Gui::MoveWindow(window, work, true);
            } else if (wParam == SIZE_RESTORED && skin.mWasMaximized && skin.mHasNormalRect) {
                // Both flags are cleared before the move, since moving can bring another WM_SIZE
                // in here and the rectangle must be applied once only.
                skin.mWasMaximized = false;
                skin.mHasNormalRect = false;
                if (Gui::GetWindowRect(window) != skin.mNormalRect) Gui::MoveWindow(window, skin.mNormalRect, true);
            }
            skin.mWasMaximized = wParam == SIZE_MAXIMIZED;
        }
        break;
    case WM_PAINT:
        // While the logo shows it takes over the whole client area, and the script's hook gets no
        // paint message. A 200 x 100 logo in an 800 x 600 client is placed at (300, 250).
        if (record->mSkin != nullptr && record->mSkin->mLogo && record->mLogoShown) {
            if (Canvas* canvas = Gui::BeginPaint(window)) {
                const Rect client = Gui::GetClientRect(window);
                const Image& logo = *record->mSkin->mLogo;
                canvas->FillRect(client, 0xFFFFFFFF);
                canvas->DrawImage(logo,
                                  Rect::FromSize((client.Width() - logo.Width()) / 2,
                                                 (client.Height() - logo.Height()) / 2, logo.Width(), logo.Height()));
            }
            return 0;
        }
        break;
    case WM_GETMINMAXINFO:
        // Both minimums have to be set; with either one 0 the default limits stay.
        if (main && record->mMinWidth != 0 && record->mMinHeight != 0) {
            reinterpret_cast<MinMaxInfo*>(lParam)->mMinTrack = {record->mMinWidth, record->mMinHeight};
        }
        break;
    case WM_CONTEXTMENU:
    case WM_NCRBUTTONDOWN:
        if (custom) {
            // No system menu.
            if (main) Gui::SendMessage(window, WM_CANCELMODE, 0, 0);
            return 1;
        }
        break;
    case WM_NCCALCSIZE:
        // Only with a non-zero wParam does lParam point to the full size structure. Returning 0
        // makes the rectangle left in it the new client area.
        if (wParam != 0 && custom && main) {
            CalcClientArea(*record, *reinterpret_cast<NcCalcSize*>(lParam));
            return 0;
        }
        break;
    case WM_NCHITTEST:
        if (main && custom) {
            const LResult hit = Gui::DefaultProcedure(window, message, wParam, lParam);
            // The system's own buttons never act.
            return hit == HTMINBUTTON || hit == HTMAXBUTTON || hit == HTCLOSE ? HTCAPTION : hit;
        }
        break;
    case WM_NCACTIVATE:
        if (custom) {
            // The inactive look is never drawn.
            if (wParam == 0) return 1;
            // The bar is drawn directly, and returning keeps the default procedure from painting a
            // system caption over it.
            if (main) RedrawBar(*record);
            return 0;
        }
        break;
    case WM_NCPAINT:
        if (custom) {
            if (Canvas* canvas = Gui::BeginPaint(window); canvas != nullptr && main) PaintTitleBar(*canvas, *record);
            return 0;
        }
        break;
    case WM_NCMOUSEMOVE:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCMOUSELEAVE:
        // Messages that send no command go on to the default procedure, which still has to drag
        // and resize the window.
        if (custom && main && TrackItems(*record, message, lParam)) return 0;
        break;
    case WM_NCLBUTTONDBLCLK:
        if (main && custom) {
            const Rect bounds = Gui::GetWindowRect(window);
            // Only the strip above the menu items reacts. With the window top at 100, o 4 and a
            // menu top of 24, double clicks down to y 128 maximise.
            const int o = BarOffset(*record, Gui::IsMaximized(window));
            // A double click never restores.
            if (ParamY(lParam) <= bounds.mTop + o + record->mMenuTop && !Gui::IsMaximized(window)) Maximize(*record);
            // Returned even when nothing happened, so that the default double-click action does
            // not run.
            return 0;
        }
        break;
    case WM_ERASEBKGND: return 0;
    case WM_COMMAND:
        // The command handler does not consume the message: the message hook and the default
        // procedure still get it.
        if (record->mOnCommand != nullptr && record->mSkin != nullptr) {
            const int id = LowWord(wParam);
            for (const MenuCommand& command : record->mSkin->mMenuCommands) {
                if (command.mId != id) continue;
                // The target first: the address, or the text of an item without one.
                record->mOnCommand(id, command.mAddress.IsEmpty() ? command.mText : command.mAddress, command.mText);
                // The first entry with the id is used. Leaving at once also means the list is not
                // read again after the handler, which may have changed it.
                break;
            }
        }
        break;
    default: break;
    }
    // For the main window, cursor messages reach the hook only over the client area; the low word
    // of lParam is the hit-test code. Over the borders the default procedure keeps its sizing
    // cursors.
    const bool toHook = !(main && message == WM_SETCURSOR) || LowWord(static_cast<WParam>(lParam)) == HTCLIENT;
    if (toHook && record->mOnMessage != nullptr && record->mOnMessage(HookMessage{message, wParam, lParam}) != 0)
        return 0;
    // Reached only when no hook is set or the hook returned 0.
    if (message == WM_CLOSE) {
        // Nothing took the close: the program ends; the window stays until shutdown.
        ReleaseSkinParts(*record);
        Gui::PostQuit(0);
        return 0;
    }
    return Gui::DefaultProcedure(window, message, wParam, lParam);
}

} // namespace

WindowProcedure MainWindowProcedure(MainWindow& record) {
    // The record outlives its window and the game window that forwards to it.
    return [record = &record](WindowId window, _dword message, WParam wParam, LParam lParam) {
        return HandleMainWindowMessage(record, window, message, wParam, lParam);
    };
}

void MaximizeMainWindow(LauncherState& state) {
    MainWindow* record = state.mMainWindow;
    // Already maximised, the window is left alone, and the rectangle saved for restoring is not
    // touched.
    if (record == nullptr || !Gui::IsWindow(record->mWindow) || Gui::IsMaximized(record->mWindow)) return;
    Maximize(*record);
}

void RestoreMainWindow(LauncherState& state) {
    MainWindow* record = state.mMainWindow;
    if (record == nullptr || !Gui::IsMaximized(record->mWindow)) return;
    // The resulting WM_SIZE is where the saved rectangle is put back for a custom, resizable
    // window.
    Gui::ShowWindow(record->mWindow, SW_RESTORE);
}

void MinimizeMainWindow(LauncherState& state) {
    // These frames and the pop-up page are hidden before the main window is minimised; an empty
    // slot is skipped. Nothing here shows them again.
    for (int slot = 1; slot <= 3; ++slot) {
        if (FrameWindow* frame = FrameWindow::At(state, slot)) Gui::ShowWindow(frame->mWindow, SW_HIDE);
    }
    HidePopupPage(state);
    if (state.mMainWindow != nullptr && Gui::IsWindow(state.mMainWindow->mWindow))
        Gui::ShowWindow(state.mMainWindow->mWindow, SW_SHOWMINIMIZED);
}

void RedrawTitleBar(LauncherState& state) {
    if (state.mMainWindow != nullptr) RedrawBar(*state.mMainWindow);
}

// A null text leaves that text unchanged, but the mode mask is always written. System buttons are
// not searched, and every left or right item with the id is changed. The bar is not repainted
// here; RedrawTitleBar does that.
void SetTitleBarItemTexts(LauncherState& state, int id, const String* commandText, const String* label,
                          _byte modeMask) {
    if (state.mMainWindow == nullptr) return;
    MainWindowSkin& skin = SkinOf(*state.mMainWindow);
    for (TitleBarItems* list : {&skin.mLeftItems, &skin.mRightItems}) {
        for (int i = 0; i < list->Length(); ++i) {
            TitleBarItem* item = (*list)[i];
            if (item->mId != id) continue;
            if (commandText != nullptr) item->mCommandText = *commandText;
            if (label != nullptr) item->mLabel = *label;
            item->mModeMask = modeMask;
            // A hidden item is nowhere on the bar, even before the bar is painted again.
            if (modeMask == 0) item->mDrawn = {-100, -100, -100, -100};
        }
    }
}

bool TitleBarItemScreenRect(LauncherState& state, int id, Rect& rect) {
    MainWindow* record = state.mMainWindow;
    if (record == nullptr || record->mSkin == nullptr || !Gui::IsWindow(record->mWindow)) return false;
    for (const TitleBarItems* list :
         {&record->mSkin->mLeftItems, &record->mSkin->mRightItems, &record->mSkin->mSystemButtons}) {
        if (const TitleBarItem* item = list->Find(id)) {
            // The -100 rectangle marks an item that is nowhere on the bar, so there is no place to
            // report.
            if (item->mDrawn.mLeft == -100 && item->mDrawn.mRight == -100) return false;
            const Rect bounds = Gui::GetWindowRect(record->mWindow);
            // Turns window coordinates into screen coordinates: for a window at (200, 100), an
            // item drawn at (10, 4, 60, 24) gives (210, 104, 260, 124). On a false return rect is
            // left untouched.
            rect = {bounds.mLeft + item->mDrawn.mLeft, bounds.mTop + item->mDrawn.mTop,
                    bounds.mLeft + item->mDrawn.mRight, bounds.mTop + item->mDrawn.mBottom};
            return true;
        }
    }
    return false;
}

} // namespace Yalmo
