/*
 * Set and Reset change a flag under the mutex and Wait blocks on the condition variable until that
 * flag is true, so a Set made before the Wait is still seen.
 */
#include "Platform/Event.h"

#include <chrono>

namespace Yalmo {

void Event::Set() {
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mSignalled = true;
    }
    if (mManualReset)
        mChanged.notify_all();
    else
        mChanged.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> guard(mMutex);
    mSignalled = false;
}

bool Event::Wait(int milliseconds) {
    std::unique_lock<std::mutex> guard(mMutex);
    if (milliseconds < 0)
        mChanged.wait(guard, [this] { return mSignalled; });
    else if (!mChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return mSignalled; }))
        return false;
    // Still under the lock, so one Set releases at most one waiter.
    if (!mManualReset) mSignalled = false;
    return true;
}

} // namespace Yalmo
