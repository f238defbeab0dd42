// The engine clock and the local time.
#pragma once

#include "Common/Types.h"

namespace Yalmo {

// Milliseconds of a monotonic clock (CLOCK_MONOTONIC: since the system started), 32-bit,
// wrapping. Callers compute differences with 32-bit unsigned wrap-around.
_dword TickCount();

// Test hook: a replacement clock for TickCount (null restores the system clock).
using TickSource = _dword (*)();
void SetTickSource(TickSource source);

struct LocalDateTime {
    int mYear = 0;   // e.g. 2024
    int mMonth = 0;  // 1..12
    int mDay = 0;    // 1..31
    int mHour = 0;   // 0..23
    int mMinute = 0; // 0..59
    int mSecond = 0; // 0..60
    int mMilliseconds = 0;
    int mDayOfWeek = 0; // 0 = Sunday
};

// The local date and time (localtime_r; no allocation).
LocalDateTime LocalTime();

} // namespace Yalmo
