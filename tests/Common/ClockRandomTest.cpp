/*
 * Checks the millisecond tick counter, the local time fields and the seeded number generator. The
 * generator keeps its seed in the shared engine record, so checks that expect exact numbers write
 * 0 there first. The tick source is a replaceable hook that must be put back after use.
 */
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "Common/Clock.h"
#include "Common/EngineRecord.h"
#include "Common/Random.h"

using namespace Yalmo;

TEST(Clock, TickCountIsMonotonicMilliseconds) {
    const _dword a = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const _dword b = TickCount();
    // Unsigned subtraction stays right even if the counter wraps between the two readings.
    EXPECT_GE(static_cast<_dword>(b - a), 25u);
    EXPECT_LT(static_cast<_dword>(b - a), 5000u);
}

TEST(Clock, TickSourceHook) {
    SetTickSource([]() -> _dword { return 0xFFFFFFF0u; });
    EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
    // Null brings the default source back; otherwise later callers would see a frozen clock.
    SetTickSource(nullptr);
    EXPECT_NE(TickCount(), 0xFFFFFFF0u);
}

TEST(Clock, LocalTimeFields) {
    const LocalDateTime t = LocalTime();
    EXPECT_GE(t.mYear, 2020);
    EXPECT_GE(t.mMonth, 1);
    EXPECT_LE(t.mMonth, 12);
    EXPECT_GE(t.mDay, 1);
    EXPECT_LE(t.mDay, 31);
    EXPECT_LE(t.mHour, 23);
    EXPECT_LE(t.mMinute, 59);
    // 60 leaves room for a leap second.
    EXPECT_LE(t.mSecond, 60);
}

TEST(Random, SequenceFromSeedZero) {
    // seed = seed * 214013 + 2531011; (seed >> 16) & 0x7FFF, from 0 (Python: 38 7719 21238 2437 8855).
    const _dword saved = GetEngineRecord().mRandomSeed;
    GetEngineRecord().mRandomSeed = 0;
    // First step: 0 * 214013 + 2531011 = 2531011, and 2531011 >> 16 = 38.
    const _dword expected[] = {38, 7719, 21238, 2437, 8855};
    for (_dword e : expected) EXPECT_EQ(Random(), e);
    GetEngineRecord().mRandomSeed = saved;
}

TEST(Random, Ranges) {
    EXPECT_EQ(RandomInRange(5, 5), 5);
    for (int i = 0; i < 1000; ++i) {
        const int v = RandomInRange(10, 3); // swapped bounds
        EXPECT_GE(v, 3);
        EXPECT_LE(v, 10);
        const int w = RandomInRange(INT_MIN, INT_MAX); // 64-bit span: no overflow
        (void)w;
        const int x = RandomInRange(-2, 2);
        EXPECT_GE(x, -2);
        EXPECT_LE(x, 2);
        EXPECT_LE(Random(), 32767u);
    }
    const int y = RandomInRange(INT_MAX - 1, INT_MAX);
    EXPECT_GE(y, INT_MAX - 1);
    // The low bound plus Random() mod span.
    GetEngineRecord().mRandomSeed = 0;
    EXPECT_EQ(RandomInRange(100, 199), 100 + 38 % 100);
    // The second draw is 7719. The span here is 2^32, so the modulo leaves it unchanged.
    EXPECT_EQ(RandomInRange(INT_MIN, INT_MAX), static_cast<int>(static_cast<long long>(INT_MIN) + 7719));
}
