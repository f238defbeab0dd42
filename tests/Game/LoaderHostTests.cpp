// The loader host against loopback HTTP peers with the journaling test loader: where the loader
// comes from, how it is verified, loaded, set up, called and torn down.
#include "Common/Clock.h"
#include "Common/StringEncoding.h"
#include "Game/GameTestSupport.h"
#include "Platform/Environment.h"
#include "Support/HttpTestServer.h"
#include "Support/NginxFixture.h"
#include "Support/PublisherSigning.h"
#include "Support/TlsNginxFixture.h"
#include "core/LauncherEnvironment.h"
#include "game/GameSession.h"
#include "game/GameMethods.h"
#include "game/LoaderHost.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using namespace Yalmo;
using YalmoTest::HttpTestServer;

namespace {

// Turns the tests' UTF-8 text into the engine's String, which SetSource, AddEnvironment and
// SetPublisherKey are given here.
String U(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}

// A test clock for the download watchdog.
_dword sFakeNow = 100000;
// Handed to SetTickSource, so time stands still until a test adds to sFakeNow. No test sets the
// value back, so it carries over from one test to the next, and tests work with differences rather
// than absolute times.
_dword FakeNow() {
    return sFakeNow;
}

// A loopback port that accepts connections (the kernel's backlog) but never answers.
class SilentPort {
public:
    // Binds to port 0, which lets the kernel pick a free port, and reads the chosen one back with
    // getsockname. If any step fails mPort stays 0, which a test can check before using the port.
    SilentPort() {
        mSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // There is no accept call: the listen queue alone completes the TCP connection, so a
        // client gets connected and then waits for bytes.
        if (::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(mSocket, 8) == 0 &&
            ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            mPort = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(mSocket); }
    int Port() const { return mPort; }

private:
    int mSocket = -1;
    int mPort = 0;
};

// Gives each test a new LoaderHost with its folder already chosen, so a test normally goes on with
// SetSource, Prepare, Poll until ready, Load and Teardown. Tests that use one host for several
// passes call ChooseFolder again before each new pass.
class LoaderHostTest : public YalmoTest::GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        mLoader = YalmoTest::ReadBytes(JOURNAL_LOADER);
        // An unreadable module ends the set-up here; otherwise the digests and comparisons below
        // would be made over no bytes at all.
        ASSERT_FALSE(mLoader.empty());
        mHost = std::make_unique<LoaderHost>();
        ASSERT_TRUE(mHost->ChooseFolder(u"", 0, true));
        mFile = mFolder.Path("yalmo3d.lod");
    }
    void TearDown() override {
        // The host goes first, while the game folder and a test's fake clock are still in place.
        // Clearing the tick source afterwards keeps FakeNow from reaching the next test.
        mHost.reset();
        SetTickSource(nullptr);
        GameFolderTest::TearDown();
    }

    // Polls (real time, bounded) until the host reports the file ready.
    bool PollUntilReady(int timeoutMs = 15000) {
        // Only the sleeps are counted, so the default of 15000 means up to 1500 polls; time spent
        // inside Poll comes on top. The host moves on only when polled, so waiting without calling
        // Poll would not do.
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (mHost->Poll() == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Reads the marker from this process's environment. A variable that can't be read as a number
    // and one that holds 0 both count as not set.
    static bool MarkerSet() {
        _dword value = 0;
        return GetEnvInt(_ENV_LOADER_MARKER, value) && value != 0;
    }

    // The unpacked bytes of the module. The digests given to SetSource are made over these, also
    // where the server or the folder holds the packed form.
    std::string mLoader;
    // Native path of the loader's usual place in the game folder, for direct file access beside
    // the host.
    std::string mFile;
    std::unique_ptr<LoaderHost> mHost;
};

TEST_F(LoaderHostTest, CachedFileIsUsedWhenItsDigestMatchesInEitherCase) {
    std::string upper = YalmoTest::Md5Text(mLoader);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& md5 : {YalmoTest::Md5Text(mLoader), upper}) {
        mFolder.Put("yalmo3d.lod", mLoader);
        ASSERT_TRUE(mHost->ChooseFolder(u"", 0, true));
        // Port 9 on loopback: nothing may be fetched.
        mHost->SetSource(u"http://127.0.0.1:9/yalmo3d.lod", U(md5), false);
        // Prepare answers 1 when a usable file is there at once, and 0 when it is not, for
        // instance because a download has just begun.
        EXPECT_EQ(mHost->Prepare(0), 1);
        EXPECT_FALSE(mHost->IsDownloading());
        EXPECT_EQ(mHost->GetProgress(), 1.0f);
        EXPECT_EQ(mHost->Load(), 1);
        mHost->Teardown();
    }
    EXPECT_EQ(JournalLines("create").size(), 2u);
    // The journal gets its unload line from the module's destructor function, so two lines prove
    // that each Teardown really took the module out of the process and the second pass loaded it
    // anew.
    EXPECT_EQ(JournalLines("unload").size(), 2u);
}

// The digest is that of the unpacked loader, so the packed file can match only after unpacking.
// Afterwards the unpacked bytes stand in its place and no temporary file is left.
TEST_F(LoaderHostTest, PackedCachedFileIsUnpackedInPlace) {
    mFolder.Put("yalmo3d.lod", YalmoTest::Packed(mLoader));
    mHost->SetSource(u"http://127.0.0.1:9/yalmo3d.lod", U(YalmoTest::Md5Text(mLoader)), false);
    EXPECT_EQ(mHost->Prepare(0), 1);
    EXPECT_TRUE(YalmoTest::ReadBytes(mFile) == mLoader);
    EXPECT_EQ(mFolder.Get("yalmo3d.lod.tmp"), "<missing>");
}

TEST_F(LoaderHostTest, DownloadVerifyWriteLoadSetupCallAndTeardown) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("lod", YalmoTest::Packed(mLoader));
    // A file with the wrong digest has to count as no cache, so that Prepare below answers 0 and
    // the download replaces it.
    mFolder.Put("yalmo3d.lod", "an old, damaged loader");
    // The tabs around the address have to be dropped, or the request would not reach the served
    // file.
    mHost->SetSource(U("\t" + server.Url("/file/lod") + "\t"), U(YalmoTest::Md5Text(mLoader)), false);
    // The five pairs cover the ways a text is handed over: a plain pair, a value with a second
    // equals sign, a text without one that takes its default key param3, and an empty key. The
    // empty key ends the setup calls, so the pair after it doesn't reach the loader.
    mHost->AddEnvironment(u"server=s1", u"param1");
    mHost->AddEnvironment(u"token=a=b", u"param2");
    mHost->AddEnvironment(u"plain", u"param3");
    mHost->AddEnvironment(u"=after-empty-key", u"");
    mHost->AddEnvironment(u"never=seen", u"");
    ASSERT_EQ(mHost->Prepare(0), 0);
    EXPECT_TRUE(mHost->IsDownloading());
    ASSERT_TRUE(PollUntilReady());
    EXPECT_TRUE(YalmoTest::ReadBytes(mFile) == mLoader);
    ASSERT_EQ(mHost->Load(), 1);
    EXPECT_TRUE(mHost->HasProgressExport());
    // The loader reports a frame from its first update on unless journal.ready says otherwise,
    // hence 1 after a single call.
    EXPECT_EQ(mHost->CallUpdate(16), 1);
    mHost->CallRender();
    // The loader answers an ordinary message with its number plus one, so 0x0100 gives 0x0101. The
    // journal shows the same call in decimal: 256, 65 and 7.
    EXPECT_EQ(mHost->CallMessage(0x0100, 0x41, 7), 0x0101);
    mHost->Teardown();
    EXPECT_FALSE(MarkerSet());

    const std::vector<std::string> journal = Journal();
    char token[16];
    // The loader journals the marker as it finds it during _YalmoCreate, as eight hex digits of
    // the host's token. The token can still be read after Teardown, although the marker itself is
    // cleared by then.
    std::snprintf(token, sizeof(token), "%.8x", mHost->GetToken());
    // Must stop the test on failure, since the lines below index the vector. The seven are one
    // create, three setups, one message, one delete and one unload; update and render write no
    // line of their own and show up as counts in the delete line.
    ASSERT_EQ(journal.size(), 7u);
    EXPECT_EQ(journal[0], std::string("create '' '' '' 1 version=2 marker=") + token);
    EXPECT_EQ(journal[1], "setup server=s1");
    EXPECT_EQ(journal[2], "setup token=a=b");
    EXPECT_EQ(journal[3], "setup param3=plain");
    EXPECT_EQ(journal[4], "message 256 65 7 updates=1");
    EXPECT_EQ(journal[5], "delete updates=1 renders=1 same-host=1");
    EXPECT_EQ(journal[6], "unload");
    EXPECT_EQ(JournalLines("setup never").size(), 0u);
    EXPECT_EQ(JournalLines("progress").size(), 0u) << "_YalmoProgress is never called";
}

TEST_F(LoaderHostTest, PrefetchStartsTheDownloadThatPrepareTakesOverAndLeavesAGoodCacheAlone) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("lod", YalmoTest::Packed(mLoader));
    const String md5 = U(YalmoTest::Md5Text(mLoader));
    // The folder holds no loader yet, so Prefetch has to begin a transfer at once.
    mHost->SetSource(U(server.Url("/file/lod")), md5, false);
    mHost->Prefetch();
    EXPECT_TRUE(mHost->IsDownloading());
    // The server has the request before the game window comes.
    for (int i = 0; i < 500 && server.CountRequests("/file/lod") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // With the request already at the server, a second one after Prepare can only mean that the
    // transfer was started over.
    ASSERT_EQ(server.CountRequests("/file/lod"), 1);
    ASSERT_EQ(mHost->Prepare(0), 0);
    ASSERT_TRUE(PollUntilReady());
    EXPECT_EQ(server.CountRequests("/file/lod"), 1) << "Prepare restarted the prefetched transfer";
    EXPECT_TRUE(YalmoTest::ReadBytes(mFile) == mLoader);
    ASSERT_EQ(mHost->Load(), 1);
    mHost->Teardown();

    // The file is cached now: nothing is fetched, before or after the game window.
    ASSERT_TRUE(mHost->ChooseFolder(u"", 0, true));
    mHost->SetSource(U(server.Url("/file/lod")), md5, false);
    mHost->Prefetch();
    // The cached file matches the digest, so Prefetch has nothing to do and the server's count
    // stays at 1 to the end of this pass.
    EXPECT_FALSE(mHost->IsDownloading());
    EXPECT_EQ(mHost->Prepare(0), 1);
    EXPECT_EQ(mHost->Load(), 1);
    mHost->Teardown();
    EXPECT_EQ(server.CountRequests("/file/lod"), 1);

    // A new source drops a transfer started for the last one.
    ASSERT_TRUE(mHost->ChooseFolder(u"", 0, true));
    // A digest the cached file doesn't have makes Prefetch start a transfer again. Setting the
    // right digest below has to end that transfer, and Prepare then finds the cached file good.
    mHost->SetSource(U(server.Url("/file/lod")), u"0123456789abcdef0123456789abcdef", false);
    mHost->Prefetch();
    EXPECT_TRUE(mHost->IsDownloading());
    mHost->SetSource(U(server.Url("/file/lod")), md5, false);
    EXPECT_FALSE(mHost->IsDownloading());
    EXPECT_EQ(mHost->Prepare(0), 1);
}

TEST_F(LoaderHostTest, FileThatCanNotBeReplacedIsWrittenUnderAnotherNameAndDeletedAtTeardown) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("lod", mLoader);
    // A folder in the way: the rename onto the loader path fails.
    mFolder.Put("yalmo3d.lod/keep", "x");
    // Served unpacked here, while other tests serve the packed form; both are accepted under the
    // digest of the unpacked bytes.
    mHost->SetSource(U(server.Url("/file/lod")), U(YalmoTest::Md5Text(mLoader)), false);
    ASSERT_EQ(mHost->Prepare(0), 0);
    ASSERT_TRUE(PollUntilReady());
    const std::string other = StringEncoding::ToUtf8(mHost->GetLoaderPath());
    EXPECT_NE(other, mFile);
    // rfind with position 0 looks only at the start of the text, so this checks that the other
    // name begins with "yalmo3d-" in the same folder.
    EXPECT_EQ(other.rfind(mFolder.Path("yalmo3d-"), 0), 0u) << other;
    EXPECT_TRUE(mHost->GetDeleteAtTeardown());
    ASSERT_EQ(mHost->Load(), 1);
    mHost->Teardown();
    EXPECT_EQ(YalmoTest::ReadBytes(other), "");
    // Reading gives an empty text for an empty file too, so access is asked as well to prove that
    // the file is gone.
    EXPECT_EQ(access(other.c_str(), F_OK), -1);
    EXPECT_EQ(mFolder.Get("yalmo3d.lod/keep"), "x");
}

TEST_F(LoaderHostTest, DigestMismatchRotatesThroughTheHostsKeepingTheHostName) {
    HttpTestServer first, second, third;
    ASSERT_TRUE(first.Start() && second.Start() && third.Start());
    first.SetFile("lod", "wrong bytes");
    // Unpacks without trouble but to the wrong content, so the mismatch is found only in the
    // unpacked bytes, unlike the first server's plain wrong ones.
    second.SetFile("lod", YalmoTest::Packed("other wrong bytes"));
    third.SetFile("lod", YalmoTest::Packed(mLoader));
    // Host and port of the address given to SetSource. The Host header has to keep this name even
    // when the request goes to one of the other servers.
    const std::string name = "127.0.0.1:" + std::to_string(first.GetPort());
    mHost->SetSource(U(first.Url("/file/lod")), U(YalmoTest::Md5Text(mLoader)), false);
    mHost->AddEnvironment(
        U("cdnip= 127.0.0.1:" + std::to_string(second.GetPort()) + " |\t127.0.0.1:" + std::to_string(third.GetPort())),
        u"");
    // The entries are split at the bar and lose the space and tab around them. Index 0 is the
    // address's own host, so the two alternatives are 1 and 2, and the good third server is
    // reached at index 2.
    ASSERT_EQ(mHost->GetAlternativeHosts().Length(), 2);
    ASSERT_EQ(mHost->Prepare(0), 0);
    ASSERT_TRUE(PollUntilReady());
    EXPECT_EQ(mHost->GetHostIndex(), 2);
    EXPECT_TRUE(YalmoTest::ReadBytes(mFile) == mLoader);
    for (HttpTestServer* server : {&first, &second, &third}) {
        const auto requests = server->GetRequests();
        // One request for each server shows that a host with wrong bytes is left after a single
        // try.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Header("host"), name);
    }
    mHost->Teardown(); // closes the kept-alive connections before the servers stop
}

TEST_F(LoaderHostTest, OneFullRoundOfMismatchesStopsWithAnError) {
    HttpTestServer first, second;
    ASSERT_TRUE(first.Start() && second.Start());
    first.SetFile("lod", "wrong");
    second.SetFile("lod", "also wrong");
    mHost->SetSource(U(first.Url("/file/lod")), U(YalmoTest::Md5Text(mLoader)), false);
    mHost->AddEnvironment(U("cdnip=127.0.0.1:" + std::to_string(second.GetPort())), u"");
    ASSERT_EQ(mHost->Prepare(0), 0);
    // Ends as soon as an error text appears, or after 1500 polls of about 10 ms. Poll must not
    // answer 1 in any of them, as neither server has the right file.
    for (int i = 0; i < 1500 && mHost->GetErrorText().IsEmpty(); ++i) {
        EXPECT_EQ(mHost->Poll(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(mHost->GetErrorText().IsEmpty());
    EXPECT_FALSE(mHost->IsDownloading());
    // The ring has two hosts, the address's own and one alternative, so a full round is exactly
    // two requests.
    EXPECT_EQ(first.GetRequests().size() + second.GetRequests().size(), 2u);
    EXPECT_EQ(mHost->Poll(), 0);
    EXPECT_EQ(mFolder.Get("yalmo3d.lod"), "<missing>");
    mHost->Teardown(); // closes the kept-alive connections before the servers stop
}

// With a publisher key, a loader from the web needs the publisher's signature at "<address>.sig":
// a missing, forged or foreign one is refused like a wrong file; without a key nothing is asked.
TEST_F(LoaderHostTest, PublisherKeyAsksForTheLoadersSignature) {
    // FakeNow stands still unless the loop below moves it, so the cases with a bad signature have
    // to fail by the check and not by a time-out.
    SetTickSource(&FakeNow); // the watchdog gives up on a signature that never comes
    const YalmoTest::PublisherSignature made = YalmoTest::SignAsPublisher(mLoader);
    // Made over the same loader bytes but with another key, so only the key tells it from the good
    // signature.
    const YalmoTest::PublisherSignature foreign = YalmoTest::SignAsPublisher(mLoader);
    const String key = U(YalmoTest::HexText(made.mKey, 32));
    // The length is given because the raw signature can hold zero bytes, at which a plain C string
    // would end.
    const std::string raw(reinterpret_cast<const char*>(made.mSignature), 64);
    std::string forged = raw;
    // Flipping one bit keeps the length at 64, so the signature has to fail by its value and not
    // by its size.
    forged[20] ^= 1;
    // The last field says whether the loader is expected to run. The sigFile field also steers the
    // clock in the loop: any name but lod.sig means that the host's request for the signature
    // finds nothing.
    struct Case {
        const char* what;
        bool withKey;
        const char* sigFile; // null: the server has none
        std::string signature;
        bool loads;
    } cases[] = {
        {"signed (hex text)", true, "lod.sig", YalmoTest::HexText(made.mSignature, 64) + "\n", true},
        {"signed (raw)", true, "lod.sig", raw, true},
        {"forged", true, "lod.sig", forged, false},
        {"signed with another key", true, "lod.sig", std::string(reinterpret_cast<const char*>(foreign.mSignature), 64),
         false},
        {"signature at another name", true, "lod.signature", raw, false},
        {"unsigned", true, nullptr, "", false},
        {"no key, unsigned", false, nullptr, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestServer server;
        ASSERT_TRUE(server.Start());
        server.SetFile("lod", YalmoTest::Packed(mLoader));
        if (c.sigFile != nullptr) server.SetFile(c.sigFile, c.signature);
        // The files of the case before have to go, or a cached loader with the right digest could
        // make Prepare answer 1 without a download.
        std::remove(mFile.c_str());
        std::remove((mFile + ".sig").c_str());
        ASSERT_TRUE(mHost->ChooseFolder(u"", 0, true));
        // Set in every case because the host is used again: the empty text of the last case takes
        // the earlier key away.
        mHost->SetPublisherKey(c.withKey ? StringPtr(key) : StringPtr(u""));
        mHost->SetSource(U(server.Url("/file/lod")), U(YalmoTest::Md5Text(mLoader)), false);
        ASSERT_EQ(mHost->Prepare(0), 0);
        bool ready = false;
        for (int i = 0; i < 1500 && !ready && mHost->GetErrorText().IsEmpty(); ++i) {
            ready = mHost->Poll() == 1;
            // The clock moves by 1000 for each poll seen here, so the watchdog's five seconds pass
            // after about six polls, some 60 ms of real time. Only the two cases whose server
            // lacks lod.sig need this.
            if (mHost->IsFetchingSignature()) {
                EXPECT_LT(mHost->GetProgress(), 1.0f) << "not ready before the signature is checked";
                // A server without the signature answers 404 for ever: let the watchdog see it.
                if (c.sigFile == nullptr || std::string(c.sigFile) != "lod.sig") sFakeNow += 1000;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The signature address must have been asked for exactly when a key is set, so the case
        // without a key also proves that no request for it was made.
        EXPECT_EQ(server.CountRequests("/file/lod.sig") != 0, c.withKey);
        if (c.loads) {
            ASSERT_TRUE(ready);
            EXPECT_TRUE(YalmoTest::ReadBytes(mFile) == mLoader);
            // The signature is kept byte for byte as served, so the hex case keeps its line feed.
            // Without a key no signature file is written.
            EXPECT_EQ(mFolder.Get("yalmo3d.lod.sig"), c.withKey ? c.signature : "<missing>");
            EXPECT_EQ(mHost->Load(), 1);
        } else {
            EXPECT_FALSE(ready);
            EXPECT_NE(StringEncoding::ToUtf8(mHost->GetErrorText()).find("signature"), std::string::npos)
                << StringEncoding::ToUtf8(mHost->GetErrorText());
            EXPECT_FALSE(mHost->IsDownloading());
            // The loader's own bytes are right in this case, so the missing file shows that
            // writing waits for the signature check.
            EXPECT_EQ(mFolder.Get("yalmo3d.lod"), "<missing>");
            EXPECT_EQ(mFolder.Get("yalmo3d.lod.sig"), "<missing>");
        }
        mHost->Teardown(); // closes the kept-alive connections before the server stops
    }
    // The three cases expected to load are the hex signature, the raw one and the one without a
    // key.
    EXPECT_EQ(JournalLines("create").size(), 3u);
}

// The signature kept beside a cached file must still match it; otherwise the file is fetched again.
TEST_F(LoaderHostTest, CachedLoaderNeedsItsSignatureUnderAPublisherKey) {
    const YalmoTest::PublisherSignature made = YalmoTest::SignAsPublisher(mLoader);
    const std::string raw(reinterpret_cast<const char*>(made.mSignature), 64);
    std::string forged = raw;
    // A changed bit at equal length, so the kept signature is refused by its value.
    forged[0] ^= 1;
    struct Case {
        const char* what;
        std::string signature; // empty: no signature file
        bool cached;
    } cases[] = {
        {"valid", raw, true},
        {"forged", forged, false},
        {"missing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The loader itself is right and matches its digest in all three cases, so only the
        // signature file decides between the cache and a new download.
        mFolder.Put("yalmo3d.lod", mLoader);
        std::remove((mFile + ".sig").c_str());
        if (!c.signature.empty()) mFolder.Put("yalmo3d.lod.sig", c.signature);
        ASSERT_TRUE(mHost->ChooseFolder(u"", 0, true));
        mHost->SetPublisherKey(U(YalmoTest::HexText(made.mKey, 32)));
        // Port 9 on loopback: a cached file needs no network.
        mHost->SetSource(u"http://127.0.0.1:9/yalmo3d.lod", U(YalmoTest::Md5Text(mLoader)), false);
        EXPECT_EQ(mHost->Prepare(0), c.cached ? 1 : 0);
        // A file that isn't accepted starts a transfer, which this test doesn't wait for; Teardown
        // ends it.
        EXPECT_EQ(mHost->IsDownloading(), !c.cached);
        if (c.cached) {
            EXPECT_EQ(mHost->Load(), 1);
        }
        mHost->Teardown();
    }
    EXPECT_EQ(JournalLines("create").size(), 1u);
}

TEST_F(LoaderHostTest, OversizedPackedHeaderIsRefusedBeforeUnpacking) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("lod", YalmoTest::Packed(mLoader));
    // Half the size plus 64 is below the unpacked size for any loader of more than 128 bytes: one
    // of 40000 bytes gives a limit of 20064. The limit has to be set before Prepare starts the
    // transfer.
    mHost->SetSizeLimit(mLoader.size() / 2 + 64);
    mHost->SetSource(U(server.Url("/file/lod")), U(YalmoTest::Md5Text(mLoader)), false);
    ASSERT_EQ(mHost->Prepare(0), 0);
    for (int i = 0; i < 1500 && mHost->GetErrorText().IsEmpty(); ++i) {
        EXPECT_EQ(mHost->Poll(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(mHost->GetErrorText().IsEmpty());
    EXPECT_EQ(mFolder.Get("yalmo3d.lod"), "<missing>");
    mHost->Teardown(); // closes the kept-alive connections before the servers stop
}

TEST_F(LoaderHostTest, StalledDownloadMovesToTheNextHostAfterFiveSeconds) {
    SetTickSource(&FakeNow);
    SilentPort silent;
    // A port of 0 means that SilentPort could not be set up, and the stall would then not be
    // tested.
    ASSERT_NE(silent.Port(), 0);
    HttpTestServer backup;
    ASSERT_TRUE(backup.Start());
    backup.SetFile("lod", mLoader);
    const std::string name = "127.0.0.1:" + std::to_string(silent.Port());
    mHost->SetSource(U("http://" + name + "/file/lod"), U(YalmoTest::Md5Text(mLoader)), false);
    mHost->AddEnvironment(U("cdnip=127.0.0.1:" + std::to_string(backup.GetPort())), u"");
    ASSERT_EQ(mHost->Prepare(0), 0);
    EXPECT_EQ(mHost->Poll(), 0); // arms the watchdog
    // If the watchdog was armed at 100000, this poll sees 105000 and the host must stay; one more
    // millisecond makes 105001 and it moves to index 1. The limit itself is thus still within the
    // allowed time.
    sFakeNow += LoaderHost::_WATCHDOG_MS;
    EXPECT_EQ(mHost->Poll(), 0);
    EXPECT_EQ(mHost->GetHostIndex(), 0) << "exactly five seconds is not yet a stall";
    EXPECT_EQ(backup.GetRequests().size(), 0u);
    sFakeNow += 1;
    EXPECT_EQ(mHost->Poll(), 0);
    EXPECT_EQ(mHost->GetHostIndex(), 1);
    ASSERT_TRUE(PollUntilReady());
    const auto requests = backup.GetRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The backup server is asked under the name of the silent host, as in the rotation after a
    // wrong digest.
    EXPECT_EQ(requests[0].Header("host"), name);
    mHost->Teardown(); // closes the kept-alive connections before the servers stop
}

TEST_F(LoaderHostTest, ScriptLocalLoaderLoadsWithoutDigestAndPageLocalIsRefused) {
    mFolder.Put("elsewhere/game.lod", mLoader);
    const String path = mFolder.Engine("elsewhere/game.lod");
    // The last argument, true, marks the source as coming from the script, which alone may name a
    // local file. The prefix is recognised in capitals too, and the empty digest is accepted for
    // such a source.
    mHost->SetSource(String(u"LOCAL://") + path, u"", true);
    ASSERT_EQ(mHost->Prepare(0), 1);
    // The file is used where it lies and not copied into the data folder.
    EXPECT_EQ(mHost->GetLoaderPath(), path);
    ASSERT_EQ(mHost->Load(), 1);
    mHost->Teardown();
    EXPECT_EQ(mFolder.Get("yalmo3d.lod"), "<missing>") << "the data folder's loader file stays untouched";

    // With the last argument false, each of these addresses is dropped by SetSource. Prepare then
    // has nothing to fetch, and Load answers 0 with an error text, although the file at that path
    // exists.
    for (const char16_t* prefix : {u"local:\\\\", u"local://", u"file://", u"ftp://"}) {
        ASSERT_TRUE(mHost->ChooseFolder(u"", 0, true));
        mHost->SetSource(String(prefix) + path, u"", false);
        EXPECT_TRUE(mHost->GetLoaderAddress().IsEmpty());
        EXPECT_EQ(mHost->Prepare(0), 0);
        EXPECT_FALSE(mHost->IsDownloading());
        EXPECT_EQ(mHost->Load(), 0);
        EXPECT_FALSE(mHost->GetErrorText().IsEmpty());
        mHost->Teardown();
    }
    EXPECT_EQ(JournalLines("create").size(), 1u);
}

TEST_F(LoaderHostTest, SecondLoadWhileLoadedReturnsZeroAndLeavesTheModuleAlone) {
    mFolder.Put("yalmo3d.lod", mLoader);
    mHost->SetSource(String(u"local:\\\\") + mFolder.Engine("yalmo3d.lod"), u"", true);
    ASSERT_EQ(mHost->Prepare(0), 1);
    ASSERT_EQ(mHost->Load(), 1);
    // The second Load must neither call _YalmoCreate again nor take the running module down; the
    // journal counts at the end check both.
    EXPECT_EQ(mHost->Load(), 0);
    // A second host in the same process. Its Prepare works, since the file is fine, but its Load
    // is refused while the first host's module is in.
    LoaderHost other;
    ASSERT_TRUE(other.ChooseFolder(u"", 0, true));
    other.SetSource(String(u"local:\\\\") + mFolder.Engine("yalmo3d.lod"), u"", true);
    ASSERT_EQ(other.Prepare(0), 1);
    EXPECT_EQ(other.Load(), 0) << "one loader module per process";
    other.Teardown();
    EXPECT_TRUE(MarkerSet()) << "another host's teardown keeps this host's marker";
    EXPECT_TRUE(mHost->IsLoaded());
    // An answer from the loader shows that the module is still mapped and usable after the other
    // host's Teardown.
    EXPECT_EQ(mHost->CallUpdate(1), 1);
    EXPECT_EQ(JournalLines("create").size(), 1u);
    EXPECT_EQ(JournalLines("delete").size(), 0u);
}

TEST_F(LoaderHostTest, MissingExportLeavesNoGameAndClearsTheMarker) {
    // This variant is built without _YalmoRender, which the host requires.
    mFolder.Put("yalmo3d.lod", YalmoTest::ReadBytes(JOURNAL_LOADER_NORENDER));
    mHost->SetSource(String(u"local://") + mFolder.Engine("yalmo3d.lod"), u"", true);
    ASSERT_EQ(mHost->Prepare(0), 1);
    EXPECT_EQ(mHost->Load(), 0);
    EXPECT_FALSE(mHost->IsLoaded());
    EXPECT_FALSE(mHost->HasUpdate());
    EXPECT_FALSE(MarkerSet());
    EXPECT_FALSE(mHost->GetErrorText().IsEmpty());
    EXPECT_EQ(JournalLines("create").size(), 0u);
    EXPECT_EQ(JournalLines("delete").size(), 0u);
    // The module was opened, since its destructor wrote this line, but it was closed again before
    // _YalmoCreate. A delete call would have no create to match.
    EXPECT_EQ(JournalLines("unload").size(), 1u);
}

// _YalmoProgress is the optional export: without it the loader still loads, and the host only
// reports that it is missing.
TEST_F(LoaderHostTest, LoaderWithoutProgressExportLoads) {
    mFolder.Put("yalmo3d.lod", YalmoTest::ReadBytes(JOURNAL_LOADER_NOPROGRESS));
    mHost->SetSource(String(u"local://") + mFolder.Engine("yalmo3d.lod"), u"", true);
    ASSERT_EQ(mHost->Prepare(0), 1);
    EXPECT_EQ(mHost->Load(), 1);
    EXPECT_FALSE(mHost->HasProgressExport());
}

TEST_F(LoaderHostTest, RefusedCreateKeepsTheModuleUntilTeardown) {
    ::setenv("YALMO_TEST_JOURNAL_REFUSE", "1", 1);
    mFolder.Put("yalmo3d.lod", mLoader);
    mHost->SetSource(String(u"local://") + mFolder.Engine("yalmo3d.lod"), u"", true);
    mHost->AddEnvironment(u"a=b", u"");
    ASSERT_EQ(mHost->Prepare(0), 1);
    // Load answers 0 because _YalmoCreate returned 0, yet the module stays in the process with its
    // marker set. So a 0 from Load doesn't by itself mean that nothing is loaded; IsLoaded tells
    // the two apart.
    EXPECT_EQ(mHost->Load(), 0);
    EXPECT_TRUE(mHost->IsLoaded());
    EXPECT_TRUE(MarkerSet());
    EXPECT_EQ(mHost->Poll(), 0) << "no further attempt in this pass";
    // The pair a=b was added before Load, so its absence shows that setup calls are made only
    // after a successful create.
    EXPECT_EQ(JournalLines("setup").size(), 0u);
    EXPECT_EQ(JournalLines("unload").size(), 0u);
    mHost->Teardown();
    EXPECT_FALSE(MarkerSet());
    // Even a refused create is matched by one delete before the module is unloaded.
    EXPECT_EQ(JournalLines("delete").size(), 1u);
    EXPECT_EQ(JournalLines("unload").size(), 1u);
}

TEST_F(LoaderHostTest, FileReplacedAfterItsCheckIsNotLoaded) {
    mFolder.Put("yalmo3d.lod", mLoader);
    mHost->SetSource(u"http://127.0.0.1:9/yalmo3d.lod", U(YalmoTest::Md5Text(mLoader)), false);
    ASSERT_EQ(mHost->Prepare(0), 1);
    // The replacement is a working module of its own, so if it were loaded it would write to the
    // journal. Load has to notice that the file is no longer the one Prepare accepted.
    mFolder.Put("yalmo3d.lod", YalmoTest::ReadBytes(JOURNAL_LOADER_NOPROGRESS));
    EXPECT_EQ(mHost->Load(), 0);
    EXPECT_FALSE(mHost->IsLoaded());
    EXPECT_FALSE(MarkerSet());
    EXPECT_TRUE(Journal().empty()) << "nothing of the replacement ran";
}

TEST_F(LoaderHostTest, FailedLoadOfADownloadIsRetriedAFewTimesWithBackOff) {
    SetTickSource(&FakeNow);
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    const std::string notAModule = "this verifies but is no shared object";
    server.SetFile("lod", notAModule);
    // The digest is made over this very text, so the download passes its check and the failure
    // comes only when the file is opened as a module.
    mHost->SetSource(U(server.Url("/file/lod")), U(YalmoTest::Md5Text(notAModule)), false);
    ASSERT_EQ(mHost->Prepare(0), 0);
    ASSERT_TRUE(PollUntilReady());
    int loads = 0;
    // Twenty rounds of 500 ms cover ten seconds of fake time. Poll answers 1 only when a further
    // attempt is due, so the other rounds pass without a Load, and the count has to stop at the
    // limit.
    for (int round = 0; round < 20; ++round) {
        if (mHost->Poll() == 1) {
            EXPECT_EQ(mHost->Load(), 0);
            EXPECT_FALSE(MarkerSet());
            ++loads;
        }
        sFakeNow += 500;
    }
    EXPECT_EQ(loads, LoaderHost::_MAX_LOAD_ATTEMPTS);
    EXPECT_FALSE(mHost->GetErrorText().IsEmpty());
    EXPECT_EQ(server.GetRequests().size(), 1u) << "retries use the verified download";
    mHost->Teardown(); // closes the kept-alive connections before the servers stop
}

TEST_F(LoaderHostTest, EnvironmentPairsSplitAtTheFirstEqualsSign) {
    struct Case {
        const char16_t* mText;
        const char16_t* mDefaultKey;
        const char16_t* mKey;
        const char16_t* mValue;
    };
    // The default key serves only a text with no equals sign at all: "=v" keeps its empty key
    // although a default is given. Only the first sign splits, so "a=b=c" becomes a and "b=c".
    const Case cases[] = {
        {u"a=b", u"param1", u"a", u"b"},
        {u"a=b=c", u"", u"a", u"b=c"},
        {u"no equals", u"param1", u"param1", u"no equals"},
        {u"=v", u"p", u"", u"v"},
        {u"k=", u"p", u"k", u""},
    };
    for (const Case& c : cases) mHost->AddEnvironment(c.mText, c.mDefaultKey);
    ASSERT_EQ(mHost->GetEnvironmentKeys().Length(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(mHost->GetEnvironmentKeys()[i], StringPtr(cases[i].mKey)) << i;
        EXPECT_EQ(mHost->GetEnvironmentValues()[i], StringPtr(cases[i].mValue)) << i;
    }
    mHost->AddEnvironment(u"cdnip=a.example| b.example:81 |", u"");
    // The bar at the end leaves a third, empty entry, which is kept. The space before b.example is
    // dropped and its port stays part of the entry.
    ASSERT_EQ(mHost->GetAlternativeHosts().Length(), 3);
    EXPECT_EQ(mHost->GetAlternativeHosts()[1], StringPtr(u"b.example:81"));
    EXPECT_TRUE(mHost->GetAlternativeHosts()[2].IsEmpty());
    mHost->AddEnvironment(u"CDNIP=x", u"");
    EXPECT_EQ(mHost->GetAlternativeHosts().Length(), 3) << "the key is case-sensitive";
}

} // namespace

namespace {

// Two launcher runs of each build, as the default script and the stage flow drive the host: the
// script's setLoader (without force), then a local source when it produced a file, the page's
// address and digest otherwise.
class LoaderRoadTest : public YalmoTest::GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        mLoader = YalmoTest::ReadBytes(JOURNAL_LOADER);
        // HOME is changed for the whole process so that the launcher's folders fall inside the
        // test folder, and TearDown needs the old value.
        mPreviousHome = ::getenv("HOME") != nullptr ? ::getenv("HOME") : "";
        ::setenv("HOME", mFolder.Path("home").c_str(), 1);
        ASSERT_TRUE(mServer.Start());
        mServer.SetFile("lod", YalmoTest::Packed(mLoader));
    }
    void TearDown() override {
        // The resource module is set outside the fixture's members, so it would otherwise still be
        // in force for later tests.
        SetLoaderResourceModule(u"");
        ::setenv("HOME", mPreviousHome.c_str(), 1);
        GameFolderTest::TearDown();
    }

    // One run; true when the game was loaded. local: the run took the local road.
    bool Run(bool& local) {
        // A new session and host for each run, so the files left on disk are all that the second
        // run can know of the first.
        GameSession game;
        SetLoader(game, false, u"road", _LOADER_RESOURCE, false);
        LoaderHost host;
        // SetLoader fills mLoaderPath only when it produced a file from the resource; an empty
        // path means that the run goes on with the page's address and digest.
        local = !game.mLoaderPath.IsEmpty();
        if (local)
            host.SetSource(String(u"local:\\\\") + game.mLoaderPath, u"", true);
        else
            host.SetSource(StringEncoding::FromUtf8(mServer.Url("/file/lod")),
                           StringEncoding::FromUtf8(YalmoTest::Md5Text(mLoader)), false);
        // Here the source is set before the folder is chosen, the reverse of the other tests; the
        // host has to work in both orders.
        if (!host.ChooseFolder(u"road", 10, false)) return false;
        bool ready = host.Prepare(0) == 1;
        for (int i = 0; i < 1500 && !ready; ++i) {
            ready = host.Poll() == 1;
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Load is tried only when the file is ready. Teardown follows in either case, because the
        // process can hold one loader module and the next run needs the place.
        const bool loaded = ready && host.Load() == 1;
        host.Teardown();
        return loaded;
    }

    std::string mLoader;
    std::string mPreviousHome;
    HttpTestServer mServer;
};

TEST_F(LoaderRoadTest, BuildWithTheResourceUsesItFirstAndTheCachedFileLater) {
    ASSERT_TRUE(YalmoTest::WriteResourceModule(JOURNAL_LOADER, _LOADER_RESOURCE, YalmoTest::Packed(mLoader),
                                               mFolder.Path("launcher")));
    // From here SetLoader looks for the loader in the module just written, which carries it in
    // packed form.
    SetLoaderResourceModule(mFolder.Engine("launcher"));
    bool local = false;
    ASSERT_TRUE(Run(local));
    EXPECT_TRUE(local);
    ASSERT_TRUE(Run(local));
    // Without force, SetLoader produces no file when the first run has already left one, so this
    // run takes the page's source and finds that file in the cache.
    EXPECT_FALSE(local) << "the second run leaves loaderPath empty";
    EXPECT_EQ(mServer.GetRequests().size(), 0u) << "the file the first run wrote matches the page's digest";
    EXPECT_EQ(JournalLines("create").size(), 2u);
}

TEST_F(LoaderRoadTest, BuildWithoutTheResourceDownloadsOnceThenUsesTheCache) {
    SetLoaderResourceModule(StringEncoding::FromUtf8(JOURNAL_LOADER)); // an ELF file without resources
    // Starts as true so that the check below proves that Run has set it to false.
    bool local = true;
    ASSERT_TRUE(Run(local));
    EXPECT_FALSE(local);
    EXPECT_EQ(mServer.GetRequests().size(), 1u);
    ASSERT_TRUE(Run(local));
    EXPECT_FALSE(local);
    EXPECT_EQ(mServer.GetRequests().size(), 1u) << "the second run uses the cached file";
    EXPECT_EQ(JournalLines("create").size(), 2u);
}

// nginx as the realistic peer: a packed loader served as a static file.
class NginxLoaderTest : public YalmoTest::NginxFixture {};

TEST_F(NginxLoaderTest, PackedLoaderFromNginxIsVerifiedWrittenAndLoaded) {
    YalmoTest::TestFolder folder;
    const std::string loader = YalmoTest::ReadBytes(JOURNAL_LOADER);
    PutFile("served.lod", YalmoTest::Packed(loader));
    ::setenv("YALMO_TEST_JOURNAL", folder.Path("journal.txt").c_str(), 1);
    // This test has no GameFolderTest beneath it, so it sets up the journal, the marker and the
    // current folder itself. The marker is put to 0 so that nothing set before counts here.
    SetEnvInt(0, _ENV_LOADER_MARKER);
    char previous[4096];
    // The current folder belongs to the whole process, so it is noted here and put back at the
    // end, while the test folder still exists.
    const std::string back = ::getcwd(previous, sizeof(previous)) != nullptr ? previous : "/";
    LoaderHost host;
    ASSERT_TRUE(SetCurrentFolder(folder.Engine()));
    ASSERT_TRUE(host.ChooseFolder(u"", 0, true));
    host.SetSource(StringEncoding::FromUtf8(Url("/served.lod")), StringEncoding::FromUtf8(YalmoTest::Md5Text(loader)),
                   false);
    ASSERT_EQ(host.Prepare(0), 0);
    bool ready = false;
    for (int i = 0; i < 1500 && !ready; ++i) {
        ready = host.Poll() == 1;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ready);
    EXPECT_TRUE(folder.Get("yalmo3d.lod") == loader);
    EXPECT_EQ(host.Load(), 1);
    host.Teardown();
    EXPECT_EQ(::chdir(back.c_str()), 0);
}

// The loader over https: from the test authority's server it is fetched, verified and loaded;
// from a server whose certificate is refused (directly, through a redirect, or as the fallback
// host) nothing is written or loaded.
class LoaderHostTls : public YalmoTest::TlsNginxFixture {
protected:
    void SetUp() override {
        TlsNginxFixture::SetUp();
        // A skip or a fatal failure in the base set-up only returns from that function, so it has
        // to be asked for here. In that case mGame stays empty, and the reset in TearDown has
        // nothing to do.
        if (IsSkipped() || HasFatalFailure()) return;
        mGame.emplace();
        mLoader = YalmoTest::ReadBytes(JOURNAL_LOADER);
        PutFile("yalmo3d.lod", mLoader);
    }
    void TearDown() override {
        // Runs the inner fixture's TearDown first, while the TLS fixture around it is still set
        // up.
        mGame.reset();
        SetTickSource(nullptr);
        TlsNginxFixture::TearDown();
    }
    // The game folder fixture's set-up and journal, inside this fixture.
    struct Game : YalmoTest::GameFolderTest {
        // GoogleTest doesn't run this inner fixture, so its constructor and destructor make the
        // calls that the framework would otherwise make.
        Game() { SetUp(); }
        ~Game() override { TearDown(); }
        // TestBody is pure virtual in testing::Test, so without this empty body a Game could not
        // be created.
        void TestBody() override {}
        using GameFolderTest::Journal;
        using GameFolderTest::mFolder;
    };
    std::optional<Game> mGame;
    std::string mLoader;
};

TEST_F(LoaderHostTls, TrustedServerServesTheLoaderAndNoRefusedOneDoes) {
    const String md5 = U(YalmoTest::Md5Text(mLoader));
    {
        LoaderHost host;
        ASSERT_TRUE(host.ChooseFolder(u"", 0, true));
        host.SetSource(U(Url("/yalmo3d.lod")), md5, false);
        ASSERT_EQ(host.Prepare(0), 0);
        int ready = 0;
        for (int waited = 0; waited < 15000 && ready == 0; waited += 10) {
            ready = host.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(ready, 1);
        EXPECT_EQ(host.Load(), 1);
        host.Teardown();
        // If the good loader stayed in the folder, the servers below would not be asked: its
        // digest matches, and Prepare would answer 1.
        ASSERT_EQ(std::remove(mGame->mFolder.Path("yalmo3d.lod").c_str()), 0);
    }
    // Set only now, so the good download above ran without the fake clock.
    SetTickSource(&FakeNow);
    // Each refused server as the loader's own host; one through a redirect, and one as the
    // fallback host after the trusted host's address went silent.
    SilentPort silent;
    // The address is https, but the port doesn't answer, so the connection hangs before any
    // certificate is seen and only the watchdog moves on to the fallback host.
    const std::string silentUrl = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/yalmo3d.lod";
    const YalmoTest::CertificateKind expired = YalmoTest::CertificateKind::Expired;
    struct Way {
        std::string mWhat;
        std::string mAddress;
        std::string mFallback;
    };
    std::vector<Way> ways;
    for (const YalmoTest::CertificateKind kind : kFaults)
        ways.push_back({FaultName(kind), FaultUrl(kind, "/yalmo3d.lod"), ""});
    ways.push_back({"redirect", RedirectUrl(expired, "/yalmo3d.lod"), ""});
    ways.push_back({"fallback host", silentUrl, FaultUrl(expired, "").substr(std::string("https://").size())});
    for (const Way& way : ways) {
        SCOPED_TRACE(way.mWhat);
        LoaderHost host;
        ASSERT_TRUE(host.ChooseFolder(u"", 0, true));
        host.SetSource(U(way.mAddress), md5, false);
        if (!way.mFallback.empty()) host.AddEnvironment(U("cdnip=" + way.mFallback), u"");
        ASSERT_EQ(host.Prepare(0), 0);
        // Every host of the ring tried twice or more, each given the watchdog's time.
        const int turns = way.mFallback.empty() ? 2 : 3;
        // Each turn polls for about 300 ms of real time, so that a handshake can come to its end,
        // and then moves the clock just past the watchdog's limit. The first poll of the next turn
        // thus sees a transfer that has run out of time.
        for (int turn = 0; turn < turns; ++turn) {
            for (int waited = 0; waited < 300; waited += 10) {
                EXPECT_EQ(host.Poll(), 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            sFakeNow += LoaderHost::_WATCHDOG_MS + 1;
        }
        EXPECT_NE(host.GetProgress(), 1.0f);
        // After a round over every host the game window says why.
        EXPECT_NE(host.GetErrorText().View().find(u"security certificate"), std::u16string_view::npos)
            << StringEncoding::ToUtf8(host.GetErrorText());
        // The module of the first part was taken down, so this 0 is not due to a loader already in
        // the process.
        EXPECT_EQ(host.Load(), 0);
        host.Teardown();
        EXPECT_EQ(mGame->mFolder.Get("yalmo3d.lod"), "<missing>");
    }
    int created = 0;
    // Counts the lines that start with "create", over the good server's run and all the refused
    // ones together.
    for (const std::string& line : mGame->Journal()) created += line.rfind("create", 0) == 0 ? 1 : 0;
    EXPECT_EQ(created, 1) << "only the trusted loader ran";
}

} // namespace
