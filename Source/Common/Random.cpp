#include "Common/Random.h"

#include <atomic>

#include "Common/EngineRecord.h"

namespace Yalmo {

_dword Random() {
    // One seed for the whole process; the update is atomic so threads never lose a step.
    std::atomic_ref<_dword> seed(GetEngineRecord().mRandomSeed);
    _dword old = seed.load(std::memory_order_relaxed), next;
    do {
        next = old * 214013u + 2531011u;
    } while (!seed.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return (next >> 16) & 0x7FFFu;
}

int RandomInRange(int a, int b) {
    if (a > b) {
        const int t = a;
        a = b;
        b = t;
    }
    if (a == b) return a;
    const _large span = static_cast<_large>(b) - static_cast<_large>(a) + 1;
    return static_cast<int>(static_cast<_large>(a) + static_cast<_large>(Random()) % span);
}

} // namespace Yalmo
