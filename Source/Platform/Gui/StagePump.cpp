#include "Platform/Gui/StagePump.h"

#include "Platform/Gui/Gui.h"

namespace Yalmo {

_dword StagePumpSleep(WindowId window, bool shortSleep) {
    if (Gui::IsMinimized(window)) return 200;
    if (Gui::GetForegroundWindow() != Gui::GetRoot(window) || Gui::GetRoot(window) == 0) return 20;
    return shortSleep ? 10 : 0;
}

void StagePump(WindowId window, const IdleHandler& idle, bool shortSleep) {
    _dword lastIdle = Gui::Now();
    Message message;
    for (;;) {
        if (Gui::PeekMessage(message)) {
            if (message.mMessage == WM_QUIT) return;
            if (message.mMessage == WM_KEYDOWN) {
                if (const auto& hook = Gui::KeyDownHook()) hook(message);
            }
            Gui::TranslateMessage(message);
            Gui::DispatchMessage(message);
            continue;
        }
        if (idle) {
            const _dword now = Gui::Now();
            const _dword elapsed = now - lastIdle;
            lastIdle = now;
            if (idle(elapsed) == 0) return;
        }
        Gui::Wait(StagePumpSleep(window, shortSleep));
    }
}

} // namespace Yalmo
