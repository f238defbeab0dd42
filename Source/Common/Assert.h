// The assertion report. A failed precondition is logged to the error channel and the
// program continues (no dialog, no break, no exit).
#pragma once

#include "Common/Types.h"

namespace Yalmo {

// Sends "Build Date : %ls\r\nAssertion Failed : %ls\r\n%ls:%d" (build date, expression text,
// file, line) with Error("%ls", text) and returns. Never allocates.
void AssertReport(const char16_t* expression, const char16_t* file, int line);

// Number of assertion reports sent since the start of the process (for tests).
_dword AssertReportCount();

} // namespace Yalmo

#define YALMO_ASSERT_WIDEN2(x) u"" x
#define YALMO_ASSERT_WIDEN(x) YALMO_ASSERT_WIDEN2(x)

// An expression of type bool: true when expr holds; otherwise sends the assertion report with the
// expression text exactly as written and yields false.
#define YALMO_ASSERT(expr)                                                                                             \
    (static_cast<bool>(expr) ? true : (::Yalmo::AssertReport(u"" #expr, YALMO_ASSERT_WIDEN(__FILE__), __LINE__), false))

// Sends the report with a given text (for checks whose text differs from the code that tests it).
#define YALMO_ASSERT_TEXT(cond, text)                                                                                  \
    (static_cast<bool>(cond) ? true : (::Yalmo::AssertReport(text, YALMO_ASSERT_WIDEN(__FILE__), __LINE__), false))
