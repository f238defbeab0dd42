/*
 * Computes how long to wait before a failed request is repeated. The overload without a unit draws
 * a random number and hands it to the other, which is pure arithmetic and gives the same result
 * for the same input.
 */
#include "Platform/RetryPolicy.h"

#include <algorithm>
#include <random>

namespace Yalmo {

_dword RetryPolicy::Wait(_dword failures, _int retryAfter, double unit) const {
    unit = std::clamp(unit, 0.0, 1.0);
    // The limit of 20 keeps the shift inside 64 bits for any 32-bit mFirst.
    const _dword shift = std::min<_dword>(failures == 0 ? 0 : failures - 1, 20);
    const _qword backoff = std::min<_qword>(_qword(mFirst) << shift, mMax);
    if (retryAfter < 0) return static_cast<_dword>(backoff - static_cast<_qword>(unit * double(backoff / 2)));
    const _qword asked = std::min<_qword>(static_cast<_qword>(retryAfter), mRetryAfterCap);
    const _qword spread = std::min<_qword>(mMax, std::max<_qword>(backoff, asked / 2));
    // With the default fields, 3 failures and unit 0.5, the back-off is 400: no Retry-After gives
    // 400 - 100 = 300, while one of 1000 gives a spread of 500 and a wait of 1250.
    return static_cast<_dword>(asked + static_cast<_qword>(unit * double(spread)));
}

_dword RetryPolicy::Wait(_dword failures, _int retryAfter) const {
    // One generator per thread needs no lock and is seeded once, at the first call on that thread.
    thread_local std::minstd_rand generator{std::random_device{}()};
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    return Wait(failures, retryAfter, draw(generator));
}

bool AsksToComeBackLater(long status) {
    return status == 429 || status == 503;
}

} // namespace Yalmo
