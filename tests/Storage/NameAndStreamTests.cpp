/*
 * Checks the small building blocks beneath the archives: resource names, digests, the pack
 * transform and memory streams. The name, digest and transform tests call free functions with
 * literal inputs and compare exact results, so their tables also record the accepted syntax. The
 * stream tests build a StorageContext first, because its live-stream counter is how they see a
 * stream come and go. Each test creates its own data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/ByteBuffer.h"
#include "Common/Compression.h"
#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Storage/DataStream.h"
#include "Storage/PackTransform.h"
#include "Storage/ResourceDigest.h"
#include "Storage/ResourceName.h"

using namespace Yalmo;

namespace {
// Copies the characters into an owning string, so EXPECT_EQ compares contents and the result does
// not depend on how long the argument lives.
std::u16string Str(StringPtr text) {
    return std::u16string(text.View());
}
std::string U8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}
} // namespace

TEST(ResourceName, Normalisation) {
    // Each pair is input, then expected result. In the "HTTP" row the scheme goes, and the colon
    // and both kinds of slash become '#', unlike the other rows, where '/' turns into '\\'.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Data/Tex/../X.DDS", u"data\\x.dds"},
        {u"a\\..\\..\\b", u"b"},              // never walks past the start
        {u"..\\..\\..\\x", u"..\\..\\..\\x"}, // names starting with '.' are not scanned
        {u".\\a", u".\\a"},
        {u"a/./b", u"a\\b"},
        {u"a/b/c/../../d", u"a\\d"},
        {u"HTTP://x:1/a\\b", u"x#1#a#b"},
        {u"", u""},
        {u"Mixed\u00C4Case", u"mixed\u00C4case"}, // only A-Z are folded
    };
    for (auto [in, out] : cases) EXPECT_EQ(Str(NormalizeResourceName(in)), out) << U8(in);
}

TEST(ResourceName, JoinReduceAndSafety) {
    EXPECT_EQ(Str(JoinResourceName(u"Tex", u"A.dds")), u"tex\\a.dds");
    // A folder of "." or "" adds nothing, not even a separator.
    EXPECT_EQ(Str(JoinResourceName(u".", u"a")), u"a");
    EXPECT_EQ(Str(JoinResourceName(u"", u"a")), u"a");
    // An absolute second part replaces the folder; it is still normalised, as "/abs/x" shows
    // below.
    EXPECT_EQ(Str(JoinResourceName(u"tex", u"c:\\x")), u"c:\\x");
    EXPECT_EQ(Str(JoinResourceName(u"tex", u"\\\\host\\x")), u"\\\\host\\x");
    EXPECT_EQ(Str(JoinResourceName(u"tex", u"/abs/x")), u"\\abs\\x");
    EXPECT_EQ(Str(JoinResourceName(u"tex", u"\\x")), u"tex\\\\x"); // one leading '\\' is not absolute
    for (auto [name, absolute] : std::initializer_list<std::pair<const char16_t*, bool>>{{u"\\\\h\\x", true},
                                                                                         {u"c:\\x", true},
                                                                                         {u"Z:", true},
                                                                                         {u"/etc/x", true},
                                                                                         {u"\\etc\\x", false},
                                                                                         {u"x", false},
                                                                                         {u"1:x", false},
                                                                                         {u"", false}})
        EXPECT_EQ(IsAbsoluteResourceName(name), absolute) << U8(name);
    EXPECT_EQ(Str(ReduceFolderName(u"./Tex/Sub//")), u"tex\\sub");
    // The dot belongs to the folder "a.b", so the name has no extension. The next line shows that
    // the extension keeps its case.
    EXPECT_EQ(Str(ResourceExtension(u"a.b\\c")), u"");
    EXPECT_EQ(Str(ResourceExtension(u"a\\b.DDS")), u"DDS");

    // Stricter than not being absolute: "\\x" is refused here although a single leading backslash
    // does not count as absolute above. Empty names and any ".." component are refused too.
    for (const char16_t* bad : {u"", u"c:\\x", u"\\x", u"/x", u"..\\x", u"a\\..", u"..", u"\\\\h\\x"})
        EXPECT_FALSE(IsSafeResourceName(bad)) << U8(bad);
    // Two dots are harmless as part of a longer component such as "..a".
    for (const char16_t* good : {u"a", u"a\\b.c", u"..a\\b", u"a..\\b"})
        EXPECT_TRUE(IsSafeResourceName(good)) << U8(good);
}

TEST(ResourceDigest, TextRoundTripAndShortForms) {
    // The text reads from the highest word to the lowest: its last eight digits, 89ABCDEF, land in
    // mWords[0] and its first eight in mWords[3].
    ResourceDigest d = DigestFromText(u"0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(d.mWords[0], 0x89ABCDEFu);
    EXPECT_EQ(d.mWords[1], 0x01234567u);
    EXPECT_EQ(d.mWords[2], 0x89abcdefu);
    EXPECT_EQ(d.mWords[3], 0x01234567u);
    EXPECT_EQ(Str(d.Text()), u"0123456789abcdef0123456789abcdef");
    ResourceDigest shortText = DigestFromText(u"ff");
    EXPECT_EQ(shortText.mWords[0], 0xFFu);
    EXPECT_EQ(shortText.mWords[1] | shortText.mWords[2] | shortText.mWords[3], 0u);
    // 34 characters: the last 32 fill the four words, so the leading "zz" has no effect.
    ResourceDigest longText = DigestFromText(u"zz0000000100000002000000030000000f");
    EXPECT_EQ(longText.mWords[3], 1u);
    EXPECT_EQ(longText.mWords[0], 0xFu);
}

TEST(PackTransform, TransformsOnlyFirstHalfOfEachBlockAndAnyRange) {
    const PackKey key = MakePackKey(u"secret");
    // With both key words zero the XOR would change nothing and the checks below would pass
    // without proving anything.
    ASSERT_NE(key.mWords[0] | key.mWords[1], 0u);
    _byte whole[16] = {};
    // XOR over zeros leaves the key pattern itself in the buffer, which serves as the reference
    // for block 4 below.
    ApplyPackTransform(key, whole, 16, 0);
    // Bytes 5..12 alone: 5..7 and 12 unchanged, 8..11 XORed with K1.
    _byte part[8] = {};
    ApplyPackTransform(key, part, 8, 5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(part[i], 0);
    // Index i stands for position 5 + i, so i = 3 is position 8 and takes the lowest byte of K1.
    for (int i = 3; i < 7; ++i) EXPECT_EQ(part[i], _byte(key.mWords[1] >> (8 * (i - 3))));
    EXPECT_EQ(part[7], 0);
    // Bytes 2..9: 2..3 get the third and fourth byte of K0, 8..9 the first two of K1.
    _byte other[8] = {};
    ApplyPackTransform(key, other, 8, 2);
    EXPECT_EQ(other[0], _byte(key.mWords[0] >> 16));
    EXPECT_EQ(other[1], _byte(key.mWords[0] >> 24));
    EXPECT_EQ(other[6], _byte(key.mWords[1]));
    EXPECT_EQ(other[7], _byte(key.mWords[1] >> 8));
    for (int i = 2; i < 6; ++i) EXPECT_EQ(other[i], 0);
    // Block 4 uses K0 again.
    _byte block4[4] = {};
    // Position 32 / 8 is block 4; even blocks use K0, so the bytes must equal those at position 0.
    ApplyPackTransform(key, block4, 4, 32);
    EXPECT_TRUE(std::memcmp(block4, whole, 4) == 0);
    // XOR undoes itself, so a second pass over the same range restores the zeros.
    ApplyPackTransform(key, whole, 16, 0);
    for (_byte b : whole) EXPECT_EQ(b, 0);
}

TEST(MemStream, GrowsOnFirstWriteOnlyAndCountsLiveStreams) {
    auto context = std::make_shared<StorageContext>();
    {
        MemStream stream(context, u"X.bin", nullptr, 0, ResourceDigest());
        EXPECT_EQ(context->mLiveStreams.load(), 1);
        EXPECT_EQ(Str(stream.GetName()), u"x.bin");
        const char ten[] = "0123456789";
        EXPECT_TRUE(stream.Write(ten, 10, 0));
        EXPECT_EQ(stream.GetSize(), 10u);
        // The stream now holds 10 bytes and 8 + 4 = 12 would pass its end, so the write is refused
        // instead of growing it again.
        EXPECT_FALSE(stream.Write(ten, 4, 8));
        char two[2];
        EXPECT_TRUE(stream.Read(two, 2, 8));
        EXPECT_EQ(two[0], '8');
        EXPECT_FALSE(stream.Read(two, 2, 9));
    }
    EXPECT_EQ(context->mLiveStreams.load(), 0);
}

TEST(MemStream, SharesItsBlockAndPacksOnce) {
    auto context = std::make_shared<StorageContext>();
    void* block = CreateSharedCopy("abc", 3);
    // Allocated with new because the stream is reference counted: the Release below drops the last
    // reference and ends it, so it must not be deleted as well.
    auto* stream = new MemStream(context, u"s", block, 3, ResourceDigest());
    // One reference is the test's own, the other the stream's.
    EXPECT_EQ(SharedRefCount(block), 2u);
    EXPECT_TRUE(stream->Write("X", 1, 0));
    EXPECT_EQ(static_cast<char*>(block)[0], 'X');

    ByteBuffer plain;
    ASSERT_TRUE(stream->ReadAll(plain, true)); // not packed: unchanged
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.Data()), plain.Size()), "Xbc");

    ByteBuffer data;
    std::string text(300, 'q');
    data.Attach(text.data(), text.size());
    ASSERT_TRUE(stream->WriteAll(data, true));
    EXPECT_TRUE(stream->IsPacked());
    EXPECT_EQ(SharedRefCount(block), 1u); // the new block is the stream's own
    ByteBuffer packed(data);
    ASSERT_TRUE(stream->WriteAll(data, true)); // already packed: not packed twice
    EXPECT_EQ(data.Size(), packed.Size());
    ByteBuffer back;
    ASSERT_TRUE(stream->ReadAll(back, true));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.Data()), back.Size()), text);
    EXPECT_TRUE(stream->Release());
    EXPECT_EQ(context->mLiveStreams.load(), 0);
    // Gives back the test's own reference, the only one left since WriteAll moved the stream to a
    // new block.
    ReleaseShared(block);
}
