/*
 * Pins down the text that the formatter produces, then the path, splitting and number helpers that
 * live beside it. The formatting tests mostly go through one small helper that returns a standard
 * string, so each expectation is a format, its arguments and the exact result. Formatting follows
 * the real type of an argument more than the letter in the directive, and output that does not fit
 * is cut instead of failing. Null input and an empty separator set are reported by assertions,
 * which those tests count and look up in the captured error log.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "Common/StringFormatter.h"
#include "LogCapture.h"

using namespace Yalmo;
using YalmoTest::AssertCounter;
using YalmoTest::LogCapture;
using YalmoTest::U;

// Passes the arguments on by reference with their own types, which is what lets the formatter tell
// a short from an int or narrow text from wide.
template <typename... A>
static std::u16string F(const char16_t* format, const A&... args) {
    return U(StringFormatter::FormatString(format, args...));
}

// The formatter table: every directive the system uses, and the argument types the system passes.
TEST(StringFormatter, DirectiveTable) {
    const String str(u"text");
    const StringPtr ptr(u"view");
    EXPECT_EQ(F(u"%ls", u"wide"), u"wide");
    EXPECT_EQ(F(u"%ls|%ls", str, ptr), u"text|view");
    // Narrow text is decoded as UTF-8, so the three bytes E4 B8 AD become one UTF-16 unit.
    EXPECT_EQ(F(u"%s", "utf8 \xE4\xB8\xAD"), u"utf8 \u4E2D");
    EXPECT_EQ(F(u"%s", std::string("std")), u"std");
    EXPECT_EQ(F(u"%ls", std::u16string(u"u16")), u"u16");
    EXPECT_EQ(F(u"%s", u"wide via s"), u"wide via s");
    EXPECT_EQ(F(u"%ls", static_cast<const char16_t*>(nullptr)), u"");
    EXPECT_EQ(F(u"%s", static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(F(u"%d", 42), u"42");
    EXPECT_EQ(F(u"%d", -42), u"-42");
    EXPECT_EQ(F(u"%d", INT_MIN), u"-2147483648");
    // The 64-bit value prints in full although the directive has no length prefix: the size comes
    // from the argument.
    EXPECT_EQ(F(u"%d", INT64_MIN), u"-9223372036854775808");
    EXPECT_EQ(F(u"%u", 4000000000u), u"4000000000");
    EXPECT_EQ(F(u"%u", -1), u"4294967295");
    EXPECT_EQ(F(u"%x", 255), u"ff");
    EXPECT_EQ(F(u"%X", 255), u"FF");
    // A negative value in hex shows as many digits as its own type holds: 8 for int, 16 for
    // int64_t and 4 for short, which is not widened to int first.
    EXPECT_EQ(F(u"%x", -1), u"ffffffff");
    EXPECT_EQ(F(u"%x", static_cast<int64_t>(-1)), u"ffffffffffffffff");
    EXPECT_EQ(F(u"%x", static_cast<short>(-1)), u"ffff");
    EXPECT_EQ(F(u"%08x", 0xABCu), u"00000abc");
    EXPECT_EQ(F(u"%.8x", 0xABCu), u"00000abc");
    EXPECT_EQ(F(u"%.2X", 0x5), u"05");
    EXPECT_EQ(F(u"%.2X", static_cast<unsigned char>(0xAB)), u"AB");
    EXPECT_EQ(F(u"%lX", 0xDEADBEEFu), u"DEADBEEF");
    EXPECT_EQ(F(u"%.4d", 2024), u"2024");
    EXPECT_EQ(F(u"%.4d", 7), u"0007");
    EXPECT_EQ(F(u"%.2d", 5), u"05");
    EXPECT_EQ(F(u"%.2d", 123), u"123");
    // Precision counts digits and not the sign, so this gives three characters.
    EXPECT_EQ(F(u"%.2d", -5), u"-05");
    EXPECT_EQ(F(u"%3.2f", 3.14159), u"3.14");
    EXPECT_EQ(F(u"%3.2f", 0.5), u"0.50");
    EXPECT_EQ(F(u"%3.0f", 50.0), u" 50");
    EXPECT_EQ(F(u"%3.0f", 100.0), u"100");
    EXPECT_EQ(F(u"%3.0f", 0.5 * 100), u" 50");
    EXPECT_EQ(F(u"%f", 1.5), u"1.500000");
    EXPECT_EQ(F(u"%f", 2), u"2.000000"); // an int given to %f prints as a number
    EXPECT_EQ(F(u"%c", u'Z'), u"Z");
    EXPECT_EQ(F(u"%lc", u'\u4E2D'), u"\u4E2D");
    EXPECT_EQ(F(u"%c", 65), u"A");
    EXPECT_EQ(F(u"%ld", 5), u"5"); // %ld with an int is safe
    EXPECT_EQ(F(u"%lu", 5ul), u"5");
    EXPECT_EQ(F(u"%lld", -5ll), u"-5");
    EXPECT_EQ(F(u"%llu", 18446744073709551615ull), u"18446744073709551615");
    EXPECT_EQ(F(u"%I64d", static_cast<int64_t>(-7)), u"-7");
    EXPECT_EQ(F(u"%I64u", static_cast<uint64_t>(7)), u"7");
    EXPECT_EQ(F(u"100%%"), u"100%");
    EXPECT_EQ(F(u"%d%%", 50), u"50%");
    EXPECT_EQ(F(u"[%ls], %ls, (%ls:%d), cost %3.2f ms", u"C", u"name", u"file.lua", 12, 1.0),
              u"[C], name, (file.lua:12), cost 1.00 ms");
}

TEST(StringFormatter, WidthFlagsAndPrecision) {
    EXPECT_EQ(F(u"%5d|%-5d|%05d", 42, 42, 42), u"   42|42   |00042");
    // The plus flag always shows a sign, while the space flag leaves a blank where a plus would
    // stand. The second blank in the result is that one.
    EXPECT_EQ(F(u"%+d % d", 5, 5), u"+5  5");
    EXPECT_EQ(F(u"%#x %#X %#o", 255, 255, 8), u"0xff 0XFF 010");
    EXPECT_EQ(F(u"%5ls|%-5ls|", u"ab", u"ab"), u"   ab|ab   |");
    EXPECT_EQ(F(u"%.2ls", u"abcdef"), u"ab");
    // Precision cuts first and width pads afterwards: "xyz" becomes "x", then four blanks bring it
    // to five.
    EXPECT_EQ(F(u"%5.1s|", "xyz"), u"    x|");
    EXPECT_EQ(F(u"%-4s|", "xy"), u"xy  |");
    // Each star takes its number from the arguments ahead of the value, so 4 and 3 are widths, and
    // 1 and 2 are printed.
    EXPECT_EQ(F(u"%*d|%-*d|", 4, 1, 3, 2), u"   1|2  |");
    // 2.25 is exact in binary, so this is a true tie, and it goes to the even digit.
    EXPECT_EQ(F(u"%.*f", 1, 2.25), u"2.2");
    // The zeros go between sign and digits, and the sign counts towards the width of 8.
    EXPECT_EQ(F(u"%08.3f", -3.14159), u"-003.142");
    EXPECT_EQ(F(u"%.0d", 0), u"");
    EXPECT_EQ(F(u"%e", 12345.678), u"1.234568e+04");
    EXPECT_EQ(F(u"%g", 0.0001), u"0.0001");
    EXPECT_EQ(F(u"%3c|", u'x'), u"  x|");
    EXPECT_EQ(F(u"%p", static_cast<const void*>(nullptr)), u"0x0");
}

TEST(StringFormatter, TypeSafety) {
    // The real type decides: no undefined behaviour for mismatches.
    EXPECT_EQ(F(u"%s", 12), u"12");
    EXPECT_EQ(F(u"%d", u"text"), u"text");
    EXPECT_EQ(F(u"%d", 2.9), u"2");
    EXPECT_EQ(F(u"%d", true), u"1");
    EXPECT_EQ(F(u"%d", u'A'), u"65");
    EXPECT_EQ(F(u"%d %d", 1), u"1 ");    // missing argument prints nothing
    EXPECT_EQ(F(u"%d", 1, 2, 3), u"1");  // extra arguments ignored
    // The directive still uses up its argument, so %d receives 6 and not 5.
    EXPECT_EQ(F(u"%n|%d", 5, 6), u"|6"); // %n writes nothing
    EXPECT_EQ(F(u"50%"), u"50%");        // unfinished directive copied
    EXPECT_EQ(F(u"%y", 1), u"%y");
    enum Color { Red = 3 };
    EXPECT_EQ(F(u"%d", Red), u"3");
    // Invalid UTF-8 never reads past the text (the decoder of StringEncoding drops the bad byte).
    const std::u16string bad = F(u"%s|", "bad \xFF utf8 \xE4\xB8");
    // Only the start and the end are checked. The closing bar proves that formatting went on after
    // the broken argument.
    EXPECT_EQ(bad.substr(0, 4), u"bad ");
    EXPECT_EQ(bad.back(), u'|');
}

TEST(StringFormatter, FormatStringCutsAt8191) {
    std::u16string big(10000, u'x');
    String s = StringFormatter::FormatString(u"%ls", big.c_str());
    // The limit holds whatever causes the excess: here a wide argument, below the format itself, a
    // narrow argument after "ab", and plain padding.
    EXPECT_EQ(s.Length(), 8191);
    String t = StringFormatter::FormatString(big.c_str());
    EXPECT_EQ(t.Length(), 8191);
    std::string narrow(9000, 'y');
    EXPECT_EQ(StringFormatter::FormatString(u"ab%s", narrow).Length(), 8191);
    EXPECT_EQ(StringFormatter::FormatString(u"%9000d", 1).Length(), 8191);
}

TEST(StringFormatter, FormatBufferCuts) {
    char16_t buf[8];
    // The size includes the terminator, so 8 leaves room for seven units of "abcdef-123".
    StringPtr r = StringFormatter::FormatBuffer(buf, 8, u"%ls-%d", u"abcdef", 123);
    EXPECT_EQ(r.Str(), buf);
    EXPECT_EQ(U(r), u"abcdef-");
    StringFormatter::FormatBuffer(buf, 4, u"%s", "xyz123");
    EXPECT_EQ(std::u16string(buf), u"xyz");
    StringFormatter::FormatBuffer(buf, 5, u"%5s", "ab"); // right-aligned, then cut like snprintf
    EXPECT_EQ(std::u16string(buf), u"   a");
    StringFormatter::FormatBuffer(buf, 5, u"%5ls", u"ab");
    EXPECT_EQ(std::u16string(buf), u"   a");
    StringFormatter::FormatBuffer(buf, 6, u"%4s", "ab");
    EXPECT_EQ(std::u16string(buf), u"  ab");
    // With room for the terminator alone, the result is an empty string.
    StringFormatter::FormatBuffer(buf, 1, u"%d", 5);
    EXPECT_EQ(buf[0], 0);
}

TEST(StringFormatter, NullArgumentsAreReported) {
    LogCapture capture;
    AssertCounter asserts;
    // The known content shows which of the bad calls write to the buffer and which leave it alone.
    char16_t buf[4] = {u'a', u'b', u'c', 0};
    StringPtr r = StringFormatter::FormatBuffer(nullptr, 10, u"x");
    EXPECT_EQ(U(r), u"");
    StringFormatter::FormatBuffer(buf, 0, u"x");
    EXPECT_EQ(std::u16string(buf), u"abc"); // length 0: nothing written
    // The buffer itself is usable here, so it is set to an empty string and the caller never reads
    // stale text.
    StringFormatter::FormatBuffer(buf, 4, static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(U(StringFormatter::FormatString(static_cast<const char16_t*>(nullptr))), u"");
    // A null argument array is refused even when the count is 0.
    StringFormatter::FormatBufferV(buf, 4, u"x", nullptr, 0);
    EXPECT_EQ(asserts.Count(), 5u);
    auto errors = capture.Messages(1);
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_NE(
        errors[0].find(u"Assertion Failed : buffer != _null && length != 0 && format != _null && arguments != _null"),
        std::u16string::npos);
    // Index 3 belongs to the FormatString call, which has a shorter condition of its own. The
    // other four calls go through the buffer functions.
    EXPECT_NE(errors[3].find(u"Assertion Failed : format != _null"), std::u16string::npos);
}

TEST(StringFormatter, FormatBufferV) {
    FormatArg args[2] = {Detail::MakeFormatArg(7), Detail::MakeFormatArg(u"x")};
    char16_t buf[16];
    EXPECT_EQ(U(StringFormatter::FormatBufferV(buf, 16, u"%d%ls", args, 2)), u"7x");
}

// ---- paths ----

TEST(StringFormatterPaths, IsAbsolutePath) {
    EXPECT_TRUE(StringFormatter::IsAbsolutePath(u"\\\\server\\share"));
    EXPECT_TRUE(StringFormatter::IsAbsolutePath(u"C:\\dir"));
    // A letter and a colon are enough, with no slash after them. A digit in place of the letter is
    // not, and neither is a single leading backslash, although a single forward slash is.
    EXPECT_TRUE(StringFormatter::IsAbsolutePath(u"z:"));
    EXPECT_TRUE(StringFormatter::IsAbsolutePath(u"/home/user"));
    EXPECT_FALSE(StringFormatter::IsAbsolutePath(u"\\dir"));
    EXPECT_FALSE(StringFormatter::IsAbsolutePath(u"dir\\file"));
    EXPECT_FALSE(StringFormatter::IsAbsolutePath(u"1:\\x"));
    EXPECT_FALSE(StringFormatter::IsAbsolutePath(u""));
}

TEST(StringFormatterPaths, NormalizeSlashes) {
    char16_t buf[64];
    // The leading "./" goes, slashes become backslashes and the trailing run is removed, all
    // inside the caller's buffer.
    StrCopy(buf, u"./a/b//");
    EXPECT_EQ(U(StringFormatter::NormalizeSlashes(buf)), u"a\\b");
    EXPECT_EQ(std::u16string(buf), u"a\\b");
    StrCopy(buf, u"\\\\");
    EXPECT_EQ(U(StringFormatter::NormalizeSlashes(buf)), u"");
    StrCopy(buf, u".\\");
    // Only the trailing separator goes here. The dot stays, as it does in the middle of a path
    // below.
    EXPECT_EQ(U(StringFormatter::NormalizeSlashes(buf)), u".");
    StrCopy(buf, u"x/./y");
    EXPECT_EQ(U(StringFormatter::NormalizeSlashes(buf)), u"x\\.\\y");
    EXPECT_EQ(U(StringFormatter::NormalizeSlashes(nullptr)), u"");
    String s(u"./Dir/File/");
    StringFormatter::NormalizeSlashes(s);
    EXPECT_EQ(U(s), u"Dir\\File");
    // The String's length must follow the shortened text, from 11 units down to 8.
    EXPECT_EQ(s.Length(), 8);
    EXPECT_EQ(U(StringFormatter::LowerNormalizeSlashes(buf, 64, u"./Skin/Main/BG.PNG")), u"skin\\main\\bg.png");
    EXPECT_EQ(U(StringFormatter::LowerNormalizeSlashes(buf, 5, u"ABCDEFG")), u"abcd");
    // Lowercasing touches A to Z only, so the umlaut keeps its case.
    EXPECT_EQ(U(StringFormatter::LowerNormalizeSlashes(u"A/\u00C4/")), u"a\\\u00C4");
}

TEST(StringFormatterPaths, NamesAndExtensions) {
    const char16_t* path = u"C:\\dir\\file.tar.gz";
    // The second argument keeps the extension and the third keeps the directory. Only the last dot
    // starts an extension, so ".tar" stays in the name.
    EXPECT_EQ(U(StringFormatter::GetFileName(path)), u"file.tar");
    EXPECT_EQ(U(StringFormatter::GetFileName(path, true)), u"file.tar.gz");
    EXPECT_EQ(U(StringFormatter::GetFileName(path, false, true)), u"C:\\dir\\file.tar");
    EXPECT_EQ(U(StringFormatter::GetFileName(path, true, true)), path);
    EXPECT_EQ(U(StringFormatter::GetDirectory(path, true)), u"C:\\dir");
    // With false the result is one level further up: "C:\\dir" loses its last part as well.
    EXPECT_EQ(U(StringFormatter::GetDirectory(path, false)), u"C:");
    EXPECT_EQ(U(StringFormatter::GetDirectory(u"a/b/c", true)), u"a/b");
    // A colon separates like a slash, but it is not kept in the directory.
    EXPECT_EQ(U(StringFormatter::GetDirectory(u"C:file", true)), u"C");
    EXPECT_EQ(U(StringFormatter::GetDirectory(u"file", true)), u"");
    EXPECT_EQ(U(StringFormatter::GetFileName(u"a/b/c.txt")), u"c");
    EXPECT_EQ(U(StringFormatter::GetFileName(u"C:c.txt", true)), u"c.txt");
    // A dot in a directory name must not be taken for the start of an extension.
    EXPECT_EQ(U(StringFormatter::GetFileName(u"dir.d\\file")), u"file");
    EXPECT_EQ(U(StringFormatter::StripExtension(path)), u"C:\\dir\\file.tar");
    EXPECT_EQ(U(StringFormatter::StripExtension(u"noext")), u"noext");
    EXPECT_EQ(U(StringFormatter::GetExtension(path)), u"gz");
    EXPECT_EQ(U(StringFormatter::GetExtension(u"noext")), u"");
    EXPECT_EQ(U(StringFormatter::GetExtension(u"trailing.")), u"");
}

// Turns the list into standard strings, so one comparison covers the count, the order and the text
// of the pieces.
static std::vector<std::u16string> Pieces(const Array<String>& a) {
    std::vector<std::u16string> v;
    for (const String& s : a) v.push_back(U(s));
    return v;
}

TEST(StringFormatterLists, SplitCommandLine) {
    Array<String> out;
    // Blanks and tabs split only outside quotes, and the quotes themselves are dropped. A quoted
    // part joins the text it touches, so b"c d"e is one piece, while an empty pair of quotes
    // yields none.
    StringFormatter::SplitCommandLine(u"  run  \"C:\\Program Files\\x.exe\"\t-a \"\" b\"c d\"e ", out);
    EXPECT_EQ(Pieces(out), (std::vector<std::u16string>{u"run", u"C:\\Program Files\\x.exe", u"-a", u"bc de"}));
    // The array still holds four pieces here, so this also shows that old content is cleared.
    StringFormatter::SplitCommandLine(u"", out);
    EXPECT_EQ(out.Length(), 0);
}

TEST(StringFormatterLists, Split) {
    Array<String> out;
    StringFormatter::Split(u"a,,b", out, u",", u" ");
    EXPECT_EQ(Pieces(out), (std::vector<std::u16string>{u"a", u"", u"b"}));
    // One separator between blanks gives one empty piece, while "a," gives two pieces, so the
    // count is not always separators plus one.
    StringFormatter::Split(u" , ", out, u",", u" ");
    EXPECT_EQ(Pieces(out), (std::vector<std::u16string>{u""}));
    StringFormatter::Split(u"a,", out, u",", u" ");
    EXPECT_EQ(Pieces(out), (std::vector<std::u16string>{u"a", u""}));
    StringFormatter::Split(u"", out, u",", u" ");
    EXPECT_EQ(Pieces(out), (std::vector<std::u16string>{u""}));
    // Each character of the third argument is a separator by itself, and each piece is trimmed on
    // its own.
    StringFormatter::Split(u" x ; y |z", out, u";|", u" ");
    EXPECT_EQ(Pieces(out), (std::vector<std::u16string>{u"x", u"y", u"z"}));
    LogCapture capture;
    AssertCounter asserts;
    // With no separator to look for, the call asserts and leaves an empty list, not the three
    // pieces from before.
    StringFormatter::Split(u"a,b", out, u"", u" ");
    EXPECT_EQ(out.Length(), 0);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_NE(capture.Messages(1).at(0).find(u"Assertion Failed : division != L\"\""), std::u16string::npos);
}

TEST(StringFormatter, ParseDecimal) {
    struct Case {
        const char16_t* text;
        int value;
    };
    // Parsing stops at the first character that is not a digit and keeps what it has, so "12ab3"
    // gives 12. Values beyond the int range stick at the nearest limit and do not wrap. The
    // minimum is written as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {u"", 0},
        {u"abc", 0},
        {u"-", 0},
        {u"0", 0},
        {u"42", 42},
        {u"+42", 42},
        {u"-42", -42},
        {u"12ab3", 12},
        {u" 7", 0}, // no space skipping: callers that allow it trim first
        {u"2147483647", 2147483647},
        {u"2147483648", 2147483647},
        {u"99999999999999999999", 2147483647},
        {u"-2147483648", -2147483647 - 1},
        {u"-99999999999999999999", -2147483647 - 1},
        {u"\x0661", 0}, // digits of other scripts are not decimal digits here
    };
    // The rows have no names, so the pointer difference supplies the index for the failure
    // message.
    for (const Case& c : cases) EXPECT_EQ(StringFormatter::ParseDecimal(c.text), c.value) << "case " << (&c - cases);
}
