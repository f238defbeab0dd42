/*
 * Checks the conversions between UTF-16 and UTF-8 in their three forms: into a caller's buffer,
 * into an allocated buffer, and to or from String. Two helpers wrap the buffer form for cases
 * where only the text matters; the capacity, allocation and null cases call the converters
 * directly to see the flag, length or report count as well. Malformed UTF-8 is expected to vanish
 * from the result, while lone surrogates are kept as three bytes each.
 */
#include "Common/Assert.h"
#include "Common/StringEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

using namespace Yalmo;

namespace {

std::u16string Wide(const char* utf8, ptrdiff_t count = -1) {
    char16_t out[64];
    const size_t n = StringEncoding::Utf8ToWide(out, 64, utf8, count);
    // Built from the returned count and not from the terminator, so a wrong count shows up as a
    // wrong string. The buffer leaves room for 63 units and the terminator.
    return std::u16string(out, n);
}

std::string Narrow(const char16_t* wide, ptrdiff_t count = -1) {
    char out[64];
    const size_t n = StringEncoding::WideToUtf8(out, 64, wide, count);
    return std::string(out, n);
}

} // namespace

TEST(EncodingTest, CodePointsOfEveryWidthRoundTrip) {
    // The cases include the last code point of the two-, three- and four-byte forms: U+07FF,
    // U+FFFF and U+10FFFF.
    struct Case {
        const char16_t* wide;
        const char* utf8;
    } cases[] = {
        {u"", ""},
        {u"A~", "A~"},
        {u"\u00e9\u07ff", "\xC3\xA9\xDF\xBF"},
        {u"\u4e2d", "\xE4\xB8\xAD"},
        {u"\uffff", "\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Narrow(c.wide), c.utf8);
        EXPECT_EQ(Wide(c.utf8), c.wide);
    }
}

TEST(EncodingTest, LoneSurrogatesAreEncodedOneByOne) {
    // The 'a' keeps the two surrogates from forming a pair. 0xD800 then goes through the plain
    // three-byte form: ED A0 80.
    const char16_t lone[] = {0xD800, u'a', 0xDC00, 0};
    EXPECT_EQ(Narrow(lone), "\xED\xA0\x80"
                            "a"
                            "\xED\xB0\x80");
    // A high surrogate cut off by the count has no partner.
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(Narrow(pair, 1), "\xED\xA0\xBD");
}

TEST(EncodingTest, MalformedUtf8) {
    // The literal is split because a hex escape takes in every hex digit that follows, so A and B
    // would become part of \x80.
    EXPECT_EQ(Wide("\x80"
                   "AB"),
              u"AB");                        // stray continuation byte skipped
    EXPECT_EQ(Wide("\xE4\xB8"), u"");        // sequence cut by the end
    EXPECT_EQ(Wide("\xE4\xB8\xAD", 2), u""); // ... or by the count
    EXPECT_EQ(Wide("x\xF0\x9F\x98"), u"x");  // cut 4-byte sequence
    EXPECT_EQ(Wide("\xF8"
                   "A"),
              u"A"); // invalid lead skipped
    // These four bytes decode to 0x1FFFFF. The whole sequence is consumed, so reading goes on at
    // the A.
    EXPECT_EQ(Wide("\xF7\xBF\xBF\xBF"
                   "A"),
              u"A"); // beyond U+10FFFF gives nothing
    // A NUL inside a multi-byte sequence ends the input.
    const char withNul[] = {'a', '\xE4', 0, '\xB8', '\xAD', 'b'};
    // The array has no terminator of its own, so the count is passed; even so, nothing after the
    // inner NUL is read, not even the 'b'.
    EXPECT_EQ(Wide(withNul, sizeof withNul), u"a");
    EXPECT_EQ(StringEncoding::FromUtf8(std::string_view(withNul, sizeof withNul)), u"a");
}

TEST(EncodingTest, OutputNeverPassesTheCapacity) {
    // 'a' (1 byte), U+4E2D (3 bytes), U+1F600 (4 bytes) = 8 bytes.
    const char16_t* text = u"a\u4e2d\U0001F600";
    // Capacity includes the terminator and characters are written whole or not at all. With 8, "a"
    // and U+4E2D take 4 bytes and the terminator 1, leaving 3, too few for the last character; 9
    // is the first size that fits.
    struct Case {
        size_t capacity;
        const char* expected;
        bool truncated;
    } cases[] = {{1, "", true},
                 {2, "a", true},
                 {4, "a", true},
                 {5, "a\xE4\xB8\xAD", true},
                 {8, "a\xE4\xB8\xAD", true},
                 {9, "a\xE4\xB8\xAD\xF0\x9F\x98\x80", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        char out[16];
        std::memset(out, 0x5A, sizeof out);
        // Starts as the opposite of the expected value, so a call that never sets the flag fails.
        bool truncated = !c.truncated;
        const size_t n = StringEncoding::WideToUtf8(out, c.capacity, text, -1, &truncated);
        EXPECT_EQ(std::string(out, n), c.expected);
        EXPECT_EQ(out[n], 0);
        EXPECT_EQ(truncated, c.truncated);
        for (size_t i = c.capacity; i < sizeof out; ++i) ASSERT_EQ(out[i], 0x5A) << "wrote past the capacity at " << i;
    }
    char untouched = 0x5A;
    bool truncated = false;
    // With capacity 0 there is no room even for the terminator, so nothing is written, yet the
    // loss is still reported.
    EXPECT_EQ(StringEncoding::WideToUtf8(&untouched, 0, text, -1, &truncated), 0u);
    EXPECT_EQ(untouched, 0x5A);
    EXPECT_TRUE(truncated);

    // A surrogate pair is never split: "a" + pair needs 4 units with the terminator.
    for (size_t capacity : {1, 2, 3, 4}) {
        SCOPED_TRACE(capacity);
        char16_t wide[8];
        std::fill(std::begin(wide), std::end(wide), char16_t(0x5A5A));
        const size_t n = StringEncoding::Utf8ToWide(wide, capacity, "a\xF0\x9F\x98\x80", -1, &truncated);
        // With capacity 3 one unit stays unused: after 'a' and the terminator only half of the
        // pair would fit.
        EXPECT_EQ(n, capacity >= 4 ? 3u : capacity >= 2 ? 1u : 0u);
        EXPECT_EQ(truncated, capacity < 4);
        EXPECT_EQ(wide[n], 0);
        for (size_t i = capacity; i < 8; ++i) ASSERT_EQ(wide[i], 0x5A5A);
    }
}

TEST(EncodingTest, AllocatingFormsHaveTheExactSize) {
    size_t length = 99;
    auto utf8 = StringEncoding::WideToUtf8(u"x\u4e2d\U0001F600", -1, &length);
    ASSERT_NE(utf8, nullptr);
    // Lengths leave out the terminator: 1 + 3 + 4 bytes here, and 1 + 1 + 2 units for the way
    // back.
    EXPECT_EQ(length, 8u);
    EXPECT_STREQ(utf8.get(), "x\xE4\xB8\xAD\xF0\x9F\x98\x80");

    auto wide = StringEncoding::AnsiToWide("x\xE4\xB8\xAD\xF0\x9F\x98\x80", -1, &length);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::u16string(wide.get()), u"x\u4e2d\U0001F600");

    auto empty = StringEncoding::Utf8ToWide("", -1, &length);
    // Empty input still yields a buffer holding a terminator; a null result is what null input
    // gives.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(empty[0], 0);
}

TEST(EncodingTest, BoundaryConveniences) {
    const String text(u"dir\\\u6587\u4ef6 \U0001F600.txt");
    const std::string utf8 = StringEncoding::ToUtf8(text);
    EXPECT_EQ(utf8, "dir\\\xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x98\x80.txt");
    EXPECT_EQ(StringEncoding::FromUtf8(utf8), text);
    EXPECT_TRUE(StringEncoding::FromUtf8("").IsEmpty());
    EXPECT_EQ(StringEncoding::ToUtf8(u""), "");
}

TEST(EncodingTest, NullInputIsReported) {
    // The report count runs on across tests, so only the difference counts: one report for each of
    // the two null calls.
    const auto before = AssertReportCount();
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(StringEncoding::WideToUtf8(out, sizeof out, nullptr), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(StringEncoding::Utf8ToWide(nullptr), nullptr);
    EXPECT_EQ(AssertReportCount(), before + 2);
}
