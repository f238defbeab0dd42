// The non-client model of the windowing layer: client areas narrowed by WM_NCCALCSIZE, painting
// of both parts, the default hit test of a sizing frame, tracking sizes, the menu bar's share of
// the window and drawing outside WM_PAINT.
#include "HeadlessFixture.h"

#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Controls.h"

namespace Yalmo::Test {
namespace {

// The thickness of each side in the order left, top, right, bottom, not a rectangle. The tests
// compare it directly with what GetFrameInsets reports.
constexpr Rect kInsets = {4, 30, 4, 4};

// Tests of windows whose own procedure answers the non-client messages, so each expected number
// follows from kInsets and the window rectangle.
class NonClientTest : public HeadlessGuiTest {
protected:
    // A window with a caption band of 30 and a frame of 4 on the other sides, at least 200x150.
    WindowId MakeFramed(const Rect& rect, _dword style) {
        WindowDesc desc;
        desc.mStyle = style;
        desc.mRect = rect;
        // Unlike the procedure of MakeWindow, this one journals WM_PAINT as well, and answers the
        // sizing and painting messages itself, so the default procedure never sees them.
        desc.mProcedure = [this](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
            mReceived.push_back({window, message, wParam, lParam});
            switch (message) {
            // The rectangle is narrowed in place through the pointer in lParam: a 300x200 window
            // keeps 300-4-4 = 292 by 200-30-4 = 166 for its client area.
            case WM_NCCALCSIZE: {
                auto* params = reinterpret_cast<NcCalcSize*>(lParam);
                params->mClient.mLeft += kInsets.mLeft;
                params->mClient.mTop += kInsets.mTop;
                params->mClient.mRight -= kInsets.mRight;
                params->mClient.mBottom -= kInsets.mBottom;
                return 0;
            }
            case WM_GETMINMAXINFO: reinterpret_cast<MinMaxInfo*>(lParam)->mMinTrack = {200, 150}; return 0;
            // Both fills are far larger than the window, so only the clip of the canvas keeps red
            // in the frame and blue in the client area.
            case WM_NCPAINT: Gui::BeginPaint(window)->FillRect({0, 0, 1000, 1000}, 0xFFFF0000); return 0;
            case WM_PAINT: Gui::BeginPaint(window)->FillRect({0, 0, 1000, 1000}, 0xFF0000FF); return 0;
            default: return Gui::DefaultProcedure(window, message, wParam, lParam);
            }
        };
        return Gui::CreateWindow(desc);
    }
    // Empties the message queue first, then lets the backend deliver its own events. Tests that
    // read painted pixels call it after creating their windows.
    void Pump() {
        Message message;
        while (Gui::PeekMessage(message)) Gui::DispatchMessage(message);
        mBackend->DispatchEvents();
    }
};

TEST_F(NonClientTest, ClientAreaChildrenAndPaintingFollowTheInsets) {
    const WindowId window = MakeFramed(Rect::FromSize(100, 50, 300, 200), WS_POPUP | WS_THICKFRAME | WS_VISIBLE);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(Gui::GetClientRect(window), Rect::FromSize(0, 0, 292, 166));
    EXPECT_EQ(Gui::GetFrameInsets(window), kInsets);
    // The client origin is the window origin plus the left and top insets: 100+4 and 50+30.
    EXPECT_EQ(Gui::ClientToScreen(window, {0, 0}), (Point{104, 80}));
    WindowDesc desc;
    desc.mParent = window;
    desc.mStyle = WS_CHILD | WS_VISIBLE;
    desc.mRect = Rect::FromSize(10, 10, 20, 20);
    const WindowId child = Gui::CreateWindow(desc);
    // A child is placed from the parent's client origin, not its window corner: 104+10 and 80+10.
    EXPECT_EQ(Gui::GetWindowRect(child), Rect::FromSize(114, 90, 20, 20));
    Pump();
    // The snapshot is the whole window: the frame painted at WM_NCPAINT, the client at WM_PAINT,
    // which never reaches past the client area.
    EXPECT_EQ(mBackend->PixelAt(window, 1, 1), 0xFFFF0000u);
    EXPECT_EQ(mBackend->PixelAt(window, 2, 100), 0xFFFF0000u);
    // The client area covers x 4 to 295 and y 30 to 195, so this pixel and the next are its first
    // and last corners.
    EXPECT_EQ(mBackend->PixelAt(window, 4, 30), 0xFF0000FFu);
    EXPECT_EQ(mBackend->PixelAt(window, 295, 195), 0xFF0000FFu);
    EXPECT_EQ(mBackend->PixelAt(window, 297, 197), 0xFFFF0000u);
    // A client click arrives in client coordinates whatever the frame.
    EXPECT_EQ(Gui::ScreenToClient(window, {104, 80}), (Point{0, 0}));
}

TEST_F(NonClientTest, DefaultHitTestFindsCaptionFrameAndCorners) {
    const WindowId window = MakeFramed(Rect::FromSize(100, 50, 300, 200), WS_POPUP | WS_THICKFRAME | WS_VISIBLE);
    struct Case {
        int mX, mY;
        LResult mHit;
    };
    // Window coordinates; the window is 300 x 200.
    const Case cases[] = {
        {150, 100, HTCLIENT}, {150, 15, HTCAPTION},   {150, 1, HTTOP},           {1, 100, HTLEFT},
        {298, 100, HTRIGHT},  {150, 198, HTBOTTOM},   {1, 1, HTTOPLEFT},         {10, 2, HTTOPLEFT},
        {298, 2, HTTOPRIGHT}, {2, 198, HTBOTTOMLEFT}, {298, 198, HTBOTTOMRIGHT}, {2, 190, HTBOTTOMLEFT},
        {-1, 100, HTNOWHERE}, {300, 100, HTNOWHERE},
    };
    for (const Case& c : cases) {
        // The hit test takes screen coordinates, hence the window origin of 100, 50 is added. The
        // corners reach further along the edges than the frame is thick: 10,2 is still top left.
        // The right edge is exclusive, so x 300 is outside.
        EXPECT_EQ(Gui::SendMessage(window, WM_NCHITTEST, 0, MakeLParam(100 + c.mX, 50 + c.mY)), c.mHit)
            << c.mX << "," << c.mY;
    }
    // Without a sizing frame, or maximised, the whole non-client area is caption.
    const WindowId fixed = MakeFramed(Rect::FromSize(100, 50, 300, 200), WS_POPUP | WS_VISIBLE);
    // Screen point 101,150 is window point 1,100, which is HTLEFT in the table above when the
    // window has a sizing frame.
    EXPECT_EQ(Gui::SendMessage(fixed, WM_NCHITTEST, 0, MakeLParam(101, 150)), HTCAPTION);
    Gui::ShowWindow(window, SW_SHOWMAXIMIZED);
    EXPECT_EQ(Gui::SendMessage(window, WM_NCHITTEST, 0, MakeLParam(101, 150)), HTCAPTION);
}

TEST_F(NonClientTest, TrackingSizesLimitTheWindow) {
    const WindowId window = MakeFramed(Rect::FromSize(0, 0, 300, 200), WS_POPUP | WS_THICKFRAME);
    // The backend knows the minimum right after creation, before anything has moved the window.
    EXPECT_EQ(mBackend->MinTrackSize(window), (Point{200, 150}));
    Point low, high;
    ASSERT_TRUE(Gui::GetTrackSizes(window, low, high));
    EXPECT_EQ(low, (Point{200, 150}));
    // The width of 50 is raised to the minimum of 200, while the position and the height of 400
    // are kept.
    Gui::MoveWindow(window, Rect::FromSize(10, 10, 50, 400));
    EXPECT_EQ(Gui::GetWindowRect(window), Rect::FromSize(10, 10, 200, 400));
}

TEST_F(NonClientTest, MenuBarChangesSendWmSize) {
    const WindowId window = MakeWindow(Rect::FromSize(0, 0, 300, 200), WS_POPUP | WS_VISIBLE);
    Array<MenuItem> items;
    items.Append(MenuItem{1000, u"Game", false, nullptr});
    ASSERT_TRUE(Controls::SetMenuBar(window, items));
    // Gives the newest journalled size of this window, or -1 when no WM_SIZE came. No messages are
    // pumped in this test, so WM_SIZE has to arrive before SetMenuBar returns.
    auto lastSize = [&] {
        LParam size = -1;
        for (const Received& r : mReceived) {
            if (r.mWindow == window && r.mMessage == WM_SIZE) size = r.mLParam;
        }
        return size;
    };
    EXPECT_EQ(lastSize(), MakeLParam(300, 200 - HeadlessTestBackend::_MENU_BAR_HEIGHT));
    EXPECT_EQ(Gui::GetClientRect(window).Height(), 200 - HeadlessTestBackend::_MENU_BAR_HEIGHT);
    // An empty item list takes the bar away and gives its height back to the client area.
    ASSERT_TRUE(Controls::SetMenuBar(window, Array<MenuItem>()));
    EXPECT_EQ(lastSize(), MakeLParam(300, 200));
}

TEST_F(NonClientTest, DrawingOutsidePaintShowsAtOnce) {
    const WindowId window = MakeFramed(Rect::FromSize(0, 0, 300, 200), WS_POPUP | WS_VISIBLE);
    Pump();
    // Counted after the pump, so the window's first paint is already included.
    const int paints = mBackend->PaintCount(window);
    ASSERT_TRUE(Gui::DrawWindow(window, [](Canvas& canvas) { canvas.FillRect({0, 0, 10, 10}, 0xFF00FF00); }));
    // The point 5,5 lies in the caption band, so DrawWindow works in window coordinates; from the
    // client origin the square would begin at 4,30. The red next to it shows that earlier painting
    // is kept.
    EXPECT_EQ(mBackend->PixelAt(window, 5, 5), 0xFF00FF00u);
    EXPECT_EQ(mBackend->PixelAt(window, 15, 15), 0xFFFF0000u);
    EXPECT_EQ(mBackend->PaintCount(window), paints);
}

} // namespace
} // namespace Yalmo::Test
