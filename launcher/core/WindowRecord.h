// WindowRecord: the record through which the main window and the game window call into the
// launcher. Frame window records start with the same window, on-created and on-destroy fields.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Messages.h"

namespace Yalmo {

// What an on-message hook is given: the message and its two parameters.
struct HookMessage {
    _dword mMessage = 0;
    WParam mWParam = 0;
    LParam mLParam = 0;
};

struct WindowRecord {
    using OnCreated = int (*)(); // 0 makes the creation count as failed
    using OnDestroy = void (*)();
    using OnMessage = int (*)(const HookMessage& message); // non-zero: handled
    using OnIdle = int (*)(_dword elapsedMilliseconds);
    using OnCommand = void (*)(int commandId, StringPtr text, StringPtr extra);

    WindowId mWindow = 0; // 0 while not created
    OnCreated mOnCreated = nullptr;
    OnDestroy mOnDestroy = nullptr;
    OnMessage mOnMessage = nullptr;
    OnIdle mOnIdle = nullptr;
    OnCommand mOnCommand = nullptr;
};

} // namespace Yalmo
