/*
 * Formats a failed check into a fixed stack buffer, logs it and counts it, then lets the caller
 * carry on.
 */
#include "Common/Assert.h"

#include <atomic>

#include "Common/Log.h"

namespace Yalmo {

namespace {
std::atomic<_dword> gReportCount{0};
// The compiler's date text, e.g. "Aug  6 2014".
constexpr char16_t kBuildDate[] = YALMO_ASSERT_WIDEN(__DATE__);
} // namespace

void AssertReport(const char16_t* expression, const char16_t* file, int line) {
    gReportCount.fetch_add(1, std::memory_order_relaxed);
    char16_t text[StringFormatter::kFormatStringLength];
    StringFormatter::FormatBuffer(text, StringFormatter::kFormatStringLength,
                                  u"Build Date : %ls\r\nAssertion Failed : %ls\r\n%ls:%d", kBuildDate, expression, file,
                                  line);
    // Passed as an argument, not as the format, so a percent sign in an expression such as a % b
    // is not read as a conversion.
    Error(u"%ls", text);
}

_dword AssertReportCount() {
    return gReportCount.load(std::memory_order_relaxed);
}

} // namespace Yalmo
