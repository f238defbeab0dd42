// Shared fixture of the launcher window tests: the run state with its main window record, the
// windowing layer over the headless backend, a script manager for button objects, and the skin
// images embedded into the test program (resources/).
#pragma once

#include "Platform/Gui/Gui.h"
#include "Support/HeadlessTestBackend.h"
#include "Script/LuaScriptManager.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "script/LauncherButton.h"

#include <gtest/gtest.h>

#include <vector>

namespace Yalmo::Test {

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_unique<HeadlessTestBackend>(1000);
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
        RegisterLauncherButtonClass(mManager);
        mState.mMainWindow = &mMainWindow;
        mState.mWindowRecords[_WINDOW_RECORD_MAIN] = &mMainWindow;
    }
    void TearDown() override { Gui::Stop(); }

    // Dispatches what is queued and paints what is invalid.
    void Pump() {
        Message message;
        while (Gui::PeekMessage(message)) {
            Gui::TranslateMessage(message);
            Gui::DispatchMessage(message);
        }
        mBackend->DispatchEvents();
    }

    _dword Pixel(WindowId window, int x, int y) { return mBackend->PixelAt(window, x, y); }

    LuaScriptManager mManager;
    LauncherState mState;
    MainWindow mMainWindow;
    HeadlessTestBackend* mBackend = nullptr;
};

} // namespace Yalmo::Test
