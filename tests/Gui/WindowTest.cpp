// Window records: show states, geometry, parents, activation and destruction.
#include "HeadlessFixture.h"

namespace Yalmo::Test {
namespace {

using WindowTest = HeadlessGuiTest;

TEST_F(WindowTest, ShowStatesChangeAndReportSizeKinds) {
    const WindowId window = MakeWindow(Rect::FromSize(100, 50, 300, 200));
    struct Step {
        int mCommand;
        bool mVisible, mMinimized, mMaximized;
        std::vector<WParam> mSizeKinds; // WM_SIZE first parameters sent by this step
    };
    // Each step starts from the state the one before it left, so the order of the rows matters. A
    // window minimised while maximised reports both states, and that is how the next restore knows
    // to maximise it. Showing and hiding change no size state and so send no WM_SIZE.
    const Step steps[] = {
        {SW_SHOW, true, false, false, {}},
        {SW_SHOWMINIMIZED, true, true, false, {SIZE_MINIMIZED}},
        {SW_RESTORE, true, false, false, {SIZE_RESTORED}},
        {SW_SHOWMAXIMIZED, true, false, true, {SIZE_MAXIMIZED}},
        {SW_MINIMIZE, true, true, true, {SIZE_MINIMIZED}},
        // Restoring a window minimised from the maximised state maximises it again.
        {SW_RESTORE, true, false, true, {SIZE_MAXIMIZED}},
        {SW_RESTORE, true, false, false, {SIZE_RESTORED}},
        {SW_HIDE, false, false, false, {}},
        {SW_SHOWNORMAL, true, false, false, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mCommand);
        // Cleared for each step, so the sizes collected below belong to this command only.
        mReceived.clear();
        Gui::ShowWindow(window, step.mCommand);
        EXPECT_EQ(Gui::IsVisible(window), step.mVisible);
        EXPECT_EQ(Gui::IsMinimized(window), step.mMinimized);
        EXPECT_EQ(Gui::IsMaximized(window), step.mMaximized);
        std::vector<WParam> kinds;
        for (const Received& r : mReceived) {
            if (r.mMessage == WM_SIZE) {
                kinds.push_back(r.mWParam);
                // The reported size stays 300 by 200 in every state, minimised and maximised
                // included.
                EXPECT_EQ(r.mLParam, MakeLParam(300, 200));
            }
        }
        // The whole list is compared, so a repeated or additional WM_SIZE fails as well as a
        // missing one.
        EXPECT_EQ(kinds, step.mSizeKinds);
    }
    // The result tells whether the window was visible before the call: true for the first hide,
    // false for the second.
    EXPECT_TRUE(Gui::ShowWindow(window, SW_HIDE));
    EXPECT_FALSE(Gui::ShowWindow(window, SW_HIDE));
    // The style bit must follow the show state, since callers can read visibility from either.
    EXPECT_EQ(Gui::GetStyle(window) & WS_VISIBLE, 0u);
}

TEST_F(WindowTest, ChildGeometryFollowsItsParent) {
    const WindowId top = MakeWindow(Rect::FromSize(100, 50, 300, 200), WS_POPUP | WS_VISIBLE);
    const WindowId child = MakeWindow(Rect::FromSize(10, 20, 50, 40), WS_CHILD | WS_VISIBLE, top);
    const WindowId grandChild = MakeWindow(Rect::FromSize(1, 2, 5, 5), WS_CHILD, child);
    // A child's rectangle is given relative to its parent and reported in screen coordinates: 100
    // + 10 = 110 and 50 + 20 = 70.
    EXPECT_EQ(Gui::GetWindowRect(child), Rect::FromSize(110, 70, 50, 40));
    EXPECT_EQ(Gui::GetClientRect(child), Rect::FromSize(0, 0, 50, 40));
    // The offsets of the whole chain add up: 100 + 10 + 1 + 3 = 114 across and 50 + 20 + 2 + 4 =
    // 76 down. The next line takes the same way back.
    EXPECT_EQ(Gui::ClientToScreen(grandChild, {3, 4}), (Point{114, 76}));
    EXPECT_EQ(Gui::ScreenToClient(grandChild, {114, 76}), (Point{3, 4}));
    EXPECT_EQ(Gui::GetRoot(grandChild), top);
    EXPECT_EQ(Gui::GetParent(grandChild), child);
    EXPECT_EQ(Gui::GetFirstChild(top), child);

    mReceived.clear();
    ASSERT_TRUE(Gui::MoveWindow(top, Rect::FromSize(0, 0, 400, 200)));
    EXPECT_EQ(MessagesOf(top, {WM_MOVE, WM_SIZE}), (std::vector<_dword>{WM_MOVE, WM_SIZE}));
    // WM_SIZE is the last message received from any window, so the children are sent nothing after
    // it although their screen position changed.
    EXPECT_EQ(mReceived.back().mLParam, MakeLParam(400, 200));
    // With the top window at the origin only the inner offsets remain: 10 + 1 = 11 and 20 + 2 =
    // 22.
    EXPECT_EQ(Gui::GetWindowRect(grandChild), Rect::FromSize(11, 22, 5, 5));
    // Moving without a size change sends no WM_SIZE.
    mReceived.clear();
    Gui::MoveWindow(child, Rect::FromSize(-5, -6, 50, 40));
    EXPECT_EQ(MessagesOf(child, {WM_MOVE, WM_SIZE}), std::vector<_dword>{WM_MOVE});
    // The two coordinates are packed as 16-bit halves and must be read back signed. Read as
    // unsigned, -5 would come out as 65531.
    EXPECT_EQ(ParamX(mReceived.back().mLParam), -5);
    EXPECT_EQ(ParamY(mReceived.back().mLParam), -6);
}

TEST_F(WindowTest, ReparentingMovesAWindowWithItsChildren) {
    const WindowId frame = MakeWindow(Rect::FromSize(100, 100, 400, 300), WS_POPUP | WS_VISIBLE);
    const WindowId main = MakeWindow(Rect::FromSize(0, 0, 800, 600), WS_POPUP | WS_VISIBLE);
    const WindowId page = MakeWindow(Rect::FromSize(10, 10, 200, 100), WS_CHILD | WS_VISIBLE, frame);
    const WindowId inner = MakeWindow(Rect::FromSize(0, 0, 200, 100), WS_CHILD | WS_VISIBLE, page);

    // Child -> pop-up owned by nobody, at a screen position.
    ASSERT_TRUE(Gui::Reparent(page, 0, WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, Rect::FromSize(500, 400, 200, 100)));
    // A window without a parent is its own root, and its former parent must no longer list it.
    EXPECT_EQ(Gui::GetRoot(page), page);
    EXPECT_EQ(Gui::GetParent(page), 0u);
    EXPECT_EQ(Gui::GetFirstChild(frame), 0u);
    EXPECT_EQ(Gui::GetExStyle(page), WS_EX_TOOLWINDOW);
    // The inner window sits at 0, 0 in the page, so it lands exactly where the page was put
    // without being moved itself.
    EXPECT_EQ(Gui::GetWindowRect(inner), Rect::FromSize(500, 400, 200, 100));

    // Pop-up -> child of another window.
    ASSERT_TRUE(Gui::Reparent(page, main, WS_CHILD | WS_VISIBLE, 0, Rect::FromSize(0, 0, 800, 600)));
    // The inner window was never named in the call; its root changes because the page above it
    // moved.
    EXPECT_EQ(Gui::GetRoot(inner), main);
    EXPECT_EQ(Gui::GetFirstChild(page), inner);
    EXPECT_TRUE(Gui::IsVisible(page));

    // A window can not go inside its own descendant.
    EXPECT_FALSE(Gui::Reparent(page, inner, WS_CHILD, 0, Rect()));
    // The refused call must leave the old parent in place. Accepting it would tie page and inner
    // into a loop with no root to find.
    EXPECT_EQ(Gui::GetRoot(page), main);
}

TEST_F(WindowTest, DestroyReachesChildrenAndIdsAreNeverReused) {
    const WindowId top = MakeWindow(Rect::FromSize(0, 0, 100, 100));
    const WindowId child = MakeWindow(Rect::FromSize(0, 0, 10, 10), WS_CHILD, top);
    // Focus is put on the child so that the test can see it cleared when the child goes down with
    // its parent.
    Gui::SetFocus(child);
    mReceived.clear();
    // WM_CLOSE reaches the default procedure, which destroys the window.
    Gui::SendMessage(top, WM_CLOSE);
    EXPECT_FALSE(Gui::IsWindow(top));
    EXPECT_FALSE(Gui::IsWindow(child));
    // Exactly one each: the child must not be told a second time because its parent is going too.
    EXPECT_EQ(MessagesOf(top, {WM_DESTROY}).size(), 1u);
    EXPECT_EQ(MessagesOf(child, {WM_DESTROY}).size(), 1u);
    EXPECT_EQ(Gui::GetFocus(), 0u);
    const WindowId next = MakeWindow(Rect::FromSize(0, 0, 10, 10));
    // Ids keep rising past destroyed windows, so an old id that is still held somewhere can't come
    // to mean a new window.
    EXPECT_GT(next, child);
    EXPECT_NE(next, top);

    // Creation refused by WM_CREATE.
    WindowDesc refused;
    // Answering WM_CREATE with -1 makes the creation fail, and the caller gets 0 in place of an
    // id.
    refused.mProcedure = [](WindowId, _dword message, WParam, LParam) -> LResult {
        return message == WM_CREATE ? -1 : 0;
    };
    EXPECT_EQ(Gui::CreateWindow(refused), 0u);
}

TEST_F(WindowTest, ActivationAndFocusTellBothWindows) {
    const WindowId a = MakeWindow(Rect::FromSize(0, 0, 10, 10), WS_POPUP | WS_VISIBLE);
    const WindowId b = MakeWindow(Rect::FromSize(0, 0, 10, 10), WS_POPUP | WS_VISIBLE);
    const WindowId bChild = MakeWindow(Rect::FromSize(0, 0, 5, 5), WS_CHILD | WS_VISIBLE, b);
    Gui::SetForegroundWindow(a);
    mReceived.clear();
    // Activating a child activates its top-level window, so b becomes the foreground window, not
    // bChild.
    Gui::SetForegroundWindow(bChild);
    EXPECT_EQ(Gui::GetForegroundWindow(), b);
    ASSERT_EQ(MessagesOf(a, {WM_ACTIVATE}).size(), 1u);
    ASSERT_EQ(MessagesOf(b, {WM_ACTIVATE}).size(), 1u);
    for (const Received& r : mReceived) {
        if (r.mMessage != WM_ACTIVATE) continue;
        // Both windows get WM_ACTIVATE, each with the other one's id in the second parameter. Here
        // a is told it became inactive in favour of b, and b that it became active after a.
        EXPECT_EQ(r.mWParam, r.mWindow == a ? WA_INACTIVE : WA_ACTIVE);
        EXPECT_EQ(static_cast<WindowId>(r.mLParam), r.mWindow == a ? b : a);
    }
    // The window manager activating another window counts the same.
    mBackend->UserActivate(a);
    EXPECT_EQ(Gui::GetForegroundWindow(), a);

    // SetFocus returns the window that had focus before. Activation alone gave focus to none, so
    // the first call returns 0 and the second returns bChild.
    EXPECT_EQ(Gui::SetFocus(bChild), 0u);
    EXPECT_EQ(Gui::SetFocus(b), bChild);
    EXPECT_EQ(MessagesOf(bChild, {WM_SETFOCUS, WM_KILLFOCUS}), (std::vector<_dword>{WM_SETFOCUS, WM_KILLFOCUS}));
}

TEST_F(WindowTest, TextCursorFlashAndZOrder) {
    const WindowId window = MakeWindow(Rect::FromSize(0, 0, 10, 10), WS_POPUP | WS_VISIBLE);
    Gui::SetWindowText(window, u"游戏 title");
    EXPECT_EQ(Gui::GetWindowText(window).View(), u"游戏 title");
    Gui::SetCursor(window, _CURSOR_HAND);
    EXPECT_EQ(mBackend->Cursor(window), _CURSOR_HAND);
    Gui::FlashWindow(window);
    EXPECT_EQ(mBackend->FlashCount(window), 1);
    Gui::SetWindowZOrder(window, _Z_TOPMOST);
    EXPECT_TRUE(mBackend->IsTopmost(window));
    // The z-order is kept in two places, the backend and the extended style, and both must agree.
    EXPECT_NE(Gui::GetExStyle(window) & WS_EX_TOPMOST, 0u);
    Gui::SetWindowZOrder(window, _Z_NOTOPMOST);
    EXPECT_FALSE(mBackend->IsTopmost(window));
}

TEST_F(WindowTest, CaptionPressStartsAMoveDrag) {
    WindowDesc desc;
    desc.mStyle = WS_POPUP | WS_VISIBLE;
    desc.mRect = Rect::FromSize(0, 0, 100, 100);
    desc.mProcedure = [](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
        // The top 20 rows count as caption and the rest as client area. The presses below bring
        // their hit code in the first parameter.
        if (message == WM_NCHITTEST) return ParamY(lParam) < 20 ? HTCAPTION : HTCLIENT;
        return Gui::DefaultProcedure(window, message, wParam, lParam);
    };
    const WindowId window = Gui::CreateWindow(desc);
    const WindowId child = MakeWindow(Rect::FromSize(0, 50, 10, 10), WS_CHILD | WS_VISIBLE, window);
    // A non-client press that the default procedure sees on a child drags the top-level window.
    Gui::SendMessage(child, WM_NCLBUTTONDOWN, static_cast<WParam>(HTBOTTOMRIGHT), MakeLParam(5, 55));
    // The drag is recorded under the top-level window with the hit code unchanged, so a corner
    // press on a child still resizes by that corner.
    EXPECT_EQ(mBackend->LastDrag(window), HTBOTTOMRIGHT);
    Gui::SendMessage(window, WM_NCLBUTTONDOWN, static_cast<WParam>(HTCAPTION), MakeLParam(5, 5));
    EXPECT_EQ(mBackend->LastDrag(window), HTCAPTION);
}

} // namespace
} // namespace Yalmo::Test
