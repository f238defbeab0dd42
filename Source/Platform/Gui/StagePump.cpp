#include "Platform/Gui/StagePump.h"

#include "Platform/Gui/Gui.h"

namespace Yalmo {

namespace {

// With no idle work the pump only waits for the next message (input, a posted message or a due
// timer ends the wait early); waking a hundred times a second for nothing costs a waiting
// launcher about one percent of a processor.
constexpr _dword kMessageWait = 1000;

} // namespace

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
        Gui::Wait(idle ? StagePumpSleep(window, shortSleep) : kMessageWait);
    }
}

} // namespace Yalmo
