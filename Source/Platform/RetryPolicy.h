// When to try a failed request again: an exponential back-off with random jitter, bounded, that
// never comes sooner than a server's Retry-After asked. The jitter spreads clients that failed
// together (a crowd after a patch, a server that refused them all in one second), so they do not
// all come back in the same instant.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

struct RetryPolicy {
    // First back-off and its cap, milliseconds.
    _dword mFirst = 100;
    _dword mMax = 5000;
    // A server's Retry-After is honoured up to this (a lying server cannot park a client).
    _dword mRetryAfterCap = 60000;

    // The wait before the next attempt after `failures` (at least 1) failed attempts in a row.
    // retryAfter: what the server asked, milliseconds; -1 when it asked nothing. unit: a random
    // number in [0, 1). With b = min(mMax, mFirst * 2^(failures - 1)):
    // without Retry-After, in [b/2, b]; with r = min(retryAfter, mRetryAfterCap), in
    // [r, r + min(mMax, max(b, r/2))].
    _dword Wait(_dword failures, _int retryAfter, double unit) const;
    // The same with a random number drawn from this process's own generator (seeded from the
    // system, so clients started together draw apart).
    _dword Wait(_dword failures, _int retryAfter) const;
};

// Whether an HTTP status asks the client to come back later (429 Too Many Requests, 503 Service
// Unavailable): the answers whose Retry-After counts.
bool AsksToComeBackLater(long status);

} // namespace Yalmo
