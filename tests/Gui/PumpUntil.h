// Bounded waiting for the GUI and web tests: pumps messages until a condition holds.
#pragma once

#include "Platform/Gui/Gui.h"

#include <functional>

namespace Yalmo::Test {

// Dispatches pending messages until condition holds; false after timeoutMs.
inline bool PumpUntil(const std::function<bool()>& condition, _dword timeoutMs) {
    const _dword start = Gui::Now();
    for (;;) {
        Message message;
        while (Gui::PeekMessage(message)) {
            Gui::TranslateMessage(message);
            Gui::DispatchMessage(message);
        }
        if (condition()) return true;
        if (Gui::Now() - start > timeoutMs) return false;
        Gui::Wait(20);
    }
}

} // namespace Yalmo::Test
