// The main window over the headless backend: the custom title bar's layout at two widths, its hit
// testing and item tracking, the window-state commands, the menu bar's commands, the boss key with
// its dialog and file, the tray, and the flashing item.
#include "WindowsFixture.h"

#include "Support/TestCatalogue.h"
#include "Support/TestFolder.h"
#include "core/LocalFiles.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowFrame.h"
#include "windows/MainWindowSkin.h"
#include "windows/TitleBarMessages.h"
#include "windows/WindowMethods.h"
#include "windows/TrayBossKey.h"

#include <filesystem>

namespace Yalmo::Test {
namespace {

// Drives the launcher's main window with window messages and reads the result back as pixels,
// rectangles and recorded calls. MakeCustomWindow sets up the skin, then creates the window and
// pumps until it is painted; tests of an uncustomised window call CreateMainWindow themselves.
// ItemRect, HitAt and NonClient share one coordinate system, counted from the window's outer
// corner with border and title bar included. The command hook fills sCommands, and the message
// hook turns the boss key and tray clicks into ToggleWindows through sState. The flashing test
// moves its clock by hand with AdvanceTime, so its half seconds are exact.
constexpr _dword kBorder = 0xFF112233, kLeft = 0xFF800000, kMiddle = 0xFF008000, kRight = 0xFF000080;
constexpr _dword kIcon = 0xFFFFFF00, kItem = 0xFFC0C0C0, kItemHover = 0xFFF0A000, kBlur = 0xFF202020;

// What the command hook was called with. The strings are copies, so a test can still compare them
// after the hook has returned.
struct Command {
    int mId;
    std::u16string mTarget;
    std::u16string mLabel;
};
std::vector<Command> sCommands;
std::vector<_dword> sHookMessages;
// The hooks are lambdas that capture nothing, so they reach the running test's state through this
// pointer, which SetUp sets anew for each test.
LauncherState* sState = nullptr;

class MainWindowTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        sCommands.clear();
        sHookMessages.clear();
        sState = &mState;
        mMainWindow.mOnCommand = [](int id, StringPtr target, StringPtr label) {
            sCommands.push_back({id, std::u16string(target.View()), std::u16string(label.View())});
        };
        // The launcher's hook in short: the boss key and the tray.
        mMainWindow.mOnMessage = [](const HookMessage& m) -> int {
            sHookMessages.push_back(m.mMessage);
            if (m.mMessage == WM_HOTKEY) {
                // True takes the tray icon along with the windows, while the false used for a tray
                // click leaves the icon where it is. The hook returns 1 for the messages it acts
                // on and 0 for the rest.
                ToggleWindows(*sState, true);
                return 1;
            }
            if (m.mMessage == _WM_TRAYNOTIFY && m.mLParam == WM_LBUTTONDOWN) {
                ToggleWindows(*sState, false);
                return 1;
            }
            return 0;
        };
    }
    void TearDown() override {
        // The windows have to go before the base class stops the windowing layer. The loop also
        // visits slots the test never filled, and the layout test has already destroyed its main
        // window by now, so both destroy calls must cope with nothing being there.
        for (int slot = 0; slot < _FRAME_COUNT; ++slot) FrameWindow::Destroy(mState, slot);
        DestroyMainWindow(mState);
        WindowsTest::TearDown();
    }

    // The test skin: a 24-pixel bar, a 2-pixel border, an icon, the system buttons and two item
    // groups; a main window with a 300 x 200 client area at (100, 100).
    WindowId MakeCustomWindow(int clientWidth = 300) {
        // The border adds 2 pixels on each side and the bar 24 rows on top: a client area of 300 x
        // 200 gives a window of 304 x 228, with the client's corner at (102, 126) on the screen.
        mMainWindow.mBorderWidth = 2;
        mMainWindow.mBorderColor = 0x112233;
        SetCustomTitleBarBackground(mState, u"tb_left.png", u"tb_mid.png", u"tb_right.png");
        SetCustomTitleBarIcon(mState, u"icon.png");
        // Items start 4 rows below the border, 30 pixels in from the left and 60 from the right,
        // with a gap of 3. The first left item therefore lands at x = 2 + 30 + 3 = 35 and y = 2 +
        // 4 = 6.
        SetCustomMenuBarMargins(mState, 4, 30, 60, 3);
        // The buttons are added out of order, minimise with order 2 before close with order 1. A
        // layout that followed the sequence of calls would fail the position checks.
        AddCustomMinButton(mState, 2, u"item_n.png", u"item_h.png", u"item_p.png", u"");
        AddCustomCloseButton(mState, 1, u"item_n.png", u"item_h.png", u"item_p.png", u"");
        AddCustomMaxButton(mState, 3, u"item_n.png", u"item_h.png", u"item_p.png", u"");
        // Restore may share order 3 with maximise because the two are not shown together: the
        // window's state decides which one takes the place.
        AddCustomRestoreButton(mState, 3, u"item_n.png", u"item_h.png", u"item_p.png", u"");
        AddCustomURLMenu(mState, false, 2, 7, u"http://127.0.0.1/forum", u"item_n.png", u"item_h.png", u"", u"Forum", 0,
                         u"blur.png");
        // Order 1 is again added after order 2, so item 8 stands to the left of item 7. With no
        // label it stays as wide as its 16-pixel image.
        AddCustomURLMenu(mState, false, 1, 8, u"http://127.0.0.1/site", u"item_n.png", u"item_h.png", u"", u"", 0, u"");
        // True puts this item into the right group; the two address items pass false and go to the
        // left one.
        AddCustomIMMenu(mState, true, 1, u"item_n.png", u"item_h.png", u"", u"", u"", u"", 0, u"blur.png",
                        u"blur_h.png");
        // Makes the item visible in both window modes, since the tests need its rectangle and its
        // pixels. ResetTitleBarItems hides it again.
        SetTitleBarItemTexts(mState, _CMD_IM, nullptr, nullptr, _MASK_ALWAYS);
        // Zero stands for a failed creation, and the callers assert on it before they touch the
        // window.
        if (!CreateMainWindow(mState, {100, 100}, u"Title", clientWidth, 200, _WF_DEFAULT)) return 0;
        Gui::ShowWindow(mMainWindow.mWindow, SW_SHOW);
        Pump();
        return mMainWindow.mWindow;
    }

    // Moves an item's screen rectangle into window coordinates. An item that is not on display
    // gives an empty rectangle, so a comparison with Rect() checks that a button is hidden.
    Rect ItemRect(int id) {
        Rect rect;
        if (!TitleBarItemScreenRect(mState, id, rect)) return {};
        const Rect bounds = Gui::GetWindowRect(mMainWindow.mWindow);
        return {rect.mLeft - bounds.mLeft, rect.mTop - bounds.mTop, rect.mRight - bounds.mLeft,
                rect.mBottom - bounds.mTop};
    }

    // The message carries screen coordinates, so the window's corner is added. It is read again on
    // each call, which keeps the helper right after the window has been maximised.
    LResult HitAt(int x, int y) {
        const Rect bounds = Gui::GetWindowRect(mMainWindow.mWindow);
        return Gui::SendMessage(mMainWindow.mWindow, WM_NCHITTEST, 0, MakeLParam(bounds.mLeft + x, bounds.mTop + y));
    }
    // Passes the hit code in wParam, as the system does for non-client mouse messages. Over a
    // title-bar item that code is plain HTCAPTION, so the window has to find the item from the
    // point in lParam.
    void NonClient(_dword message, int x, int y) {
        const Rect bounds = Gui::GetWindowRect(mMainWindow.mWindow);
        Gui::SendMessage(mMainWindow.mWindow, message, HitAt(x, y), MakeLParam(bounds.mLeft + x, bounds.mTop + y));
    }
};

TEST_F(MainWindowTest, CustomTitleBarIsLaidOutByOrderAtEveryWidth) {
    // Two widths show which parts follow the right edge: close starts at x = 283 in the 304-pixel
    // window and at 403 in the 424-pixel one, while the left items keep their places.
    for (int clientWidth : {300, 420}) {
        SCOPED_TRACE(clientWidth);
        const WindowId window = MakeCustomWindow(clientWidth);
        ASSERT_NE(window, 0u);
        const int w = clientWidth + 4;
        EXPECT_EQ(Gui::GetWindowRect(window), Rect::FromSize(100, 100, w, 200 + 4 + 24));
        EXPECT_EQ(Gui::GetClientRect(window), Rect::FromSize(0, 0, clientWidth, 200));
        EXPECT_EQ(Gui::ClientToScreen(window, {0, 0}), (Point{102, 126}));
        EXPECT_EQ(Gui::GetStyle(window) & WS_CAPTION, 0u) << "the bar replaces the system caption";
        // Border, the three background parts, the icon.
        EXPECT_EQ(Pixel(window, 0, 0), kBorder);
        EXPECT_EQ(Pixel(window, 1, 100), kBorder);
        EXPECT_EQ(Pixel(window, w - 1, 227), kBorder);
        EXPECT_EQ(Pixel(window, 3, 3), kLeft);
        EXPECT_EQ(Pixel(window, 8, 8), kIcon);
        // Row 25 is the last of the bar, which covers rows 2 to 25. The items end at row 21, so
        // the background can be read below them.
        EXPECT_EQ(Pixel(window, 24, 25), kMiddle);
        EXPECT_EQ(Pixel(window, w - 4, 25), kRight);
        // System buttons right to left by order from the right edge; restore is not shown.
        EXPECT_EQ(ItemRect(_CMD_LEAVE), Rect::FromSize(w - 2 - 3 - 16, 2, 16, 16));
        // Each button takes 19 pixels, 16 of image and 3 of gap, counted from the inner edge at w
        // - 2. For w = 304 the three start at 283, 264 and 245.
        EXPECT_EQ(ItemRect(_CMD_MINIMIZE), Rect::FromSize(w - 2 - 2 * 19, 2, 16, 16));
        EXPECT_EQ(ItemRect(_CMD_MAXIMIZE), Rect::FromSize(w - 2 - 3 * 19, 2, 16, 16));
        EXPECT_EQ(ItemRect(_CMD_RESTORE), Rect());
        EXPECT_EQ(Pixel(window, w - 2 - 3 - 8, 10), kItem);
        // Left items left to right from the left margin, the label after its image over its blur.
        EXPECT_EQ(ItemRect(8), Rect::FromSize(2 + 30 + 3, 6, 16, 16));
        const Rect forum = ItemRect(7);
        // Item 8 ends at 35 + 16 = 51, so this one starts 3 further on, at 54. Its width depends
        // on how the text is measured, hence the check against a lower bound instead of an exact
        // size.
        EXPECT_EQ(forum.mLeft, 2 + 30 + 3 + 16 + 3);
        EXPECT_GT(forum.Width(), 16) << "the label widens the item";
        EXPECT_EQ(Pixel(window, forum.mRight + 10, 20), kBlur) << "the blur runs 15 pixels past the label";
        // Right items right to left from the right margin.
        EXPECT_EQ(ItemRect(_CMD_IM), Rect::FromSize(w - 60 - 2 - 3 - 16, 6, 16, 16));
        // The next round creates its window in the same main window record, so this one has to go
        // first.
        DestroyMainWindow(mState);
    }
}

TEST_F(MainWindowTest, HitTestingAndItemsSendTheirAddress) {
    const WindowId window = MakeCustomWindow();
    ASSERT_NE(window, 0u);
    const int w = 304, h = 228;
    struct Case {
        int mX, mY;
        LResult mHit;
    };
    // One point for each part of the window. A corner reaches further along the edge than the
    // border is thick, as (303, 5) still counts as top right. The last point lies on the close
    // button and answers as caption, so the hit code alone does not tell an item from the bare
    // bar.
    const Case cases[] = {
        {150, 100, HTCLIENT},
        {150, 12, HTCAPTION},
        {1, 100, HTLEFT},
        {w - 1, 100, HTRIGHT},
        {150, 0, HTTOP},
        {150, h - 1, HTBOTTOM},
        {0, 0, HTTOPLEFT},
        {w - 1, 5, HTTOPRIGHT},
        {1, h - 1, HTBOTTOMLEFT},
        {w - 1, h - 1, HTBOTTOMRIGHT},
        {w - 2 - 3 - 8, 10, HTCAPTION},
    };
    for (const Case& c : cases) EXPECT_EQ(HitAt(c.mX, c.mY), c.mHit) << c.mX << "," << c.mY;

    // A press on an item sends its command with its address first, and starts no drag.
    const Rect forum = ItemRect(7);
    // Four pixels in from both edges, because a press on the edge itself does not count, as the
    // last press of this test shows.
    NonClient(WM_NCLBUTTONDOWN, forum.mLeft + 4, forum.mTop + 4);
    ASSERT_EQ(sCommands.size(), 1u);
    EXPECT_EQ(sCommands[0].mId, 7);
    EXPECT_EQ(sCommands[0].mTarget, u"http://127.0.0.1/forum");
    EXPECT_EQ(sCommands[0].mLabel, u"Forum");
    EXPECT_EQ(mBackend->LastDrag(window), HTNOWHERE);
    // On bare bar it drags the window.
    NonClient(WM_NCLBUTTONDOWN, 150, 12);
    // The one entry is from the press before, so the bare bar has sent nothing.
    EXPECT_EQ(sCommands.size(), 1u);
    EXPECT_EQ(mBackend->LastDrag(window), HTCAPTION);
    // The item's own edge is not inside it.
    NonClient(WM_NCLBUTTONDOWN, forum.mLeft, forum.mTop + 4);
    EXPECT_EQ(sCommands.size(), 1u);
}

TEST_F(MainWindowTest, HoverIsDrawnAtOnceAndLeavesWithThePointer) {
    const WindowId window = MakeCustomWindow();
    ASSERT_NE(window, 0u);
    const Rect close = ItemRect(_CMD_LEAVE);
    // Taken when MakeCustomWindow has already painted, so a higher count later can only come from
    // the hover.
    const int paints = mBackend->PaintCount(window);
    NonClient(WM_NCMOUSEMOVE, close.mLeft + 5, close.mTop + 5);
    EXPECT_EQ(Pixel(window, close.mLeft + 8, close.mTop + 8), kItemHover);
    EXPECT_EQ(mBackend->PaintCount(window), paints) << "no whole repaint for a hover";
    // There are two ways to leave an item: moving onto the bare bar, and a leave message that
    // carries no position. The item is entered again in between, or the second way would have
    // nothing to undo.
    NonClient(WM_NCMOUSEMOVE, 150, 12);
    EXPECT_EQ(Pixel(window, close.mLeft + 8, close.mTop + 8), kItem);
    NonClient(WM_NCMOUSEMOVE, close.mLeft + 5, close.mTop + 5);
    Gui::SendMessage(window, WM_NCMOUSELEAVE, 0, 0);
    EXPECT_EQ(Pixel(window, close.mLeft + 8, close.mTop + 8), kItem);
    // The system menu never opens.
    EXPECT_EQ(Gui::SendMessage(window, WM_NCRBUTTONDOWN, HTCAPTION, 0), 1);
}

TEST_F(MainWindowTest, WindowStatesFollowTheCommands) {
    const WindowId window = MakeCustomWindow();
    ASSERT_NE(window, 0u);
    NewFrameWin(mState, 1, u"servers", 0, 0, 50, 50, 1);
    // The frame must be visible before the steps run, otherwise finding it hidden after minimising
    // would show nothing.
    Gui::ShowWindow(FrameWindow::At(mState, 1)->mWindow, SW_SHOW);
    // Each return to the normal state must give back exactly this rectangle.
    const Rect normal = Gui::GetWindowRect(window);
    const Rect work = Gui::GetWorkArea();
    enum Shown { kNormal, kMaximized, kMinimized };
    struct Step {
        void (*mCommand)(LauncherState&);
        Shown mAfter;
    };
    // The steps build on each other, so their order counts. A second maximise must change nothing,
    // and the final restore leaves the window minimised.
    const Step steps[] = {
        {&RestoreMainWindow, kNormal}, // restore only acts when maximised
        {&MaximizeMainWindow, kMaximized}, {&MaximizeMainWindow, kMaximized}, {&RestoreMainWindow, kNormal},
        {&MinimizeMainWindow, kMinimized}, {&RestoreMainWindow, kMinimized},
    };
    for (const Step& step : steps) {
        step.mCommand(mState);
        Pump();
        EXPECT_EQ(Gui::IsMaximized(window), step.mAfter == kMaximized);
        EXPECT_EQ(Gui::IsMinimized(window), step.mAfter == kMinimized);
        if (step.mAfter == kMaximized) {
            EXPECT_EQ(Gui::GetWindowRect(window), work) << "covers the work area, not the task bar";
            // Maximising drops the border but keeps the bar, so the client area loses 24 rows and
            // no columns. For the same reason the restore button sits at y = 0 here and its offset
            // from the right edge lacks the 2 border pixels.
            EXPECT_EQ(Gui::GetClientRect(window), Rect::FromSize(0, 0, work.Width(), work.Height() - 24));
            EXPECT_EQ(ItemRect(_CMD_MAXIMIZE), Rect());
            EXPECT_EQ(ItemRect(_CMD_RESTORE), Rect::FromSize(work.Width() - 3 * 19, 0, 16, 16));
        } else if (step.mAfter == kNormal) {
            EXPECT_EQ(Gui::GetWindowRect(window), normal);
            EXPECT_EQ(ItemRect(_CMD_RESTORE), Rect());
        }
    }
    EXPECT_FALSE(Gui::IsVisible(FrameWindow::At(mState, 1)->mWindow)) << "minimising hides frames 1-3";
    // A double click above the items maximises and never restores.
    Gui::ShowWindow(window, SW_RESTORE);
    Pump();
    // At x = 150 no button is near, and row 3 is above the address items, which start at row 6.
    // NonClient looks up the window's corner again for the second click, so that one lands on the
    // maximised bar.
    NonClient(WM_NCLBUTTONDBLCLK, 150, 3);
    EXPECT_TRUE(Gui::IsMaximized(window));
    NonClient(WM_NCLBUTTONDBLCLK, 150, 3);
    EXPECT_TRUE(Gui::IsMaximized(window));
}

TEST_F(MainWindowTest, PlainMenuBarAndMinimumSize) {
    // The entries are queued before the window exists, because its creation builds the menu bar
    // from them. An entry carries its id, label, address and bitmap resource, with -1 here where
    // there is no bitmap.
    mState.mPendingMenus.Append(PendingMenu{1000, u"Game", u"", -1, false, false});
    mState.mPendingMenus.Append(PendingMenu{5, u"Home", u"http://127.0.0.1/home", -1, true, false});
    mState.mPendingMenus.Append(PendingMenu{1011, u"", u"", -1, true, true});
    // Bitmap entries: resource 7 exists, 9 does not (its text stands in), 0 means none.
    mState.mPendingMenus.Append(PendingMenu{1001, u"Refresh", u"", 7, false, false});
    mState.mPendingMenus.Append(PendingMenu{1003, u"Clear", u"", 9, false, false});
    mState.mPendingMenus.Append(PendingMenu{1002, u"Shortcut", u"", 0, false, false});
    SetMinSize(mState, 400, 300);
    ASSERT_TRUE(CreateMainWindow(mState, {10, 10}, u"Plain", 500, 400, _WF_DEFAULT));
    const WindowId window = mMainWindow.mWindow;
    EXPECT_NE(Gui::GetStyle(window) & WS_CAPTION, 0u) << "without a custom bar the system caption stays";
    const Array<MenuItem>* menu = mBackend->MenuBar(window);
    ASSERT_NE(menu, nullptr);
    // Six entries are queued and five are expected. Entry 1011 has no label and is the only one
    // with its last flag set.
    ASSERT_EQ(menu->Length(), 5);
    EXPECT_TRUE((*menu)[1].mRightJustified);
    for (int i = 0; i < menu->Length(); ++i) {
        const MenuItem& item = (*menu)[i];
        // Both sides are true for 1001 alone: resource 9 is missing, and 0 and -1 name no bitmap.
        EXPECT_EQ(item.mImage != nullptr, item.mId == 1001) << item.mId;
        if (item.mImage) {
            // Column 23 is the last of a 24-pixel image, so finding the colour there shows that
            // the width was not cut.
            EXPECT_EQ(item.mImage->Frame().PixelAt(23, 15), 0xFF13579Bu);
        }
    }
    EXPECT_EQ(mBackend->MinTrackSize(window), (Point{400, 300}));
    // Home is clicked first, so it is entry 0 in sCommands although it comes second in the menu.
    ASSERT_TRUE(mBackend->ClickMenuItem(window, 5));
    ASSERT_TRUE(mBackend->ClickMenuItem(window, 1000));
    Pump();
    ASSERT_EQ(sCommands.size(), 2u);
    EXPECT_EQ(sCommands[0].mTarget, u"http://127.0.0.1/home");
    EXPECT_EQ(sCommands[0].mLabel, u"Home");
    // Game has no address, so its label is sent as the target instead.
    EXPECT_EQ(sCommands[1].mTarget, u"Game");
    EXPECT_TRUE(mBackend->HasTrayIcon(window));
}

TEST_F(MainWindowTest, BossKeyHidesAndShowsEveryWindowAndTheTray) {
    mState.mTitle = u"Game";
    mState.mBossEnabled = 1;
    // Must be set before the window is created, since the key is expected to be registered right
    // after. The high byte holds the modifier flags and the low byte the key: (2 << 8) | 0x42 =
    // 0x242.
    mState.mBossHotkey = (HOTKEYF_CONTROL << 8) | 'B';
    const WindowId window = MakeCustomWindow();
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(mBackend->IsHotKeyRegistered(window, 0));
    EXPECT_TRUE(mBackend->HasTrayIcon(window));
    EXPECT_EQ(mBackend->TrayTip(window), String(u"Game"));
    NewFrameWin(mState, 2, u"boss", 0, 0, 50, 50, 1);
    Gui::ShowWindow(FrameWindow::At(mState, 2)->mWindow, SW_SHOW);

    // The press is given with MOD_ flags while the state stores HOTKEYF_ flags. The two sets agree
    // on Ctrl but have the bits of Alt and Shift swapped, so the stored byte cannot be used as it
    // is for every key.
    ASSERT_TRUE(mBackend->PressHotKey(MOD_CONTROL, 'B'));
    Pump();
    EXPECT_FALSE(Gui::IsVisible(window));
    EXPECT_FALSE(Gui::IsVisible(FrameWindow::At(mState, 2)->mWindow));
    EXPECT_FALSE(mBackend->HasTrayIcon(window));
    ASSERT_TRUE(mBackend->PressHotKey(MOD_CONTROL, 'B'));
    Pump();
    EXPECT_TRUE(Gui::IsVisible(window));
    EXPECT_TRUE(mBackend->HasTrayIcon(window));
    // The second press brings back the main window and the icon, but the frame in slot 2 stays
    // hidden.
    EXPECT_FALSE(Gui::IsVisible(FrameWindow::At(mState, 2)->mWindow));

    // A tray click hides and shows the windows and leaves the icon in place.
    ASSERT_TRUE(mBackend->ClickTrayIcon(window, WM_LBUTTONDOWN));
    Pump();
    EXPECT_FALSE(Gui::IsVisible(window));
    EXPECT_TRUE(mBackend->HasTrayIcon(window));
    ASSERT_TRUE(mBackend->ClickTrayIcon(window, WM_LBUTTONDOWN));
    Pump();
    EXPECT_TRUE(Gui::IsVisible(window));

    // Nothing while the launcher frame is shown.
    NewFrameWin(mState, 0, u"launcher", 0, 0, 50, 50, 1);
    // A visible frame in slot 0 blocks the toggle: the key press is still delivered, yet window
    // and icon stay as they are.
    Gui::ShowWindow(FrameWindow::At(mState, 0)->mWindow, SW_SHOW);
    ASSERT_TRUE(mBackend->PressHotKey(MOD_CONTROL, 'B'));
    Pump();
    EXPECT_TRUE(Gui::IsVisible(window));
    EXPECT_TRUE(mBackend->HasTrayIcon(window));
}

TEST_F(MainWindowTest, BossDialogChecksSavesAndRegistersTheKey) {
    // The refusal text compared at the end is the Chinese one, so this catalogue has to be loaded
    // first.
    ASSERT_TRUE(YalmoTest::UseBuiltCatalogue("zh_CN"));
    YalmoTest::TestFolder folder;
    const auto previous = std::filesystem::current_path();
    // The key file has a relative name, so the working directory decides where it lands. A
    // temporary folder keeps it apart from other files, and the old directory is set again at the
    // end.
    std::filesystem::current_path(folder.Path());
    const WindowId window = MakeCustomWindow();
    ASSERT_NE(window, 0u);
    NewFrameWin(mState, 2, u"boss", 0, 0, 120, 60, 1);
    // Check boxes and key boxes are numbered separately, so both can be number 0 in frame 2;
    // SetCheck(0) and SetHotKey(0) below reach these two.
    AddCheckBox(mState, 0, 5, 5, 15, 15, 2);
    AddHotkeyBox(mState, 0, 5, 25, 100, 20, u"", 0, 12, 0, 2);
    FrameWindow* dialog = FrameWindow::At(mState, 2);
    // Opening presets Ctrl alone for an unset key.
    ToggleBossDialog(mState);
    EXPECT_TRUE(Gui::IsVisible(dialog->mWindow));
    EXPECT_EQ(dialog->GetHotKey(0), _BOSSKEY_CTRL_ALONE);
    struct Case {
        _dword mValue;
        bool mChecked;
        bool mSaved;
        int mHotkey;
        int mEnabled;
    };
    // Q is 0x51 with an empty high byte, so it has no modifier and is refused while the key is
    // switched on. Ctrl alone is 2 << 8 = 512 with nothing in the low byte, and Alt+Z is (4 << 8)
    // | 0x5A = 0x45A.
    const Case cases[] = {
        {'Q', true, false, 0, 0},                  // a letter alone is refused
        {'Q', false, true, 0, 0},                  // ... unless the key is off: saved as 0
        {_BOSSKEY_CTRL_ALONE, true, true, 512, 1}, // Ctrl alone is taken
        {(HOTKEYF_ALT << 8) | 'Z', true, true, 0x45A, 1},
    };
    for (const Case& c : cases) {
        // Each case starts with no file, no key and a visible dialog, or a leftover of the case
        // before could pass for its result. Removing a file that does not exist is no error.
        std::filesystem::remove("mcconfig.ini");
        mState.mBossHotkey = 0;
        mState.mBossEnabled = 0;
        Gui::ShowWindow(dialog->mWindow, SW_SHOW);
        // The answer is meant for the refused case; the count after the loop shows that the other
        // three open no message box.
        mBackend->PushMessageBoxAnswer(IDOK);
        dialog->SetHotKey(0, c.mValue);
        dialog->SetCheck(0, c.mChecked);
        ApplyBossDialog(mState, 2, 0);
        EXPECT_EQ(std::filesystem::exists("mcconfig.ini"), c.mSaved) << c.mValue;
        // A refused key leaves the dialog open for another try, a saved one closes it.
        EXPECT_EQ(Gui::IsVisible(dialog->mWindow), !c.mSaved);
        EXPECT_EQ(mState.mBossHotkey, c.mHotkey);
        EXPECT_EQ(mState.mBossEnabled, c.mEnabled);
        if (!c.mSaved) continue;
        // A separate state makes sure that the values compared were read from the file and not
        // left in mState.
        LauncherState read;
        EXPECT_TRUE(ReadBossKeyFile(read));
        EXPECT_EQ(read.mBossHotkey, c.mHotkey);
        EXPECT_EQ(read.mBossEnabled, c.mEnabled);
    }
    ASSERT_EQ(mBackend->MessageBoxCalls().size(), 1u);
    EXPECT_EQ(StringEncoding::ToUtf8(mBackend->MessageBoxCalls()[0].mText),
              "设置的老板键太简单，请至少使用Ctrl，Alt或Shift中的一个键");
    // The last case left Alt+Z switched on, so a key must be registered by now.
    EXPECT_TRUE(mBackend->IsHotKeyRegistered(window, 0));
    std::filesystem::current_path(previous);
}

TEST_F(MainWindowTest, FlashingItemTogglesEveryHalfSecondAndStopsShown) {
    const WindowId window = MakeCustomWindow();
    ASSERT_NE(window, 0u);
    const Rect im = ItemRect(_CMD_IM);
    // The middle of the item, (231, 14) in this window. It shows the item's colour in one phase
    // and the blur's in the other.
    const Point at = {im.mLeft + 8, im.mTop + 8};
    StartFlashing(mState, _CMD_IM);
    FlashStep(mState); // arms the clock
    mBackend->AdvanceTime(499);
    FlashStep(mState);
    EXPECT_EQ(Pixel(window, at.mX, at.mY), kItem);
    // Together with the 499 before, this reaches the full 500 milliseconds; one less still left
    // the item as it was.
    mBackend->AdvanceTime(1);
    FlashStep(mState);
    EXPECT_EQ(Pixel(window, at.mX, at.mY), kBlur) << "phase 0 covers the item";
    // The step that toggles does not start the next half second, the one after it does. A full
    // toggle therefore takes two steps with 500 milliseconds between them.
    FlashStep(mState); // re-arms
    mBackend->AdvanceTime(500);
    FlashStep(mState);
    EXPECT_EQ(Pixel(window, at.mX, at.mY), kItem);
    FlashStep(mState);
    mBackend->AdvanceTime(500);
    FlashStep(mState);
    EXPECT_EQ(Pixel(window, at.mX, at.mY), kBlur);
    // Stopped while the blur covers the item, so the item has to be drawn again for the next check
    // to hold.
    StopFlashing(mState);
    EXPECT_EQ(Pixel(window, at.mX, at.mY), kItem) << "stopping shows the item again";
    EXPECT_EQ(mMainWindow.mFlashingItem, 0);
}

// The game's title-bar messages reach the IM item: a new message flashes it, a server name
// becomes its label, a clear stops the flashing; the end of a pass empties the label again.
TEST_F(MainWindowTest, TitleBarMessagesDriveTheIMItem) {
    ASSERT_TRUE(YalmoTest::UseBuiltCatalogue("zh_CN"));
    ASSERT_NE(MakeCustomWindow(), 0u);
    MainWindowSkin& skin = SkinOf(mMainWindow);
    // The pointer is kept across the messages and the label is read through it after each change,
    // so the handlers must alter this item in place and not replace it.
    const TitleBarItem* im = skin.mRightItems.Find(_CMD_IM);
    if (im == nullptr) im = skin.mLeftItems.Find(_CMD_IM);
    ASSERT_NE(im, nullptr);

    EXPECT_FALSE(HandleTitleBarMessage(mState, HookMessage{WM_SIZE, 0, 0})) << "not the title bar's";
    EXPECT_TRUE(HandleTitleBarMessage(mState, HookMessage{_WM_NEWMESSAGE, 0, 0}));
    EXPECT_EQ(mMainWindow.mFlashingItem, _CMD_IM);
    const char16_t name[] = u"S12 双线";
    // The name travels as an address in wParam, so the array has to live until the call returns.
    EXPECT_TRUE(HandleTitleBarMessage(mState, HookMessage{_WM_SERVERNAME, reinterpret_cast<WParam>(name), 0}));
    EXPECT_EQ(std::u16string(im->mLabel.View()), u"S12 双线");
    EXPECT_TRUE(HandleTitleBarMessage(mState, HookMessage{_WM_CLEARHIGHLIGHT, 0, 0}));
    EXPECT_EQ(mMainWindow.mFlashingItem, 0);

    ResetTitleBarItems(mState);
    // The reset puts this text in place of the server name and takes away both window modes,
    // undoing the mask set in MakeCustomWindow.
    EXPECT_EQ(std::u16string(im->mLabel.View()), u"VIP专线");
    EXPECT_FALSE(im->IsShownIn(_MODE_NORMAL) || im->IsShownIn(_MODE_MAXIMIZED)) << "hidden after the pass";
}

TEST_F(MainWindowTest, LogoFillsTheClientUntilThePageIsLoaded) {
    SetBackgroundLogo(mState, u"logo.png");
    // Set by hand before the window is painted, as no page is loaded in this test.
    mMainWindow.mLogoShown = true;
    ASSERT_TRUE(CreateMainWindow(mState, {0, 0}, u"Logo", 100, 80, _WF_DEFAULT));
    Gui::ShowWindow(mMainWindow.mWindow, SW_SHOW);
    Pump();
    // (50, 40) is the middle of the 100 x 80 client area and has the logo's colour, while (5, 5)
    // near the corner is plain white.
    EXPECT_EQ(Pixel(mMainWindow.mWindow, 50, 40), 0xFFFF00FFu);
    EXPECT_EQ(Pixel(mMainWindow.mWindow, 5, 5), 0xFFFFFFFFu);
    SetBackgroundLogo(mState, u"missing.png");
    EXPECT_NE(mMainWindow.mSkin->mLogo, nullptr) << "a missing resource changes nothing";
}

} // namespace
} // namespace Yalmo::Test
