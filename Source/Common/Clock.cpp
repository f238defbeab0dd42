/*
 * Reads the system's monotonic and wall clocks, with a replaceable source for the tick count only.
 */
#include "Common/Clock.h"

#include <atomic>
#include <ctime>

namespace Yalmo {

namespace {
std::atomic<TickSource> gTickSource{nullptr};
}

void SetTickSource(TickSource source) {
    gTickSource.store(source);
}

_dword TickCount() {
    // Loaded once, so the pointer tested is the one called even if SetTickSource runs meanwhile.
    if (TickSource source = gTickSource.load(std::memory_order_relaxed)) return source();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits, then cut to 32: 4294968 seconds gives 704.
    const _qword ms = static_cast<_qword>(ts.tv_sec) * 1000u + static_cast<_qword>(ts.tv_nsec) / 1000000u;
    return static_cast<_dword>(ms);
}

LocalDateTime LocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t now = ts.tv_sec;
    tm t{};
    localtime_r(&now, &t);
    LocalDateTime r;
    r.mYear = t.tm_year + 1900;
    r.mMonth = t.tm_mon + 1;
    r.mDay = t.tm_mday;
    r.mHour = t.tm_hour;
    r.mMinute = t.tm_min;
    r.mSecond = t.tm_sec;
    r.mMilliseconds = static_cast<int>(ts.tv_nsec / 1000000);
    r.mDayOfWeek = t.tm_wday;
    return r;
}

} // namespace Yalmo
