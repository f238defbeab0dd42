/*
 * Reads the monotonic clock as one nanosecond count; a difference of 2,500,000 ticks comes out as
 * 2.5 milliseconds.
 */
#include "Platform/PerfClock.h"

#include <ctime>

namespace Yalmo {

static constexpr double kTicksPerMillisecond = 1e6;

_large PerfCounter() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<_large>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double PerfMilliseconds(_large start, _large end) {
    return static_cast<double>(end - start) / kTicksPerMillisecond;
}

} // namespace Yalmo
