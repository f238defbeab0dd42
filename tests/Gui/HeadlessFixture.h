// Shared fixture of the headless windowing tests: a started layer over the headless backend and
// a window procedure that journals what it receives.
#pragma once

#include "Platform/Gui/Gui.h"
#include "Support/HeadlessTestBackend.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace Yalmo::Test {

struct Received {
    WindowId mWindow;
    _dword mMessage;
    WParam mWParam;
    LParam mLParam;
};

class HeadlessGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto backend = std::make_unique<HeadlessTestBackend>(1000);
        mBackend = backend.get();
        ASSERT_TRUE(Gui::Start(std::move(backend)));
    }
    void TearDown() override { Gui::Stop(); }

    // A window whose procedure journals every message except WM_PAINT (handled by onPaint when
    // given) and then hands it to the default procedure.
    WindowId MakeWindow(const Rect& rect, _dword style = WS_POPUP, WindowId parent = 0,
                        std::function<void(WindowId)> onPaint = nullptr) {
        WindowDesc desc;
        desc.mParent = parent;
        desc.mStyle = style;
        desc.mRect = rect;
        desc.mProcedure = [this, onPaint](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
            if (message == WM_PAINT) {
                if (onPaint) onPaint(window);
                return 0;
            }
            mReceived.push_back({window, message, wParam, lParam});
            return Gui::DefaultProcedure(window, message, wParam, lParam);
        };
        return Gui::CreateWindow(desc);
    }

    std::vector<_dword> MessagesOf(WindowId window, std::initializer_list<_dword> only = {}) const {
        std::vector<_dword> out;
        for (const Received& r : mReceived) {
            if (r.mWindow != window) continue;
            if (only.size() != 0 && std::find(only.begin(), only.end(), r.mMessage) == only.end()) continue;
            out.push_back(r.mMessage);
        }
        return out;
    }

    HeadlessTestBackend* mBackend = nullptr;
    std::vector<Received> mReceived;
};

} // namespace Yalmo::Test
