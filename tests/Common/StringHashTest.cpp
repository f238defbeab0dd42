#include <gtest/gtest.h>

#include "Common/String.h"
#include "Common/StringHash.h"

using namespace Yalmo;

// Golden values: file-format keys. Computed independently of this code with Python from the
// documented algorithms (fold a-z to A-Z; 32-bit wrap-around):
//   def fu(us): return [u-32 if 0x61<=u<=0x7a else u for u in us]
//   BucketHash: s1,s2=0x7FED7FED,0xEEEEEEEE; per u: s1=((s1+s2)&M)^u; s2=(u+s1+s2+((s2<<5)&M)+3)&M
//   PolyHash:   h=(h*31+u)&M
//   ByteSumHash:a[i%4]+=u&0xff; a0|a1<<8|a2<<16|a3<<24 (32-bit)
struct Golden {
    const char16_t* mText;
    _dword mBucket, mPoly, mByteSum;
};

static const Golden kGolden[] = {
    {u"", 0x7fed7fed, 0x0, 0x0},
    {u"a", 0x6edc6e9a, 0x41, 0x41},
    {u"abc", 0x05dc025a, 0xfc42, 0x434241},
    {u"ABC", 0x05dc025a, 0xfc42, 0x434241},
    {u"launcher.lua", 0x6054e4fc, 0xeb12408a, 0xe1efd5bd},
    {u"Skin\\Main\\bg.png", 0x5c4ef4b3, 0x827f9084, 0x251b452b},
    {u"\u4e2d\u6587", 0xaa85394d, 0x9dcfa, 0x872d},
    {u"hello world, this is a long text", 0x06d9da01, 0xc0410906, 0x2337fb1f},
};

TEST(StringHash, GoldenValues) {
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(::testing::Message() << "text length " << StrLength(g.mText));
        EXPECT_EQ(BucketHash(g.mText), g.mBucket);
        EXPECT_EQ(PolyHash(g.mText), g.mPoly);
        EXPECT_EQ(ByteSumHash(g.mText), g.mByteSum);
        EXPECT_EQ(StringPtr(g.mText).BucketHash(), g.mBucket);
        EXPECT_EQ(String(g.mText).PolyHash(), g.mPoly);
        EXPECT_EQ(String(g.mText).ByteSumHash(), g.mByteSum);
    }
}

TEST(StringHash, DocumentedEdgeCases) {
    EXPECT_EQ(BucketHash(u""), 0x7FED7FEDu);
    EXPECT_EQ(BucketHash(nullptr), 0x7FED7FEDu);
    EXPECT_EQ(BucketHash(u"abc"), BucketHash(u"ABC"));
    EXPECT_EQ(PolyHash(u"a"), 65u);
    // Only a-z fold: a-umlaut and A-umlaut hash differently.
    EXPECT_NE(BucketHash(u"\u00e4"), BucketHash(u"\u00c4"));
    // A count limits the units hashed.
    EXPECT_EQ(BucketHash(u"abcdef", 3), BucketHash(u"abc"));
    EXPECT_EQ(PolyHash(u"abcdef", 1), 65u);
    EXPECT_EQ(ByteSumHash(u"abcdef", 3), 0x434241u);
}
