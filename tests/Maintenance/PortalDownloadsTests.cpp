// The shared download's watch, the hall program's download and start, the start check of
// downloaded programs and the clean-cache question.
#include "MaintenanceTestSupport.h"

#include "Common/Clock.h"
#include "Common/Compression.h"
#include "Platform/Gui/Gui.h"
#include "Support/HeadlessTestBackend.h"
#include "Support/HttpTestServer.h"
#include "core/LauncherState.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/PortalDownloads.h"
#include "maintenance/MaintenanceMethods.h"

namespace Yalmo {
namespace {

using Testing::MaintenanceTest;

// Runs downloads against a local HTTP server and checks what ends up on disk, in the transfer's
// buffer and in the state. A transfer is started and then polled with WatchDownload or
// PollHallAndStart until its mTransfer is null or the hall address is cleared. Started programs
// leave a file "ran" beside them, which shows both that they ran and with which arguments.
// Timeouts are tested with a replaced tick source, and the last test answers the clean-cache
// question through a headless window backend.
String Wide(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}

// Shared by the tests and never set back, so only differences between ticks may be relied on.
_dword sNow = 1000;
_dword FakeNow() {
    return sNow;
}

// A program that records its arguments in the file "ran" beside it.
const std::string kProgram = "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran\"\n";

// Gives up after 1000 rounds of 10 ms, about ten seconds. The condition is called in each round,
// so it can also do the polling that moves a download on.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class PortalDownloads : public MaintenanceTest {};

TEST_F(PortalDownloads, StalledTransferIsGivenUpAfterFiveSeconds) {
    YalmoTest::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("slow", "never sent");
    SetTickSource(&FakeNow);
    LauncherState state;
    PortalTransfer& download = GetMaintenanceState(state).mDownload;
    download.mKind = _DOWNLOAD_CLIENT;
    download.mTargetFile = Wide((mFolder / "target").string());
    ASSERT_TRUE(download.Start(Wide(server.Url("/stall/0/slow")), nullptr));
    EXPECT_FALSE(WatchDownload(state));
    // Exactly 5000 ticks without data are still allowed; the transfer is dropped one tick later.
    sNow += 5000;
    EXPECT_FALSE(WatchDownload(state));
    sNow += 1;
    // True reports that the client download has ended, which here means it was given up.
    EXPECT_TRUE(WatchDownload(state));
    EXPECT_EQ(download.mTransfer, nullptr); // stopped, not left running
    EXPECT_FALSE(WatchDownload(state));     // nothing runs any more
    EXPECT_FALSE(std::filesystem::exists(mFolder / "target"));
    // The tick source is global, so the real clock has to come back before other tests run.
    SetTickSource(nullptr);
    server.ReleaseStalls();
}

TEST_F(PortalDownloads, FinishedTransferByKind) {
    YalmoTest::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    ByteBuffer packed;
    packed.Attach(kProgram.data(), kProgram.size());
    ASSERT_TRUE(Compression::Pack(packed, _PACK_ZIP));
    // The packed bytes are what the server sends, so finding the plain program in the target file
    // later shows that it was unpacked when saved.
    server.SetFile("packed", std::string(reinterpret_cast<const char*>(packed.Data()), packed.Size()));
    struct Case {
        int kind;
        // What WatchDownload returns in the call that ends the transfer.
        bool finished;
        bool written;
    };
    // A client download is written and reported, a plugin is written but not reported, and the
    // server information is reported but stays in the buffer.
    for (const Case& c : {Case{_DOWNLOAD_CLIENT, true, true}, Case{_DOWNLOAD_PLUGIN, false, true},
                          Case{_DOWNLOAD_SERVERINFO, true, false}}) {
        LauncherState state;
        PortalTransfer& download = GetMaintenanceState(state).mDownload;
        // Without this, the file saved for the plugin would still be there when the server
        // information must leave none.
        std::filesystem::remove(mFolder / "program");
        download.mKind = c.kind;
        download.mTargetFile = Wide((mFolder / "program").string());
        ASSERT_TRUE(download.Start(Wide(server.Url("/file/packed")), nullptr));
        bool finished = false;
        // The end is read from mTransfer, because WatchDownload returns false both while a
        // transfer runs and when a plugin is done. The variable keeps the answer of the last call.
        ASSERT_TRUE(WaitFor([&] {
            finished = WatchDownload(state);
            return download.mTransfer == nullptr;
        }));
        EXPECT_EQ(finished, c.finished) << c.kind;
        EXPECT_EQ(std::filesystem::exists(mFolder / "program"), c.written) << c.kind;
        if (c.written) {
            EXPECT_EQ(Bytes(mFolder / "program"), kProgram);
            // Only the owner may read, change or run the saved program.
            EXPECT_EQ(std::filesystem::status(mFolder / "program").permissions() & std::filesystem::perms::all,
                      std::filesystem::perms(0700));
        } else {
            EXPECT_EQ(download.mBuffer.Size(), packed.Size()); // kept for the caller
        }
        // The server speaks plain http, so the transfer must not count as https.
        EXPECT_FALSE(download.mOverHttps);
    }
}

TEST_F(PortalDownloads, DownloadedProgramsStartOnlyWhenTheirOriginIsKnown) {
    const std::filesystem::path program = mFolder / "bin" / "tool";
    Put(program, kProgram, std::filesystem::perms(0700));
    // The link leads to the very program that is accepted under its own path, so the link itself
    // is what gets refused.
    std::filesystem::create_symlink(program, mFolder / "link");
    std::string digest = DigestText(program);
    // DigestText is compared in upper case below, to show that the case of the digits does not
    // matter.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string path;
        bool https;
        std::string digest;
        bool started;
    };
    // Either https or a matching digest vouches for the program. Https does not help a relative
    // path, a link or a missing file.
    const Case cases[] = {
        {"over https", program.string(), true, "", true},
        {"matching digest", program.string(), false, upper, true},
        {"no digest", program.string(), false, "", false},
        {"another digest", program.string(), false, std::string(32, '0'), false},
        {"relative path", "bin/tool", true, "", false},
        {"a link", (mFolder / "link").string(), true, "", false},
        {"missing", (mFolder / "nothing").string(), true, "", false},
    };
    for (const Case& c : cases) {
        // The file of an earlier case would otherwise pass for a run of this one.
        std::filesystem::remove(mFolder / "bin" / "ran");
        // The quotes keep "two words" together as one argument and are not passed on; echo then
        // prints "-s two words".
        EXPECT_EQ(StartDownloadedProgram(Wide(c.path), u"-s \"two words\"", c.https, Wide(c.digest)), c.started)
            << c.what;
        if (c.started) {
            // The program runs on its own, so the file may be missing or still empty at first; the
            // full line is waited for.
            ASSERT_TRUE(WaitFor([&] { return Bytes(mFolder / "bin" / "ran") == "-s two words\n"; })) << c.what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(mFolder / "bin" / "ran")) << c.what;
        }
    }
}

TEST_F(PortalDownloads, HallIsDownloadedIntoTheDataFolderAndStartedWhenVerified) {
    YalmoTest::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("hall", kProgram);
    for (bool withDigest : {false, true}) {
        std::filesystem::remove(mFolder / "ran");
        LauncherState state;
        // Plain http: only the digest the script gave with the address lets the program start.
        Download(state, Wide(server.Url("/file/hall")), u"--from portal", u"",
                 withDigest ? Wide(DigestOf(kProgram)) : String());
        StartHallDownload(state);
        // The current folder changes while the program downloads; it is still found where saved.
        std::filesystem::create_directories(mFolder / "elsewhere");
        // The fixture made mFolder the current folder, and the download was started there.
        std::filesystem::current_path(mFolder / "elsewhere");
        bool started = false;
        // An empty mHallURL marks the end whether or not the program was started, so the result of
        // the last poll is kept apart.
        ASSERT_TRUE(WaitFor([&] {
            started = PollHallAndStart(state);
            return state.mHallURL.IsEmpty();
        }));
        // The next round must start its download in the same folder as this one.
        std::filesystem::current_path(mFolder);
        // The program is saved in both rounds; the digest decides only whether it is started.
        EXPECT_EQ(Bytes(mFolder / "hall"), kProgram);
        EXPECT_EQ(started, withDigest);
        if (withDigest) {
            ASSERT_TRUE(WaitFor([&] { return Bytes(mFolder / "ran") == "--from portal\n"; }));
        } else {
            EXPECT_FALSE(std::filesystem::exists(mFolder / "ran"));
        }
        EXPECT_FALSE(PollHallAndStart(state)); // once only
    }
}

// A transfer the worker gives up on (here a redirect out of http(s); a hop from https to plain
// http ends the same way) ends the download at once with its reason, and nothing is started.
TEST_F(PortalDownloads, TransferGivenUpEndsAtOnceWithItsReason) {
    YalmoTest::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    SetTickSource(&FakeNow); // the stall timer never runs out here
    const std::string away = server.Url("/goto?to=ftp://127.0.0.1/program");
    LauncherState state;
    PortalTransfer& download = GetMaintenanceState(state).mDownload;
    download.mKind = _DOWNLOAD_CLIENT;
    download.mTargetFile = Wide((mFolder / "target").string());
    ASSERT_TRUE(download.Start(Wide(away), nullptr));
    // Here too, true means that the download ended, not that it succeeded.
    ASSERT_TRUE(WaitFor([&] { return WatchDownload(state); }));
    EXPECT_EQ(download.mTransfer, nullptr);
    // The reason can still be read after the transfer itself is gone.
    EXPECT_NE(StringEncoding::ToUtf8(download.FailureText()).find("not http or https"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mFolder / "target"));

    // The digest is the right one for the program, so a missing digest can not be why nothing
    // starts.
    Download(state, Wide(away), u"", u"", Wide(DigestOf(kProgram)));
    StartHallDownload(state);
    PortalTransfer& hall = GetMaintenanceState(state).mHall;
    // PollHallAndStart also returns false while the transfer runs, so the end shows only in
    // mTransfer. It is looked at after the poll, which is what clears it.
    ASSERT_TRUE(WaitFor([&] { return !PollHallAndStart(state) && hall.mTransfer == nullptr; }));
    EXPECT_NE(StringEncoding::ToUtf8(hall.FailureText()).find("not http or https"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(mFolder / "hall"));
    EXPECT_FALSE(std::filesystem::exists(mFolder / "ran"));
    SetTickSource(nullptr);
}

TEST_F(PortalDownloads, CleanCacheAsksOnceAndCleansOnYes) {
    auto backend = std::make_unique<HeadlessTestBackend>();
    // The backend is handed over to Gui below; this pointer is for looking into it and must not be
    // used after Gui::Stop.
    HeadlessTestBackend* headless = backend.get();
    ASSERT_TRUE(Gui::Start(std::move(backend)));
    LauncherState state;
    state.mAppName = u"Probe";
    state.mCleanCacheCaption = u"Q";
    state.mCleanCacheText = u"Clean?";
    // The cache file lies in the user folder of the application named in mAppName.
    Put(UserFolder() / "Probe.yod", "cache");
    // Asked again while the box is open: no second box.
    headless->PushMessageBoxAnswer(IDYES, [&state] { CleanCache(state, false); });
    CleanCache(state, false);
    // CleanCache was called twice, but the call made from inside the open box added none.
    EXPECT_EQ(headless->MessageBoxCalls().size(), 1u);
    EXPECT_EQ(StringEncoding::ToUtf8(headless->MessageBoxCalls()[0].mText), "Clean?");
    EXPECT_FALSE(std::filesystem::exists(UserFolder() / "Probe.yod"));
    // The mark of an open question is gone after the answer, so the next call can ask again.
    EXPECT_EQ(state.mPendingConfirm, _CONFIRM_NONE);

    // The first answer deleted the file, so it is put back to see that "no" keeps it.
    Put(UserFolder() / "Probe.yod", "cache");
    headless->PushMessageBoxAnswer(IDNO);
    CleanCache(state, false);
    EXPECT_TRUE(std::filesystem::exists(UserFolder() / "Probe.yod"));

    // With the custom confirmation the question goes there and the cleaning waits for it.
    MaintenanceHooks hooks;
    // Returning true tells CleanCache that the question was taken over.
    hooks.mShowConfirmation = [](LauncherState&, StringPtr) { return true; };
    SetMaintenanceHooks(hooks);
    CleanCache(state, false);
    EXPECT_EQ(state.mPendingConfirm, _CONFIRM_CLEANCACHE);
    // Still the two boxes from before: the hook took the place of a third.
    EXPECT_EQ(headless->MessageBoxCalls().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(UserFolder() / "Probe.yod"));
    // The hooks are global and would otherwise answer for later tests.
    SetMaintenanceHooks(MaintenanceHooks());
    Gui::Stop();
}

} // namespace
} // namespace Yalmo
