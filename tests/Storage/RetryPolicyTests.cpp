// The retry rule the downloaders share: never sooner than a server's Retry-After, exponential
// back-off otherwise, both spread by bounded random jitter.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Platform/RetryPolicy.h"

using namespace Yalmo;

TEST(RetryPolicy, WaitsStayWithinTheirBounds) {
    const RetryPolicy policy{.mFirst = 100, .mMax = 5000, .mRetryAfterCap = 60000};
    struct Case {
        _dword mFailures;
        _int mRetryAfter;
        _dword mLow, mHigh; // the wait at unit 0 is mHigh without Retry-After, mLow with it
    } cases[] = {
        {1, -1, 50, 100},           // first back-off, halved at most by the jitter
        {2, -1, 100, 200},          // doubled per failure
        {7, -1, 2500, 5000},        // capped
        {40, -1, 2500, 5000},       // no overflow however many failures
        {0, -1, 50, 100},           // a first call without a failure counts as the first
        {1, 2000, 2000, 3000},      // Retry-After in full, then up to half of it again
        {1, 100, 100, 200},         // a short Retry-After still gets the back-off's spread
        {6, 1000, 1000, 4200},      // the back-off's spread when it is the larger
        {1, 30000, 30000, 35000},   // the spread is capped by the back-off's cap
        {1, 3600000, 60000, 65000}, // a lying server's hour is cut to the cap
        {1, 0, 0, 100},             // "now" still gets jitter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mFailures << " failures, Retry-After " << c.mRetryAfter);
        const _dword atZero = policy.Wait(c.mFailures, c.mRetryAfter, 0.0);
        const _dword atOne = policy.Wait(c.mFailures, c.mRetryAfter, 0.999999);
        EXPECT_NEAR(std::min(atZero, atOne), c.mLow, 1);
        EXPECT_NEAR(std::max(atZero, atOne), c.mHigh, 1);
        for (int i = 0; i < 200; ++i) {
            const _dword drawn = policy.Wait(c.mFailures, c.mRetryAfter);
            EXPECT_GE(drawn, c.mLow);
            EXPECT_LE(drawn, c.mHigh);
        }
    }
}

// A crowd refused in the same second spreads out: the drawn waits differ, and none comes back
// before the server's Retry-After.
TEST(RetryPolicy, ACrowdToldToWaitComesBackSpreadAndNeverEarly) {
    const RetryPolicy policy;
    std::set<_dword> waits;
    for (int client = 0; client < 100; ++client) {
        const _dword wait = policy.Wait(1, 1000);
        EXPECT_GE(wait, 1000u);
        waits.insert(wait);
    }
    EXPECT_GE(waits.size(), 50u);
    EXPECT_GE(*waits.rbegin() - *waits.begin(), 250u);
}

TEST(RetryPolicy, OnlyTooManyRequestsAndUnavailableAskToComeBack) {
    for (long status : {429L, 503L}) EXPECT_TRUE(AsksToComeBackLater(status)) << status;
    for (long status : {0L, 200L, 304L, 404L, 500L, 502L, 504L}) EXPECT_FALSE(AsksToComeBackLater(status)) << status;
}
