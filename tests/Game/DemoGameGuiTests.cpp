// The demo games in a real game window under a virtual X server. The software one renders frames
// that change, its frame counter advances, a key pressed on the game window reaches it, and
// without the focus it stands still, drawing only what changed. The OpenGL ES one draws on the
// game window itself: its picture reaches the screen without a present, survives the launcher
// painting the window, and follows the window's size.
#include "Game/GameGuiFixture.h"

using namespace Yalmo;

namespace {

using DemoGameTest = Test::GameGuiTest;

// A cheap fingerprint of a frame.
std::size_t FrameHash(const ImageSurface& frame) {
    std::size_t hash = 0;
    for (int y = 0; y < frame.Height(); y += 3)
        for (int x = 0; x < frame.Width(); x += 3) hash = hash * 31 + frame.PixelAt(x, y);
    return hash;
}

TEST_F(DemoGameTest, RendersChangingFramesAndTakesKeys) {
    LoaderHost& host = mSession->Host();
    const Rect client = Gui::GetClientRect(mMain);
    const WindowId game = StartDemo(DEMO_LOADER);
    ASSERT_NE(game, 0u);
    EXPECT_NE(host.GetHostWindow().Handle()->window, 0ul) << "a display gives the loader its X window";

    ASSERT_TRUE(TickUntil([&] { return host.GetHostWindow().GetPresentCount() >= 3; }));
    EXPECT_TRUE(host.IsStarted());
    const ImageSurface* frame = host.GetHostWindow().GetFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Width(), client.Width());
    EXPECT_EQ(frame->Height(), client.Height());
    const std::size_t first = FrameHash(*frame);
    const int presented = host.GetHostWindow().GetPresentCount();
    ASSERT_TRUE(TickUntil([&] { return host.GetHostWindow().GetPresentCount() >= presented + 10; }));
    EXPECT_NE(FrameHash(*host.GetHostWindow().GetFrame()), first) << "the scene moves and the counter advances";
    // What the player sees is the frame: a point of the sky on the screen has the frame's colour.
    const int skyX = client.Width() - 20, skyY = 30;
    EXPECT_TRUE(TickUntil([&] {
        const _dword wanted = host.GetHostWindow().GetFrame()->PixelAt(skyX, skyY) & 0xFFFFFF;
        return ScreenPixel(100 + skyX, 100 + skyY) == wanted;
    })) << "screen "
        << std::hex << ScreenPixel(100 + skyX, 100 + skyY) << " frame "
        << host.GetHostWindow().GetFrame()->PixelAt(skyX, skyY);

    // Escape on the game window: the demo sends the kick command to the main window.
    ASSERT_TRUE(WaitFor([&] { return Gui::GetFocus() == game; }));
    Key(XK_Escape, true);
    Key(XK_Escape, false);
    ASSERT_TRUE(TickUntil([&] { return !mCommands.empty(); }, 5000));
    EXPECT_EQ(mCommands[0], u"back_login");
}

// A game in the background must not keep a processor busy: without the focus the demo draws a
// frame only when its window's size changes, and animates again once the focus is back.
TEST_F(DemoGameTest, StandsStillWithoutFocusAndDrawsChanges) {
    const WindowId game = StartDemo(DEMO_LOADER);
    ASSERT_NE(game, 0u);
    ASSERT_TRUE(TickUntil([&] { return Presented() >= 3; }));

    Gui::SetFocus(mMain);
    ASSERT_NE(Gui::GetFocus(), game);
    GameTick(*mSession); // a frame may have been due when the focus left
    const int paused = Presented();
    for (int i = 0; i < 30; ++i) {
        Gui::Backend()->DispatchEvents();
        GameTick(*mSession);
    }
    EXPECT_EQ(Presented(), paused) << "no frame without the focus and without a change";

    const Rect smaller = {0, 0, 640, 480};
    FitGameWindow(*mSession, smaller);
    ASSERT_TRUE(TickUntil([&] { return Presented() > paused; }, 5000));
    const ImageSurface* frame = mSession->Host().GetHostWindow().GetFrame();
    EXPECT_EQ(frame->Width(), 640);
    EXPECT_EQ(frame->Height(), 480);
    const int resized = Presented();
    for (int i = 0; i < 10; ++i) GameTick(*mSession);
    EXPECT_EQ(Presented(), resized) << "one frame for the new size, then still again";

    Gui::SetFocus(game);
    ASSERT_TRUE(WaitFor([&] { return Gui::GetFocus() == game; }));
    EXPECT_TRUE(TickUntil([&] { return Presented() >= resized + 5; }, 5000)) << "focused, the game renders on";
}

// A loader that draws itself: the picture reaches the screen without a present, moves on while
// the game has the focus, stays when the launcher paints the window (the game stands still then
// and would not draw it again), and covers the window again after it grew.
TEST_F(DemoGameTest, GlDemoDrawsOnTheGameWindowItself) {
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's software rasteriser never finishes its first frame under AddressSanitizer: every
    // thread of the process, its own included, ends up waiting on a lock.
    GTEST_SKIP() << "Mesa's llvmpipe deadlocks under AddressSanitizer";
#endif
    LoaderHost& host = mSession->Host();
    const WindowId game = StartDemo(DEMO_LOADER_GL);
    ASSERT_NE(game, 0u) << "the OpenGL ES demo did not start (see its line on standard error)";
    const Rect shapes = {300, 120, 500, 280}; // where the crystal and the cubes float
    ASSERT_TRUE(TickUntil([&] { return host.IsStarted() && SkyAt(780, 30); }));
    const std::size_t first = ScreenHash(shapes);
    EXPECT_TRUE(TickUntil([&] { return ScreenHash(shapes) != first; })) << "the shapes move on the screen";
    EXPECT_EQ(Presented(), 0) << "nothing went through present";

    Gui::SetFocus(mMain);
    ASSERT_TRUE(TickUntilStill(shapes));
    const std::size_t still = ScreenHash(shapes);
    Gui::InvalidateRect(game);
    Gui::UpdateWindow(game);
    for (int i = 0; i < 10; ++i) {
        Gui::Backend()->DispatchEvents();
        GameTick(*mSession);
    }
    EXPECT_TRUE(SkyAt(780, 30)) << "the launcher painted over the game's picture";
    EXPECT_EQ(ScreenHash(shapes), still);
    // Another window over the game and gone again: the part it uncovered is the game's once more.
    const WindowId cover = MakeWindow({100 + 600, 100 + 10, 100 + 790, 100 + 100});
    ASSERT_TRUE(WaitFor([&] { return IsMapped(cover) && !SkyAt(780, 30); }));
    Gui::DestroyWindow(cover);
    EXPECT_TRUE(TickUntil([&] { return SkyAt(780, 30); })) << "the uncovered part stays empty";

    // Smaller, then back to the whole window: the corner the smaller window left uncovered shows
    // the sky again.
    FitGameWindow(*mSession, {0, 0, 640, 480});
    ASSERT_TRUE(TickUntil([&] { return !SkyAt(780, 30) && SkyAt(620, 30); }))
        << "the launcher's window shows beside the smaller game window";
    FitGameWindow(*mSession, Gui::GetClientRect(mMain));
    EXPECT_TRUE(TickUntil([&] { return SkyAt(780, 30); })) << "the surface follows the window's size";
}

} // namespace
