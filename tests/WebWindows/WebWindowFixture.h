// Shared fixture of the web window tests: the run state with a main window and frame window 0,
// and a window procedure on both that journals the launcher messages they receive.
#pragma once

#include "Platform/Gui/Gui.h"
#include "Support/ScriptedPage.h"
#include "core/LauncherState.h"
#include "core/MainWindow.h"
#include "web/PageList.h"
#include "web/Popups.h"
#include "web/WebWindow.h"
#include "windows/FrameWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Yalmo::Test {

struct Journal {
    WindowId mWindow;
    _dword mMessage;
    std::u16string mText;
};

class LauncherWindows {
public:
    void Open(const Rect& mainRect, const Rect& frameRect) {
        mState = std::make_unique<LauncherState>();
        sCurrent = this;
        FrameWindow::SetHooks(&FrameHook, nullptr);
        mMain.mWindow = MakeWindow(mainRect, WS_POPUP | WS_VISIBLE);
        mState->mMainWindow = &mMain;
        mState->mWindowRecords[0] = &mMain;
        // As the launcher's start-up installs it: a page destroyed from outside is forgotten.
        WebWindow::SetLauncherCallbacks({nullptr, nullptr, nullptr, [this](WebWindow& page) {
                                             if (mState) PageList::Forget(*mState, &page);
                                         }});
        mFrame = FrameWindow::Create(*mState, _FRAME_LAUNCHER, frameRect, u"frame", _FRAME_POPUP);
        ASSERT_NE(mFrame, nullptr);
        Gui::ShowWindow(mFrame->mWindow, SW_SHOW);
    }
    void Close() {
        if (mState && FrameWindow::At(*mState, _FRAME_LAUNCHER) != nullptr)
            FrameWindow::Destroy(*mState, _FRAME_LAUNCHER);
        FrameWindow::SetHooks(nullptr, nullptr);
        WebWindow::SetLauncherCallbacks({});
        sCurrent = nullptr;
        mState.reset();
    }

    // Frame window 0 journals the launcher messages it receives (its pages' bridge calls).
    static int FrameHook(_dword message, WParam wParam, LParam, FrameWindow& frame) {
        if (sCurrent != nullptr && (message >= WM_USER || (message == WM_ACTIVATE && wParam != WA_INACTIVE))) {
            const bool text = message == _WM_PAGE_SERVER_NAME || message == _WM_PAGE_LOG;
            sCurrent->mJournal.push_back(
                {frame.mWindow, message, text ? reinterpret_cast<const char16_t*>(wParam) : u""});
        }
        return 0;
    }

    WindowId MakeWindow(const Rect& rect, _dword style, WindowId parent = 0) {
        WindowDesc desc;
        desc.mParent = parent;
        desc.mStyle = style;
        desc.mRect = rect;
        desc.mProcedure = [this](WindowId window, _dword message, WParam wParam, LParam lParam) -> LResult {
            // The launcher's main-window hook in short: the docked video pop-up follows it.
            if (message == WM_WINDOWPOSCHANGED && mState && window == mMain.mWindow) Popups::MainWindowMoved(*mState);
            if (message >= WM_USER || message == WM_CLOSE) {
                const bool text = message == _WM_PAGE_SERVER_NAME || message == _WM_PAGE_LOG;
                mJournal.push_back({window, message, text ? reinterpret_cast<const char16_t*>(wParam) : u""});
                if (message == WM_CLOSE) return 0;
            }
            return Gui::DefaultProcedure(window, message, wParam, lParam);
        };
        return Gui::CreateWindow(desc);
    }

    int Count(WindowId window, _dword message) const {
        int count = 0;
        for (const Journal& j : mJournal) count += j.mWindow == window && j.mMessage == message ? 1 : 0;
        return count;
    }

    static ScriptedPage* Scripted(const WebWindow* window) {
        return window != nullptr ? dynamic_cast<ScriptedPage*>(window->Page()) : nullptr;
    }

    std::unique_ptr<LauncherState> mState;
    MainWindow mMain;
    FrameWindow* mFrame = nullptr;
    static inline LauncherWindows* sCurrent = nullptr;
    std::vector<Journal> mJournal;
};

} // namespace Yalmo::Test
