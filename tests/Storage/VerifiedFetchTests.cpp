// One verified fetch: what is taken (size cap, unpacking, digest, signature), how it is written
// (whole old or whole new file, nothing left behind, not even by a killed writer), the descriptor
// that was checked, and the ring of hosts against loopback servers.
#include "Common/ByteBuffer.h"
#include "Common/Clock.h"
#include "Common/Compression.h"
#include "Common/MessageDigest.h"
#include "Common/StringEncoding.h"
#include "Storage/VerifiedFetch.h"
#include "Support/HttpTestServer.h"
#include "Support/PublisherSigning.h"
#include "Support/TestFolder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace Yalmo;
using YalmoTest::TestFolder;

namespace {

// Test literals are UTF-8 while the code under test takes the project's String, so digests, keys
// and URLs pass through here.
String U(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}

ByteBuffer Bytes(const std::string& text) {
    ByteBuffer buffer;
    buffer.Append(text.data(), text.size());
    return buffer;
}

std::string Text(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

String DigestOf(const std::string& bytes) {
    return MessageDigest::Digest(bytes.data(), bytes.size()).Text();
}

// Pack works in place, so the same buffer is read back. A failed Pack marks the test as failed but
// does not stop it.
std::string Packed(const std::string& bytes) {
    ByteBuffer buffer = Bytes(bytes);
    EXPECT_TRUE(Compression::Pack(buffer, _PACK_ZIP));
    return Text(buffer);
}

// Names in the folder other than the ones given.
std::vector<std::string> OtherFiles(const TestFolder& folder, const std::vector<std::string>& known) {
    std::vector<std::string> others;
    // The iterator gives no fixed order, so callers should test only whether the result is empty
    // or sort it first.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

// 3018 bytes: 3000 equal ones and 18 of text. The tests lean on this size and shape: it is over
// the caps of 100 and 1000 and over the 1000-byte file limit, yet packs to far less than 1000. The
// first byte, 'x', is what the descriptor test reads back.
const std::string kBody = std::string(3000, 'x') + "the loader's bytes";

} // namespace

TEST(VerifiedFetchBytes, TakesOnlyWhatWasAnnounced) {
    // The signature covers the unpacked bytes, so one signature serves both the plain and the
    // packed case below.
    const YalmoTest::PublisherSignature signed_ = YalmoTest::SignAsPublisher(kBody);
    const String key = U(YalmoTest::HexText(signed_.mKey, sizeof(signed_.mKey)));
    ByteBuffer goodSignature;
    goodSignature.Append(signed_.mSignature, sizeof(signed_.mSignature));
    ByteBuffer badSignature = goodSignature;
    // One flipped bit keeps the length right, so the refusal has to come from checking the
    // signature and not from its size.
    badSignature.Data()[0] ^= 1;
    std::string upper = StringEncoding::ToUtf8(DigestOf(kBody));
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string corrupt = Packed(kBody);
    // Damage in the middle of the packed stream has to be reported as a failure to unpack, not as
    // a digest mismatch.
    corrupt[corrupt.size() / 2] ^= 0x55;

    // An empty mKey asks for no signature, and a null mSignature means none came with the file.
    // mLimit bounds the bytes both as received and as unpacked: with 100 the 3018 plain bytes are
    // too large at once, while with 1000 the packed form gets in and fails only when it unpacks to
    // 3018.
    struct Case {
        const char* mName;
        std::string mBytes;
        String mDigest;
        String mKey;
        const ByteBuffer* mSignature;
        _qword mLimit;
        FetchVerdict mVerdict;
    } cases[] = {
        {"plain", kBody, DigestOf(kBody), u"", nullptr, 1 << 20, FetchVerdict::_MATCHES},
        {"packed, digest of what it unpacks to", Packed(kBody), DigestOf(kBody), u"", nullptr, 1 << 20,
         FetchVerdict::_MATCHES},
        {"digest in capitals", kBody, U(upper), u"", nullptr, 1 << 20, FetchVerdict::_MATCHES},
        {"wrong digest", kBody, DigestOf("other"), u"", nullptr, 1 << 20, FetchVerdict::_DIGEST_MISMATCH},
        {"no digest announced", kBody, u"", u"", nullptr, 1 << 20, FetchVerdict::_DIGEST_MISMATCH},
        {"over the cap", kBody, DigestOf(kBody), u"", nullptr, 100, FetchVerdict::_TOO_LARGE},
        {"packed small, unpacks over the cap", Packed(kBody), DigestOf(kBody), u"", nullptr, 1000,
         FetchVerdict::_NOT_UNPACKED},
        {"damaged packed stream", corrupt, DigestOf(kBody), u"", nullptr, 1 << 20, FetchVerdict::_NOT_UNPACKED},
        {"signed", kBody, DigestOf(kBody), key, &goodSignature, 1 << 20, FetchVerdict::_MATCHES},
        {"packed and signed over the unpacked bytes", Packed(kBody), DigestOf(kBody), key, &goodSignature, 1 << 20,
         FetchVerdict::_MATCHES},
        {"wrong signature", kBody, DigestOf(kBody), key, &badSignature, 1 << 20, FetchVerdict::_SIGNATURE_MISMATCH},
        {"signature asked for, none given", kBody, DigestOf(kBody), key, nullptr, 1 << 20,
         FetchVerdict::_SIGNATURE_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        // A fresh buffer for each case, because the check unpacks in place.
        ByteBuffer bytes = Bytes(c.mBytes);
        EXPECT_EQ(VerifyFetchedBytes(bytes, FetchCheck{c.mDigest, c.mKey, c.mLimit}, c.mSignature), c.mVerdict);
        // After a match the buffer has to hold the unpacked bytes, for the packed cases too. After
        // any other verdict its content is left unchecked.
        if (c.mVerdict == FetchVerdict::_MATCHES) {
            EXPECT_EQ(Text(bytes), kBody);
        }
    }
}

TEST(VerifiedFetchFile, WriteReplacesWholeAndSweepsOnlyAKilledWritersTemporaries) {
    TestFolder folder;
    folder.Put("yalmo3d.lod", "old");
    // Left by a killed writer, held by a writer at work, just made by one that has not locked it
    // yet, and files that only look alike.
    for (const char* name : {"yalmo3d.lod.Ab12Cd", "yalmo3d.lod.Zz99zz", "yalmo3d.lod.Fr35h0", "yalmo3d.lod.sig",
                             "yalmo3d.lod.tmp", "yalmo3d.lod.Ab12Cde", "other.lod.Ab12Cd"})
        folder.Put(name, "left");
    // One hour back. Age is what separates an abandoned temporary from one just created and not
    // yet locked, so Fr35h0 is left out of the loop below and keeps its new time.
    const utimbuf old{::time(nullptr) - 3600, ::time(nullptr) - 3600};
    for (const char* name : {"yalmo3d.lod.Ab12Cd", "yalmo3d.lod.Zz99zz", "yalmo3d.lod.sig", "yalmo3d.lod.tmp",
                             "yalmo3d.lod.Ab12Cde", "other.lod.Ab12Cd"})
        ASSERT_EQ(::utime(folder.Path(name).c_str(), &old), 0);
    // An flock lock belongs to the open file description, so this one also stands in the way of a
    // second open made by the same process. That lets the test play the other writer without a
    // child process. A read-only descriptor is enough for LOCK_EX.
    const int held = ::open(folder.Path("yalmo3d.lod.Zz99zz").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A link named like a temporary is not followed, and what it points at stays.
    folder.Put("elsewhere", "keep");
    ASSERT_EQ(::symlink(folder.Path("elsewhere").c_str(), folder.Path("yalmo3d.lod.Lk00aa").c_str()), 0);

    // The write both replaces the target and does the sweeping, so all the checks below look at
    // the result of this one call.
    ASSERT_TRUE(WriteFetchedFile(folder.Engine("yalmo3d.lod"), kBody.data(), kBody.size(), 0644));
    EXPECT_EQ(folder.Get("yalmo3d.lod"), kBody);
    EXPECT_EQ(folder.Get("yalmo3d.lod.Ab12Cd"), "<missing>") << "a killed writer's temporary is swept";
    // Each survivor misses one condition for sweeping: Zz99zz is locked, Fr35h0 is new, sig and
    // tmp have three characters after the dot and Ab12Cde has seven instead of six, and other.lod
    // belongs to another target.
    for (const char* kept : {"yalmo3d.lod.Zz99zz", "yalmo3d.lod.Fr35h0", "yalmo3d.lod.sig", "yalmo3d.lod.tmp",
                             "yalmo3d.lod.Ab12Cde", "other.lod.Ab12Cd", "elsewhere"})
        EXPECT_NE(folder.Get(kept), "<missing>") << kept;
    ::close(held);
    // is_symlink looks at the link itself, so this shows that the link was not removed, while the
    // check of "elsewhere" above covers its target.
    EXPECT_TRUE(std::filesystem::is_symlink(folder.Path("yalmo3d.lod.Lk00aa")));
}

// A full file system (here a file-size limit: the same EFBIG/ENOSPC road) while the file is
// written: the old file stays whole and no temporary is left.
TEST(VerifiedFetchFile, WriteThatRunsOutOfSpaceKeepsTheOldFileAndLeavesNothing) {
    TestFolder folder;
    folder.Put("yalmo3d.lod", "the old loader");
    // The limit is set in a child because it holds for a whole process and would otherwise hit
    // every later write of the test run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process. Ignored, it lets the write call fail with EFBIG,
        // which is the error return this test is after.
        std::signal(SIGXFSZ, SIG_IGN);
        // The soft and hard limit are both 1000 bytes, so writing the 3018 bytes of kBody breaks
        // off part of the way.
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code is 0 when the write reported failure, as it should, and 1 when it claimed
        // success. Leaving through _exit runs no destructors in the child, which shares the folder
        // with the parent.
        const bool written = WriteFetchedFile(folder.Engine("yalmo3d.lod"), kBody.data(), kBody.size(), 0644);
        ::_exit(written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit; a child killed by a signal is caught
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write must report its failure";
    EXPECT_EQ(folder.Get("yalmo3d.lod"), "the old loader");
    EXPECT_TRUE(OtherFiles(folder, {"yalmo3d.lod"}).empty());
}

TEST(VerifiedFetchFile, OpenChecksThroughTheDescriptorItReturns) {
    TestFolder folder;
    folder.Put("good", kBody);
    folder.Put("bad", kBody + "!");
    std::filesystem::create_directory(folder.Path("folder"));
    // The digest belongs to "good". The file "bad" is one byte longer and so has another digest.
    const FetchCheck check{DigestOf(kBody), u"", 1 << 20};
    // mName is also the file's name in the folder. A null mCheck opens without checking the
    // content: "bad" is then accepted, but a folder is still refused as unreadable.
    struct Case {
        const char* mName;
        const FetchCheck* mCheck;
        FetchVerdict mVerdict;
    } cases[] = {
        {"good", &check, FetchVerdict::_MATCHES},       {"bad", &check, FetchVerdict::_DIGEST_MISMATCH},
        {"missing", &check, FetchVerdict::_UNREADABLE}, {"folder", &check, FetchVerdict::_UNREADABLE},
        {"folder", nullptr, FetchVerdict::_UNREADABLE}, {"bad", nullptr, FetchVerdict::_MATCHES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mName << (c.mCheck ? " checked" : " unchecked"));
        FetchVerdict verdict = FetchVerdict::_MATCHES;
        ByteBuffer bytes;
        const int fd = OpenVerifiedFile(folder.Engine(c.mName), c.mCheck, nullptr, &verdict, nullptr, &bytes);
        EXPECT_EQ(verdict, c.mVerdict);
        // A descriptor comes back exactly when the verdict is a match, so callers have nothing to
        // close after a refusal.
        EXPECT_EQ(fd >= 0, c.mVerdict == FetchVerdict::_MATCHES);
        if (fd < 0) continue;
        // The descriptor stays on the checked file when another one takes its name.
        const std::string before = folder.Get(c.mName);
        // Removing the file first makes Put create a new one. Writing over the old file would
        // change the very file the descriptor refers to.
        std::filesystem::remove(folder.Path(c.mName));
        folder.Put(c.mName, "swapped in");
        char first = 0;
        // pread takes its own offset, so it does not matter where reading the file for the check
        // left the descriptor's position.
        EXPECT_EQ(::pread(fd, &first, 1, 0), 1);
        // kBody starts with 'x' and the swapped-in text with 's', so one byte tells the two files
        // apart.
        EXPECT_EQ(first, 'x');
        if (c.mCheck != nullptr) {
            EXPECT_EQ(Text(bytes), kBody);
        }
        ::close(fd);
        // The original content goes back under its name, so the cases do not depend on their
        // order.
        std::filesystem::remove(folder.Path(c.mName));
        folder.Put(c.mName, before);
    }
}

// Runs a fetch against two loopback servers and records its events. The test drives the fetch by
// polling, while Observe may be called from another thread, so mEvents is touched only under
// mMutex.
class VerifiedFetchNet : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mFirst.Start());
        ASSERT_TRUE(mSecond.Start());
        mFetch.SetObserver(&VerifiedFetchNet::Observe, this);
    }
    // Polls (real time, bounded) until the fetch is ready or has failed.
    int PollUntilDone(int timeoutMs = 15000) {
        // Only the sleeps are counted: 15000 ms make 1500 rounds of 10 ms, plus whatever time Poll
        // itself takes. The result is 1 for ready, 0 for failed and -1 for neither in time, so a
        // hang can be told from a failure.
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (mFetch.Poll(TickCount()) == 1) return 1;
            if (mFetch.GetFailure() != VerifiedFetch::Failure::_NONE) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // Static because the observer is a plain function with a data pointer; SetUp passes the
    // fixture as that pointer.
    static void Observe(void* data, VerifiedFetch::Event event, int host, StringPtr) {
        auto* self = static_cast<VerifiedFetchNet*>(data);
        std::lock_guard<std::mutex> lock(self->mMutex);
        self->mEvents.emplace_back(event, host);
    }
    bool Saw(VerifiedFetch::Event event, int host) {
        std::lock_guard<std::mutex> lock(mMutex);
        return std::find(mEvents.begin(), mEvents.end(), std::make_pair(event, host)) != mEvents.end();
    }
    // Further hosts are given as host and port only. The path they are asked for comes from the
    // first host's URL.
    Array<String> SecondHost() const {
        Array<String> hosts;
        hosts.Append(U("127.0.0.1:" + std::to_string(mSecond.GetPort())));
        return hosts;
    }

    TestFolder mFolder;
    YalmoTest::HttpTestServer mFirst, mSecond;
    VerifiedFetch mFetch;
    std::mutex mMutex;
    std::vector<std::pair<VerifiedFetch::Event, int>> mEvents;
};

// The first host serves a wrong file, the second the right one: the stored file is replaced only
// by the verified one, never by the wrong one in between.
TEST_F(VerifiedFetchNet, WrongFileOnTheFirstHostOnlyNeverReachesTheStoredFile) {
    mFirst.SetFile("lod", kBody + " damaged");
    mSecond.SetFile("lod", Packed(kBody));
    mFolder.Put("yalmo3d.lod", "the cached loader");
    mFetch.SetSource(U(mFirst.Url("/file/lod")), SecondHost(), FetchCheck{DigestOf(kBody), u"", 1 << 20});
    mFetch.SetTarget(mFolder.Engine("yalmo3d.lod"));
    // The cached text does not have the announced digest, so it cannot stand in for the download.
    EXPECT_FALSE(mFetch.UseStoredFile());
    mFetch.Start();
    // At most 1500 rounds of 10 ms. The loop ends as soon as the first host's bytes are refused,
    // so that the stored file can be looked at before the second host's file takes its place.
    for (int i = 0; i < 1500 && !Saw(VerifiedFetch::Event::_DIGEST_MISMATCH, 0); ++i) {
        mFetch.Poll(TickCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(mFolder.Get("yalmo3d.lod"), "the cached loader");
    ASSERT_EQ(PollUntilDone(), 1);
    EXPECT_EQ(mFetch.GetHostIndex(), 1);
    EXPECT_EQ(mFolder.Get("yalmo3d.lod"), kBody);
    EXPECT_EQ(mFetch.GetProgress(), 1.0f);
    EXPECT_TRUE(OtherFiles(mFolder, {"yalmo3d.lod"}).empty());
    // The count goes by prefix, so a request for "/file/lod.sig" would be included. One request
    // therefore also shows that no signature is fetched when no key is set.
    EXPECT_EQ(mSecond.CountRequests("/file/lod"), 1);
    // Starts as a failure, so the match expected below has to be written by OpenTarget.
    FetchVerdict verdict = FetchVerdict::_UNREADABLE;
    const int fd = mFetch.OpenTarget(&verdict);
    EXPECT_EQ(verdict, FetchVerdict::_MATCHES);
    if (fd >= 0) ::close(fd);
}

TEST_F(VerifiedFetchNet, AFullRoundOfWrongFilesFailsAndKeepsTheStoredFile) {
    const YalmoTest::PublisherSignature signed_ = YalmoTest::SignAsPublisher(kBody);
    const String key = U(YalmoTest::HexText(signed_.mKey, sizeof(signed_.mKey)));
    // The failure reported is that of the last host tried. In the second case the first host fails
    // on the digest and the second on the signature, and the round ends as a signature failure.
    struct Case {
        const char* mName;
        std::string mSecondBody;
        String mKey;
        VerifiedFetch::Failure mFailure;
    } cases[] = {
        {"digest on both", kBody + "?", u"", VerifiedFetch::Failure::_DIGEST},
        // The second host serves the right bytes but no signature: the round fails for that.
        {"digest, then no signature", kBody, key, VerifiedFetch::Failure::_SIGNATURE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        // One fetch object serves all cases, so the failure of the previous case has to be
        // cleared. The observer is set again after the reset.
        mFetch.Reset();
        mFetch.SetObserver(&VerifiedFetchNet::Observe, this);
        mFirst.SetFile("lod", kBody + "!");
        mSecond.SetFile("lod", c.mSecondBody);
        // This text cannot pass as a signature. It matters only in the case that has a key.
        mSecond.SetFile("lod.sig", "not a signature");
        mFolder.Put("yalmo3d.lod", "the cached loader");
        mFetch.SetSource(U(mFirst.Url("/file/lod")), SecondHost(), FetchCheck{DigestOf(kBody), c.mKey, 1 << 20});
        mFetch.SetTarget(mFolder.Engine("yalmo3d.lod"));
        mFetch.Start();
        // 0 is a reported failure; a fetch that kept going round the hosts would give -1.
        EXPECT_EQ(PollUntilDone(), 0);
        EXPECT_EQ(mFetch.GetFailure(), c.mFailure);
        EXPECT_FALSE(mFetch.IsRunning());
        EXPECT_EQ(mFolder.Get("yalmo3d.lod"), "the cached loader");
        EXPECT_TRUE(OtherFiles(mFolder, {"yalmo3d.lod"}).empty());
    }
}

// Hosts that answer with an error: a busy one (429/503) is asked again no sooner than its
// Retry-After while the next host is tried; any other error fails that host for the round.
TEST_F(VerifiedFetchNet, ErrorAnswersMoveOnAndBusyHostsAreAskedAgainOnlyWhenTheySaid) {
    // In "/fail/1/503/a" the server answers the first request for that path with 503 and later
    // ones with the file. With Retry-After 1 the only host is therefore asked twice, at least 1000
    // ms apart. With a second host ready, the first is asked just once, even if it said 5 seconds.
    // "/fail/9" outlasts the round, so both hosts fail and the index stays on the last one, 1.
    struct Case {
        const char* mName;
        std::string mPath;
        // A second host, which has already answered its one error: it serves the file.
        bool mSecondHost;
        int mResult; // 1 ready, 0 failed
        int mHost;   // the host that served it
        int mFirstRequests;
        long long mFirstGapAtLeast; // between the first host's first two requests, milliseconds
    } cases[] = {
        {"busy only host, Retry-After 1", "/fail/1/503/a?retry-after=1", false, 1, 0, 2, 1000},
        {"busy only host, 429 with Retry-After 2", "/fail/1/429/b?retry-after=2", false, 1, 0, 2, 2000},
        {"busy first host, the second serves", "/fail/1/503/c?retry-after=5", true, 1, 1, 1, 0},
        {"error on the first host, the second serves", "/fail/1/500/d", true, 1, 1, 1, 0},
        {"errors on every host", "/fail/9/500/e", true, 0, 1, 1, 0},
    };
    // A name for each case gives it its own path, and with it a hit counter and log entries not
    // mixed with those of the other cases.
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        mFirst.SetFile(name, kBody);
        mSecond.SetFile(name, kBody);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        mFetch.Reset();
        mFetch.SetObserver(&VerifiedFetchNet::Observe, this);
        mFolder.Put("yalmo3d.lod", "the cached loader");
        // The server counts hits without the query but logs the path with it, so the part before
        // '?' is used as a prefix below. Without a '?' find returns npos and substr keeps the
        // whole path.
        const std::string path = c.mPath.substr(0, c.mPath.find('?'));
        // This download exists only to use up the second server's one error. Its result is
        // ignored, and the fetch's own request is then the second hit, which gets the file. For
        // "/fail/9" it uses one of nine errors, so that host still fails.
        if (c.mSecondHost) {
            ByteBuffer ignored;
            float progress = 0.0f;
            StartDownload(U(mSecond.Url(c.mPath)), &ignored, 2000, &progress, 0, -1, nullptr, nullptr);
        }
        mFetch.SetSource(U(mFirst.Url(c.mPath)), c.mSecondHost ? SecondHost() : Array<String>(),
                         FetchCheck{DigestOf(kBody), u"", 1 << 20});
        mFetch.SetTarget(mFolder.Engine("yalmo3d.lod"));
        mFetch.Start();
        EXPECT_EQ(PollUntilDone(), c.mResult);
        EXPECT_EQ(mFetch.GetHostIndex(), c.mHost);
        EXPECT_EQ(mFolder.Get("yalmo3d.lod"), c.mResult == 1 ? kBody : "the cached loader");
        EXPECT_TRUE(OtherFiles(mFolder, {"yalmo3d.lod"}).empty());
        if (c.mResult == 0) {
            EXPECT_EQ(mFetch.GetFailure(), VerifiedFetch::Failure::_UNAVAILABLE);
        }
        // The server's log runs on through all cases, so only the requests for this case's path
        // are picked out.
        std::vector<YalmoTest::HttpTestServer::LoggedRequest> requests;
        for (const auto& request : mFirst.GetRequests())
            if (request.mPath.rfind(path, 0) == 0) requests.push_back(request);
        EXPECT_EQ(static_cast<int>(requests.size()), c.mFirstRequests);
        if (requests.size() >= 2) {
            // Both times were taken by the server on a steady clock as the requests came in. Only
            // a lower bound is checked, so a slow machine does not fail the test.
            const auto gap = requests[1].mTime - requests[0].mTime;
            EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(), c.mFirstGapAtLeast);
        }
    }
}
