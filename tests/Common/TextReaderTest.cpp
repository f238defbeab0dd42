/*
 * Feeds byte strings to a TextReader and checks what it detects and what each read returns. Load
 * attaches the bytes; from then on the read calls move one cursor, so an expectation depends on
 * the reads before it in the same test. The tests reuse a single String for the results, which
 * shows whether a failed read leaves it as it was or empties it.
 */
#include "Common/TextReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace Yalmo;

namespace {

void Load(TextReader& reader, const std::string& bytes) {
    ASSERT_TRUE(reader.Attach(bytes.data(), bytes.size()));
}

// Writes each unit low byte first, so U+4E2D becomes 2D 4E, and "a" becomes 61 00.
std::string Utf16(const std::u16string& text, bool bom) {
    std::string bytes = bom ? std::string("\xFF\xFE", 2) : std::string();
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

} // namespace

TEST(TextReaderTest, DetectsTheEncoding) {
    // The explicit lengths keep the zero bytes, at which a plain literal would end. Without a
    // mark, "a\0b\0" counts as UTF-16LE but "\0a" does not, and two of the three UTF-8 mark bytes
    // are no mark.
    struct Case {
        std::string bytes;
        int encoding;
        unsigned bom;
    } cases[] = {
        {"", TextReader::_ENCODING_ANSI, 0},
        {"a", TextReader::_ENCODING_ANSI, 0},
        {std::string("\xFF\xFE", 2), TextReader::_ENCODING_UTF16LE, 2},
        {"\xEF\xBB\xBFx", TextReader::_ENCODING_UTF8, 3},
        {"\xEF\xBB", TextReader::_ENCODING_ANSI, 0},
        {std::string("a\0b\0", 4), TextReader::_ENCODING_UTF16LE, 0},
        {std::string("\0a", 2), TextReader::_ENCODING_ANSI, 0},
        {"ab", TextReader::_ENCODING_ANSI, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TextReader reader;
        Load(reader, c.bytes);
        EXPECT_EQ(reader.Encoding(), c.encoding);
        EXPECT_EQ(reader.BomSize(), c.bom);
        // Reading starts just behind the mark, so at 3 for the UTF-8 case.
        EXPECT_EQ(reader.Offset(), c.bom);
    }
}

TEST(TextReaderTest, Utf8WithMarkReadsWordsTokensAndLines) {
    TextReader reader;
    Load(reader, "\xEF\xBB\xBF\xE4\xB8\xAD,word; next\r\n\r\n  line with, separators\r\nlast");
    String out;
    ASSERT_TRUE(reader.ReadWord(out));
    EXPECT_EQ(out, u"\u4e2d");
    ASSERT_TRUE(reader.ReadWord(out));
    EXPECT_EQ(out, u"word");
    ASSERT_TRUE(reader.ReadWord(out));
    EXPECT_EQ(out, u"next");
    // At the line end a word is empty: false, out unchanged, cursor on the CR.
    EXPECT_FALSE(reader.ReadWord(out));
    EXPECT_EQ(out, u"next");
    // From the CR, the skip passes both line ends and the two leading blanks; the comma then stays
    // in the line.
    ASSERT_TRUE(reader.ReadLine(out));
    EXPECT_EQ(out, u"line with, separators");
    EXPECT_FALSE(reader.IsEnd());
    ASSERT_TRUE(reader.ReadToken(out));
    EXPECT_EQ(out, u"last");
    EXPECT_TRUE(reader.IsEnd());
    // At the end: false and out emptied.
    EXPECT_FALSE(reader.ReadToken(out));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(TextReaderTest, Utf16WithoutMarkAndOddLength) {
    TextReader reader;
    std::string bytes = Utf16(u"ab \u4e2d\r\nrest of it", false);
    bytes += 'Z'; // an odd trailing byte is never read as half a unit
    Load(reader, bytes);
    String out;
    ASSERT_TRUE(reader.ReadToken(out));
    EXPECT_EQ(out, u"ab");
    ASSERT_TRUE(reader.ReadToken(out));
    EXPECT_EQ(out, u"\u4e2d");
    // The token before stopped at the CR, so the rest starts with that CR LF.
    ASSERT_TRUE(reader.ReadRest(out));
    EXPECT_EQ(out, u"\r\nrest of it");
    EXPECT_TRUE(reader.IsEnd());
    EXPECT_FALSE(reader.ReadRest(out));
}

TEST(TextReaderTest, SingleLineStopsAfterTheFirstLineFeed) {
    TextReader reader;
    Load(reader, Utf16(u"one\r\n\r\ntwo", true));
    reader.SetSingleLine(true);
    String out;
    ASSERT_TRUE(reader.ReadLine(out));
    EXPECT_EQ(out, u"one");
    // Skipping passes the first CR LF only; the empty second line reads as an empty piece.
    EXPECT_FALSE(reader.ReadLine(out));
    EXPECT_EQ(out, u"one");
    reader.SetSingleLine(false);
    // With the limit off, the skip may pass several line ends again and reaches "two".
    ASSERT_TRUE(reader.ReadLine(out));
    EXPECT_EQ(out, u"two");
}

TEST(TextReaderTest, CustomSeparatorsAndBlankEnd) {
    TextReader reader;
    Load(reader, "a=b=c\r\n==\r\n");
    reader.SetSeparators(u"=");
    String out;
    for (const char16_t* expected : {u"a", u"b", u"c"}) {
        ASSERT_TRUE(reader.ReadToken(out));
        EXPECT_EQ(out, expected);
    }
    // Bytes are left, but only line ends and separators, and these count as the end.
    EXPECT_TRUE(reader.IsEnd());
    TextReader empty;
    EXPECT_TRUE(empty.IsEnd());
    EXPECT_FALSE(empty.ReadLine(out));
}
