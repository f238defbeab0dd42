// Event: a signal between threads. A manual-reset event stays signalled until Reset; an
// auto-reset event lets one waiter through and resets itself.
#pragma once

#include "Common/Types.h"

#include <condition_variable>
#include <mutex>

namespace Yalmo {

class Event {
public:
    // Non-signalled.
    explicit Event(bool manualReset = false) : mManualReset(manualReset) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits until signalled or until milliseconds passed (-1: no limit). True when signalled.
    bool Wait(int milliseconds = -1);

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mSignalled = false;
    bool mManualReset;
};

} // namespace Yalmo
