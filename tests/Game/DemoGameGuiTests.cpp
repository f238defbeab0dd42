// The demo game in a real game window under a virtual X server: it renders frames that change,
// its frame counter advances, and a key pressed on the game window reaches it.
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

    std::unique_ptr<LauncherState> mState;
    WindowId mMain = 0;
    std::vector<std::u16string> mCommands;
};

TEST_F(DemoGameTest, RendersChangingFramesAndTakesKeys) {
    LoaderHost& host = GetLoaderHost(*mState);
    ASSERT_TRUE(host.ChooseFolder(u"", 0, true));
    host.SetSource(String(u"local://") + StringEncoding::FromUtf8(DEMO_LOADER), u"", true);
    host.AddEnvironment(u"server=demo-1", u"param1");
    const Rect client = Gui::GetClientRect(mMain);
    ASSERT_EQ(CreateGameWindow(*mState, client, mMain,
                               [this](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
                                   LResult result = 0;
                                   if (Hook(message, wParam, lParam, result)) return result;
                                   return Gui::DefaultProcedure(window, message, wParam, lParam);
                               }),
              1);
    const WindowId game = mState->mGameWindow.mWindow;
    ASSERT_TRUE(host.IsLoaded());
    EXPECT_NE(host.GetHostWindow().Handle()->window, 0ul) << "a display gives the loader its X window";
    ASSERT_TRUE(WaitFor([&] { return IsMapped(game); }));
    Gui::SetForegroundWindow(mMain);
    Gui::SetFocus(game);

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

} // namespace
