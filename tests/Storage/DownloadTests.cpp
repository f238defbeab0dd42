// Downloaders, download resources, tasks and the chunked resource downloader, driven by a
// scripted downloader and a test clock (no threads, no network).
#include "Storage/DownloadTestSupport.h"

#include "Common/Compression.h"
#include "Common/LogCapture.h"
#include "Storage/CopyDownloader.h"
#include "Storage/DownloadRes.h"
#include "Storage/WebDownloader.h"

#include <algorithm>
#include <chrono>
#include <future>

using namespace Yalmo;
using namespace YalmoTest;

namespace {

// Collects what a downloader delivers when it is used without a resource downloader.
struct Delivery {
    std::string mBytes;
    std::vector<_dword> mOffsets;
    int mDrops = 0;
    static void OnData(IDownloader*, DownloadRes*, const _byte* data, _dword length, _dword offset, void* user) {
        auto& self = *static_cast<Delivery*>(user);
        self.mBytes.append(reinterpret_cast<const char*>(data), length);
        self.mOffsets.push_back(offset);
    }
    static void OnDrop(IDownloader*, DownloadRes*, void* user) { ++static_cast<Delivery*>(user)->mDrops; }
};

} // namespace

TEST(Downloaders, SourcesAndBaseOffsets) {
    struct Case {
        const char16_t* mSource;
        bool mWeb;
        const char16_t* mExpected;
        _int mBase;
    } cases[] = {
        {u"http://127.0.0.1/game.yob?4096", true, u"http://127.0.0.1/game.yob", 4096},
        {u"http://127.0.0.1/files/", true, u"http://127.0.0.1/files", -1},
        {u"http://127.0.0.1/get.php?id=3", true, u"http://127.0.0.1/get.php?id=3", -1},   // a query, not an offset
        {u"http://127.0.0.1/a?99999999999", true, u"http://127.0.0.1/a?99999999999", -1}, // does not fit
        {u"/tmp/game.yob?100", false, u"/tmp/game.yob", 100},                             // absolute path kept
        {u"/tmp/folder/", false, u"/tmp/folder", -1},
    };
    Lock lock;
    for (const Case& c : cases) {
        std::unique_ptr<Downloader> d;
        if (c.mWeb)
            d = std::make_unique<WebDownloader>(&lock, c.mSource, 0, nullptr);
        else
            d = std::make_unique<CopyDownloader>(&lock, c.mSource, 0);
        EXPECT_EQ(std::u16string(d->GetSource().Str()), c.mExpected);
        EXPECT_EQ(d->GetBaseOffset(), c.mBase) << StringEncoding::ToUtf8(c.mSource);
    }
}

TEST(Downloaders, CopyDownloaderServesRangesAndFiles) {
    TestFolder temp;
    std::string root = temp.Path();
    std::string region = MakeRegion(300);
    temp.Put("chunk.yob", region);
    temp.Put("files/data/a.dds", "dds!");
    temp.Put("secret.txt", "");

    Lock lock;
    Delivery got;
    CopyDownloader ranges(&lock, U16(root + "/chunk.yob?100"), 0);
    ranges.SetDataCallback(&Delivery::OnData, &got);
    EXPECT_TRUE(ranges.ServesRanges());
    ASSERT_TRUE(ranges.AddRangeJob(nullptr, 10, 20));
    ranges.Work();
    EXPECT_EQ(got.mBytes, region.substr(110, 10));
    ASSERT_EQ(got.mOffsets.size(), 1u);
    EXPECT_EQ(got.mOffsets[0], 10u); // a position inside the region

    Delivery files;
    CopyDownloader folderSource(&lock, U16(root + "/files"), 1);
    folderSource.SetDataCallback(&Delivery::OnData, &files);
    folderSource.SetDropCallback(&Delivery::OnDrop, &files);
    EXPECT_FALSE(folderSource.ServesRanges());
    auto* id = reinterpret_cast<DownloadRes*>(&files); // only passed through
    ASSERT_TRUE(folderSource.AddFileJob(id, u"data\\a.dds", u""));
    ASSERT_TRUE(folderSource.AddFileJob(id, u"..\\secret.txt", u"")); // outside the folder: refused
    folderSource.Work();
    EXPECT_EQ(files.mBytes, "dds!");
    EXPECT_EQ(files.mOffsets.size(), 1u);
    EXPECT_EQ(files.mDrops, 2); // both jobs ended and released their resource

    // A file above the size cap is not read.
    Delivery capped;
    CopyDownloader small(&lock, U16(root + "/files"), 2);
    small.SetDataCallback(&Delivery::OnData, &capped);
    small.SetDropCallback(&Delivery::OnDrop, &capped);
    small.SetFileLimit(3);
    ASSERT_TRUE(small.AddFileJob(id, u"data\\a.dds", u""));
    small.Work();
    EXPECT_TRUE(capped.mOffsets.empty());
    EXPECT_EQ(capped.mDrops, 1);
}

// A source that answers "come back later" is waited out in full and is not given up on; plain
// failures still count towards the limit.
TEST(Downloaders, RetryAfterIsWaitedOutAndDoesNotCountAsAFailure) {
    static std::atomic<_dword> now{5000};
    SetTickSource([]() -> _dword { return now.load(); });
    std::string region = MakeRegion(1000);
    Lock lock;
    ScriptedDownloader d(&lock, &region, true);
    d.SetFailureLimit(2);
    d.mHook = [](ScriptedDownloader& self, DownloadJob*) {
        self.AskToComeBackAfter(3000);
        return false;
    };
    for (int refusal = 0; refusal < 4; ++refusal) {
        SCOPED_TRACE(refusal);
        if (d.GetJobCount() == 0) {
            ASSERT_TRUE(d.AddRangeJob(nullptr, 0, 100));
        }
        const size_t before = d.mRequests.size();
        d.Work();
        ASSERT_EQ(d.mRequests.size(), before + 1);
        // More work waits, but not for a request before the refusal's Retry-After.
        ASSERT_TRUE(d.AddRangeJob(nullptr, 0, 100));
        now += 2999;
        d.Work();
        EXPECT_EQ(d.mRequests.size(), before + 1) << "asked again before Retry-After";
        now += Downloader::_BACKOFF_MAX + 1;
        EXPECT_TRUE(d.GetFailure().IsEmpty());
    }
    // A range refused again and again stays one job, however many times it is refused.
    d.mHook = [](ScriptedDownloader& self, DownloadJob*) {
        self.AskToComeBackAfter(1000);
        return true; // answered, with nothing delivered
    };
    ASSERT_EQ(d.GetJobCount(), 1); // the job queued last
    for (_dword refusal = 0; refusal < 2 * Downloader::_MAX_ATTEMPTS; ++refusal) {
        d.Work();
        now += Downloader::_BACKOFF_MAX + 1000 + 1;
    }
    EXPECT_EQ(d.GetJobCount(), 1);
    EXPECT_TRUE(d.GetFailure().IsEmpty());
    // Plain failures count: the queued job's and one more, and the downloader gives up.
    d.mHook = [](ScriptedDownloader&, DownloadJob*) { return false; };
    d.Work();
    now += Downloader::_BACKOFF_MAX + 1;
    ASSERT_TRUE(d.AddRangeJob(nullptr, 0, 100));
    d.Work();
    EXPECT_FALSE(d.GetFailure().IsEmpty());
    SetTickSource(nullptr);
}

TEST(Downloaders, ShortRangesAreRetriedWithBackOffThenDropped) {
    static std::atomic<_dword> now{5000};
    SetTickSource([]() -> _dword { return now.load(); });
    std::string region = MakeRegion(1000);
    Lock lock;
    Delivery got;
    ScriptedDownloader d(&lock, &region, true);
    d.SetDataCallback(&Delivery::OnData, &got);
    // Every attempt delivers only the first 10 bytes of the range.
    d.mHook = [](ScriptedDownloader& self, DownloadJob* job) { return self.Serve(job, 0, 10); };
    ASSERT_TRUE(d.AddRangeJob(nullptr, 0, 100));
    d.Work();
    EXPECT_EQ(d.mRequests.size(), 1u);
    EXPECT_EQ(d.GetJobCount(), 1); // queued again
    d.Work();
    EXPECT_EQ(d.mRequests.size(), 1u) << "no retry before the back-off ends";
    for (int i = 0; i < 10; ++i) {
        now += Downloader::_BACKOFF_MAX;
        d.Work();
    }
    EXPECT_EQ(d.mRequests.size(), Downloader::_MAX_ATTEMPTS);
    // Each retry asks only for what the cut answers left out.
    for (size_t i = 0; i < d.mRequests.size(); ++i) {
        EXPECT_EQ(d.mRequests[i].mStart, static_cast<int>(10 * i));
        EXPECT_EQ(d.mRequests[i].mEnd, 100);
    }
    EXPECT_EQ(d.GetJobCount(), 0); // given up; the owner asks for the range again later
    SetTickSource(nullptr);
}

TEST_F(DownloadFixture, ResourceOutcomes) {
    std::string packed = "packed payload packed payload packed payload";
    ByteBuffer image;
    image.Attach(packed.data(), packed.size());
    ASSERT_TRUE(Compression::Pack(image, _PACK_ZIP));
    std::string packedBytes(reinterpret_cast<const char*>(image.Data()), image.Size());

    struct Case {
        const char* mName;
        std::string mBytes;
        int mDigest; // 0 none, 1 right, 2 wrong
        int mDeliveries;
        bool mComplete;
        bool mFailed;
        std::string mStored;
    } cases[] = {
        {"ok.bin", "hello", 1, 1, true, false, "hello"},
        {"nodigest.bin", "free", 0, 1, true, false, "free"},
        {"bad.bin", "wrong", 2, 1, false, false, "<missing>"},     // reset, fetched again
        {"hopeless.bin", "wrong", 2, 3, false, true, "<missing>"}, // given up after 3
        {"empty.bin", "", 1, 0, true, false, ""},
        {"packed.bin", packedBytes, 1, 1, true, false, packed}, // stored unpacked
    };
    LogCapture log;
    for (const Case& c : cases) {
        ResourceDigest digest;
        if (c.mDigest != 0) {
            std::string basis = c.mDigest == 1 ? c.mBytes : c.mBytes + "!";
            digest = MessageDigest::Digest(basis.data(), basis.size());
        }
        DownloadRes res(U16(c.mName), U16(c.mName), false, static_cast<_int>(c.mBytes.size()), 0, digest);
        res.Reset(false);
        for (int i = 0; i < c.mDeliveries; ++i) {
            // Two pieces, the second first.
            size_t half = c.mBytes.size() / 2;
            res.OnData(reinterpret_cast<const _byte*>(c.mBytes.data()) + half,
                       static_cast<_dword>(c.mBytes.size() - half), static_cast<_dword>(half), false);
            res.OnData(reinterpret_cast<const _byte*>(c.mBytes.data()), static_cast<_dword>(half), 0, false);
        }
        EXPECT_EQ(res.IsComplete(), c.mComplete) << c.mName;
        EXPECT_EQ(res.IsFailed(), c.mFailed) << c.mName;
        EXPECT_EQ(Stored(c.mName), c.mStored) << c.mName;
        // What is stored carries the digest of the bytes stored, packed or not as they came.
        _dword size = 0;
        ResourceDigest recorded;
        if (c.mComplete && mManager.GetResourceInfo(U16(c.mName), size, recorded)) {
            EXPECT_EQ(recorded, MessageDigest::Digest(c.mStored.data(), c.mStored.size())) << c.mName;
        } else {
            EXPECT_FALSE(c.mComplete) << c.mName;
        }
    }
    EXPECT_GE(CountContaining(log.Messages(0), u"[DL] Bad checksum : bad.bin - "), 1);
}

TEST_F(DownloadFixture, OpenSizeResourceTakesOneWholeDelivery) {
    DownloadRes res(u"loose.txt", u"loose.txt", false, -1, -1, ResourceDigest());
    res.Reset(false);
    res.OnData(reinterpret_cast<const _byte*>("first"), 5, 0, false);
    res.OnData(reinterpret_cast<const _byte*>("second!"), 7, 0, false); // a duplicate fetch
    EXPECT_EQ(res.mFinished, 5);
    EXPECT_EQ(res.mLength, 5);
    EXPECT_EQ(Stored("loose.txt"), "first");

    // After a bad checksum an open-size resource takes a delivery of another size.
    std::string right = "the right bytes";
    DownloadRes checked(u"c.txt", u"c.txt", false, -1, -1, MessageDigest::Digest(right.data(), right.size()));
    checked.Reset(false);
    checked.OnData(reinterpret_cast<const _byte*>("bad"), 3, 0, false);
    EXPECT_EQ(checked.mFinished, 0);
    EXPECT_EQ(checked.mLength, -1);
    checked.OnData(reinterpret_cast<const _byte*>(right.data()), static_cast<_dword>(right.size()), 0, false);
    EXPECT_TRUE(checked.IsComplete());
    EXPECT_EQ(Stored("c.txt"), right);
}

TEST_F(DownloadFixture, FragmentsKeepOnlyNewBytes) {
    Install({{"whole.bin", 0, 65536, "t"}}, 65536);
    mDownloader->StartChunkMode();
    ScriptedDownloader* d = AddScripted(true);
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddResource(u"whole.bin");
    // Deliveries of one chunk in pieces, overlapping and repeated.
    struct Step {
        int mFrom, mTo;
        _int mFinished;
    } steps[] = {
        {100, 200, 100}, {0, 100, 200}, {50, 150, 200}, {0, 300, 300}, {200, 65536, 65536},
    };
    size_t step = 0;
    d->mHook = [&](ScriptedDownloader& self, DownloadJob* job) {
        self.Serve(job, steps[step].mFrom, steps[step].mTo);
        return false; // the job ends here; the chunk stays requested
    };
    for (step = 0; step < std::size(steps); ++step) {
        Pump(d);
        EXPECT_EQ(task->GetResourceFinished(0), steps[step].mFinished) << "step " << step;
    }
    EXPECT_TRUE(Stored("whole.bin") == Bytes(0, 65536)) << "whole.bin";
    EXPECT_EQ(mDownloader->GetChunkFlag(0), -2); // complete and freed
    mDownloader->DeleteTask(task);
    mDownloader->StopChunkMode();
}

TEST_F(DownloadFixture, ChunkDataReachesEveryOverlappingResource) {
    // With an extent of 200000 there are 4 chunks; "span" crosses chunks 0 and 1.
    Install({{"span.bin", 65530, 20, "t"}, {"head.bin", 0, 100, "t"}, {"tail.bin", 196608, 3392, "t"}}, 200000);
    mDownloader->StartChunkMode();
    EXPECT_EQ(mDownloader->GetChunkCount(), 4u);
    ScriptedDownloader* d = AddScripted(true);
    IDownloadTask* task = mDownloader->CreateTask(1, 1);
    task->AddResource(u"span.bin");
    d->mHook = [](ScriptedDownloader& self, DownloadJob* job) {
        self.Serve(job, 0, std::min(static_cast<int>(job->RangeLength()), 65536));
        return false; // one chunk per pass: the answer ends there
    };
    Pump(d);
    // Chunks 0 and 1 are missing side by side: one request; chunk 2 holds nothing wanted.
    ASSERT_EQ(d->mRequests.size(), 1u);
    EXPECT_EQ(d->mRequests[0].mStart, 0);
    EXPECT_EQ(d->mRequests[0].mEnd, 131072);
    EXPECT_EQ(task->GetResourceFinished(0), 6);
    EXPECT_TRUE(Stored("head.bin") == Bytes(0, 100)) << "head.bin"; // the chunk task's resource got its bytes too
    EXPECT_EQ(Stored("span.bin"), "<missing>");
    Pump(d);
    // The chunk the cut answer left out is asked for alone.
    EXPECT_EQ(d->mRequests.back().mStart, 65536);
    EXPECT_EQ(d->mRequests.back().mEnd, 131072);
    EXPECT_TRUE(Stored("span.bin") == Bytes(65530, 20)) << "span.bin";
    EXPECT_EQ(mDownloader->GetChunkFlag(0), -2);
    EXPECT_EQ(mDownloader->GetChunkFlag(1), -2);
    // The same chunk delivered again changes nothing.
    IDownloadTask* tail = mDownloader->CreateTask(3, 1);
    tail->AddResource(u"tail.bin");
    d->mHook = nullptr;
    Pump(d);
    EXPECT_EQ(d->mRequests.back().mStart, 196608);
    EXPECT_EQ(d->mRequests.back().mEnd, 200000);
    EXPECT_TRUE(Stored("tail.bin") == Bytes(196608, 3392)) << "tail.bin";
    EXPECT_EQ(tail->GetProgress(), 1.0f);
    mDownloader->DeleteTask(task);
    mDownloader->DeleteTask(tail);
    mDownloader->StopChunkMode();
}

TEST_F(DownloadFixture, BadChecksumResetsChunksAndNeighbours) {
    Install({{"bad.bin", 0, 100, "t", true}, {"next.bin", 100, 65536, "t"}}, 131072);
    mDownloader->StartChunkMode();
    ScriptedDownloader* d = AddScripted(true);
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddResource(u"next.bin");
    task->AddResource(u"bad.bin");
    LogCapture log;
    d->mHook = [](ScriptedDownloader& self, DownloadJob* job) {
        self.Serve(job, 0, std::min(static_cast<int>(job->RangeLength()), 65536));
        return false;
    };
    Pump(d); // chunk 0: bad.bin completes, fails, and takes next.bin's bytes of chunk 0 back
    EXPECT_EQ(task->GetResourceFinished(0), 0);
    EXPECT_EQ(task->GetResourceFinished(1), 0);
    EXPECT_EQ(mDownloader->GetChunkFlag(0), 0);
    EXPECT_GE(CountContaining(log.Messages(0), u"[DL] Bad checksum : bad.bin - "), 1);
    // Refetched until given up; next.bin still completes and is stored once.
    Pump(d, 12);
    EXPECT_TRUE(Stored("next.bin") == Bytes(100, 65536)) << "next.bin";
    EXPECT_EQ(Stored("bad.bin"), "<missing>");
    EXPECT_EQ(task->GetFailedCount(), 1u);
    EXPECT_GE(CountContaining(log.Messages(0), u"[DL] Giving up on resource : bad.bin"), 1);
    size_t requests = d->mRequests.size();
    Pump(d, 3);
    EXPECT_EQ(d->mRequests.size(), requests) << "nothing is left to fetch";
    mDownloader->DeleteTask(task);
}

// Adjacent missing chunks are asked for in one range, shared out between the downloaders and
// capped; streamed in odd pieces, every byte still lands in its own resource.
TEST_F(DownloadFixture, MergedRangesPutEveryByteInItsResource) {
    std::vector<ManifestEntry> entries;
    int offset = 0;
    for (int i = 0; offset < 20 * 65536; ++i) {
        // Sizes from 1 byte to past a chunk, so resources start and end on both sides of the
        // chunk boundaries.
        int size = std::min(1 + (i * 7919) % 90000, 20 * 65536 - offset);
        entries.push_back({"m/r" + std::to_string(i) + ".bin", offset, size, "t"});
        offset += size;
    }
    Install(entries, 20 * 65536);
    mDownloader->StartChunkMode();
    ScriptedDownloader* first = AddScripted(true);
    ScriptedDownloader* second = AddScripted(true);
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddAllResources();
    auto oddPieces = [](ScriptedDownloader& self, DownloadJob* job) {
        const int length = static_cast<int>(job->RangeLength());
        for (int from = 0; from < length; from += 7777) self.Serve(job, from, std::min(from + 7777, length));
        return true;
    };
    first->mHook = oddPieces;
    second->mHook = oddPieces;
    LogCapture log;
    Pump(first);
    // Each range is the missing chunks' share for one of the two downloaders (rounded up), so
    // the ranges shorten towards the end where a long one would keep the other one idle.
    std::vector<std::pair<int, int>> ranges;
    for (const auto& r : first->mRequests) ranges.push_back({r.mStart / 65536, r.mEnd / 65536});
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 10}, {10, 15}, {15, 18}, {18, 19}, {19, 20}}));
    Pump(second);
    EXPECT_TRUE(second->mRequests.empty()) << "nothing is left to fetch";
    for (const ManifestEntry& e : entries) EXPECT_TRUE(Stored(e.mName) == Bytes(e.mOffset, e.mSize)) << e.mName;
    EXPECT_EQ(CountContaining(log.Messages(0), u"[DL] Bad checksum"), 0);
    EXPECT_EQ(task->GetProgress(), 1.0f);
    mDownloader->DeleteTask(task);
    mDownloader->StopChunkMode();

    // One downloader over more than the cap: the first range stops at the cap.
    const int extent = static_cast<int>(ResourceDownloader::_MAX_RANGE) + 3 * 65536;
    Install({{"big/a.bin", 0, extent / 2, "t"}, {"big/b.bin", extent / 2, extent - extent / 2, "t"}},
            static_cast<size_t>(extent));
    mDownloader->StartChunkMode();
    IDownloadTask* big = mDownloader->CreateTask(2, 1);
    big->AddAllResources();
    IDownloader* removed = second;
    mDownloader->RemoveDownloader(removed);
    first->mRequests.clear();
    first->mHook = nullptr;
    Pump(first, 3);
    ASSERT_EQ(first->mRequests.size(), 2u);
    EXPECT_EQ(first->mRequests[0].mEnd - first->mRequests[0].mStart, static_cast<int>(ResourceDownloader::_MAX_RANGE));
    EXPECT_EQ(first->mRequests[1].mStart, first->mRequests[0].mEnd);
    EXPECT_EQ(first->mRequests[1].mEnd, extent);
    EXPECT_TRUE(Stored("big/a.bin") == Bytes(0, extent / 2));
    EXPECT_TRUE(Stored("big/b.bin") == Bytes(extent / 2, extent - extent / 2));
    mDownloader->DeleteTask(big);
}

TEST_F(DownloadFixture, SchedulingFollowsPriority) {
    Install({{"low.bin", 131072, 10, "t"}, {"high.bin", 0, 10, "t"}}, 200000);
    mDownloader->StartChunkMode();
    ScriptedDownloader* d = AddScripted(true);
    IDownloadTask* low = mDownloader->CreateTask(0, 1);
    low->AddResource(u"low.bin");
    IDownloadTask* high = mDownloader->CreateTask(3, 1);
    high->AddResource(u"high.bin");
    int failures = 2;
    d->mHook = [&](ScriptedDownloader& self, DownloadJob* job) {
        if (failures > 0) {
            --failures;
            return false; // nothing arrives; the chunk stays requested
        }
        return self.Serve(job, 0, static_cast<int>(job->RangeLength()));
    };
    Pump(d, 4);
    std::vector<int> starts;
    for (const auto& r : d->mRequests) starts.push_back(r.mStart);
    // The priority-3 chunk is asked for again before the priority-0 one is asked for at all.
    EXPECT_EQ(starts, (std::vector<int>{0, 0, 0, 131072}));
    EXPECT_TRUE(Stored("low.bin") == Bytes(131072, 10)) << "low.bin";
    mDownloader->DeleteTask(low);
    mDownloader->DeleteTask(high);
}

TEST_F(DownloadFixture, WholeFilesGoToFolderSourcesOnly) {
    std::map<std::string, std::string> files = {{"extra\\x.txt", "x-bytes"}, {"extra\\empty.txt", ""}};
    Install({{"in.bin", 0, 10, "t"}, {"extra\\x.txt", -1, 7, "t"}, {"extra\\empty.txt", -1, 0, "t"}}, 1000, files);
    ScriptedDownloader* ranges = AddScripted(true);
    ScriptedDownloader* folder = AddScripted(false);
    folder->mFiles = files;
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddResource(u"extra/x.txt");
    task->AddResource(u"extra/empty.txt");
    task->AddResource(u"missing.txt");
    Pump(ranges, 2);
    EXPECT_TRUE(ranges->mRequests.empty()) << "a chunk-file source never gets a whole file";
    Pump(folder, 3);
    EXPECT_EQ(Stored("extra\\x.txt"), "x-bytes");
    EXPECT_EQ(Stored("extra\\empty.txt"), "");
    EXPECT_EQ(task->GetFinishedCount() + 0, 0u); // not computed yet
    task->GetProgress();
    EXPECT_EQ(task->GetFinishedCount(), 2u);
    // The missing file is asked for again, but only after growing waits.
    size_t asked = 0;
    for (const auto& r : folder->mRequests) asked += r.mName == "missing.txt";
    EXPECT_GE(asked, 2u);
    folder->Work(); // the wait has passed: asked once more, and it fails again
    folder->Work();
    folder->Work();
    size_t again = 0;
    for (const auto& r : folder->mRequests) again += r.mName == "missing.txt";
    EXPECT_EQ(again, asked + 1) << "no retry inside the back-off";
    mDownloader->DeleteTask(task);
    EXPECT_EQ(mDownloader->GetRecordCount(), 0u) << "every job released its reference";
}

TEST_F(DownloadFixture, RecordsMadeBeforeChunkModeAreTiedToTheirChunks) {
    Install({{"early.bin", 70000, 30, "t"}}, 100000);
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddResource(u"early.bin");
    mDownloader->StartChunkMode();
    ScriptedDownloader* d = AddScripted(true);
    Pump(d);
    EXPECT_TRUE(Stored("early.bin") == Bytes(70000, 30)) << "early.bin";
    EXPECT_EQ(task->GetProgress(), 1.0f);
    mDownloader->DeleteTask(task);
}

TEST_F(DownloadFixture, TaskPrioritiesAndProgress) {
    Install({{"a.bin", 0, 100, "tex:ui"}, {"b.bin", 100, 50, " TEX "}, {"c.bin", 150, 20, "snd"}}, 1000);
    IDownloadTask* clamped = mDownloader->CreateTask(7, 1);
    EXPECT_EQ(clamped->GetPriority(), 3u);
    clamped->SetPriority(-4);
    EXPECT_EQ(clamped->GetPriority(), 0u);
    mDownloader->DeleteTask(clamped);

    IDownloadTask* tagged = mDownloader->CreateTask(1, 1);
    tagged->AddTaggedResources(u"tex");
    Array<String> names;
    tagged->GetAllNames(names);
    ASSERT_EQ(names.Length(), 2);
    EXPECT_EQ(names[0], u"a.bin");
    EXPECT_EQ(names[1], u"b.bin");
    mDownloader->DeleteTask(tagged);

    // 50 of 100 bytes and a resource of unknown size.
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddResource(u"a.bin");
    task->AddResource(u"unknown.txt");
    ScriptedDownloader* d = AddScripted(true);
    d->mHook = [](ScriptedDownloader& self, DownloadJob* job) {
        self.Serve(job, 0, 50);
        return false;
    };
    mDownloader->StartChunkMode();
    Pump(d);
    EXPECT_FLOAT_EQ(task->GetProgress(), 50.0f / (100 + 262144));
    d->mHook = nullptr;
    d->Work();
    EXPECT_FLOAT_EQ(task->GetProgress(), 50.0f / (100 + 262144)) << "cached for 100 ms";
    Advance(100);
    float progress = task->GetProgress();
    EXPECT_GT(progress, 0.0003f);
    EXPECT_LT(progress, 1.0f) << "capped below 1 until complete";
    task->Pause();
    EXPECT_TRUE(task->IsPaused());
    mDownloader->DeleteTask(task);
}

TEST_F(DownloadFixture, LoadingTaskCallbackRunsWithoutTheLockAndMayDeleteItsTask) {
    Install({{"a.bin", 0, 100, "t"}}, 1000);
    struct Seen {
        ResourceDownloader* mDownloader;
        std::string mLoaded;
        bool mLockFree;
        int mCalls;
    } seen{mDownloader.get(), "", false, 0};
    auto callback = [](IDownloadTask* task, void* data) {
        auto& s = *static_cast<Seen*>(data);
        ++s.mCalls;
        IDataStream* stream = task->GetStream(0);
        if (stream != nullptr) s.mLoaded.assign(reinterpret_cast<const char*>(stream->GetBuffer()), stream->GetSize());
        // Another thread can take the downloader's lock while the callback runs.
        auto other = std::async(std::launch::async, [&s] { return s.mDownloader->GetDownloaderCount(); });
        s.mLockFree = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (s.mLockFree) other.get();
        s.mDownloader->DeleteTask(task);
    };
    IDownloadTask* task = mDownloader->CreateLoadingTask(2, 1, callback, &seen);
    task->AddResource(u"a.bin");
    mDownloader->StartChunkMode();
    ScriptedDownloader* d = AddScripted(true);
    Pump(d);
    EXPECT_EQ(seen.mCalls, 0) << "a loading task starts paused";
    task->Resume();
    Pump(d, 2);
    EXPECT_EQ(seen.mCalls, 1);
    EXPECT_TRUE(seen.mLockFree);
    EXPECT_EQ(seen.mLoaded, Bytes(0, 100));
    EXPECT_EQ(mDownloader->GetLiveTaskCount(), 1u); // the chunk task only
}

TEST_F(DownloadFixture, SpeedSamplesRollWithElapsedSeconds) {
    Install({{"a.bin", 0, 4096, "t"}, {"b.bin", 4096, 61440, "t"}}, 65536);
    mDownloader->StartChunkMode();
    ScriptedDownloader* d = AddScripted(true);
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddResource(u"a.bin");
    d->Work(); // one 64 KB chunk in the current second
    EXPECT_EQ(mDownloader->GetSpeed(0), 0.0f);
    EXPECT_FLOAT_EQ(mDownloader->GetSpeed(1), 64.0f);
    EXPECT_FLOAT_EQ(mDownloader->GetSpeed(20), 6.4f); // averaged over 10 samples
    Advance(3000);
    EXPECT_FLOAT_EQ(mDownloader->GetSpeed(4), 16.0f); // now three seconds old
    Advance(60000);
    EXPECT_EQ(mDownloader->GetSpeed(10), 0.0f);
    EXPECT_EQ(mDownloader->GetTotalBytes(), 65536u);
    mDownloader->DeleteTask(task);
}

TEST_F(DownloadFixture, LeakReport) {
    {
        LogCapture log;
        mDownloader->CreateTask(1, 0);
        mDownloader.reset();
        EXPECT_GE(CountContaining(log.Messages(0), u"[RD] Caution! DownloadTask leaks : 1"), 1);
    }
    LogCapture log;
    mDownloader = std::make_unique<ResourceDownloader>();
    IDownloadTask* task = mDownloader->CreateTask(1, 0);
    mDownloader->DeleteTask(task);
    EXPECT_EQ(task, nullptr);
    mDownloader.reset();
    EXPECT_GE(CountContaining(log.Messages(0), u"[RD] Congratulations! No resource loader leaks!"), 1);
}

TEST(Downloaders, DestructionReleasesQueuedFileJobs) {
    Lock lock;
    Delivery got;
    std::string region;
    {
        ScriptedDownloader d(&lock, &region, false);
        d.SetDropCallback(&Delivery::OnDrop, &got);
        auto* id = reinterpret_cast<DownloadRes*>(&got); // only passed through
        ASSERT_TRUE(d.AddFileJob(id, u"a.txt", u""));
        ASSERT_TRUE(d.AddFileJob(id, u"b.txt", u""));
        ASSERT_TRUE(d.AddRangeJob(nullptr, 0, 10)); // holds no resource
    }
    EXPECT_EQ(got.mDrops, 2);
}
