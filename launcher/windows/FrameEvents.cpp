/*
 * Turns events on frame windows into decisions: a close becomes an answer chosen by the frame's
 * slot, a button click is either carried out or handed back, and a main window showing beside the
 * launcher frame is hidden. Nothing is stored here; each decision reads the frame or launcher
 * state passed in.
 */
#include "windows/FrameEvents.h"

#include "Common/Log.h"
#include "Platform/Gui/Gui.h"
#include "core/LauncherState.h"
#include "script/LauncherButton.h"
#include "windows/FrameControls.h"
#include "windows/FrameWindow.h"

namespace Yalmo {

FrameClose CloseActionOf(const FrameWindow& frame) {
    switch (frame.mSlot) {
    case _FRAME_LAUNCHER: return FrameClose::AskToLeave;
    case _FRAME_PLUGINPROMPT:
    case _FRAME_PLUGINDONE:
    case _FRAME_PROGRESS: return FrameClose::EndProgram;
    default: return FrameClose::Hide;
    }
}

bool HandleFrameButton(int kind, YalmoLauncherButton* button, FrameWindow& frame) {
    switch (kind) {
    case _BUTTON_MINIMIZE: Gui::ShowWindow(frame.mWindow, SW_SHOWMINIMIZED); return true;
    case _BUTTON_USER:
        // A user button without a script object does nothing, yet still counts as handled.
        if (button != nullptr) button->Click();
        return true;
    default: return false;
    }
}

void KeepMainWindowBehindFrame(LauncherState& state, _dword message, _dword wParam) {
    const WindowId main = state.MainWindowId();
    FrameWindow* frame = FrameWindow::At(state, _FRAME_LAUNCHER);
    const WindowId launcher = frame != nullptr ? frame->mWindow : 0;
    // All three conditions must hold: once the frame stage is over, a visible main window is left
    // alone.
    if (state.mFrameStageActive != 0 && Gui::IsVisible(main) && Gui::IsVisible(launcher)) {
        Trace(u"[MC] !!!!!!Mainwindow 0x%x shown when frame 0x%x shown, hide main msg 0x%x(0x%x,0x%x)",
              static_cast<_dword>(main), static_cast<_dword>(launcher), message, wParam, 0u);
        Gui::ShowWindow(main, SW_HIDE);
    }
}

} // namespace Yalmo
