// The high-resolution clock for measuring short intervals.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

// Ticks of a monotonic clock (nanoseconds).
_large PerfCounter();
// (end - start) in milliseconds.
double PerfMilliseconds(_large start, _large end);

} // namespace Yalmo
