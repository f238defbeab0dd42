// The chunk map on its own: chunk ranges, request counts, fragment bookkeeping and delivery to
// the resources of a chunk, with records storing into a memory-backed resource manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/LogCapture.h"
#include "Common/MessageDigest.h"
#include "Common/NamedBuffer.h"
#include "Storage/ChunkMap.h"
#include "Storage/DownloadRes.h"
#include "Storage/DownloadTestSupport.h"
#include "Storage/ResourceManager.h"

using namespace Yalmo;
using namespace YalmoTest;

namespace {

class ChunkMapTest : public ::testing::Test {
protected:
    ChunkMapTest() : mRegion(MakeRegion(200000)) { mManager.CreateMemoryArchive(u"", u""); }
    // The map holds plain pointers to the records, and mRecords, declared last, is destroyed
    // before mMap. Clearing here drops those pointers while the records still exist.
    ~ChunkMapTest() override { mMap.Clear(); }

    // A record of region bytes [offset, offset + size), its digest spoilt when bad is set.
    DownloadRes* Add(const char16_t* name, int offset, int size, bool bad = false) {
        // The extra byte makes the digest cover size + 1 bytes, so the region's own bytes do not
        // match it.
        std::string bytes = mRegion.substr(offset, size) + (bad ? "x" : "");
        mRecords.push_back(std::make_unique<DownloadRes>(name, name, false, size, offset,
                                                         MessageDigest::Digest(bytes.data(), bytes.size())));
        mMap.Tie(mRecords.back().get());
        return mRecords.back().get();
    }
    void Deliver(int from, int to) {
        // from is both the place in mRegion and the position reported to the map, so the bytes
        // delivered are the true ones for that position.
        mMap.Deliver(reinterpret_cast<const _byte*>(mRegion.data()) + from, static_cast<_dword>(to - from),
                     static_cast<_dword>(from), false);
    }
    bool Stored(StringPtr name, int offset, int size) {
        NamedBuffer buffer;
        return mManager.LoadResource(name, buffer, true) &&
               std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size()) == mRegion.substr(offset, size);
    }

    std::string mRegion;
    ResourceManager mManager;
    ChunkMap mMap;
    std::vector<std::unique_ptr<DownloadRes>> mRecords;
};

} // namespace

TEST_F(ChunkMapTest, RangesAndRequests) {
    mMap.Open(200000);
    // Chunks are 65536 bytes: 200000 = 3 * 65536 + 3392, so the fourth is short.
    EXPECT_EQ(mMap.GetChunkCount(), 4u);
    // span.bin has 6 bytes in chunk 0 and 14 in chunk 1; tail.bin fills the short last chunk
    // exactly, from 196608 to 200000.
    DownloadRes* span = Add(u"span.bin", 65530, 20);
    DownloadRes* tail = Add(u"tail.bin", 196608, 3392);
    _dword first = 9, last = 9;
    ASSERT_TRUE(mMap.Range(span, first, last));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 1u);
    ASSERT_TRUE(mMap.Range(tail, first, last));
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(last, 3u);
    EXPECT_EQ(mMap.GetFlag(2), -2) << "no resource in chunk 2";
    EXPECT_EQ(mMap.GetFlag(0), 0);

    _dword begin = 0, end = 0;
    // Chunk numbers are inclusive and the byte range returned is half-open. A flag counts the
    // requests made for its chunk: chunk 0 is asked for twice here and chunk 1 once, hence 2 and 1
    // below.
    ASSERT_TRUE(mMap.Request(0, 1, begin, end));
    EXPECT_EQ(begin, 0u);
    EXPECT_EQ(end, 131072u);
    ASSERT_TRUE(mMap.Request(0, 0, begin, end));
    EXPECT_EQ(mMap.GetFlag(0), 2);
    EXPECT_EQ(mMap.GetFlag(1), 1);
    ASSERT_TRUE(mMap.Request(3, 3, begin, end));
    EXPECT_EQ(end, 200000u) << "the last chunk ends at the extent";
    EXPECT_FALSE(mMap.Request(2, 2, begin, end)) << "a chunk without resources is not requested";
    EXPECT_FALSE(mMap.Request(9, 9, begin, end));

    mMap.Remove(tail, mMap.GetChunkCount());
    EXPECT_EQ(mMap.GetFlag(3), -2) << "a chunk left without resources is freed";
}

TEST_F(ChunkMapTest, FragmentsPassOnlyNewBytes) {
    mMap.Open(65536);
    DownloadRes* whole = Add(u"whole.bin", 0, 65536);
    Deliver(0, 100);
    EXPECT_EQ(whole->mFinished, 0) << "bytes of a chunk never requested are ignored";
    _dword begin, end;
    ASSERT_TRUE(mMap.Request(0, 0, begin, end));
    // Overlapping and repeated pieces: each byte counts once.
    struct Step {
        int mFrom, mTo, mFinished;
    } steps[] = {{100, 200, 100}, {0, 100, 200}, {50, 150, 200}, {0, 300, 300}, {1000, 2000, 1300}, {0, 65536, 65536}};
    // The third step brings nothing new, so the count stays at 200. The fourth adds just 200 to
    // 300, the fifth leaves a gap before 1000, and the last fills everything still open, 65536 -
    // 1300 bytes.
    for (const Step& step : steps) {
        Deliver(step.mFrom, step.mTo);
        EXPECT_EQ(whole->mFinished, step.mFinished) << step.mFrom << ".." << step.mTo;
    }
    EXPECT_TRUE(whole->IsComplete());
    EXPECT_TRUE(Stored(u"whole.bin", 0, 65536));
    EXPECT_EQ(mMap.GetFlag(0), -2) << "complete and freed";
}

TEST_F(ChunkMapTest, OnePieceReachesEveryResourceOfItsChunk) {
    mMap.Open(200000);
    DownloadRes* head = Add(u"head.bin", 0, 100);
    DownloadRes* span = Add(u"span.bin", 65530, 20);
    _dword begin, end;
    ASSERT_TRUE(mMap.Request(0, 1, begin, end));
    Deliver(0, 65536);
    EXPECT_TRUE(head->IsComplete());
    // Its bytes 65530 to 65535 lie in the first chunk, and the other 14 come with the second.
    EXPECT_EQ(span->mFinished, 6);
    Deliver(65536, 131072);
    EXPECT_TRUE(span->IsComplete());
    EXPECT_TRUE(Stored(u"head.bin", 0, 100));
    EXPECT_TRUE(Stored(u"span.bin", 65530, 20));
    EXPECT_EQ(mMap.GetFlag(0), -2);
    EXPECT_EQ(mMap.GetFlag(1), -2);
}

TEST_F(ChunkMapTest, BadChecksumResetsTheChunksAndTheirNeighbours) {
    mMap.Open(131072);
    LogCapture log;
    DownloadRes* bad = Add(u"bad.bin", 0, 100, true);
    // next.bin reaches from 100 to 65636, so it shares chunk 0 with bad.bin and has its last 100
    // bytes in chunk 1.
    DownloadRes* next = Add(u"next.bin", 100, 65536);
    _dword begin, end;
    ASSERT_TRUE(mMap.Request(0, 1, begin, end));
    Deliver(0, 65536);
    // The delivery completes bad.bin, its digest fails, and its count starts again from zero, so
    // chunk 0 must be fetched anew for both resources.
    EXPECT_EQ(bad->mFinished, 0);
    EXPECT_EQ(next->mFinished, 0) << "the neighbour's bytes of the reset chunk are taken back";
    EXPECT_EQ(mMap.GetFlag(0), 0) << "to be requested again";
    EXPECT_EQ(mMap.GetFlag(1), 1) << "a chunk the bad resource does not span keeps its state";
    EXPECT_FALSE(bad->IsDone());
}
