/*
 * Checks the non-owning string view, the owning string and the free functions on character buffers
 * that share their rules. A null or empty text is represented by one shared empty string, so
 * pointer comparisons show whether a String owns a buffer. Many tests watch the capacity as well
 * as the text, because buffers grow to the exact size needed and are reused when the new text
 * fits. Several pass a String part of its own buffer, where the order of copying and freeing
 * decides the result.
 */
#include <gtest/gtest.h>

#include "Common/Memory.h"
#include "Common/String.h"
#include "LogCapture.h"

using namespace Yalmo;
using YalmoTest::AssertCounter;
using YalmoTest::LogCapture;
using YalmoTest::U;

TEST(StringPtr, NullIsSharedEmpty) {
    StringPtr p(nullptr);
    EXPECT_EQ(p.Str(), kEmptyString);
    EXPECT_EQ(p.Length(), 0);
    // The byte size includes the terminator: 2 for an empty text, and (3 + 1) * 2 = 8 for "abc".
    EXPECT_EQ(p.SizeOfBytes(), 2);
    StringPtr q(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(q.Str(), kEmptyString);
    EXPECT_EQ(StringPtr(u"abc").SizeOfBytes(), 8);
}

TEST(StringPtr, Compare) {
    EXPECT_LT(StringPtr(u"abc").Compare(u"ABD", false), 0);
    // Ignoring case, the result is the difference between the first unequal units; the
    // case-sensitive results here are just -1, 0 or 1. Callers should rely on the sign alone.
    EXPECT_EQ(StringPtr(u"abc").Compare(u"ABD", false), u'c' - u'd');
    EXPECT_EQ(StringPtr(u"b").Compare(u"a", true), 1);
    EXPECT_EQ(StringPtr(u"a").Compare(u"b", true), -1);
    EXPECT_EQ(StringPtr(u"").Compare(u"", true), 0);
    EXPECT_EQ(StringPtr(u"").Compare(u"", false), 0);
    EXPECT_EQ(StringPtr(u"ABC").Compare(u"abc", false), 0);
    // Units compare as unsigned 16-bit values.
    EXPECT_EQ(StringPtr(u"\xFFFF").Compare(u"a", true), 1);
    // Only A-Z fold: A-umlaut and a-umlaut differ.
    EXPECT_NE(StringPtr(u"\u00C4").Compare(u"\u00E4", false), 0);
    // Shorter is smaller.
    EXPECT_EQ(StringPtr(u"ab").Compare(u"abc", true), -1);
    EXPECT_TRUE(StringPtr(u"x") == String(u"x"));
    EXPECT_TRUE(String(u"x") != u"X");
    EXPECT_TRUE(String(u"a") < String(u"b"));
}

TEST(StringPtr, Search) {
    StringPtr s(u"Hello World");
    EXPECT_EQ(s.IndexOf(u'o'), 4);
    EXPECT_EQ(s.LastIndexOf(u'o'), 7);
    EXPECT_EQ(s.IndexOf(u'W', true), 6);
    EXPECT_EQ(s.IndexOf(u'w', true), -1);
    EXPECT_EQ(s.IndexOf(u'w', false), 6);
    // The terminator is not part of the text, so searching for zero finds nothing. An empty search
    // text is likewise never found, here or by StartsWith.
    EXPECT_EQ(s.IndexOf(char16_t(0)), -1);
    EXPECT_EQ(s.LastIndexOf(char16_t(0)), -1);
    EXPECT_EQ(s.IndexOf(StringPtr(u"")), -1);
    EXPECT_EQ(s.IndexOf(StringPtr(u"World")), 6);
    EXPECT_EQ(s.IndexOf(StringPtr(u"WORLD"), false), 6);
    EXPECT_EQ(s.IndexOf(StringPtr(u"WORLD"), true), -1);
    EXPECT_EQ(s.IndexOf(StringPtr(u"Worlds")), -1);
    // The attempt at index 0 fails on its third unit, so the search has to resume at index 1 and
    // not after the units already matched.
    EXPECT_EQ(StringPtr(u"aaab").IndexOf(StringPtr(u"aab")), 1);
    EXPECT_TRUE(s.StartsWith(u"Hell"));
    EXPECT_TRUE(s.StartsWith(u"hell", false));
    EXPECT_FALSE(s.StartsWith(u"hell", true));
    EXPECT_FALSE(s.StartsWith(StringPtr(u"")));
    EXPECT_FALSE(StringPtr(u"ab").StartsWith(u"abc"));
    EXPECT_TRUE(s.StartsWith(u'H'));
    EXPECT_TRUE(s.StartsWith(u'h', false));
    EXPECT_FALSE(s.StartsWith(char16_t(0)));
    EXPECT_FALSE(StringPtr(u"").StartsWith(char16_t(0)));
    EXPECT_TRUE(s.EndsWith(u"WORLD", false));
    EXPECT_FALSE(s.EndsWith(u"WORLD", true));
}

TEST(String, EmptyOwnsNothing) {
    String a;
    EXPECT_EQ(a.Str(), kEmptyString);
    // Size is the capacity in units including the terminator, and 0 means that no buffer is owned.
    EXPECT_EQ(a.Size(), 0);
    String b(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(b.Str(), kEmptyString);
    EXPECT_EQ(b.Size(), 0);
    String c(u"");
    EXPECT_EQ(c.Size(), 0);
    String d(u"abc");
    EXPECT_EQ(d.Size(), 4);
    // Assigning no units gives the buffer up entirely instead of keeping it for reuse.
    d.Assign(u"xyz", 0);
    EXPECT_EQ(d.Str(), kEmptyString);
    EXPECT_EQ(d.Size(), 0);
    d = u"hello";
    EXPECT_EQ(d.Size(), 6); // exactly length + 1
    EXPECT_EQ(d.Length(), 5);
}

TEST(String, AssignReusesAndGrowsExactly) {
    // The second argument limits the text to nine units, which with the terminator makes 10.
    String s(u"0123456789", 9); // capacity 10
    EXPECT_EQ(s.Size(), 10);
    s = u"abc";
    EXPECT_EQ(s.Size(), 10);
    EXPECT_EQ(U(s), u"abc");
    s = u"abcdefghijkl"; // 12 units
    // Twelve units and the terminator do not fit in 10, so a buffer of exactly 13 replaces the old
    // one.
    EXPECT_EQ(s.Size(), 13);
    EXPECT_EQ(s.Length(), 12);
}

TEST(String, EmbeddedZeroCutsLength) {
    const char16_t text[] = {u'a', u'b', 0, u'c', 0};
    // The count of 4 covers the inner zero and the 'c', but the text ends at the first zero.
    String s(text, 4);
    EXPECT_EQ(s.Length(), 2);
    EXPECT_EQ(U(s), u"ab");
}

TEST(String, CopyAndMove) {
    String a(u"hello");
    String b(a);
    // Different addresses prove that a copy has its own buffer and does not share one.
    EXPECT_NE(a.Str(), b.Str());
    EXPECT_EQ(U(b), u"hello");
    String c(std::move(a));
    EXPECT_EQ(U(c), u"hello");
    // A moved-from String is an ordinary empty one, and the next assignment uses it again.
    EXPECT_EQ(a.Str(), kEmptyString);
    EXPECT_EQ(a.Length(), 0);
    a = c;
    EXPECT_EQ(U(a), u"hello");
    c = std::move(b);
    EXPECT_EQ(U(c), u"hello");
    c = c; // self-assignment
    EXPECT_EQ(U(c), u"hello");
    // A move that released its target first would lose the text when both sides are the same
    // object.
    c = std::move(c);
    EXPECT_EQ(U(c), u"hello");
}

TEST(String, AssignFromItself) {
    String s(u"hello world");
    s.Assign(s.Str() + 6); // source inside the buffer, capacity large enough
    EXPECT_EQ(U(s), u"world");
    String t(u"abc");
    t.Assign(t.Str(), 3);
    EXPECT_EQ(U(t), u"abc");
}

TEST(String, Insert) {
    String s(u"abd");
    EXPECT_TRUE(s.Insert(2, u"c"));
    EXPECT_EQ(U(s), u"abcd");
    EXPECT_EQ(s.Size(), 5);
    s.Insert(s.Length(), u"ef");
    EXPECT_EQ(U(s), u"abcdef");
    // Inserting at the length appends. One position further is refused, and the text stays as it
    // was.
    EXPECT_FALSE(s.Insert(s.Length() + 1, u"x"));
    EXPECT_EQ(U(s), u"abcdef");
    s.Insert(0, u'_');
    EXPECT_EQ(U(s), u"_abcdef");
    s.Insert(1, u"12345", 2);
    EXPECT_EQ(U(s), u"_12abcdef");
    EXPECT_EQ(s.Size(), s.Length() + 1); // no growth factor
    String e;
    e.Insert(0, u"x");
    EXPECT_EQ(U(e), u"x");
    EXPECT_FALSE(e.Insert(2, u'y'));
}

TEST(String, InsertFromItself) {
    String s(u"abc");
    // A count of -1 means the whole source, up to its terminator.
    s.Insert(1, s.Str(), -1); // grows: new buffer, source read before the old one is freed
    EXPECT_EQ(U(s), u"aabcbc");
    String t(u"abcdef");
    t.Remove(3);                 // capacity 7, length 3
    // The result needs 3 + 2 units and a terminator, 6 in all, which fits the capacity of 7.
    // Moving the tail right would overwrite the "bc" being inserted.
    t.Insert(1, t.Str() + 1, 2); // fits in place: the source must be copied first
    EXPECT_EQ(U(t), u"abcbc");
    String u(u"xy");
    u += u;
    EXPECT_EQ(U(u), u"xyxy");
    u += StringPtr(u.Str() + 2);
    EXPECT_EQ(U(u), u"xyxyxy");
}

TEST(String, AppendAndConcat) {
    String s;
    s += u"ab";
    s += String(u"cd");
    s += StringPtr(u"ef");
    s += u'g';
    EXPECT_EQ(U(s), u"abcdefg");
    EXPECT_EQ(U(s + StringPtr(u"h")), u"abcdefgh");
    EXPECT_EQ(U(StringPtr(u"0") + s), u"0abcdefg");
    EXPECT_EQ(U(String(u"a") + String(u"b")), u"ab");
    EXPECT_EQ(U(String(u"a") + u"b"), u"ab");
}

TEST(String, Remove) {
    String s(u"abcd");
    // Here -1 removes everything from the position to the end.
    s.Remove(1, -1);
    EXPECT_EQ(U(s), u"a");
    s = u"abcd";
    s.Remove(s.Length(), 1);
    EXPECT_EQ(U(s), u"abcd");
    s.Remove(1, 2);
    EXPECT_EQ(U(s), u"ad");
    s.Remove(0, 100);
    EXPECT_EQ(U(s), u"");
    s.Remove(-1, 1);
    EXPECT_EQ(U(s), u"");
}

TEST(String, SubString) {
    String s(u"abcdef");
    EXPECT_EQ(U(s.SubString(2, 3)), u"cde");
    // A count beyond the end is cut to what is left, so ten units from index 4 give two.
    EXPECT_EQ(U(s.SubString(4, 10)), u"ef");
    EXPECT_EQ(U(s.SubString(4)), u"ef");
    EXPECT_EQ(U(s.SubString(6, 1)), u"");
    EXPECT_EQ(s.SubString(6, 1).Size(), 0);
    EXPECT_EQ(U(s.SubString(0, 0)), u"");
}

TEST(String, Trim) {
    String s(u"\t  a b \t ");
    // The argument is a set of characters, not a sequence, and the blank inside the text is kept.
    s.Trim(u" \t");
    EXPECT_EQ(U(s), u"a b");
    String x(u"XxXy");
    x.TrimLeft(u'x', false);
    EXPECT_EQ(U(x), u"y");
    String y(u"XxXy");
    y.TrimLeft(u'x', true);
    EXPECT_EQ(U(y), u"XxXy");
    String z(u"yxXx");
    z.TrimRight(u"X", false);
    EXPECT_EQ(U(z), u"y");
    String all(u"   ");
    all.Trim(u" ");
    EXPECT_EQ(U(all), u"");
    String keep(u"abc");
    keep.TrimLeft(char16_t(0));
    EXPECT_EQ(U(keep), u"abc");
    String set(u"AbA");
    set.Trim(u"a"); // Trim is case-sensitive
    EXPECT_EQ(U(set), u"AbA");
}

TEST(String, Replace) {
    String s(u"xa");
    // The search goes on after the inserted text. Otherwise the new "aa" would match again without
    // end.
    s.Replace(u"a", u"aa");
    EXPECT_EQ(U(s), u"xaa");
    String t(u"hello");
    t.Replace(u"zz", u"y");
    EXPECT_EQ(U(t), u"hello");
    String u(u"aXbxc");
    u.Replace(u"x", u"--", false);
    EXPECT_EQ(U(u), u"a--b--c");
    String v(u"a.b.c");
    v.Replace(u".", u"");
    EXPECT_EQ(U(v), u"abc");
    String w(u"abab");
    // The search text is the last "ab" of w itself, so it has to stay readable until both matches
    // are replaced.
    w.Replace(StringPtr(w.Str() + 2), u"x"); // from points into the String itself
    EXPECT_EQ(U(w), u"xx");
    String z(u"ab");
    // The inserted text is z as it was before the call: "a" followed by "ab".
    z.Replace(u"b", z); // to is the String itself
    EXPECT_EQ(U(z), u"aab");
}

TEST(String, ReplaceCharAndLowercase) {
    String s(u"a/B/b");
    s.ReplaceChar(u'/', u'\\');
    EXPECT_EQ(U(s), u"a\\B\\b");
    s.ReplaceChar(u'b', u'c', false);
    EXPECT_EQ(U(s), u"a\\c\\c");
    String l(u"\u00C4B");
    l.Lowercase();
    EXPECT_EQ(U(l), u"\u00C4b");
    String m(u"HeLLo World 123");
    m.Lowercase();
    EXPECT_EQ(U(m), u"hello world 123");
}

TEST(String, Utf16View) {
    String s(std::u16string_view(u"abc"));
    EXPECT_EQ(s.View(), u"abc");
    StringPtr p = s;
    EXPECT_EQ(p.Str(), s.Str());
}

TEST(String, FailedAllocationLeavesStringUnchanged) {
    LogCapture capture;
    AssertCounter asserts;
    String s(u"abc");
    SetAllocFailureCountdown(1);
    // The result needs 14 units and the buffer holds 4, so this call must allocate. A failure has
    // to leave both text and capacity as they were.
    EXPECT_FALSE(s.Insert(1, u"0123456789"));
    EXPECT_EQ(U(s), u"abc");
    EXPECT_EQ(s.Size(), 4);
    // The countdown is armed again because the failed Insert used up the first one.
    SetAllocFailureCountdown(1);
    EXPECT_FALSE(s.Assign(u"0123456789"));
    EXPECT_EQ(U(s), u"abc");
    SetAllocFailureCountdown(0);
    EXPECT_EQ(asserts.Count(), 2u);
    // "[KL] Out of memory" went to the log.
    bool found = false;
    for (const auto& m : capture.Messages(0)) found |= m == u"[KL] Out of memory";
    EXPECT_TRUE(found);
}

TEST(CharBuffers, CopyLengthAppend) {
    char16_t buf[16];
    StrCopy(buf, u"hello");
    EXPECT_EQ(std::u16string(buf), u"hello");
    StrCopy(buf, u"hello", 2);
    EXPECT_EQ(std::u16string(buf), u"he");
    // The count limits the units appended, not the size of the buffer, so "he" gains just "llo".
    StrAppend(buf, u"llo world", 3);
    EXPECT_EQ(std::u16string(buf), u"hello");
    StrAppend(buf, u"!");
    EXPECT_EQ(std::u16string(buf), u"hello!");
    EXPECT_EQ(StrLength(static_cast<const char16_t*>(nullptr)), 0);
    EXPECT_EQ(StrLength(u"abc"), 3);
    EXPECT_EQ(StrLength(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(StrLength("abcd"), 4);
    // Here the number is the size of the target with its terminator, and the result is the count
    // of units copied. A size of 0 leaves the buffer untouched and returns 0.
    EXPECT_EQ(StrCopyTo(buf, 4, u"abcdef"), 3);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(StrCopyTo(buf, 0, u"abcdef"), 0);
    char narrow[8];
    StrCopy(narrow, "abcdef", 3);
    EXPECT_STREQ(narrow, "abc");
}

TEST(CharBuffers, LowercaseAndReplace) {
    char16_t buf[8];
    StrCopy(buf, u"AbZ\u00C4");
    StrLowercase(buf);
    EXPECT_EQ(std::u16string(buf), u"abz\u00C4");
    EXPECT_EQ(StrLowercase(nullptr), kEmptyString);
    // The buffer is already lowercase, so 'B' matches only because case is ignored.
    StrReplaceChar(buf, u'B', u'x', false);
    EXPECT_EQ(std::u16string(buf), u"axz\u00C4");
    StrReplaceChar(nullptr, u'a', u'b');
}

TEST(CharBuffers, Compare8Bit) {
    EXPECT_EQ(StrCompare("abc", "abc", true), 0);
    EXPECT_EQ(StrCompare("abc", "abd", true), -1);
    EXPECT_EQ(StrCompare("\xFF", "a", true), 1); // unsigned bytes
    EXPECT_EQ(StrCompare("ABC", "abc", false), 0);
    // As with wide text, ignoring case gives a difference, here -2.
    EXPECT_EQ(StrCompare("abc", "ABE", false), 'c' - 'e');
    EXPECT_EQ(StrCompare("b", "a", true), 1);
    // Null compares as an empty text.
    EXPECT_EQ(StrCompare(static_cast<const char*>(nullptr), "", true), 0);
}
