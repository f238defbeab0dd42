// The fixture of the game's GUI tests: a launcher state with the game window's hooks, a main
// window whose hook hands input to the loader, a game started from a local loader module, and
// ticking with the pump in between. Screen positions are those of the display's root window.
#pragma once

#include "Common/StringEncoding.h"
#include "Gui/GtkFixture.h"
#include "Platform/Gui/Image.h"
#include "core/LauncherTables.h"
#include "game/GameSession.h"
#include "game/GameWindow.h"
#include "game/LoaderHost.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace Yalmo::Test {

class GameGuiTest : public GtkGuiTest {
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

    // Loads a loader module (with its environment pairs) into a game window filling the main
    // window and gives that the focus.
    WindowId StartDemo(const char* loader, std::initializer_list<const char16_t*> pairs = {u"server=demo-1"}) {
        LoaderHost& host = mSession->Host();
        EXPECT_TRUE(host.ChooseFolder(u"", 0, true));
        host.SetSource(String(u"local://") + StringEncoding::FromUtf8(loader), u"", true);
        for (const char16_t* pair : pairs) host.AddEnvironment(pair, u"param1");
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

} // namespace Yalmo::Test
