// Lock: a recursive lock that can be switched off. Enter and Leave do nothing while the lock is
// disabled; owners enable it when they create it.
#pragma once

#include "Common/Types.h"

#include <atomic>
#include <mutex>

namespace Yalmo {

class Lock {
public:
    explicit Lock(bool enabled = true) : mEnabled(enabled ? 1 : 0) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Enter() {
        if (mEnabled.load(std::memory_order_acquire) != 0) mSection.lock();
    }
    void Leave() {
        if (mEnabled.load(std::memory_order_acquire) != 0) mSection.unlock();
    }
    // Switch only while nobody holds the lock.
    void SetEnabled(bool enabled) { mEnabled.store(enabled ? 1 : 0, std::memory_order_release); }
    bool IsEnabled() const { return mEnabled.load(std::memory_order_acquire) != 0; }

private:
    std::recursive_mutex mSection;
    std::atomic<_dword> mEnabled;
};

// Holds a Lock for the lifetime of a scope.
class LockScope {
public:
    explicit LockScope(Lock& lock) : mLock(lock) { mLock.Enter(); }
    ~LockScope() { mLock.Leave(); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    Lock& mLock;
};

} // namespace Yalmo
