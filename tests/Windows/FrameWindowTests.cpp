// Frame windows over the headless backend: slots, layered composition with its alpha shape,
// button states from synthetic input, clicks reaching the script, controls and progress bars.
#include "WindowsFixture.h"

#include "Common/StringEncoding.h"
#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Controls.h"
#include "script/LauncherButton.h"
#include "windows/FrameWindow.h"
#include "windows/SkinImage.h"
#include "windows/WindowMethods.h"

namespace Yalmo::Test {
namespace {

// Colours are packed with alpha in the top byte, then red, green and blue. Checks compare the
// whole value, so a pixel of the right colour that isn't fully opaque still fails.
constexpr _dword kBackground = 0xFF3050A0;
constexpr _dword kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
constexpr _dword kFill = 0xFF00C000, kEmpty = 0xFF404040;

// One call of the click hook. The slot is copied out of the frame, so the record stays readable
// after the frame is destroyed; mObject may be null, which the hook checks before using it.
struct Click {
    int mKind;
    YalmoLauncherButton* mObject;
    int mSlot;
};
// Lives at namespace scope because the hook is a lambda without captures. It therefore outlasts a
// single test and has to be emptied in SetUp.
std::vector<Click> sClicks;

class FrameWindowTest : public WindowsTest {
protected:
    void SetUp() override {
        WindowsTest::SetUp();
        sClicks.clear();
        FrameWindow::SetHooks(nullptr, [](int kind, YalmoLauncherButton* object, FrameWindow& frame) {
            // The click is recorded before Click() runs the script's handler, so the record is
            // there whatever the script does.
            sClicks.push_back({kind, object, frame.mSlot});
            if (object != nullptr) object->Click();
        });
    }
    void TearDown() override {
        // Hooks go first, so destroying the frames can't call back into test data. That includes a
        // local vector of the SendMsg test, which is already gone by now.
        FrameWindow::SetHooks(nullptr, nullptr);
        // Destroy is called for every slot, used or not, so a test that stops at a failed ASSERT
        // still leaves no frame behind.
        for (int slot = 0; slot < _FRAME_COUNT; ++slot) FrameWindow::Destroy(mState, slot);
        WindowsTest::TearDown();
    }

    // A shown 60x40 frame at (100, 100) with the test background.
    FrameWindow* MakeFrame(int slot, int type) {
        NewFrameWin(mState, slot, u"frame", 100, 100, 60, 40, type);
        FrameWindow* frame = FrameWindow::At(mState, slot);
        if (frame == nullptr) return nullptr;
        // The progress bar test loads the same background as frame_bg.png and also expects
        // kBackground, so skin names must be found whatever their letter case.
        SetBackground(mState, u"frame_bg.PNG", slot);
        Gui::ShowWindow(frame->mWindow, SW_SHOW);
        Pump();
        return frame;
    }

    // Pointer input as the windowing layer delivers it: a hit test on every move, client button
    // messages over HTCLIENT.
    LResult MoveTo(FrameWindow* frame, int x, int y) {
        // WM_NCHITTEST carries screen coordinates, while callers think in client ones. For a frame
        // at (100, 100) whose client area starts at its corner, (25, 10) is sent as (125, 110).
        const Point screen = Gui::ClientToScreen(frame->mWindow, {x, y});
        const LResult hit = Gui::SendMessage(frame->mWindow, WM_NCHITTEST, 0, MakeLParam(screen.mX, screen.mY));
        // The low word of lParam is the hit-test code and the high word the mouse message that
        // caused it. No WM_MOUSEMOVE is sent, so hover and cursor have to follow from these two
        // messages alone.
        Gui::SendMessage(frame->mWindow, WM_SETCURSOR, frame->mWindow, MakeLParam(static_cast<int>(hit), WM_MOUSEMOVE));
        Pump();
        return hit;
    }
    // Takes client coordinates and does no hit test, so a test calls MoveTo first to put the
    // pointer over a button. MK_LBUTTON is set only for the press, as the button is already up
    // when WM_LBUTTONUP arrives.
    void Press(FrameWindow* frame, _dword message, int x, int y) {
        mBackend->InjectInput(frame->mWindow, message, message == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MakeLParam(x, y));
        Pump();
    }
};

TEST_F(FrameWindowTest, SlotsAreCheckedAndKeptOnce) {
    NewFrameWin(mState, 7, u"x", 0, 0, 10, 10, 1);
    NewFrameWin(mState, 2, u"first", 0, 0, 10, 10, 1);
    FrameWindow* first = FrameWindow::At(mState, 2);
    ASSERT_NE(first, nullptr);
    // Creating a frame in a taken slot changes nothing: the pointer and the title remain those of
    // the first frame.
    NewFrameWin(mState, 2, u"second", 5, 5, 20, 20, 0);
    EXPECT_EQ(FrameWindow::At(mState, 2), first);
    EXPECT_EQ(Gui::GetWindowText(first->mWindow), String(u"first"));
    // Window records are shifted by one against the slots: slot 2 is entry 3. Destroy has to clear
    // both.
    EXPECT_EQ(mState.mWindowRecords[3], first);
    // Slot 3 is usable but holds no frame, and slot 7 was refused above. Both cases return null.
    EXPECT_EQ(AddUserButton(mState, 0, 0, 5, 5, u"btn_n.png", u"", u"", 0, 3), nullptr);
    EXPECT_EQ(AddUserButton(mState, 0, 0, 5, 5, u"btn_n.png", u"", u"", 0, 7), nullptr);
    FrameWindow::Destroy(mState, 2);
    EXPECT_EQ(FrameWindow::At(mState, 2), nullptr);
    EXPECT_EQ(mState.mWindowRecords[3], nullptr);
}

// A skin may carry "NAME@2x.png" beside "NAME.png" for HiDPI screens: it becomes the image's
// double-density form, drawn where a logical pixel is two device pixels or more.
TEST_F(FrameWindowTest, SkinImagesTakeTheirDoubleDensityFormWhenTheSkinHasOne) {
    const auto image = LoadSkinImage(u"BTN_N.png");
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->DoubleDensity(), nullptr);
    // The image's own size stays that of the plain form, 10 pixels, so layout doesn't change when
    // a 20 pixel double-density form exists.
    EXPECT_EQ(image->Width(), 10);
    EXPECT_EQ(image->DoubleDensity()->Width(), 20);
    auto target = ImageSurface::Create(20, 20);
    {
        // At scale 2 the 10x10 logical rectangle covers 20x20 device pixels, making (19, 19) its
        // last one. The inner scope ends the canvas before the surface is read.
        Canvas canvas(*target, 2);
        canvas.DrawImage(*image, Rect::FromSize(0, 0, 10, 10));
    }
    EXPECT_EQ(target->PixelAt(19, 19), 0xFF3040C0u) << "the double-density pixels, not the plain red ones";
    const auto plain = LoadSkinImage(u"btn_h.png");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->DoubleDensity(), nullptr);
}

TEST_F(FrameWindowTest, LayeredFrameTakesItsShapeFromTheImageAlpha) {
    FrameWindow* frame = MakeFrame(0, _FRAME_LAYERED);
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(Gui::GetExStyle(frame->mWindow) & WS_EX_LAYERED, 0u);
    EXPECT_EQ(Pixel(frame->mWindow, 2, 2), kBackground);
    // Only the alpha is compared, because the colour of a fully transparent pixel has no meaning.
    EXPECT_EQ(Pixel(frame->mWindow, 15, 15) >> 24, 0u) << "the image's hole is a hole in the window";
    EXPECT_EQ(Pixel(frame->mWindow, 59, 39), kBackground);
    // A missing image keeps the old one.
    SetBackground(mState, u"missing.png", 0);
    Pump();
    EXPECT_EQ(Pixel(frame->mWindow, 2, 2), kBackground);
}

TEST_F(FrameWindowTest, ButtonsShowTheirStatesAndReportClicksOnRelease) {
    for (int type : {_FRAME_LAYERED, _FRAME_POPUP}) {
        SCOPED_TRACE(type);
        // SetUp runs once for the whole test, not per type. Without this the second pass would
        // start with the two clicks of the first.
        sClicks.clear();
        FrameWindow* frame = MakeFrame(1, type);
        ASSERT_NE(frame, nullptr);
        // The button covers x 20 to 29 and y 5 to 14, so (25, 10) lies well inside. Its normal,
        // hover and pressed images show as red, green and blue.
        AddCloseButton(mState, 20, 5, 10, 10, u"btn_n.png", u"btn_h.png", u"btn_p.png", 1);
        AddMinimizeButton(mState, 40, 5, 10, 10, u"btn_n.png", u"", u"", 1);
        Pump();
        const WindowId w = frame->mWindow;
        EXPECT_EQ(Pixel(w, 25, 10), kRed);
        // Strictly inside only: the button's own edge still drags the frame.
        EXPECT_EQ(MoveTo(frame, 20, 10), HTCAPTION);
        EXPECT_EQ(Pixel(w, 25, 10), kRed);
        EXPECT_EQ(MoveTo(frame, 25, 10), HTCLIENT);
        EXPECT_EQ(Pixel(w, 25, 10), kGreen);
        EXPECT_EQ(mBackend->Cursor(w), _CURSOR_ARROW);
        Press(frame, WM_LBUTTONDOWN, 25, 10);
        EXPECT_EQ(Pixel(w, 25, 10), kBlue);
        EXPECT_TRUE(sClicks.empty()) << "a click is reported on release";
        Press(frame, WM_LBUTTONUP, 25, 10);
        // The pointer is still over the button after the release, so it returns to the hover
        // image, not the normal one.
        EXPECT_EQ(Pixel(w, 25, 10), kGreen);
        ASSERT_EQ(sClicks.size(), 1u);
        EXPECT_EQ(sClicks[0].mKind, _BUTTON_CLOSE);
        EXPECT_EQ(sClicks[0].mSlot, 1);
        // A button without hover and pressed images shows its normal image in every state.
        EXPECT_EQ(MoveTo(frame, 45, 10), HTCLIENT);
        // Moving onto the second button takes the hover away from the first, without a leave
        // message in between.
        EXPECT_EQ(Pixel(w, 25, 10), kRed);
        EXPECT_EQ(Pixel(w, 45, 10), kRed);
        Press(frame, WM_LBUTTONDOWN, 45, 10);
        Press(frame, WM_LBUTTONUP, 45, 10);
        ASSERT_EQ(sClicks.size(), 2u);
        EXPECT_EQ(sClicks[1].mKind, _BUTTON_MINIMIZE);
        // Leaving the frame drops the hover.
        EXPECT_EQ(MoveTo(frame, 5, 30), HTCAPTION);
        Gui::SendMessage(w, WM_MOUSELEAVE, 0, 0);
        Pump();
        EXPECT_EQ(Pixel(w, 45, 10), kRed);
        // Needed before the next type: NewFrameWin keeps the frame of a taken slot, so the second
        // pass would get the first type again.
        FrameWindow::Destroy(mState, 1);
    }
}

// A frame's caption press starts the move drag of the layer.
TEST_F(FrameWindowTest, EveryPointThatIsNoButtonDragsTheFrame) {
    FrameWindow* frame = MakeFrame(1, _FRAME_POPUP);
    ASSERT_NE(frame, nullptr);
    AddCloseButton(mState, 20, 5, 10, 10, u"btn_n.png", u"btn_h.png", u"btn_p.png", 1);
    // (15, 15) is the hole of the background image, and (30, 10) is the first column past the
    // button, as 20 + 10 = 30. Both must drag as well.
    for (const Point p : {Point{1, 1}, Point{58, 38}, Point{15, 15}, Point{30, 10}}) {
        EXPECT_EQ(MoveTo(frame, p.mX, p.mY), HTCAPTION) << p.mX << "," << p.mY;
    }
    const Point screen = Gui::ClientToScreen(frame->mWindow, {5, 30});
    Gui::SendMessage(frame->mWindow, WM_NCLBUTTONDOWN, HTCAPTION, MakeLParam(screen.mX, screen.mY));
    EXPECT_EQ(mBackend->LastDrag(frame->mWindow), HTCAPTION);
}

// Native function behind the script's addButton. It needs a frame in slot 1 before the script
// runs; if the button can't be made, the script gets nothing back.
int MakeUserButton(lua_State* lua) {
    IScriptManager* manager = EngineScriptManager();
    manager->BeginNativeCall(nullptr, lua);
    LauncherState* state = LauncherState::GetSingleton();
    YalmoLauncherButton* button = AddUserButton(*state, 20, 5, 10, 10, u"btn_n.png", u"btn_h.png", u"btn_p.png", 1, 1);
    return button != nullptr ? manager->ReturnObject(button) : manager->ReturnNothing();
}

TEST_F(FrameWindowTest, UserButtonClickRunsTheScriptsOnClickWithTheHandCursor) {
    FrameWindow* frame = MakeFrame(1, _FRAME_POPUP);
    ASSERT_NE(frame, nullptr);
    static const char sData = 0;
    mManager.RegisterFunction("addButton", const_cast<char*>(&sData), &MakeUserButton, false);
    // clicks is global so that a later chunk can read it. b is local, so once this chunk ends no
    // script variable holds the button, yet its onClick must still run.
    mManager.ExecuteString(u"clicks = 0\nlocal b = addButton()\nfunction b.onClick() clicks = clicks + 1 end\n"
                           u"collectgarbage()",
                           u"=test", 0);
    ASSERT_TRUE(mManager.GetLastError().IsEmpty()) << StringEncoding::ToUtf8(mManager.GetLastError());
    EXPECT_EQ(MoveTo(frame, 25, 10), HTCLIENT);
    EXPECT_EQ(mBackend->Cursor(frame->mWindow), _CURSOR_HAND);
    Press(frame, WM_LBUTTONDOWN, 25, 10);
    Press(frame, WM_LBUTTONUP, 25, 10);
    // Pressed outside, released inside: still a release over the button, as the frame sees it.
    Press(frame, WM_LBUTTONUP, 25, 10);
    ASSERT_EQ(sClicks.size(), 2u);
    EXPECT_EQ(sClicks[0].mKind, _BUTTON_USER);
    EXPECT_NE(sClicks[0].mObject, nullptr);
    Variable clicks = mManager.ExecuteString(u"return clicks", u"=test", 1);
    // Each release goes through the hook from SetUp, which calls Click(), which runs onClick. Two
    // releases, one of them without a press, make 2.
    EXPECT_EQ(clicks.AsInt32(), 2);
}

TEST_F(FrameWindowTest, ProgressBarShowsTheImagesUnscaledAtTheValue) {
    for (int type : {_FRAME_LAYERED, _FRAME_POPUP}) {
        SCOPED_TRACE(type);
        NewFrameWin(mState, 6, u"progress", 0, 0, 100, 40, type);
        FrameWindow* frame = FrameWindow::At(mState, 6);
        ASSERT_NE(frame, nullptr);
        SetBackground(mState, u"frame_bg.png", 6);
        // The bar lies at x 0, y 20 and is 100x10, so it fills rows 20 to 29; rows 19 and 30 must
        // stay background. With 100 columns, a value of 0.37 fills columns 0 to 36, and column 37
        // is the first empty one.
        AddProgressBar(mState, 0, 0, 20, 100, 10, u"", 0xFFFFFF, 6, 2, u"bar_fill.png", u"bar_empty.png", 6);
        Gui::ShowWindow(frame->mWindow, SW_SHOW);
        Pump();
        // Values as the progress window sets them; going down leaves nothing of a higher value.
        struct Case {
            float mValue;
            int mSplit;
        };
        for (const Case c : {Case{1.0f, 100}, Case{0.37f, 37}, Case{0.0f, 0}, Case{0.5f, 50}}) {
            ASSERT_TRUE(frame->SetProgress(c.mValue));
            Pump();
            const WindowId w = frame->mWindow;
            // The bottom row is below the text.
            for (int x : {0, c.mSplit - 1, c.mSplit, 60, 99}) {
                // The split's neighbours fall outside the bar at the extremes: x is -1 for value 0
                // and 100 for value 1.
                if (x < 0 || x > 99) continue;
                EXPECT_EQ(Pixel(w, x, 29), x < c.mSplit ? kFill : kEmpty) << c.mValue << " at " << x;
            }
            EXPECT_EQ(Pixel(w, 5, 19), kBackground);
            EXPECT_EQ(Pixel(w, 5, 30), kBackground);
        }
        // The percentage text is drawn (right-aligned here) in the bar's top rows.
        int textPixels = 0;
        for (int x = 60; x < 100; ++x) {
            for (int y = 20; y < 28; ++y) {
                const _dword p = Pixel(frame->mWindow, x, y);
                // The last value set was 0.5, so these columns lie over the empty part. Whatever
                // is neither bar colour counts as text, blended glyph edges included.
                textPixels += p != kFill && p != kEmpty;
            }
        }
        EXPECT_GT(textPixels, 0);
        FrameWindow::Destroy(mState, 6);
    }
}

TEST_F(FrameWindowTest, LabelsDrawInsideTheirBoxAndChangeById) {
    FrameWindow* frame = MakeFrame(3, _FRAME_POPUP);
    ASSERT_NE(frame, nullptr);
    AddLabel(mState, 1, 5, 5, 50, 20, u"黑体字", u"", 0xFFFFFF, 14, 0, 3);
    Pump();
    // Counts near-white pixels by red and green only, since the background's blue is already 0xA0.
    // Its red 0x30 and green 0x50 never count, and neither does a half-blended edge with red near
    // 0x97.
    auto whiteIn = [&](const Rect& r) {
        int n = 0;
        for (int y = r.mTop; y < r.mBottom; ++y) {
            for (int x = r.mLeft; x < r.mRight; ++x) {
                const _dword p = Pixel(frame->mWindow, x, y);
                n += ((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) > 0xA0;
            }
        }
        return n;
    };
    EXPECT_GT(whiteIn(Rect::FromSize(5, 5, 50, 20)), 10) << "the CJK glyphs are drawn";
    EXPECT_EQ(whiteIn(Rect::FromSize(0, 26, 60, 14)), 0) << "nothing outside the label's box";
    // Empty text must also remove the glyphs already drawn, so the background has to be painted
    // again beneath them.
    frame->SetLabelText(1, u"");
    Pump();
    EXPECT_EQ(whiteIn(Rect::FromSize(5, 5, 50, 20)), 0);
}

TEST_F(FrameWindowTest, NativeControlsKeepTheirValuesById) {
    mState.mBossHotkey = 0x0242;
    FrameWindow* frame = MakeFrame(2, _FRAME_POPUP);
    ASSERT_NE(frame, nullptr);
    // Ids are kept per kind of control: the check box and the hotkey box both use id 0 without
    // clashing.
    AddCheckBox(mState, 0, 5, 5, 15, 15, 2);
    AddHotkeyBox(mState, 0, 5, 20, 50, 15, u"", 0, 12, 0, 2);
    AddComboBox(mState, 4, 5, 20, 50, 15, u"", 0, 12, 0, 2);
    EXPECT_FALSE(frame->GetCheck(0));
    frame->SetCheck(0, true);
    EXPECT_TRUE(frame->GetCheck(0));
    EXPECT_EQ(frame->GetHotKey(0), 0x0242u) << "preset to the boss key";
    frame->SetHotKey(0, 0x0641);
    EXPECT_EQ(frame->GetHotKey(0), 0x0641u);
    EXPECT_NE(frame->ComboBox(4), 0u);
    EXPECT_EQ(frame->ComboBox(5), 0u);
    // The server list: the current server is selected, or the first when it is not listed.
    Array<String> servers;
    servers.Append(u"一区");
    servers.Append(u"二区");
    struct Case {
        const char16_t* mCurrent;
        int mSelected;
    };
    // The same box is filled three times and still holds 2 items, so each fill replaces the
    // previous list. 二区 is found at index 1; an unlisted or empty name selects index 0.
    for (const Case c : {Case{u"二区", 1}, Case{u"三区", 0}, Case{u"", 0}}) {
        frame->FillComboBoxes(servers, c.mCurrent);
        EXPECT_EQ(Controls::ItemCount(frame->ComboBox(4)), 2);
        EXPECT_EQ(Controls::Selection(frame->ComboBox(4)), c.mSelected);
    }
    EXPECT_EQ(frame->GetHotKey(9), 0u);
}

TEST_F(FrameWindowTest, RegionDataIsCheckedBeforeItShapesTheFrame) {
    FrameWindow* frame = MakeFrame(4, _FRAME_LAYERED);
    ASSERT_NE(frame, nullptr);
    // Rejected data must leave both the region and the frame type as they were. Accepted data sets
    // the region and turns the layered frame into a popup one.
    SetupRegion(mState, u"bad_region.bin", 4);
    EXPECT_FALSE(mBackend->HasRegion(frame->mWindow));
    EXPECT_EQ(frame->mType, _FRAME_LAYERED);
    SetupRegion(mState, u"frame_region.bin", 4);
    EXPECT_TRUE(mBackend->HasRegion(frame->mWindow));
    EXPECT_EQ(frame->mType, _FRAME_POPUP);
}

TEST_F(FrameWindowTest, FollowingPageMovesWithTheFrameAndKeepsTheKeyboard) {
    FrameWindow* frame = MakeFrame(0, _FRAME_LAYERED);
    ASSERT_NE(frame, nullptr);
    WindowDesc desc;
    desc.mParent = frame->mWindow;
    desc.mStyle = WS_POPUP | WS_VISIBLE;
    desc.mRect = Rect::FromSize(0, 0, 10, 10);
    const WindowId page = Gui::CreateWindow(desc);
    frame->mFollowingPage = page;
    frame->mPageX = 10;
    frame->mPageY = 5;
    frame->mPageWidth = 30;
    frame->mPageHeight = 20;
    // The page is placed at the frame's corner plus its offset: 300 + 10 = 310 and 200 + 5 = 205.
    // Its size comes from mPageWidth and mPageHeight, not from the 10x10 it was created with.
    Resize(mState, 300, 200, 60, 40, 0);
    EXPECT_EQ(Gui::GetWindowRect(page), Rect::FromSize(310, 205, 30, 20));
    // Not following: the page stays.
    frame->mFollowing = false;
    Resize(mState, 400, 200, 60, 40, 0);
    EXPECT_EQ(Gui::GetWindowRect(page), Rect::FromSize(310, 205, 30, 20));
    frame->mFollowing = true;
    // Activating the frame (a click on it) leaves the page in front, with the keyboard.
    Gui::SetFocus(page);
    // The frame already stands at x 400 while the page is still at 310. Activation brings the page
    // along to 400 + 10 = 410.
    mBackend->UserActivate(frame->mWindow);
    EXPECT_EQ(Gui::GetForegroundWindow(), page);
    EXPECT_EQ(Gui::GetWindowRect(page), Rect::FromSize(410, 205, 30, 20));
}

TEST_F(FrameWindowTest, SendMsgGoesToTheVisibleMainWindowOrFrameZero) {
    FrameWindow* frame = MakeFrame(0, _FRAME_POPUP);
    ASSERT_NE(frame, nullptr);
    std::vector<std::pair<WParam, LParam>> seen;
    // The hook can't capture the local vector, but a static pointer is reachable without a
    // capture. It is valid only while this test body runs.
    static std::vector<std::pair<WParam, LParam>>* sSeen;
    sSeen = &seen;
    FrameWindow::SetHooks(
        [](_dword message, WParam wParam, LParam lParam, FrameWindow&) {
            if (message != _MSG_CONFIRM) return 0;
            sSeen->push_back({wParam, lParam});
            return 1;
        },
        nullptr);
    SendMsg(mState, _MSG_CONFIRM, 65538, 7);
    ASSERT_EQ(seen.size(), 1u);
    // Only the low 16 bits of the first parameter arrive: 65538 - 65536 = 2. The second one comes
    // through unchanged.
    EXPECT_EQ(seen[0].first, 2u);
    EXPECT_EQ(seen[0].second, 7);
}

} // namespace
} // namespace Yalmo::Test
