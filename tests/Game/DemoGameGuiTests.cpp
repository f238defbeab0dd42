// The demo games in a real game window under a virtual X server. The software one renders frames
// that change, its frame counter advances, a key pressed on the game window reaches it, and
// without the focus it stands still, drawing only what changed. The OpenGL ES one draws on the
// game window itself: its picture reaches the screen without a present, survives the launcher
// painting the window, and follows the window's size.
#include <gtest/gtest.h>

#include "Common/StringEncoding.h"
#include "Gui/GtkFixture.h"
#include "Platform/Gui/Image.h"
#include "core/LauncherTables.h"
#include "game/GameSession.h"
#include "game/GameWindow.h"
#include "game/LoaderHost.h"

#include <string>

using namespace Yalmo;

namespace {

// A cheap fingerprint of a frame.
std::size_t FrameHash(const ImageSurface& frame) {
    std::size_t hash = 0;
    for (int y = 0; y < frame.Height(); y += 3)
        for (int x = 0; x < frame.Width(); x += 3) hash = hash * 31 + frame.PixelAt(x, y);
    return hash;
}

class DemoGameTest : public Test::GtkGuiTest {
protected:
    void SetUp() override {
        GtkGuiTest::SetUp();
        if (mBackend == nullptr) return;
        mSession = std::make_unique<GameSession>();
        mMain = MakeWindow({100, 100, 100 + 800, 100 + 600}, WS_POPUP | WS_VISIBLE, 0,
                           [this](WindowId, _dword message, WParam wParam, LParam lParam, LResult& result) {
                               return Hook(message, wParam, lParam, result);
                           });
        ASSERT_NE(mMain, 0u);
    }
    void TearDown() override {
        if (mSession != nullptr) DestroyGameWindow(*mSession);
        mSession.reset();
        GtkGuiTest::TearDown();
    }

    // The launcher's main window hook as far as the game needs it: the kick command is consumed,
    // input goes on to the loader.
    bool Hook(_dword message, WParam wParam, LParam lParam, LResult& result) {
        if (message == _WM_INVOKE) {
            const auto* command = reinterpret_cast<const char16_t*>(wParam);
            mCommands.push_back(command != nullptr ? command : u"");
            result = 1;
            return true;
        }
        if (message == WM_KEYDOWN || message == WM_KEYUP || message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN ||
            message == WM_LBUTTONUP) {
            result = ForwardToLoader(*mSession, {message, wParam, lParam});
            return true;
        }
        return false;
    }

    // Ticks the game (with the pump in between) until the condition holds or time runs out.
    bool TickUntil(const std::function<bool()>& condition, _dword timeoutMs = 10000) {
        return WaitFor(
            [&] {
                GameTick(*mSession);
                return condition();
            },
            timeoutMs);
    }

    // Loads a demo into a game window filling the main window and gives that the focus.
    WindowId StartDemo(const char* loader = DEMO_LOADER) {
        LoaderHost& host = mSession->Host();
        EXPECT_TRUE(host.ChooseFolder(u"", 0, true));
        host.SetSource(String(u"local://") + StringEncoding::FromUtf8(loader), u"", true);
        host.AddEnvironment(u"server=demo-1", u"param1");
        const Rect client = Gui::GetClientRect(mMain);
        const int created = CreateGameWindow(
            *mSession, client, mMain, [this](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
                LResult result = 0;
                if (Hook(message, wParam, lParam, result)) return result;
                return Gui::DefaultProcedure(window, message, wParam, lParam);
            });
        const WindowId game = mSession->mWindow;
        if (created != 1 || !host.IsLoaded() || !WaitFor([&] { return IsMapped(game); })) return 0;
        Gui::SetForegroundWindow(mMain);
        Gui::SetFocus(game);
        return game;
    }

    int Presented() { return mSession->Host().GetHostWindow().GetPresentCount(); }

    // The demo's sky on the screen at a point of the main window's client area (the sky is blue
    // there; the loading display, black and the portal are not).
    bool SkyAt(int x, int y) {
        const _dword pixel = ScreenPixel(100 + x, 100 + y);
        const int red = pixel >> 16 & 0xFF, blue = pixel & 0xFF;
        return blue - red > 64 && blue > 115;
    }
    // A fingerprint of what the screen shows in a rectangle of the main window's client area.
    std::size_t ScreenHash(const Rect& area) {
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 100 + area.mLeft, 100 + area.mTop,
                                                     area.Width(), area.Height());
        if (shot == nullptr) return 0;
        std::size_t hash = 0;
        const guchar* pixels = gdk_pixbuf_get_pixels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
        for (int y = 0; y < area.Height(); ++y)
            for (int x = 0; x < area.Width() * channels; ++x) hash = hash * 31 + pixels[y * stride + x];
        g_object_unref(shot);
        return hash;
    }
    // Ticks a game without the focus until it stands still (two ticks in a row draw nothing on
    // the screen's area).
    bool TickUntilStill(const Rect& area) {
        std::size_t last = ScreenHash(area);
        int same = 0;
        return TickUntil([&] {
            const std::size_t now = ScreenHash(area);
            same = now == last ? same + 1 : 0;
            last = now;
            return same >= 5;
        });
    }

    std::unique_ptr<GameSession> mSession;
    WindowId mMain = 0;
    std::vector<std::u16string> mCommands;
};

TEST_F(DemoGameTest, RendersChangingFramesAndTakesKeys) {
    LoaderHost& host = mSession->Host();
    const Rect client = Gui::GetClientRect(mMain);
    const WindowId game = StartDemo();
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
    const WindowId game = StartDemo();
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
