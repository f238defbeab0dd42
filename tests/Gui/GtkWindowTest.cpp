// The GTK backend on a real (virtual) X server: geometry, show states, painting, layered windows
// and dragging by synthetic input.
#include "GtkFixture.h"

#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Image.h"
#include "Platform/Gui/Region.h"

#include <algorithm>
#include <ios>

namespace Yalmo::Test {
namespace {

using GtkWindowTest = GtkGuiTest;

TEST_F(GtkWindowTest, GeometryAndShowStates) {
    const WindowId window = MakeWindow(Rect::FromSize(100, 120, 300, 200));
    const WindowId child = MakeWindow(Rect::FromSize(10, 20, 50, 40), WS_CHILD | WS_VISIBLE, window);
    ASSERT_TRUE(WaitFor([&] { return IsMapped(window) && IsMapped(child); }));
    // What X reports matches the records.
    int x = 0, y = 0;
    // The child's rectangle is relative to its parent's client area: 100 + 10 and 120 + 20 give
    // 110,140 on the screen. X applies geometry asynchronously, so the origin is polled, while
    // GetWindowRect is expected to be right already.
    ASSERT_TRUE(WaitFor([&] {
        gdk_window_get_origin(gtk_layout_get_bin_window(GTK_LAYOUT(mBackend->ClientWidget(child))), &x, &y);
        return x == 110 && y == 140;
    })) << x
        << "," << y;
    EXPECT_EQ(Gui::GetWindowRect(child), Rect::FromSize(110, 140, 50, 40));
    EXPECT_EQ(gtk_widget_get_allocated_width(mBackend->ClientWidget(window)), 300);

    ASSERT_TRUE(Gui::MoveWindow(window, Rect::FromSize(50, 60, 320, 240)));
    // Position and size can arrive in separate steps, so all four values have to match in the same
    // poll.
    ASSERT_TRUE(WaitFor([&] {
        GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(mBackend->TopLevel(window)));
        gdk_window_get_origin(top, &x, &y);
        return x == 50 && y == 60 && gdk_window_get_width(top) == 320 && gdk_window_get_height(top) == 240;
    }));
    EXPECT_EQ(Gui::GetWindowRect(window), Rect::FromSize(50, 60, 320, 240));

    // Maximising covers the work area (done by the layer itself when no window manager runs).
    Gui::ShowWindow(window, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(Gui::IsMaximized(window));
    const Rect work = Gui::GetWorkArea();
    ASSERT_GT(work.Width(), 0);
    // The state flag changes at once, but the widget gets its new width only when GTK lays it out
    // while messages are pumped.
    ASSERT_TRUE(
        WaitFor([&] { return gtk_widget_get_allocated_width(mBackend->ClientWidget(window)) == work.Width(); }));
    Gui::ShowWindow(window, SW_RESTORE);
    EXPECT_FALSE(Gui::IsMaximized(window));
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_allocated_width(mBackend->ClientWidget(window)) == 320; }));
    // Restoring must return to the rectangle set by MoveWindow, not the one the window was created
    // with.
    EXPECT_EQ(Gui::GetWindowRect(window), Rect::FromSize(50, 60, 320, 240));

    // Only the records are checked for minimising, with no wait: without a window manager nothing
    // on the X side need follow.
    Gui::ShowWindow(window, SW_MINIMIZE);
    EXPECT_TRUE(Gui::IsMinimized(window));
    Gui::ShowWindow(window, SW_RESTORE);
    Gui::ShowWindow(window, SW_HIDE);
    ASSERT_TRUE(WaitFor([&] { return !IsMapped(window); }));
    EXPECT_FALSE(Gui::IsVisible(window));
    // The child is hidden with its parent but keeps its own state.
    EXPECT_TRUE(Gui::IsVisible(child));
}

TEST_F(GtkWindowTest, CaptionedWindowsOfferOnlyTheSizingAndBoxesOfTheirStyle) {
    // Motif functions: resize 2, move 4, minimise 8, maximise 16, close 32. Decorations: border 2,
    // resize handles 4, title 8, menu 16, minimise 32, maximise 64.
    struct Case {
        _dword mStyle;
        bool mResizable;
        long mFunctions;
        long mDecorations;
    };
    // The second case adds up to functions 4 + 8 + 32 = 44 and decorations 2 + 8 + 16 + 32 = 58.
    // The third has no WS_SYSMENU, so the menu decoration (16) is missing, yet the close function
    // (32) stays. The resize bits come only with WS_THICKFRAME.
    const Case cases[] = {
        {WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, true, 2 | 4 | 8 | 16 | 32,
         2 | 4 | 8 | 16 | 32 | 64},
        {WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, false, 4 | 8 | 32, 2 | 8 | 16 | 32},
        {WS_CAPTION | WS_MAXIMIZEBOX, false, 4 | 16 | 32, 2 | 8 | 64},
    };
    for (const Case& c : cases) {
        const WindowId window = MakeWindow(Rect::FromSize(100, 100, 300, 200), c.mStyle | WS_VISIBLE);
        ASSERT_TRUE(WaitFor([&] { return IsMapped(window); }));
        GtkWindow* top = mBackend->TopLevel(window);
        EXPECT_EQ(gtk_window_get_resizable(top) != FALSE, c.mResizable) << std::hex << c.mStyle;
        // Read back from the X server rather than from GTK. A missing property leaves -1 in the
        // fields, which matches none of the cases.
        FrameHints hints = ReadFrameHints(top);
        EXPECT_EQ(hints.mFunctions, c.mFunctions) << std::hex << c.mStyle;
        EXPECT_EQ(hints.mDecorations, c.mDecorations) << std::hex << c.mStyle;
        // A window without a sizing frame tells the window manager it has exactly one size.
        const bool fixed = (hints.mSize.flags & PMinSize) && (hints.mSize.flags & PMaxSize) &&
                           hints.mSize.min_width == hints.mSize.max_width &&
                           hints.mSize.min_height == hints.mSize.max_height;
        EXPECT_EQ(fixed, !c.mResizable) << std::hex << c.mStyle;
        // The program itself still sizes it, and the fixed size follows.
        ASSERT_TRUE(Gui::MoveWindow(window, Rect::FromSize(80, 90, 320, 240)));
        // GTK refuses the user's resizing of a fixed window, so this checks that the program's own
        // request isn't caught by the same limit.
        ASSERT_TRUE(WaitFor([&] {
            GdkWindow* gdkTop = gtk_widget_get_window(GTK_WIDGET(top));
            return gdk_window_get_width(gdkTop) == 320 && gdk_window_get_height(gdkTop) == 240;
        })) << std::hex
            << c.mStyle;
        if (!c.mResizable) {
            // The window can reach its new size before its hints are rewritten. The pause pumps
            // for 100 ms, and the hints are then read afresh.
            WaitFor([] { return false; }, 100);
            hints = ReadFrameHints(top);
            EXPECT_EQ(hints.mSize.max_width, 320) << std::hex << c.mStyle;
            EXPECT_EQ(hints.mSize.max_height, 240) << std::hex << c.mStyle;
        }
        Gui::DestroyWindow(window);
    }
}

TEST_F(GtkWindowTest, PaintingReachesTheScreen) {
    const WindowId window = MakeWindow(Rect::FromSize(40, 40, 100, 80), WS_POPUP | WS_VISIBLE, 0,
                                       [](WindowId w, _dword message, WParam, LParam, LResult& result) {
                                           if (message != WM_PAINT) return false;
                                           // Red fills the whole client area, then blue covers its
                                           // right half from x = 50. Screen point 60,60 is client
                                           // 20,20 and so red; 120,60 is client 80,20 and so blue.
                                           // Fill colours carry alpha in the top byte, which
                                           // ScreenPixel leaves out.
                                           Canvas* canvas = Gui::BeginPaint(w);
                                           canvas->FillRect(Rect::FromSize(0, 0, 100, 80), 0xFFFF0000);
                                           canvas->FillRect(Rect::FromSize(50, 0, 50, 80), 0xFF0000FF);
                                           result = 0;
                                           return true;
                                       });
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(60, 60) == 0xFF0000 && ScreenPixel(120, 60) == 0x0000FF; }))
        << std::hex << ScreenPixel(60, 60) << " " << ScreenPixel(120, 60);
    EXPECT_TRUE(Gui::IsWindow(window));
}

TEST_F(GtkWindowTest, AFramePutOnANativeChildReachesTheScreenWithoutAPaint) {
    // The window paints red; the frame has four coloured quarters, so a frame that is shifted,
    // scaled or of the wrong byte order shows at once.
    const auto paintRed = [](WindowId w, _dword message, WParam, LParam, LResult& result) {
        if (message != WM_PAINT) return false;
        Gui::BeginPaint(w)->FillRect(Rect::FromSize(0, 0, 400, 400), 0xFFFF0000);
        result = 0;
        return true;
    };
    const WindowId top = MakeWindow(Rect::FromSize(100, 100, 300, 200), WS_POPUP | WS_VISIBLE, 0, paintRed);
    const WindowId game = MakeWindow(Rect::FromSize(20, 10, 200, 100), WS_CHILD | WS_VISIBLE, top, paintRed);
    // Parent and child paint the same red, so after the frame is put, red inside the child means
    // it was not reached, and red just outside means nothing spilled over.
    ASSERT_TRUE(WaitFor([&] { return IsMapped(game) && ScreenPixel(130, 120) == 0xFF0000; }));
    ASSERT_NE(mBackend->GetNativeHandles(game, true).mXWindow, 0u);
    auto frame = ImageSurface::Create(200, 100);
    ASSERT_NE(frame, nullptr);
    // Cairo wants pending drawing flushed before its pixels are touched directly, and must be told
    // with mark_dirty afterwards, or it may go on using stale contents.
    cairo_surface_flush(frame->Surface());
    auto* pixels = reinterpret_cast<_dword*>(cairo_image_surface_get_data(frame->Surface()));
    // The stride is in bytes and may be longer than a row of pixels, so it is turned into 32-bit
    // pixels and used in place of the width.
    const int stride = cairo_image_surface_get_stride(frame->Surface()) / 4;
    const _dword quarters[4] = {0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF102030};
    // The index is 2 for the lower half plus 1 for the right half: pixel 150,20 takes quarter 1
    // and pixel 150,70 takes quarter 3, whose three unequal colour bytes show up any swapped
    // channel.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) pixels[y * stride + x] = quarters[(y >= 50) * 2 + (x >= 100)];
    cairo_surface_mark_dirty(frame->Surface());
    ASSERT_TRUE(Gui::PutFrame(game, *frame));
    // Waits until the server has carried out the requests sent so far, without dispatching
    // messages, so a WM_PAINT can't supply the picture instead.
    XSync(mDisplay, False);
    // No pump turn in between: the pixels got there without a paint. The corners of the child
    // (screen 120,110 to 319,209) and points beside the quarter borders.
    const struct {
        // The child starts at screen 120,110, so 219,159 is frame pixel 99,49, the last of the
        // first quarter, and 220,160 is pixel 100,50, the first of the fourth. The last two points
        // lie one pixel outside the child to the left and right and must keep the parent's red.
        int mX, mY;
        _dword mColour;
    } points[] = {{120, 110, 0x00FF00}, {219, 159, 0x00FF00}, {220, 110, 0x0000FF}, {319, 110, 0x0000FF},
                  {120, 209, 0xFFFF00}, {219, 160, 0xFFFF00}, {220, 160, 0x102030}, {319, 209, 0x102030},
                  {119, 110, 0xFF0000}, {320, 209, 0xFF0000}};
    for (const auto& point : points)
        EXPECT_EQ(ScreenPixel(point.mX, point.mY), point.mColour) << point.mX << "," << point.mY;
    // A window with a child widget drawn inside it takes no frame put over it.
    const WindowId child = MakeWindow(Rect::FromSize(5, 5, 20, 20), WS_CHILD | WS_VISIBLE, game);
    // The refusal is checked only once the inner child is really on the screen.
    ASSERT_TRUE(WaitFor([&] { return IsMapped(child); }));
    EXPECT_FALSE(Gui::PutFrame(game, *frame));
    Gui::DestroyWindow(top);
}

TEST_F(GtkWindowTest, LayeredWindowHoleShowsWhatIsBelow) {
    auto fill = [](_dword colour) {
        // The colour is captured by value because the handler is called long after fill has
        // returned.
        return [colour](WindowId w, _dword message, WParam, LParam, LResult& result) {
            if (message != WM_PAINT) return false;
            Gui::BeginPaint(w)->FillRect(Gui::GetClientRect(w), colour);
            result = 0;
            return true;
        };
    };
    const WindowId below = MakeWindow(Rect::FromSize(200, 200, 200, 200), WS_POPUP | WS_VISIBLE, 0, fill(0xFF00FF00));
    // The lower window has to show green before the other covers it; otherwise the hole could not
    // be told from a window that never painted.
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(300, 300) == 0x00FF00; }));
    // Created hidden and without a paint handler: its picture comes from UpdateLayeredWindow
    // alone, which is called before the window is first shown.
    const WindowId layered = MakeWindow(Rect::FromSize(200, 200, 200, 200), WS_POPUP, 0);
    auto image = ImageSurface::Create(200, 200);
    {
        // The canvas lives in its own block so that drawing has ended before the image is handed
        // over.
        Canvas canvas(*image);
        canvas.FillRect(Rect::FromSize(0, 0, 200, 200), 0xFFFF0000);
        // The hole has to replace the red with transparent pixels; blending a transparent colour
        // over it would change nothing. It covers client 75 to 124, screen 275 to 324, so the
        // probe at 300,300 falls inside and the one at 210,210 stays on red.
        canvas.ClearRect(Rect::FromSize(75, 75, 50, 50), 0x00000000);
    }
    ASSERT_TRUE(Gui::UpdateLayeredWindow(layered, *image));
    Gui::ShowWindow(layered, SW_SHOW);
    // Both windows cover the same rectangle, so the result depends on this one being on top.
    Gui::SetWindowZOrder(layered, _Z_TOP);
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(210, 210) == 0xFF0000 && ScreenPixel(300, 300) == 0x00FF00; }))
        << std::hex << ScreenPixel(210, 210) << " " << ScreenPixel(300, 300);
    EXPECT_TRUE(Gui::IsWindow(below));
}

TEST_F(GtkWindowTest, WindowRegionCutsTheWindow) {
    const WindowId below = MakeWindow(Rect::FromSize(500, 100, 100, 100), WS_POPUP | WS_VISIBLE, 0,
                                      [](WindowId w, _dword message, WParam, LParam, LResult&) {
                                          if (message != WM_PAINT) return false;
                                          // The result is left alone here because the fixture sets
                                          // it to 0 before calling the handler.
                                          Gui::BeginPaint(w)->FillRect(Gui::GetClientRect(w), 0xFF00FF00);
                                          return true;
                                      });
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(590, 190) == 0x00FF00; }));
    const WindowId cut = MakeWindow(Rect::FromSize(500, 100, 100, 100), WS_POPUP | WS_VISIBLE, 0,
                                    [](WindowId w, _dword message, WParam, LParam, LResult&) {
                                        if (message != WM_PAINT) return false;
                                        Gui::BeginPaint(w)->FillRect(Gui::GetClientRect(w), 0xFFFF0000);
                                        return true;
                                    });
    // The region is in the window's own coordinates. Screen 510,110 is 10,10 and stays red;
    // 590,190 is 90,90, outside the 50 by 50 square, and shows the green window below.
    const auto region = Region::FromRect(Rect::FromSize(0, 0, 50, 50));
    ASSERT_TRUE(Gui::SetWindowRegion(cut, region.get()));
    Gui::SetWindowZOrder(cut, _Z_TOP);
    ASSERT_TRUE(WaitFor([&] { return ScreenPixel(510, 110) == 0xFF0000 && ScreenPixel(590, 190) == 0x00FF00; }));
    EXPECT_TRUE(Gui::IsWindow(below));
}

TEST_F(GtkWindowTest, CaptionDragMovesTheWindowAndClientClicksArrive) {
    const WindowId window = MakeWindow(Rect::FromSize(300, 300, 200, 150), WS_POPUP | WS_VISIBLE, 0,
                                       [](WindowId w, _dword message, WParam, LParam lParam, LResult& result) {
                                           if (message != WM_NCHITTEST) return false;
                                           // WM_NCHITTEST carries screen coordinates. With the
                                           // window at 300,300, pointer 340,400 becomes client
                                           // 40,100 and counts as client area, while 320,310
                                           // becomes 20,10 and falls in the 30-pixel caption band.
                                           const Point p = Gui::ScreenToClient(w, {ParamX(lParam), ParamY(lParam)});
                                           result = p.mY < 30 ? HTCAPTION : HTCLIENT;
                                           return true;
                                       });
    ASSERT_TRUE(WaitFor([&] { return IsMapped(window); }));
    // A click in the client area.
    MovePointer(340, 400);
    Button(1, true);
    Button(1, false);
    // The release is the last message of the click, so once it is in the journal the press can be
    // read without a null check.
    ASSERT_TRUE(WaitFor([&] { return Find(window, WM_LBUTTONUP) != nullptr; }));
    EXPECT_EQ(Find(window, WM_LBUTTONDOWN)->mLParam, MakeLParam(40, 100));

    // A drag on the caption band.
    MovePointer(320, 310);
    // The button stays down through the whole loop below. If a step fails, the fixture's
    // ReleaseInput lets go of it.
    Button(1, true);
    ASSERT_TRUE(WaitFor([&] { return Find(window, WM_NCLBUTTONDOWN) != nullptr; }));
    EXPECT_EQ(Find(window, WM_NCLBUTTONDOWN)->mWParam, static_cast<WParam>(HTCAPTION));
    // The window follows the pointer step by step.
    for (int step = 1; step <= 5; ++step) {
        MovePointer(320 + step * 20, 310 + step * 10);
        // The pointer holds the window 20,10 from its corner, so in step 3 it is at 380,340 and
        // the window at 360,330. Waiting after each move keeps the moves from merging into one,
        // which would hide a window that jumps only at the end.
        ASSERT_TRUE(WaitFor([&] {
            const Rect r = Gui::GetWindowRect(window);
            return r.mLeft == 300 + step * 20 && r.mTop == 300 + step * 10;
        })) << step
            << ": " << Gui::GetWindowRect(window).mLeft << "," << Gui::GetWindowRect(window).mTop;
    }
    Button(1, false);
    EXPECT_NE(Find(window, WM_MOVE), nullptr);
}

TEST_F(GtkWindowTest, ClientAreasHaveNativeXWindows) {
    const WindowId window = MakeWindow(Rect::FromSize(100, 100, 320, 200));
    const WindowId child = MakeWindow(Rect::FromSize(10, 20, 160, 90), WS_CHILD | WS_VISIBLE, window);
    ASSERT_TRUE(WaitFor([&] { return IsMapped(child); }));
    const NativeHandles native = mBackend->GetNativeHandles(child, true);
    const unsigned long xid = native.mXWindow;
    ASSERT_NE(xid, 0u);
    EXPECT_EQ(native.mDisplay, static_cast<void*>(mDisplay));
    EXPECT_EQ(native.mWidget, static_cast<void*>(mBackend->ClientWidget(child)));
    // Asks the server about the window itself. IsViewable means that it and all its ancestors are
    // mapped, not just the child.
    ASSERT_TRUE(WaitFor([&] {
        XWindowAttributes attributes;
        return XGetWindowAttributes(mDisplay, xid, &attributes) != 0 && attributes.width == 160 &&
               attributes.height == 90 && attributes.map_state == IsViewable;
    }));
    // An id that no window here has gives empty handles instead of a failure.
    EXPECT_EQ(mBackend->GetNativeHandles(12345, true).mXWindow, 0u);
}

TEST_F(GtkWindowTest, FlashAsksForAttentionUntilActivated) {
    const WindowId window = MakeWindow(Rect::FromSize(100, 100, 100, 100));
    const WindowId other = MakeWindow(Rect::FromSize(300, 100, 100, 100));
    ASSERT_TRUE(WaitFor([&] { return IsMapped(window) && IsMapped(other); }));
    // The flashed window must not be the active one, or there would be no later activation to end
    // the request for attention.
    Gui::SetForegroundWindow(other);
    ASSERT_TRUE(WaitFor([&] { return gtk_window_is_active(mBackend->TopLevel(other)); }));
    ASSERT_TRUE(Gui::FlashWindow(window));
    EXPECT_TRUE(gtk_window_get_urgency_hint(mBackend->TopLevel(window)));
    Gui::SetForegroundWindow(window);
    ASSERT_TRUE(WaitFor([&] { return !gtk_window_get_urgency_hint(mBackend->TopLevel(window)); }));
    // Activation reached the records too: the other window was told it lost it.
    EXPECT_EQ(Gui::GetForegroundWindow(), window);
    // Find would return only the first WM_ACTIVATE of the other window, which may be the one that
    // activated it, so the whole journal is searched for the inactive one.
    const bool deactivated = std::any_of(mSeen.begin(), mSeen.end(), [&](const Seen& s) {
        return s.mWindow == other && s.mMessage == WM_ACTIVATE && s.mWParam == WA_INACTIVE;
    });
    EXPECT_TRUE(deactivated);
}

TEST_F(GtkWindowTest, KeysArriveAsVirtualKeysWithCharacters) {
    const WindowId window = MakeWindow(Rect::FromSize(100, 100, 100, 100));
    ASSERT_TRUE(WaitFor([&] { return IsMapped(window); }));
    Gui::SetForegroundWindow(window);
    Gui::SetFocus(window);
    ASSERT_TRUE(WaitFor([&] { return gtk_window_is_active(mBackend->TopLevel(window)); }));
    Chord({XK_b});
    // Character and key-up arrive as separate messages, so both are awaited; the key-down comes
    // before them and is then sure to be in the journal.
    ASSERT_TRUE(WaitFor([&] { return Find(window, WM_CHAR) != nullptr && Find(window, WM_KEYUP) != nullptr; }));
    // The virtual key is the capital letter code (0x42) whatever the shift state, while WM_CHAR
    // carries the character typed, here lower-case b (0x62).
    EXPECT_EQ(Find(window, WM_KEYDOWN)->mWParam, static_cast<WParam>('B'));
    EXPECT_EQ(Find(window, WM_CHAR)->mWParam, static_cast<WParam>('b'));
    // The bit is number 31, so where LParam is wider than 32 bits the value has to be
    // sign-extended to come out negative.
    EXPECT_LT(Find(window, WM_KEYUP)->mLParam, 0); // the transition bit
}

} // namespace
} // namespace Yalmo::Test
