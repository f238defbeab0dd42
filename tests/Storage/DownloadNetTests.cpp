// The resource downloader against real peers on loopback: nginx serving a chunk file (range
// requests, keep-alive) and the project's fault-injecting server.
#include "Storage/DownloadTestSupport.h"

#include "Common/LogCapture.h"
#include "Storage/ResourceName.h"
#include "Support/HttpTestServer.h"
#include "Support/NginxFixture.h"
#include "Support/TlsNginxFixture.h"
#include "Support/ToolRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

using namespace Yalmo;
using namespace YalmoTest;

namespace {

// An upper bound for a wait that ends as soon as the task reports; it is reached only when a
// download hangs.
constexpr auto kLoadTimeout = std::chrono::seconds(120);

// Resources of assorted sizes packed back to back (one empty), covering chunk boundaries.
std::vector<ManifestEntry> PackedEntries(int count, int& extent) {
    std::vector<ManifestEntry> entries;
    unsigned value = 12345;
    int offset = 0;
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps by definition, which this generator relies on. Its low bits
        // repeat after short periods, so the lowest 8 are dropped before the remainder gives 1 to
        // 150000. The first value is 3554416254, which makes r0 84439 bytes long.
        value = value * 1103515245u + 12345u;
        int size = i == 3 ? 0 : static_cast<int>((value >> 8) % 150000) + 1;
        entries.push_back({"pack/r" + std::to_string(i) + ".bin", offset, size, i % 2 ? "odd" : "even"});
        // The empty entry 3 moves nothing, so r3 and r4 share one offset; after the loop the
        // offset is the length of the whole region.
        offset += size;
    }
    extent = offset;
    return entries;
}

} // namespace

class NginxDownload : public DownloadFixtureBase<NginxFixture, false> {};

// Two web sources and a local copy of the same file feed one task together, so pieces can arrive
// from more than one side. A finish line must still appear exactly once for each of the 40
// resources.
TEST_F(NginxDownload, ChunkFileFromSeveralSourcesIsStoredOnceAndExact) {
    int extent = 0;
    std::vector<ManifestEntry> entries = PackedEntries(40, extent);
    Install(entries, extent);
    // The region starts 4096 bytes into the file.
    PutFile("game.yob", std::string(4096, 'P') + mRegion);
    LogCapture log;
    _dword asserts = AssertReportCount();
    mDownloader->SetVerbose(true);
    mDownloader->StartChunkMode();
    // The number after '?' is where the region begins in the file, and it must match the 4096
    // filler bytes put in front.
    std::string source = Url("/game.yob") + "?4096";
    mDownloader->AddWebDownloader(U16(source), nullptr);
    mDownloader->AddWebDownloader(U16(source), nullptr);
    mDownloader->AddCopyDownloader(U16(Root() + "/game.yob?4096"));
    LoadingWaiter waiter;
    IDownloadTask* task = mDownloader->CreateLoadingTask(2, 1, &LoadingWaiter::OnLoaded, &waiter);
    task->AddAllResources();
    task->Resume();
    ASSERT_TRUE(waiter.Wait(kLoadTimeout));

    std::vector<std::u16string> lines = log.Messages(0);
    for (const ManifestEntry& e : entries) {
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole resources of up to
        // 150000 bytes; the name is enough to find it.
        EXPECT_TRUE(Stored(e.mName) == Bytes(e.mOffset, e.mSize)) << e.mName;
        std::u16string finish =
            u"[DL] Finish resource : " + std::u16string(NormalizeResourceName(U16(e.mName)).Str()) + u" - ";
        EXPECT_EQ(CountContaining(lines, finish), 1) << e.mName;
    }
    EXPECT_EQ(task->GetFailedCount(), 0u);
    // Chunks fetched twice at the end are allowed; a runaway is not.
    EXPECT_LE(mDownloader->GetTotalBytes(), 2u * static_cast<_qword>(extent));
    mDownloader->DeleteTask(task);
    // The leak report is written when the downloader is destroyed, so the task goes first, then
    // the downloader, and the log is read last while it is still captured.
    mDownloader.reset();
    EXPECT_EQ(CountContaining(log.Messages(0), u"[RD] Congratulations! No resource loader leaks!"), 1);
    EXPECT_EQ(AssertReportCount(), asserts);
}

// ---- The fault-injecting server ----------------------------------------------------------------

class FaultDownload : public DownloadFixtureBase<::testing::Test, false> {
protected:
    // The constructor uses EXPECT because the ASSERT macros return from their function with a
    // value form that a constructor does not allow. The region is served from byte 0, so the chunk
    // sources of this fixture end in "?0".
    FaultDownload() {
        EXPECT_TRUE(mServer.Start());
        int extent = 0;
        mEntries = PackedEntries(6, extent);
        Install(mEntries, extent);
        mServer.SetFile("game.yob", mRegion);
        mDownloader->StartChunkMode();
    }
    // Client connections close before the server stops (it would wait out their keep-alive).
    ~FaultDownload() override { mDownloader.reset(); }
    void ExpectNothingStored() {
        for (const ManifestEntry& e : mEntries) {
            // An empty resource is complete without any byte, so it says nothing about the source
            // and is passed over.
            if (e.mSize != 0) {
                EXPECT_EQ(Stored(e.mName), "<missing>") << e.mName;
            }
        }
    }

    // This member is destroyed before the base class and its downloader, which is why the
    // destructor resets the downloader itself.
    HttpTestServer mServer;
    std::vector<ManifestEntry> mEntries;
};

struct RecoverCase {
    // Used both as the start of the URL and as the prefix by which the server counts requests; the
    // file name is appended straight behind its closing '/'.
    const char* mRoute;
    // Requests beyond the one that asks for the whole region (its chunks are all missing and
    // adjacent) that the fault causes at least and at most.
    int mMinExtra;
    int mMaxExtra;
};

class FaultRecovery : public FaultDownload, public ::testing::WithParamInterface<RecoverCase> {};

TEST_P(FaultRecovery, StoresExactBytesAndNoErrorBody) {
    const RecoverCase& c = GetParam();
    mDownloader->AddWebDownloader(U16(mServer.Url(std::string(c.mRoute) + "game.yob") + "?0"), nullptr);
    LoadingWaiter waiter;
    IDownloadTask* task = mDownloader->CreateLoadingTask(3, 1, &LoadingWaiter::OnLoaded, &waiter);
    task->AddAllResources();
    task->Resume();
    ASSERT_TRUE(waiter.Wait(kLoadTimeout));
    for (const ManifestEntry& e : mEntries) EXPECT_TRUE(Stored(e.mName) == Bytes(e.mOffset, e.mSize)) << e.mName;
    EXPECT_EQ(task->GetFailedCount(), 0u);
    // The 1 is the request for the whole region. "/fail/3/503/" must see exactly 4 requests, while
    // "/corrupt/2/" may see 3 to 9.
    EXPECT_GE(mServer.CountRequests(c.mRoute), 1 + c.mMinExtra);
    EXPECT_LE(mServer.CountRequests(c.mRoute), 1 + c.mMaxExtra);
    EXPECT_EQ(mServer.GetRequests()[0].Header("Range"), "bytes=0-" + std::to_string(mRegion.size() - 1));
    mDownloader->DeleteTask(task);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRecovery,
                         ::testing::Values(RecoverCase{"/file/", 0, 0}, RecoverCase{"/fail/3/503/", 3, 3},
                                           RecoverCase{"/corrupt/2/", 2, 2 * 4}, RecoverCase{"/reset/3/", 3, 3},
                                           RecoverCase{"/throttle/2000000/", 0, 0}),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so the slashes are dropped: "/fail/3/503/" becomes
                             // "fail3503". The results must differ from route to route.
                             std::string name = info.param.mRoute;
                             std::string out;
                             for (char ch : name)
                                 if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
                             return out;
                         });

// Sources that never deliver: nothing is stored, and the requests stay few instead of looping.
// Among them answers that do not fit a range spanning every chunk: a 200 with the whole file, a
// 206 of other bytes, a 206 that ends early.
TEST_F(FaultDownload, PersistentFailuresAreNotHammered) {
    const char* routes[] = {"/badrange/game.yob", "/status/416",        "/status/404",
                            "/norange/game.yob",  "/short206/game.yob", "/wrongend/game.yob"};
    for (const char* route : routes) {
        // Every route starts from missing chunks (none left requested by the route before).
        mDownloader->StopChunkMode();
        mDownloader->StartChunkMode();
        // The server's log runs on through all routes, so its length here is the index of this
        // route's first request.
        const size_t logged = mServer.GetRequests().size();
        IDownloader* downloader = mDownloader->AddWebDownloader(U16(mServer.Url(route) + "?0"), nullptr);
        IDownloadTask* task = mDownloader->CreateTask(2, 1);
        task->AddAllResources();
        auto start = std::chrono::steady_clock::now();
        // A measuring window: a tight retry loop would make thousands of requests in it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        mDownloader->RemoveDownloader(downloader);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int requests = mServer.CountRequests(route);
        EXPECT_GE(requests, 1) << route;
        // A fixed allowance of 8 plus one for each full 5 seconds that passed, so a slow machine
        // gets a little more room. At 1.5 seconds the limit is 8.
        EXPECT_LE(requests, 8 + static_cast<int>(seconds / 5)) << route;
        ASSERT_GT(mServer.GetRequests().size(), logged);
        EXPECT_EQ(mServer.GetRequests()[logged].Header("Range"), "bytes=0-" + std::to_string(mRegion.size() - 1));
        ExpectNothingStored();
        task->GetProgress();
        EXPECT_EQ(task->GetFinishedCount(), 1u) << route; // the empty resource only
        mDownloader->DeleteTask(task);
    }
}

// A merged range whose answer stops in the middle: the resources it brought whole are stored,
// none past the cut is taken for complete, and the retry asks only for the rest.
TEST_F(FaultDownload, AMergedRangeCutInTheMiddleResumesAtTheCut) {
    // The route sends this many bytes and then holds the answer until ReleaseStalls; half the
    // region leaves resources on both sides.
    const size_t cut = mRegion.size() / 2;
    const std::string route = "/rstall/" + std::to_string(cut) + "/game.yob";
    mDownloader->AddWebDownloader(U16(mServer.Url(route) + "?0"), nullptr);
    LogCapture log;
    IDownloadTask* task = mDownloader->CreateTask(3, 1);
    task->AddAllResources();
    // Whole before the cut (an empty resource is complete at once).
    auto whole = [cut](const ManifestEntry& e) {
        // Offset plus size is the first byte behind the resource, so one that ends exactly at the
        // cut is whole.
        return e.mSize == 0 || static_cast<size_t>(e.mOffset + e.mSize) <= cut;
    };
    _dword before = 0;
    for (const ManifestEntry& e : mEntries) before += whole(e);
    // One finished resource would be just the empty one, and all of them would leave nothing past
    // the cut; either way the checks below would prove nothing.
    ASSERT_GT(before, 1u);
    ASSERT_LT(before, mEntries.size());
    // Waits at most 5 seconds. Running out is not an error here: the comparison of the counts
    // below reports it.
    for (int i = 0; i < 500 && task->GetFinishedCount() < before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        task->GetProgress();
    }
    // The answer stalls at the cut: what lies past it stays missing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    task->GetProgress();
    EXPECT_EQ(task->GetFinishedCount(), before);
    for (const ManifestEntry& e : mEntries) {
        if (whole(e))
            EXPECT_TRUE(Stored(e.mName) == Bytes(e.mOffset, e.mSize)) << e.mName;
        else
            EXPECT_EQ(Stored(e.mName), "<missing>") << e.mName;
    }
    // The held answer is let go and ends short; the wait for the rest is at most 30 seconds.
    mServer.ReleaseStalls();
    for (int i = 0; i < 3000 && task->GetProgress() < 1.0f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(task->GetProgress(), 1.0f);
    for (const ManifestEntry& e : mEntries) EXPECT_TRUE(Stored(e.mName) == Bytes(e.mOffset, e.mSize)) << e.mName;
    std::vector<HttpTestServer::LoggedRequest> requests = mServer.GetRequests();
    ASSERT_GE(requests.size(), 2u);
    const std::string last = std::to_string(mRegion.size() - 1);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=0-" + last);
    // The bytes already received in the chunk around the cut count, so the retry starts at the cut
    // itself and not at the chunk's beginning.
    EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(cut) + "-" + last);
    EXPECT_EQ(CountContaining(log.Messages(0), u"[DL] Bad checksum"), 0);
    mDownloader->DeleteTask(task);
}

TEST_F(FaultDownload, RemovingADownloaderDuringAStallIsPrompt) {
    IDownloader* downloader = mDownloader->AddWebDownloader(U16(mServer.Url("/rstall/100/game.yob") + "?0"), nullptr);
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddAllResources();
    // The removal must meet a request that is under way, so the test waits, at most 10 seconds,
    // until the server has logged it.
    for (int i = 0; i < 1000 && mServer.CountRequests("/rstall/") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(mServer.CountRequests("/rstall/"), 1);
    // The removal runs on its own thread so that the test can hold it to a limit of 5 seconds.
    auto removal = std::async(std::launch::async, [&] { mDownloader->RemoveDownloader(downloader); });
    EXPECT_EQ(removal.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // RemoveDownloader also clears the caller's pointer, and the other thread writes it; waiting
    // for that thread comes before reading it here.
    removal.wait();
    EXPECT_EQ(downloader, nullptr);
    ExpectNothingStored();
    mDownloader->DeleteTask(task);
}

TEST_F(FaultDownload, WholeFilesSkipErrorPages) {
    mServer.SetFile("loose.txt", "loose file body");
    mServer.SetFile("u.txt", "by full address");
    mDownloader->AddWebDownloader(U16(mServer.Url("/error-then-ok")), nullptr);
    mDownloader->AddWebDownloader(u"", nullptr);
    LoadingWaiter waiter;
    IDownloadTask* task = mDownloader->CreateLoadingTask(1, 1, &LoadingWaiter::OnLoaded, &waiter);
    String address = U16(mServer.Url("/error-then-ok/u.txt"));
    // One resource is named relative to the source and the other by its full address, and the
    // second is stored under the normalized form of that address.
    task->AddResource(u"loose.txt");
    task->AddResource(address);
    task->Resume();
    ASSERT_TRUE(waiter.Wait(kLoadTimeout));
    EXPECT_EQ(Stored("loose.txt"), "loose file body");
    EXPECT_EQ(Stored(StringEncoding::ToUtf8(NormalizeResourceName(address))), "by full address");
    // The first answer is an error page and the second the file, so exactly two requests show that
    // the page was not stored and that one retry was enough.
    EXPECT_EQ(mServer.CountRequests("/error-then-ok/loose.txt"), 2);
    mDownloader->DeleteTask(task);
}

TEST_F(FaultDownload, FilesAboveTheSizeCapAreNotKept) {
    mServer.SetFile("big.txt", std::string(5000, 'b'));
    mDownloader->SetFileLimit(1000);
    mDownloader->AddWebDownloader(U16(mServer.Url("/file")), nullptr);
    LogCapture log;
    IDownloadTask* task = mDownloader->CreateTask(2, 1);
    task->AddResource(u"big.txt");
    // A second request shows that the first answer was dealt with and dropped, so the look at the
    // store below does not come too early.
    for (int i = 0; i < 1000 && mServer.CountRequests("/file/big.txt") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(mServer.CountRequests("/file/big.txt"), 2);
    EXPECT_EQ(Stored("big.txt"), "<missing>");
    EXPECT_GE(CountContaining(log.Messages(0), u"[DL] File too large : big.txt"), 1);
    mDownloader->DeleteTask(task);
}

// ---- yalmo sync ----------------------------------------------------------------------------------

#ifdef YALMO_TOOL_PATH

namespace {

// Gives back just the exit status; the tests here expect 0 for success, 1 for a sync that failed
// and 2 for wrong arguments.
int RunTool(std::vector<std::string> arguments) {
    return RunProgram(YALMO_TOOL_PATH, std::move(arguments)).mStatus;
}

} // namespace

// Publishes a small folder with the tool itself, which yields the chunk file game.yob and the
// manifest game.yoc, then serves the chunk file through nginx and syncs from it into archives.
// Expected bytes come from mFiles, not from what was published.
class SyncCommand : public NginxFixture {
protected:
    void SetUp() override {
        NginxFixture::SetUp();
        mFiles = {{"a.txt", "alpha"},
                  {"empty.txt", ""},
                  {"sub/b.bin", MakeRegion(300000, 3)},
                  {"sub/deep/c.bin", MakeRegion(70000, 5)}};
        for (const auto& [name, body] : mFiles) mTemp.Put("res/" + name, body);
        ASSERT_EQ(RunTool({"publish", mTemp.Path("res"), mTemp.Path("game")}), 0);
        PutFile("game.yob", mTemp.Get("game.yob"));
    }
    std::vector<std::string> Sync(const std::string& source, const std::string& archive,
                                  std::vector<std::string> extra = {}) {
        // Builds the argument list and runs nothing, so callers can run it as they need: for its
        // status, from another folder, or in a child they kill.
        std::vector<std::string> arguments{"sync", "--manifest", mTemp.Path("game.yoc"), "--source",
                                           source, "--into",     mTemp.Path(archive)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
    // Every resource of the archive equals its source file.
    void ExpectArchiveComplete(const std::string& archive) {
        ResourceManager manager;
        ASSERT_NE(manager.OpenHashArchive(u"", U16(mTemp.Path(archive)), false, 0, 0), nullptr);
        for (const auto& [name, body] : mFiles) {
            NamedBuffer bytes;
            ASSERT_TRUE(manager.LoadResource(U16(name), bytes, true)) << name;
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()) == body) << name;
        }
    }
    // What the archive tool makes of it: consistent, every resource's bytes given back, and a
    // repair that removes nothing.
    void ExpectToolVerifies(const std::string& archive) {
        const std::string path = mTemp.Path(archive);
        const ProgramRun check = RunProgram(YALMO_TOOL_PATH, {"archive", "check", path});
        EXPECT_EQ(check.mStatus, 0) << check.mOut << check.mErr;
        EXPECT_EQ(check.mOut, path + ": consistent\n");
        for (const auto& [name, body] : mFiles) {
            const ProgramRun get = RunProgram(YALMO_TOOL_PATH, {"archive", "get", path, name, mTemp.Path("got.bin")});
            EXPECT_EQ(get.mStatus, 0) << name << ": " << get.mErr;
            EXPECT_TRUE(mTemp.Get("got.bin") == body) << name;
            // Removed after each resource, so a later get that wrote nothing cannot pass on the
            // file of the one before.
            std::remove(mTemp.Path("got.bin").c_str());
        }
        const ProgramRun repair = RunProgram(YALMO_TOOL_PATH, {"archive", "check", path, "--repair"});
        EXPECT_EQ(repair.mStatus, 0) << repair.mErr;
        EXPECT_EQ(repair.mOut, path + ": consistent\n");
        ExpectArchiveComplete(archive);
    }
    // Runs the tool from another current folder.
    static ProgramRun RunIn(const std::string& folder, std::vector<std::string> arguments) {
        char previous[4096];
        // The current folder belongs to the whole process and a child inherits it, so it is
        // changed for the run and put back before returning. If either change fails, an empty
        // result comes back instead of the run's.
        if (::getcwd(previous, sizeof previous) == nullptr || ::chdir(folder.c_str()) != 0) return {};
        ProgramRun run = RunProgram(YALMO_TOOL_PATH, std::move(arguments));
        return ::chdir(previous) == 0 ? run : ProgramRun{};
    }

    TestFolder mTemp;
    std::map<std::string, std::string> mFiles;
};

TEST_F(SyncCommand, FetchesEverythingAndThenOnlyWhatIsMissing) {
    ASSERT_EQ(RunTool(Sync(Url("/game.yob") + "?0", "out.yod", {"--downloaders", "2"})), 0);
    ExpectToolVerifies("out.yod");
    // A second run has nothing to fetch: a source that would fail every request is never asked.
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(RunTool(Sync(server.Url("/status/500") + "?0", "out.yod")), 0);
    // Requests are counted by path prefix, so "/" takes in all of them.
    EXPECT_EQ(server.CountRequests("/"), 0);
    // A local copy of the chunk file serves as well.
    EXPECT_EQ(RunTool(Sync(mTemp.Path("game.yob") + "?0", "copy.yod")), 0);
    ExpectToolVerifies("copy.yod");
}

// Only the target archive counts: files of the current folder named like the resources are not
// taken for stored ones, and an archive without room grows instead of spilling into the folder.
TEST_F(SyncCommand, OnlyTheArchiveCountsAndItGrowsWhenFull) {
    // Same names and same bytes as the published files: a sync that took them for stored ones
    // would leave them out of the archive.
    mTemp.Put("cwd/a.txt", "alpha");
    mTemp.Put("cwd/sub/b.bin", mFiles["sub/b.bin"]);
    ASSERT_EQ(RunIn(mTemp.Path("cwd"), Sync(Url("/game.yob") + "?0", "own.yod")).mStatus, 0);
    ExpectToolVerifies("own.yod");

    // An archive of 64 records holding 62 resources, then a sync of four more.
    for (int i = 0; i < 62; ++i) mTemp.Put("filler/f" + std::to_string(i) + ".txt", std::to_string(i));
    // 62 + 4 = 66 resources do not fit 64 records, so the sync has to make the archive larger and
    // keep what it holds.
    ASSERT_EQ(RunTool({"archive", "create", mTemp.Path("small.yod"), "--capacity", "64"}), 0);
    ASSERT_EQ(RunTool({"archive", "add", mTemp.Path("small.yod"), mTemp.Path("filler")}), 0);
    ASSERT_EQ(RunIn(mTemp.Path("cwd"), Sync(Url("/game.yob") + "?0", "small.yod")).mStatus, 0);
    ExpectToolVerifies("small.yod");
    const ProgramRun list = RunProgram(YALMO_TOOL_PATH, {"archive", "list", mTemp.Path("small.yod")});
    EXPECT_EQ(std::count(list.mOut.begin(), list.mOut.end(), '\n'), 62 + static_cast<long>(mFiles.size()));
    // The body of f61.txt is "61", so the listing gives it a size of 2; finding it shows that the
    // old resources came through the growth.
    EXPECT_NE(list.mOut.find("f61.txt 2 "), std::string::npos);
    // More than any archive holds: the sync says so and fetches nothing.
    std::string text;
    // The loop includes 65536, which makes 65537 entries, one more than an archive can hold.
    for (int i = 0; i <= 65536; ++i) text += "r" + std::to_string(i) + "|0|#0|1\n";
    mTemp.Put("huge.yoc", text);
    const std::string cwd = mTemp.Path("cwd");
    const ProgramRun huge = RunIn(cwd, {"sync", "--manifest", mTemp.Path("huge.yoc"), "--source",
                                        Url("/game.yob") + "?0", "--into", mTemp.Path("huge.yod")});
    EXPECT_EQ(huge.mStatus, 1);
    // Nothing was ever written beside the loose files.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cwd))
        left.push_back(entry.path().lexically_relative(cwd).string());
    // The folder is walked in no set order, so the paths are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "sub", "sub/b.bin"}));
    EXPECT_NE(huge.mErr.find("an archive holds at most 65536 resources; 65537 needed"), std::string::npos) << huge.mErr;
}

TEST_F(SyncCommand, FetchesTaggedResources) {
    // Tags the folder sub/deep; the sync asks for "DEEP", so a tag is matched without regard to
    // case.
    mTemp.Put("tags.txt", "sub/deep|deep\n");
    ASSERT_EQ(RunTool({"publish", mTemp.Path("res"), mTemp.Path("tagged"), "--tag-file", mTemp.Path("tags.txt")}), 0);
    PutFile("tagged.yob", mTemp.Get("tagged.yob"));
    ASSERT_EQ(RunTool({"sync", "--manifest", mTemp.Path("tagged.yoc"), "--source", Url("/tagged.yob") + "?0", "--into",
                       mTemp.Path("deep.yod"), "--tag", "DEEP"}),
              0);
    ResourceManager manager;
    ASSERT_NE(manager.OpenHashArchive(u"", U16(mTemp.Path("deep.yod")), false, 0, 0), nullptr);
    NamedBuffer bytes;
    ASSERT_TRUE(manager.LoadResource(u"sub\\deep\\c.bin", bytes, true));
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()) == mFiles["sub/deep/c.bin"]);
}

TEST_F(SyncCommand, GoesOnWithWhatAKilledSyncLeft) {
    // What a sync killed while creating its archive leaves: the beginning of a new archive.
    ASSERT_EQ(RunTool({"archive", "create", mTemp.Path("fresh.yod")}), 0);
    std::string fresh = mTemp.Get("fresh.yod");
    fresh.replace(12, 24, std::string(24, '\0')); // no clean-close marker yet
    // The cuts leave no bytes at all, 20 bytes, which end inside the cleared stretch from 12 to
    // 35, and 765 bytes. Each time the sync must end with a complete archive.
    for (size_t cut : {size_t(0), size_t(20), size_t(40 + 72 * 10 + 5)}) {
        SCOPED_TRACE(cut);
        mTemp.Put("cut.yod", fresh.substr(0, cut));
        ASSERT_EQ(RunTool(Sync(Url("/game.yob") + "?0", "cut.yod")), 0);
        ExpectToolVerifies("cut.yod");
    }
    // A sync killed at any moment: the next one finishes the job.
    for (int delayMs : {20, 60, 150, 300}) {
        SCOPED_TRACE(delayMs);
        std::remove(mTemp.Path("killed.yod").c_str());
        std::vector<std::string> arguments = Sync(Url("/game.yob") + "?0", "killed.yod", {"--downloaders", "1"});
        // The pointers lead into the strings of arguments, which must stay unchanged until the
        // child has called execv. The array is finished before the fork and closed by a null
        // pointer, as execv requires.
        std::vector<char*> argv{const_cast<char*>(YALMO_TOOL_PATH)};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's output goes nowhere. If execv fails, _exit ends the child without
            // running the test program's own cleanup a second time.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(YALMO_TOOL_PATH, argv.data());
            ::_exit(127);
        }
        // SIGKILL cannot be caught, so the tool gets no chance to close its archive. The waitpid
        // after it makes sure that the process is gone before the next sync opens the file. A sync
        // that had already finished within the delay passes as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_EQ(RunTool(Sync(Url("/game.yob") + "?0", "killed.yod")), 0);
        ExpectToolVerifies("killed.yod");
    }
    // Another file is never taken for a cut-short archive.
    mTemp.Put("notes.yod", "notes");
    EXPECT_EQ(RunTool(Sync(Url("/game.yob") + "?0", "notes.yod")), 1);
    EXPECT_EQ(mTemp.Get("notes.yod"), "notes");
}

TEST_F(SyncCommand, FailsWhenResourcesCannotBeVerified) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("game.yob", mTemp.Get("game.yob"));
    // With 1000 answers to be corrupted, the sync gives up before an intact one comes: status 1.
    // The second call lacks --source and --into, which is a fault of the command line: status 2.
    EXPECT_EQ(RunTool(Sync(server.Url("/corrupt/1000/game.yob") + "?0", "bad.yod")), 1);
    EXPECT_EQ(RunTool({"sync", "--manifest", "x.yoc"}), 2);
}

// A source that can never deliver ends the sync after a few tries, naming the cause; a sync
// that is not on a terminal shows no progress lines unless asked.
TEST_F(SyncCommand, SourcesThatNeverDeliverEndWithTheirCause) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("game.yob", mTemp.Get("game.yob"));
    const struct {
        const char* mRoute;
        const char* mCause;
    } cases[] = {
        {"/status/404", "HTTP 404"},
        {"/norange/game.yob", "ignores the requested range"},
        {"/short206/game.yob", "does not fit the requested range"},
        {"/wrongend/game.yob", "does not fit the requested range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mRoute);
        ProgramRun run = RunProgram(YALMO_TOOL_PATH, Sync(server.Url(c.mRoute) + "?0", "never.yod"));
        EXPECT_EQ(run.mStatus, 1);
        EXPECT_NE(run.mErr.find(c.mCause), std::string::npos) << run.mErr;
        // "0% " is also the end of "100% ", so this one search rules out the first and the last
        // progress line alike.
        EXPECT_EQ(run.mErr.find("0% "), std::string::npos) << run.mErr;
        EXPECT_LE(server.CountRequests(c.mRoute), 12);
        std::remove(mTemp.Path("never.yod").c_str());
    }
    ProgramRun shown = RunProgram(YALMO_TOOL_PATH, Sync(Url("/game.yob") + "?0", "shown.yod", {"--progress"}));
    EXPECT_EQ(shown.mStatus, 0);
    EXPECT_NE(shown.mErr.find("100% "), std::string::npos) << shown.mErr;
}

// ---- yalmo fetch ---------------------------------------------------------------------------------

class FetchCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mServer.Start());
        mServer.SetFile("data.bin", mData);
        mServer.SetFile("data.bin.v2", mNewer);
    }
    bool Exists(const std::string& name) const { return ::access(mTemp.Path(name).c_str(), F_OK) == 0; }

    HttpTestServer mServer;
    TestFolder mTemp;
    // The two versions differ in content and in length, so a mix of both cannot pass for either
    // one.
    std::string mData = MakeRegion(300000, 3);
    std::string mNewer = MakeRegion(200000, 7);
};

TEST_F(FetchCommand, StoresOnlyTheWholeFileOfOneVersion) {
    // The changing routes swap data.bin for data.bin.v2 after 1000 bytes. The output must then be
    // the new version from its first byte, not the old beginning with the new rest. "100-199"
    // names both ends, so it yields 100 bytes, substr(100, 100).
    const struct {
        std::string mRoute;
        std::vector<std::string> mExtra;
        int mStatus;
        std::string mResult; // the output, or a cause the error names
    } cases[] = {
        {"/file/data.bin", {}, 0, mData},
        {"/drop/1000/data.bin", {}, 0, mData},
        {"/changing/ifrange/1000/data.bin", {}, 0, mNewer},
        {"/changing/ignore/1000/data.bin", {}, 0, mNewer},
        {"/file/data.bin", {"--range", "100-199"}, 0, mData.substr(100, 100)},
        {"/status/404", {}, 1, "HTTP 404"},
        {"/short206/data.bin", {"--range", "100-199"}, 1, "does not fit the requested range"},
        {"/wrongend/data.bin", {"--range", "100-199"}, 1, "does not fit the requested range"},
        {"/norange/data.bin", {"--range", "100-199"}, 1, "ignores the requested range"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mRoute);
        std::string out = "out" + std::to_string(n++) + ".bin";
        std::vector<std::string> arguments{"fetch", mServer.Url(c.mRoute), mTemp.Path(out)};
        arguments.insert(arguments.end(), c.mExtra.begin(), c.mExtra.end());
        ProgramRun run = RunProgram(YALMO_TOOL_PATH, arguments);
        EXPECT_EQ(run.mStatus, c.mStatus) << run.mErr;
        if (c.mStatus == 0) {
            EXPECT_TRUE(mTemp.Get(out) == c.mResult) << mTemp.Get(out).size();
            EXPECT_EQ(run.mErr, ""); // not a terminal: no progress lines
        } else {
            EXPECT_NE(run.mErr.find(c.mResult), std::string::npos) << run.mErr;
            EXPECT_FALSE(Exists(out));
        }
        // Nothing is left beside the output when nothing was received.
        EXPECT_FALSE(Exists(out + ".part"));
        EXPECT_FALSE(Exists(out + ".part.info"));
    }
    ProgramRun shown =
        RunProgram(YALMO_TOOL_PATH, {"fetch", mServer.Url("/file/data.bin"), mTemp.Path("shown.bin"), "--progress"});
    EXPECT_EQ(shown.mStatus, 0);
    EXPECT_NE(shown.mErr.find("100% 300000 bytes"), std::string::npos) << shown.mErr;
}

TEST_F(FetchCommand, AKilledFetchResumesFromItsPart) {
    const std::string route = "/throttle/150000/data.bin";
    const std::string out = mTemp.Path("slow.bin");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execl(YALMO_TOOL_PATH, YALMO_TOOL_PATH, "fetch", mServer.Url(route).c_str(), out.c_str(), nullptr);
        ::_exit(127);
    }
    // The kill must come neither too early nor too late: the part has to hold at least 20000 bytes
    // and its info file has to exist. The wait is at most 5 seconds, and the asserts below catch
    // one that ran out.
    for (int i = 0; i < 500 && (mTemp.Get("slow.bin.part").size() < 20000 || !Exists("slow.bin.part.info")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Measured after waitpid, when no process writes the part any more, so it is the exact offset
    // at which the next fetch must go on.
    const size_t kept = mTemp.Get("slow.bin.part").size();
    ASSERT_GE(kept, 20000u);
    ASSERT_LT(kept, mData.size());
    ASSERT_TRUE(Exists("slow.bin.part.info"));
    EXPECT_FALSE(Exists("slow.bin"));

    ProgramRun run = RunProgram(YALMO_TOOL_PATH, {"fetch", mServer.Url(route), out});
    EXPECT_EQ(run.mStatus, 0) << run.mErr;
    EXPECT_TRUE(mTemp.Get("slow.bin") == mData);
    EXPECT_FALSE(Exists("slow.bin.part"));
    EXPECT_FALSE(Exists("slow.bin.part.info"));
    std::vector<HttpTestServer::LoggedRequest> log = mServer.GetRequests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Header("Range"), "bytes=" + std::to_string(kept) + "-");
}

#endif

// yalmo fetch over https: the test authority's server is fetched, with and without the
// publisher's pin; a refused certificate (each fault, directly or through a redirect, or a key
// outside the pin) ends the fetch at once with one line and writes nothing.
class FetchTls : public TlsNginxFixture {
protected:
    TestFolder mTemp;
};

TEST_F(FetchTls, VerifiesCertificatesAndThePinAndWritesNothingFromARefusedServer) {
    const std::string data = MakeRegion(50000, 9);
    PutFile("data.bin", data);
    std::string otherKey = Pin();
    // Index 12 lies behind the 8 characters of "sha256//", so the pin stays well-formed and names
    // another key. Choosing between 'A' and 'B' guarantees a change whatever stood there.
    otherKey[12] = otherKey[12] == 'A' ? 'B' : 'A';
    struct Case {
        std::string mWhat;
        std::string mUrl;
        std::vector<std::string> mExtra;
        int mStatus;
    };
    // Pins are separated by ';' and one match is enough: the third case lists a key that does not
    // fit before the server's own. In the fourth the certificate itself passes and only the pin
    // refuses it.
    std::vector<Case> cases = {
        {"trusted", Url("/data.bin"), {}, 0},
        {"trusted, in memory", Url("/data.bin"), {"--memory"}, 0},
        {"trusted and pinned", Url("/data.bin"), {"--pin", "sha256//" + std::string(43, 'A') + "=;" + Pin()}, 0},
        {"another key pinned", Url("/data.bin"), {"--pin", otherKey}, 1},
    };
    // Each faulty certificate gets a case of its own; a redirect and a fetch into memory are then
    // tried with the expired one.
    for (const CertificateKind kind : kFaults) cases.push_back({FaultName(kind), FaultUrl(kind, "/data.bin"), {}, 1});
    cases.push_back({"redirect to expired", RedirectUrl(CertificateKind::Expired, "/data.bin"), {}, 1});
    cases.push_back({"expired, in memory", FaultUrl(CertificateKind::Expired, "/data.bin"), {"--memory"}, 1});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhat);
        const std::string name = "out" + std::to_string(n++) + ".bin";
        const std::string out = mTemp.Path(name);
        std::vector<std::string> arguments{"fetch", c.mUrl, out};
        arguments.insert(arguments.end(), c.mExtra.begin(), c.mExtra.end());
        const auto started = std::chrono::steady_clock::now();
        ProgramRun run = RunProgram(YALMO_TOOL_PATH, arguments);
        EXPECT_EQ(run.mStatus, c.mStatus) << run.mErr;
        if (c.mStatus == 0) {
            EXPECT_TRUE(mTemp.Get(name) == data);
            continue;
        }
        // One line naming the refused certificate, at once (no retries), and no file at all.
        EXPECT_EQ(run.mErr.rfind("yalmo fetch: download failed: ", 0), 0u) << run.mErr;
        EXPECT_NE(run.mErr.find("certificate refused"), std::string::npos) << run.mErr;
        EXPECT_EQ(std::count(run.mErr.begin(), run.mErr.end(), '\n'), 1) << run.mErr;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        // The empty suffix stands for the output itself; the other two are the names a fetch uses
        // for unfinished data.
        for (const char* suffix : {"", ".part", ".part.info"}) EXPECT_NE(::access((out + suffix).c_str(), F_OK), 0);
    }
    // A malformed pin is a command-line error, status 2, and not a refused certificate, which
    // would be 1.
    ProgramRun bad = RunProgram(YALMO_TOOL_PATH, {"fetch", Url("/data.bin"), mTemp.Path("x"), "--pin", "sha256//x"});
    EXPECT_EQ(bad.mStatus, 2) << bad.mErr;
    ProgramRun help = RunProgram(YALMO_TOOL_PATH, {"fetch", "--help"});
    EXPECT_NE(help.mOut.find("certificate is verified as the launcher verifies it"), std::string::npos) << help.mOut;
    help = RunProgram(YALMO_TOOL_PATH, {"sync", "--help"});
    EXPECT_NE(help.mOut.find("certificates are verified as the launcher verifies them"), std::string::npos)
        << help.mOut;
}
