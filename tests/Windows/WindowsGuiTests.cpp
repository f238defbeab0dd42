// Frame windows, the main window and the boss key on a real (virtual) X server: shapes from the
// skin's alpha, dragging with a following page, the keyboard staying in the page, the global boss
// key, the boss-key dialog writing its file, CJK labels and the custom title bar on screen.
#include "Gui/GtkFixture.h"

#include "Platform/Gui/Canvas.h"
#include "Script/LuaScriptManager.h"
#include "Support/TestFolder.h"
#include "Support/ToolRunner.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "script/LauncherButton.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowFrame.h"
#include "windows/WindowMethods.h"
#include "windows/TrayBossKey.h"

#include <algorithm>
#include <filesystem>

namespace Yalmo::Test {
namespace {

// Runs the window code with real pointer and key input and judges it mostly by what the X screen
// shows. Input, mapping and painting take effect some time after the call that causes them, so
// checks sit in WaitFor, and a step that builds on another waits for it first. Windows are placed
// at fixed screen positions, from which the expected pixels are worked out. Hooks capture nothing
// and reach the test's state through sState. The windows have to be destroyed before the base
// fixture shuts down.
LauncherState* sState = nullptr;

class WindowsGuiTest : public GtkGuiTest {
protected:
    void SetUp() override {
        GtkGuiTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked here before the rest is set up.
        if (IsSkipped() || HasFatalFailure()) return;
        RegisterLauncherButtonClass(mManager);
        mState.mMainWindow = &mMainWindow;
        mState.mWindowRecords[_WINDOW_RECORD_MAIN] = &mMainWindow;
        sState = &mState;
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp. Without a backend there are no
        // windows to destroy, and the calls below would have nothing to work on.
        if (mBackend != nullptr) {
            for (int slot = 0; slot < _FRAME_COUNT; ++slot) FrameWindow::Destroy(mState, slot);
            DestroyMainWindow(mState);
        }
        GtkGuiTest::TearDown();
    }

    // A plain window filled with one colour (what lies below a frame, or a page stand-in).
    WindowId Filled(const Rect& rect, _dword colour, WindowId owner = 0) {
        return MakeWindow(rect, WS_POPUP | WS_VISIBLE, owner,
                          [colour](WindowId w, _dword message, WParam, LParam, LResult& result) {
                              if (message != WM_PAINT) return false;
                              Gui::BeginPaint(w)->FillRect(Gui::GetClientRect(w), colour);
                              result = 0;
                              return true;
                          });
    }

    // Creates a frame, gives it the skin background and raises it above the windows already on the
    // screen. The null result covers a slot that stayed empty, and callers assert on it. The
    // background is set before the frame is shown, so that it does not first appear without it.
    FrameWindow* ShowFrame(int slot, const Rect& rect, int type) {
        NewFrameWin(mState, slot, u"frame", rect.mLeft, rect.mTop, rect.Width(), rect.Height(), type);
        FrameWindow* frame = FrameWindow::At(mState, slot);
        if (frame == nullptr) return nullptr;
        SetBackground(mState, u"Frame_BG.png", slot);
        Gui::ShowWindow(frame->mWindow, SW_SHOW);
        Gui::SetWindowZOrder(frame->mWindow, _Z_TOP);
        return frame;
    }

    // Searches the recorded messages from the start, so a character typed earlier still counts.
    // The drag test therefore types a before the drag and b after it; a second a would be found at
    // once.
    bool Typed(WindowId window, char32_t character) {
        for (const Seen& s : mSeen) {
            if (s.mWindow == window && s.mMessage == WM_CHAR && s.mWParam == character) return true;
        }
        return false;
    }

    LuaScriptManager mManager;
    LauncherState mState;
    MainWindow mMainWindow;
};

TEST_F(WindowsGuiTest, LayeredFrameHoleShowsWhatLiesBelow) {
    Filled(Rect::FromSize(200, 200, 60, 40), 0xFF00FF00);
    // The green window has to be on the screen before the frame covers it, otherwise the green
    // seen later would not prove that a hole lets it through.
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(215, 215) == 0x00FF00; }));
    ASSERT_NE(ShowFrame(0, Rect::FromSize(200, 200, 60, 40), _FRAME_LAYERED), nullptr);
    // Both windows have the same rectangle. (202, 202) is 2 pixels inside the frame and shows its
    // own colour, while (215, 215), 15 pixels in, lies in the hole and stays green.
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(202, 202) == 0x3050A0 && ScreenPixel(215, 215) == 0x00FF00; }))
        << std::hex << ScreenPixel(202, 202) << " " << ScreenPixel(215, 215);
    EXPECT_EQ(ScreenPixel(255, 235), 0x3050A0u);
}

TEST_F(WindowsGuiTest, DraggingTheFrameMovesItsPageAndTheKeyboardStaysInThePage) {
    FrameWindow* frame = ShowFrame(0, Rect::FromSize(300, 300, 240, 160), _FRAME_LAYERED);
    ASSERT_NE(frame, nullptr);
    // The portal page: a separate window owned by the frame that follows it.
    const WindowId page = Filled(Rect::FromSize(0, 0, 10, 10), 0xFFFFFFFF, frame->mWindow);
    frame->mFollowingPage = page;
    // The page's place is kept relative to the frame. With the frame at (300, 300) the page covers
    // (420, 320) to (520, 380), so the point (450, 350) used below is inside it.
    frame->mPageX = 120;
    frame->mPageY = 20;
    frame->mPageWidth = 100;
    frame->mPageHeight = 60;
    // Moves the page from its first 10 x 10 rectangle to that place and size.
    frame->PlaceFollowingPage(page);
    ASSERT_TRUE(WaitFor([&] { return IsMapped(frame->mWindow) && IsMapped(page); }));
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(450, 350) == 0xFFFFFF; }));

    // A click into the page and a key: the page has the keyboard.
    MovePointer(450, 350);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(WaitFor([&] { return Gui::GetForegroundWindow() == page; }))
        << Gui::GetForegroundWindow() << " frame " << frame->mWindow << " page " << page;
    Chord({XK_a});
    ASSERT_TRUE(WaitFor([&] { return Typed(page, U'a'); }));

    // A drag on the frame (any point that is no button) moves the frame, and the page with it.
    static bool sPressed;
    sPressed = false;
    FrameWindow::SetHooks(
        [](_dword message, WParam wParam, LParam, FrameWindow&) {
            // Notes a press on the caption and returns 0, which leaves the message to the frame,
            // so the drag still starts.
            sPressed |= message == WM_NCLBUTTONDOWN && wParam == HTCAPTION;
            return 0;
        },
        nullptr);
    // 10 pixels right of and 140 below the frame's corner, well to the left of the page.
    MovePointer(310, 440);
    Button(1, true);
    // The drag starts when the press is handled; the pointer moves after that.
    ASSERT_TRUE(WaitFor([&] { return sPressed; }));
    FrameWindow::SetHooks(nullptr, nullptr);
    // Each step moves the pointer by (20, -10) and waits until the frame has followed by the same
    // amount, so a step that is lost or counted twice is noticed where it happens.
    for (int step = 1; step <= 5; ++step) {
        MovePointer(310 + step * 20, 440 - step * 10);
        ASSERT_TRUE(WaitFor([&] {
            const Rect r = Gui::GetWindowRect(frame->mWindow);
            return r.mLeft == 300 + step * 20 && r.mTop == 300 - step * 10;
        })) << step
            << " at " << Gui::GetWindowRect(frame->mWindow).mLeft << "," << Gui::GetWindowRect(frame->mWindow).mTop
            << " hit "
            << Gui::SendMessage(frame->mWindow, WM_NCHITTEST, 0, MakeLParam(310 + step * 20, 440 - step * 10));
    }
    Button(1, false);
    // After five steps the frame is at (400, 250), and the page's offset of (120, 20) puts it at
    // (520, 270) with its size unchanged.
    ASSERT_TRUE(WaitFor([&] { return Gui::GetWindowRect(page) == Rect::FromSize(520, 270, 100, 60); }))
        << Gui::GetWindowRect(page).mLeft << "," << Gui::GetWindowRect(page).mTop;
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(560, 300) == 0xFFFFFF; }));

    // The press on the frame left the keyboard in the page.
    Chord({XK_b});
    ASSERT_TRUE(WaitFor([&] { return Typed(page, U'b'); }));
    EXPECT_EQ(Gui::GetForegroundWindow(), page);
}

TEST_F(WindowsGuiTest, BossKeyThroughTheGlobalGrabHidesAndShowsEverything) {
    mState.mTitle = u"Boss";
    mState.mBossEnabled = 1;
    // Two modifiers are joined before the shift: ((2 | 4) << 8) | 0x42 = 0x642, which is the
    // ctrl+alt+b sent below.
    mState.mBossHotkey = ((HOTKEYF_CONTROL | HOTKEYF_ALT) << 8) | 'B';
    mMainWindow.mOnMessage = [](const HookMessage& m) -> int {
        if (m.mMessage != WM_HOTKEY) return 0;
        ToggleWindows(*sState, true);
        return 1;
    };
    ASSERT_TRUE(CreateMainWindow(mState, {100, 100}, u"Boss", 300, 200, _WF_DEFAULT));
    const WindowId main = mMainWindow.mWindow;
    Gui::ShowWindow(main, SW_SHOW);
    ASSERT_TRUE(WaitFor([&] { return IsMapped(main); }));
    EXPECT_NE(mBackend->TrayIcon(main), nullptr);
    // The first press must hide the window and the second show it again. The wait checks both the
    // window layer's own state and the mapping on the X server.
    for (bool visible : {false, true}) {
        // The key comes from a separate program, so it has to travel through the X server and the
        // global grab to reach this process.
        const YalmoTest::ProgramRun run = YalmoTest::RunProgram("/usr/bin/xdotool", {"key", "ctrl+alt+b"});
        ASSERT_EQ(run.mStatus, 0) << run.mErr;
        ASSERT_TRUE(WaitFor([&] { return Gui::IsVisible(main) == visible && IsMapped(main) == visible; }));
        // The hook calls ToggleWindows with true, so the tray icon comes and goes with the window.
        EXPECT_EQ(mBackend->TrayIcon(main) != nullptr, visible);
    }
}

TEST_F(WindowsGuiTest, BossDialogWritesTheKeyFile) {
    YalmoTest::TestFolder folder;
    const auto previous = std::filesystem::current_path();
    // The key file is written to the working directory, so this sends it into the temporary
    // folder, where folder.Get reads it back.
    std::filesystem::current_path(folder.Path());
    ASSERT_TRUE(CreateMainWindow(mState, {100, 100}, u"Boss", 300, 200, _WF_DEFAULT));
    Gui::ShowWindow(mMainWindow.mWindow, SW_SHOW);
    NewFrameWin(mState, 2, u"boss key", 0, 0, 200, 80, 1);
    SetBackground(mState, u"frame_bg.png", 2);
    AddCheckBox(mState, 0, 10, 10, 20, 20, 2);
    AddHotkeyBox(mState, 0, 10, 40, 150, 26, u"", 0, 13, 0, 2);
    // The boxes must exist by now, because opening the dialog presets the key in its key box.
    ToggleBossDialog(mState);
    FrameWindow* dialog = FrameWindow::At(mState, 2);
    // Input before the dialog is in the foreground could go to the main window.
    ASSERT_TRUE(WaitFor([&] { return IsMapped(dialog->mWindow) && Gui::GetForegroundWindow() == dialog->mWindow; }));
    // The middle of the check box, which starts at (10, 10) and is 20 pixels wide and high.
    const Point box = Gui::ClientToScreen(dialog->mWindow, {20, 20});
    MovePointer(box.mX, box.mY);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(WaitFor([&] { return dialog->GetCheck(0); }));
    // A point inside the key box: 53 is half of its 26 rows below its top at 40.
    const Point keys = Gui::ClientToScreen(dialog->mWindow, {80, 53});
    MovePointer(keys.mX, keys.mY);
    Button(1, true);
    Button(1, false);
    // The click gives the key box the keyboard, and it has to be handled before the keys are sent.
    PumpPending();
    Chord({XK_Control_L, XK_Shift_L, XK_k});
    // Ctrl and Shift join to 3 in the high byte and K is 0x4B, so the expected value is 0x34B.
    ASSERT_TRUE(WaitFor([&] { return dialog->GetHotKey(0) == (((HOTKEYF_CONTROL | HOTKEYF_SHIFT) << 8) | 'K'); }))
        << std::hex << dialog->GetHotKey(0);
    ApplyBossDialog(mState, 2, 0);
    const std::string bytes = folder.Get("mcconfig.ini");
    // Two 32-bit numbers with the low byte first: 0x34B for the key and 1 for switched on. The
    // length is given because the text would otherwise end at the first zero byte.
    EXPECT_EQ(bytes, std::string("\x4B\x03\x00\x00\x01\x00\x00\x00", 8));
    EXPECT_FALSE(Gui::IsVisible(dialog->mWindow));
    std::filesystem::current_path(previous);
}

TEST_F(WindowsGuiTest, CjkLabelIsDrawnInsideItsBox) {
    FrameWindow* frame = ShowFrame(3, Rect::FromSize(600, 100, 160, 60), _FRAME_POPUP);
    ASSERT_NE(frame, nullptr);
    AddLabel(mState, 0, 10, 10, 140, 30, u"老板键设置", u"黑体", 0xFFFFFF, 20, 1, 3);
    // Pixels of the white text (the background is dark blue) in a screen rectangle.
    auto bright = [&](int left, int top, int right, int bottom) {
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), left, top, right - left, bottom - top);
        // A failed screenshot counts as -1, which satisfies neither the wait for more than 40 nor
        // the later comparison with 0.
        if (shot == nullptr) return -1;
        int n = 0;
        // Rows can be padded and a pixel can have 3 or 4 bytes, so both sizes are asked for
        // instead of assumed.
        const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
        const guchar* pixels = gdk_pixbuf_get_pixels(shot);
        for (int y = 0; y < bottom - top; ++y) {
            for (int x = 0; x < right - left; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                // Red and green must both be high. The dark blue background, 0x3050A0, fails on
                // both.
                n += p[0] > 0xC0 && p[1] > 0xC0;
            }
        }
        g_object_unref(shot);
        return n;
    };
    // The frame is at (600, 100) and the label at (10, 10) inside it with a size of 140 x 30,
    // which gives this rectangle on the screen.
    ASSERT_TRUE(WaitFor([&] { return bright(610, 110, 750, 140) > 40; }));
    // Runs after the text has been seen, so a count of 0 cannot come from a frame not yet painted.
    // Rows 142 to 159 reach from just below the label to the frame's lower edge.
    EXPECT_EQ(bright(600, 142, 760, 160), 0) << "nothing below the label's box";
}

TEST_F(WindowsGuiTest, CustomTitleBarOnScreenHoversAndMaximises) {
    mMainWindow.mBorderWidth = 2;
    mMainWindow.mBorderColor = 0x112233;
    SetCustomTitleBarBackground(mState, u"tb_left.png", u"tb_mid.png", u"tb_right.png");
    AddCustomMaxButton(mState, 1, u"item_n.png", u"item_h.png", u"item_p.png", u"");
    // The same order as maximise, so restore appears in the place that maximise leaves.
    AddCustomRestoreButton(mState, 1, u"item_n.png", u"item_h.png", u"item_p.png", u"");
    // A button only sends its command; the window changes its state because this hook acts on it.
    mMainWindow.mOnCommand = [](int id, StringPtr, StringPtr) {
        if (id == _CMD_MAXIMIZE) MaximizeMainWindow(*sState);
        if (id == _CMD_RESTORE) RestoreMainWindow(*sState);
    };
    ASSERT_TRUE(CreateMainWindow(mState, {200, 150}, u"Main", 400, 300, _WF_DEFAULT));
    const WindowId main = mMainWindow.mWindow;
    Gui::ShowWindow(main, SW_SHOW);
    // The button: right to left from the right edge, inside the border.
    const int right = 200 + 404 - 2;
    // (201, 300) is the second column of the left border, and (205, 155) is 5 pixels into the
    // window on both axes, on the left part of the bar.
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(201, 300) == 0x112233 && ScreenPixel(205, 155) == 0x800000; }))
        << std::hex << ScreenPixel(201, 300) << " " << ScreenPixel(205, 155);
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(right - 8, 160) == 0xC0C0C0; }));
    MovePointer(right - 8, 160);
    // The button covers x from 583 to 598 and the pointer is at 594. The colour is read at 598,
    // still inside the button but beside the pointer.
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(right - 4, 156) == 0xF0A000; }))
        << std::hex << ScreenPixel(right - 4, 156) << " " << ScreenPixel(right - 8, 160);
    Button(1, true);
    Button(1, false);
    const Rect work = Gui::GetWorkArea();
    ASSERT_TRUE(WaitFor([&] { return Gui::IsMaximized(main) && Gui::GetWindowRect(main) == work; }));
    // Restore sits where maximise was (no border when maximised).
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(work.mRight - 8, work.mTop + 8) != 0; }));
    MovePointer(work.mRight - 8, work.mTop + 8);
    Button(1, true);
    Button(1, false);
    ASSERT_TRUE(WaitFor([&] {
        // The old place and size come back: 400 + 4 wide and 300 + 4 + 24 high.
        return !Gui::IsMaximized(main) && Gui::GetWindowRect(main) == Rect::FromSize(200, 150, 404, 328);
    })) << Gui::GetWindowRect(main).Width()
        << "x" << Gui::GetWindowRect(main).Height();
}

TEST_F(WindowsGuiTest, PlainMainWindowHonoursItsSizingAndBoxFlags) {
    // Motif functions: resize 2, maximise 16.
    struct Case {
        _dword mFlags;
        bool mResizable;
        bool mMaximizable;
    };
    // The second case takes away resizing and must leave maximising alone, the third does the
    // opposite. Together they show that the two flags do not affect each other.
    for (const Case& c : {Case{_WF_DEFAULT, true, true}, Case{_WF_DEFAULT | _WF_NOTRESIZABLE, false, true},
                          Case{_WF_DEFAULT & ~_WF_MAXBOX, true, false}}) {
        ASSERT_TRUE(CreateMainWindow(mState, {100, 100}, u"Main", 300, 200, c.mFlags));
        Gui::ShowWindow(mMainWindow.mWindow, SW_SHOW);
        ASSERT_TRUE(WaitFor([&] { return IsMapped(mMainWindow.mWindow); }));
        GtkWindow* top = mBackend->TopLevel(mMainWindow.mWindow);
        // Resizing is checked twice, as GTK's own setting and as the function hint for the window
        // manager.
        EXPECT_EQ(gtk_window_get_resizable(top) != FALSE, c.mResizable) << c.mFlags;
        const FrameHints hints = ReadFrameHints(top);
        EXPECT_EQ((hints.mFunctions & 2) != 0, c.mResizable) << c.mFlags;
        EXPECT_EQ((hints.mFunctions & 16) != 0, c.mMaximizable) << c.mFlags;
        // Each round creates its window in the same record, so the one before has to be gone.
        DestroyMainWindow(mState);
    }
}

TEST_F(WindowsGuiTest, BitmapMenuItemsShowTheirImageInTheMenuBar) {
    mState.mPendingMenus.Append(PendingMenu{1001, u"Refresh", u"", 7, false, false});
    mState.mPendingMenus.Append(PendingMenu{1000, u"Game", u"", -1, false, false});
    ASSERT_TRUE(CreateMainWindow(mState, {100, 100}, u"Main", 400, 300, _WF_DEFAULT));
    Gui::ShowWindow(mMainWindow.mWindow, SW_SHOW);
    ASSERT_TRUE(WaitFor([&] { return IsMapped(mMainWindow.mWindow); }));
    // The menu bar is the strip above the client area; somewhere in it the bitmap's colour shows
    // as a block of the image's size.
    const Rect window = Gui::GetWindowRect(mMainWindow.mWindow);
    const Point client = Gui::ClientToScreen(mMainWindow.mWindow, {0, 0});
    // The difference is the height of the strip to be read, and a screenshot needs at least one
    // row.
    ASSERT_GT(client.mY, window.mTop);
    // Gives the longest unbroken run of the bitmap's colour in a single row of the strip, or 0 if
    // no screenshot could be taken. The run starts again at each row and at each pixel of another
    // colour, so scattered matches do not add up.
    auto bitmapColumns = [&] {
        const int width = window.Width(), height = client.mY - window.mTop;
        GdkPixbuf* strip =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), window.mLeft, window.mTop, width, height);
        if (strip == nullptr) return 0;
        const guchar* pixels = gdk_pixbuf_get_pixels(strip);
        const int stride = gdk_pixbuf_get_rowstride(strip), channels = gdk_pixbuf_get_n_channels(strip);
        int best = 0;
        for (int y = 0; y < height; ++y) {
            int run = 0;
            for (int x = 0; x < width; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                run = p[0] == 0x13 && p[1] == 0x57 && p[2] == 0x9B ? run + 1 : 0;
                best = std::max(best, run);
            }
        }
        g_object_unref(strip);
        return best;
    };
    // The image is 24 pixels wide. An exact match also fails for a picture that is scaled, cut or
    // drawn twice side by side.
    ASSERT_TRUE(WaitFor([&] { return bitmapColumns() == 24; })) << bitmapColumns();
}

} // namespace
} // namespace Yalmo::Test
