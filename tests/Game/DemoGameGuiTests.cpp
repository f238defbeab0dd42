// The demo game in a real game window under a virtual X server: it renders frames that change,
// its frame counter advances, a key pressed on the game window reaches it, and without the focus
// it stands still, drawing only what changed.
#include <gtest/gtest.h>

#include "Common/StringEncoding.h"
#include "Gui/GtkFixture.h"
#include "Platform/Gui/Image.h"
#include "core/LauncherState.h"
#include "core/LauncherTables.h"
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
        mState = std::make_unique<LauncherState>();
        mState->mGameWindow.mOnCreated = &OnGameWindowCreated;
        mState->mGameWindow.mOnDestroy = &OnGameWindowDestroyed;
        mMain = MakeWindow({100, 100, 100 + 800, 100 + 600}, WS_POPUP | WS_VISIBLE, 0,
                           [this](WindowId, _dword message, WParam wParam, LParam lParam, LResult& result) {
                               return Hook(message, wParam, lParam, result);
                           });
        ASSERT_NE(mMain, 0u);
    }
    void TearDown() override {
        if (mState != nullptr) DestroyGameWindow(*mState);
        mState.reset();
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
            result = ForwardToLoader(*mState, {message, wParam, lParam});
            return true;
        }
        return false;
    }

    // Ticks the game (with the pump in between) until the condition holds or time runs out.
    bool TickUntil(const std::function<bool()>& condition, _dword timeoutMs = 10000) {
        return WaitFor(
            [&] {
                GameTick(*mState);
                return condition();
            },
            timeoutMs);
    }

    // Loads the demo into a game window filling the main window and gives that the focus.
    WindowId StartDemo() {
        LoaderHost& host = GetLoaderHost(*mState);
        EXPECT_TRUE(host.ChooseFolder(u"", 0, true));
        host.SetSource(String(u"local://") + StringEncoding::FromUtf8(DEMO_LOADER), u"", true);
        host.AddEnvironment(u"server=demo-1", u"param1");
        const Rect client = Gui::GetClientRect(mMain);
        const int created = CreateGameWindow(
            *mState, client, mMain, [this](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
                LResult result = 0;
                if (Hook(message, wParam, lParam, result)) return result;
                return Gui::DefaultProcedure(window, message, wParam, lParam);
            });
        const WindowId game = mState->mGameWindow.mWindow;
        if (created != 1 || !host.IsLoaded() || !WaitFor([&] { return IsMapped(game); })) return 0;
        Gui::SetForegroundWindow(mMain);
        Gui::SetFocus(game);
        return game;
    }

    int Presented() { return GetLoaderHost(*mState).GetHostWindow().GetPresentCount(); }

    std::unique_ptr<LauncherState> mState;
    WindowId mMain = 0;
    std::vector<std::u16string> mCommands;
};

TEST_F(DemoGameTest, RendersChangingFramesAndTakesKeys) {
    LoaderHost& host = GetLoaderHost(*mState);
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
    GameTick(*mState); // a frame may have been due when the focus left
    const int paused = Presented();
    for (int i = 0; i < 30; ++i) {
        Gui::Backend()->DispatchEvents();
        GameTick(*mState);
    }
    EXPECT_EQ(Presented(), paused) << "no frame without the focus and without a change";

    const Rect smaller = {0, 0, 640, 480};
    FitGameWindow(*mState, smaller);
    ASSERT_TRUE(TickUntil([&] { return Presented() > paused; }, 5000));
    const ImageSurface* frame = GetLoaderHost(*mState).GetHostWindow().GetFrame();
    EXPECT_EQ(frame->Width(), 640);
    EXPECT_EQ(frame->Height(), 480);
    const int resized = Presented();
    for (int i = 0; i < 10; ++i) GameTick(*mState);
    EXPECT_EQ(Presented(), resized) << "one frame for the new size, then still again";

    Gui::SetFocus(game);
    ASSERT_TRUE(WaitFor([&] { return Gui::GetFocus() == game; }));
    EXPECT_TRUE(TickUntil([&] { return Presented() >= resized + 5; }, 5000)) << "focused, the game renders on";
}

} // namespace
