// The whole self-update road of the probe launcher against loopback servers: nginx serving the
// newer version and its digest text, and the fault server for downloads that must not be used.
#include "MaintenanceTestSupport.h"

#include "Support/HttpTestServer.h"
#include "Support/MountNamespace.h"
#include "Support/NginxFixture.h"
#include "Support/TlsNginxFixture.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace Yalmo {
namespace {

using Path = std::filesystem::path;

// The maintenance fixture's folder and helpers outside of a fixture test.
class Folder : public Testing::MaintenanceTest {
public:
    // GoogleTest calls SetUp and TearDown only for tests it runs itself. An object made by hand
    // has to call them, so the temporary folder lives exactly as long as the object.
    Folder() { SetUp(); }
    ~Folder() override { TearDown(); }
    // TestBody is pure virtual in the GoogleTest base class, so without this empty body no Folder
    // could be created.
    void TestBody() override {}
    using MaintenanceTest::Bytes;
    using MaintenanceTest::DigestOf;
    using MaintenanceTest::DigestText;
    using MaintenanceTest::Journal;
    using MaintenanceTest::mFolder;
    using MaintenanceTest::PlaceProbe;
    using MaintenanceTest::Put;
    using MaintenanceTest::Run;
    using MaintenanceTest::UserFolder;
    using MaintenanceTest::WaitForJournal;
};

class UpdateRoad : public YalmoTest::NginxFixture {
protected:
    // The server comes up first and the folder second, and TearDown goes the other way round.
    void SetUp() override {
        YalmoTest::NginxFixture::SetUp();
        mFolder.emplace();
    }
    void TearDown() override {
        mFolder.reset();
        YalmoTest::NginxFixture::TearDown();
    }
    // Optional, because the fixture object is constructed before SetUp runs and the folder should
    // exist only from SetUp to TearDown. The tests dereference it unchecked and so depend on a
    // completed SetUp.
    std::optional<Folder> mFolder;
};

TEST_F(UpdateRoad, NewerClientIsDownloadedCheckedCopiedAndTheCopyRemoved) {
    Folder& f = *mFolder;
    const Path target = f.mFolder / "game" / "yalmoprobe";
    Folder::PlaceProbe(YALMO_PROBE_V1, target);
    const std::string v2 = Folder::DigestText(YALMO_PROBE_V2);
    PutFile("client", Folder::Bytes(YALMO_PROBE_V2));
    PutFile("client.md5", v2);
    // Both addresses reach the probe through the environment and have to be in place before Run;
    // the processes it starts inherit them.
    Testing::ScopedEnv client("PROBE_MC_URL", Url("/client").c_str());
    Testing::ScopedEnv digest("PROBE_MD5_URL", Url("/client.md5").c_str());

    // Three starts follow one another: version 1 checks and downloads, version 2 runs from the
    // user folder as the copy start, and version 2 runs from the target as the delete start. Run
    // only waits for the first, so the lines of the other two are awaited.
    ASSERT_EQ(Folder::Run({target.string()}), 0);
    ASSERT_TRUE(f.WaitForJournal("2 delete run"));
    ASSERT_TRUE(f.WaitForJournal("2 copy restart"));
    // A wait of 0 is enough, because version 1 had ended when Run returned and its line must
    // already be there.
    EXPECT_TRUE(f.WaitForJournal("1 check restart", 0));
    EXPECT_EQ(Folder::DigestText(target), v2);
    EXPECT_FALSE(std::filesystem::exists(f.UserFolder() / ("Probe[" + v2 + "]")));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".old"));
}

// Downloads that must not replace anything: the old program keeps running and nothing is left.
TEST(UpdateFaults, NothingIsReplacedWhenTheDownloadIsNotTheAnnouncedOne) {
    YalmoTest::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    const std::string v1Bytes = Folder::Bytes(YALMO_PROBE_V1);
    const std::string v2Bytes = Folder::Bytes(YALMO_PROBE_V2);
    const std::string v1 = Folder::DigestText(YALMO_PROBE_V1);
    const std::string v2 = Folder::DigestText(YALMO_PROBE_V2);
    server.SetFile("client", v2Bytes);
    std::string upper = v2;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // clientRequests is a lower bound. A row with 1 shows that the program was really requested
    // and then turned down; a row with 0 makes no statement about requests.
    struct Case {
        const char* what;
        std::string digest;
        std::string clientPath;
        int clientRequests; // at least
    };
    // The upper-case digest is requested like a usable one but must not lead to a replacement. The
    // line end makes the digest text 33 characters long, and the digest of version 1 says that the
    // running program is already current.
    const Case cases[] = {
        {"corrupted download", v2, "/corrupt/100/client", 1},
        {"digest with a line end", v2 + "\n", "/file/client", 0},
        {"digest in upper case", upper, "/file/client", 1},
        {"same digest as the running program", v1, "/file/client", 0},
        {"not a digest", "../../../etc/passwd_______________", "/file/client", 0},
        {"download fails", v2, "/status/404", 0},
    };
    for (const Case& c : cases) {
        // A new folder for each row gives it an empty journal and user folder, while the server
        // and its request log are shared. That is why the requests are counted as a difference
        // from before.
        Folder folder;
        const Path target = folder.mFolder / "game" / "yalmoprobe";
        Folder::PlaceProbe(YALMO_PROBE_V1, target);
        server.SetFile("client.md5", c.digest);
        const int before = server.CountRequests(c.clientPath);
        Testing::ScopedEnv client("PROBE_MC_URL", server.Url(c.clientPath).c_str());
        Testing::ScopedEnv digest("PROBE_MD5_URL", server.Url("/file/client.md5").c_str());
        EXPECT_EQ(Folder::Run({target.string()}), 0) << c.what;
        // The single line says that version 1 checked and went on running itself; a started
        // version 2 would have added a line of its own.
        EXPECT_EQ(folder.Journal(), std::vector<std::string>{"1 check run"}) << c.what;
        EXPECT_EQ(Folder::DigestText(target), v1) << c.what;
        EXPECT_GE(server.CountRequests(c.clientPath) - before, c.clientRequests) << c.what;
        // The user folder may not have been created at all, which is as good as an empty one.
        // Asking is_empty about a missing folder would throw.
        if (std::filesystem::exists(folder.UserFolder())) {
            EXPECT_TRUE(std::filesystem::is_empty(folder.UserFolder())) << c.what;
        }
    }
}

// The update over https: from the test authority's server the newer version is installed;
// when the digest text or the program comes from a server whose certificate is refused
// (directly or through a redirect), nothing is downloaded, replaced or started.
class UpdateRoadTls : public YalmoTest::TlsNginxFixture {
protected:
    void SetUp() override {
        TlsNginxFixture::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here before files are put on a server that may not be running.
        if (IsSkipped() || HasFatalFailure()) return;
        PutFile("client", Folder::Bytes(YALMO_PROBE_V2));
        PutFile("client.md5", Folder::DigestText(YALMO_PROBE_V2));
    }
};

TEST_F(UpdateRoadTls, TrustedServerUpdatesAndRefusedCertificatesChangeNothing) {
    {
        // The block ends the life of this folder and of both variables before the refused servers
        // are tried. It also shows that the update works over https, so the later rounds cannot
        // pass merely because nothing ever updates.
        Folder f;
        const Path target = f.mFolder / "game" / "yalmoprobe";
        Folder::PlaceProbe(YALMO_PROBE_V1, target);
        Testing::ScopedEnv client("PROBE_MC_URL", Url("/client").c_str());
        Testing::ScopedEnv digest("PROBE_MD5_URL", Url("/client.md5").c_str());
        ASSERT_EQ(Folder::Run({target.string()}), 0);
        ASSERT_TRUE(f.WaitForJournal("2 delete run"));
        EXPECT_EQ(Folder::DigestText(target), Folder::DigestText(YALMO_PROBE_V2));
    }
    const std::string v1 = Folder::DigestText(YALMO_PROBE_V1);
    struct Way {
        std::string mWhat;
        std::string mClient;
        std::string mDigest;
    };
    // The digest text from each refused server, the program from one, and through a redirect.
    std::vector<Way> ways;
    // Only the digest text comes from the refused server here while the program's address is good,
    // so the refusal has to happen at the first step.
    for (const YalmoTest::CertificateKind kind : kFaults)
        ways.push_back({std::string("digest text, ") + FaultName(kind), Url("/client"), FaultUrl(kind, "/client.md5")});
    const YalmoTest::CertificateKind selfSigned = YalmoTest::CertificateKind::SelfSigned;
    // Now the digest text is good and announces version 2, so the launcher gets as far as asking
    // for the program before the certificate stops it.
    ways.push_back({"program, self-signed", FaultUrl(selfSigned, "/client"), Url("/client.md5")});
    ways.push_back({"program through a redirect", RedirectUrl(selfSigned, "/client"), Url("/client.md5")});
    for (const Way& way : ways) {
        SCOPED_TRACE(way.mWhat);
        Folder f;
        const Path target = f.mFolder / "game" / "yalmoprobe";
        Folder::PlaceProbe(YALMO_PROBE_V1, target);
        Testing::ScopedEnv client("PROBE_MC_URL", way.mClient.c_str());
        Testing::ScopedEnv digest("PROBE_MD5_URL", way.mDigest.c_str());
        EXPECT_EQ(Folder::Run({target.string()}), 0);
        EXPECT_EQ(f.Journal(), std::vector<std::string>{"1 check run"});
        EXPECT_EQ(Folder::DigestText(target), v1);
        // An empty user folder also rules out a partly downloaded program left behind.
        if (std::filesystem::exists(f.UserFolder())) {
            EXPECT_TRUE(std::filesystem::is_empty(f.UserFolder()));
        }
    }
}

// An installed launcher: the probe in the package manager's tree, here an empty tmpfs mounted on
// /usr/games in a mount namespace of the test's own, where the test itself may write (so a
// launcher that wrote there would be seen doing it).
class InstalledUpdateRoad : public UpdateRoad {
protected:
    void SetUp() override {
        // The static is set up once per process, because the process stays in the new namespace
        // and the mount stays with it. Later tests reuse the result, including the reason for a
        // skip.
        static const std::string sProblem = [] {
            std::string reason;
            // The namespace has to be entered before the mount, or the tmpfs would cover
            // /usr/games for the rest of the system.
            if (!YalmoTest::EnterMountNamespace(reason)) return reason;
            if (::mount("yalmo-install-root", kInstallRoot, "tmpfs", 0, "mode=0755") != 0)
                return std::string("no tmpfs on /usr/games: ") + std::strerror(errno);
            return std::string();
        }();
        // The skip comes before the base SetUp, so the folder is never created; TearDown still
        // runs, and resetting an empty optional does nothing.
        if (!sProblem.empty()) GTEST_SKIP() << sProblem;
        // The tmpfs outlives a single test, so whatever the one before installed has to be cleared
        // first.
        for (const auto& entry : std::filesystem::directory_iterator(kInstallRoot))
            std::filesystem::remove_all(entry.path());
        UpdateRoad::SetUp();
        Folder::PlaceProbe(YALMO_PROBE_V1, kInstalled);
        // The snapshot is taken after the probe is placed, so any later difference comes from what
        // the test started.
        mBefore = InstallRootFiles();
    }

    // Every file below the install root: its size, change time and digest.
    static std::map<std::string, std::string> InstallRootFiles() {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kInstallRoot)) {
            // lstat describes a link itself and not what it points to. The change time cannot be
            // set back through the usual file calls, so even a file rewritten with the same bytes
            // shows up. The mode is recorded as well, and directories are listed like files.
            struct stat info {};
            ::lstat(entry.path().c_str(), &info);
            std::string facts = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                                std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
            if (entry.is_regular_file()) facts += " " + Folder::DigestText(entry.path());
            files[entry.path().string()] = facts;
        }
        return files;
    }
    Path PlayerCopy() const { return mFolder->UserFolder() / "launcher" / "Probe"; }
    // The record of a copy made over the installed version 1.
    void PlaceCopy(const char* probe) {
        Folder::PlaceProbe(probe, PlayerCopy());
        // The record has two lines, each with its line end: first the digest of the copy, then
        // that of the installed program it was made over. A launcher can thus tell a damaged copy
        // from one that belongs to another installed version.
        Folder::Put(PlayerCopy().string() + ".digest",
                    Folder::DigestText(probe) + "\n" + Folder::DigestText(YALMO_PROBE_V1) + "\n");
    }

    static constexpr const char* kInstallRoot = "/usr/games";
    const Path kInstalled = Path(kInstallRoot) / "Probe" / "yalmoprobe";
    std::map<std::string, std::string> mBefore;
};

TEST_F(InstalledUpdateRoad, UpdateLandsInThePlayersCopyWhichTheNextStartRuns) {
    Folder& f = *mFolder;
    const std::string v1 = Folder::DigestText(YALMO_PROBE_V1);
    const std::string v2 = Folder::DigestText(YALMO_PROBE_V2);
    PutFile("client", Folder::Bytes(YALMO_PROBE_V2));
    PutFile("client.md5", v2);
    Testing::ScopedEnv client("PROBE_MC_URL", Url("/client").c_str());
    Testing::ScopedEnv digest("PROBE_MD5_URL", Url("/client.md5").c_str());

    // The installed program is started, but what gets replaced is the copy in the user folder, so
    // the usual copy and delete starts run against that path.
    ASSERT_EQ(Folder::Run({kInstalled.string()}), 0);
    ASSERT_TRUE(f.WaitForJournal("2 delete run"));
    ASSERT_TRUE(f.WaitForJournal("2 copy restart"));
    EXPECT_TRUE(f.WaitForJournal("1 check restart", 0));
    EXPECT_EQ(Folder::DigestText(PlayerCopy()), v2);
    // The whole record is compared, version 2 for the copy and version 1 for the installed
    // program, since the next start decides by it.
    EXPECT_EQ(Folder::Bytes(PlayerCopy().string() + ".digest"), v2 + "\n" + v1 + "\n");
    EXPECT_FALSE(std::filesystem::exists(PlayerCopy().string() + ".old"));
    EXPECT_FALSE(std::filesystem::exists(f.UserFolder() / ("Probe[" + v2 + "]")));
    EXPECT_EQ(InstallRootFiles(), mBefore);

    // The next start of the installed program hands over to the copy, which finds itself current.
    std::filesystem::remove(f.mFolder / "journal");
    ASSERT_EQ(Folder::Run({kInstalled.string(), "game.example"}), 0);
    ASSERT_TRUE(f.WaitForJournal("2 check run"));
    // Here the order is fixed, unlike after a copy start: version 1 writes its line before version
    // 2 gets to its own check.
    EXPECT_EQ(f.Journal(), (std::vector<std::string>{"1 check restart", "2 check run"}));
    EXPECT_EQ(Folder::DigestText(PlayerCopy()), v2);
    EXPECT_EQ(InstallRootFiles(), mBefore);
}

// A new copy that ends before it started up is taken back: the installed program runs next time.
TEST_F(InstalledUpdateRoad, FirstCopyThatDoesNotStartIsRemoved) {
    Folder& f = *mFolder;
    const std::string v2 = Folder::DigestText(YALMO_PROBE_V2);
    PutFile("client", Folder::Bytes(YALMO_PROBE_V2));
    PutFile("client.md5", v2);
    Testing::ScopedEnv client("PROBE_MC_URL", Url("/client").c_str());
    Testing::ScopedEnv digest("PROBE_MD5_URL", Url("/client.md5").c_str());
    {
        // The inner block limits the forced failure to this one run.
        Testing::ScopedEnv failing("PROBE_FAIL_DELETE", "1");
        ASSERT_EQ(Folder::Run({kInstalled.string()}), 0);
        ASSERT_TRUE(f.WaitForJournal("2 copy run"));
    }
    // There was no earlier copy to put back, so rolling back means removing everything: the
    // program, its ".old" and the record.
    EXPECT_FALSE(std::filesystem::exists(PlayerCopy()));
    EXPECT_FALSE(std::filesystem::exists(PlayerCopy().string() + ".old"));
    EXPECT_FALSE(std::filesystem::exists(PlayerCopy().string() + ".digest"));
    EXPECT_EQ(InstallRootFiles(), mBefore);
}

// A player's copy that fails any check is not started: the installed program runs itself and
// leaves the copy as it found it. The intact copy first shows that it would be started.
TEST_F(InstalledUpdateRoad, CopyFailingItsChecksFallsBackToTheInstalledProgram) {
    Folder& f = *mFolder;
    PlaceCopy(YALMO_PROBE_V2);
    // This run is the control: without it the rounds below would also pass if a copy were never
    // started at all.
    ASSERT_EQ(Folder::Run({kInstalled.string()}), 0);
    ASSERT_TRUE(f.WaitForJournal("2 check run"));

    const std::string v2Bytes = Folder::Bytes(YALMO_PROBE_V2);
    const std::string v2 = Folder::DigestText(YALMO_PROBE_V2);
    const std::string v1 = Folder::DigestText(YALMO_PROBE_V1);
    const std::string record = PlayerCopy().string() + ".digest";
    struct Damage {
        const char* what;
        std::function<void()> apply;
    };
    // Each entry spoils the copy or its record in one respect and leaves the rest as PlaceCopy
    // made it. In "made over another installed version" the first line still matches the copy, but
    // the second names version 2 while version 1 is installed.
    const Damage damages[] = {
        {"one byte changed",
         [&] {
             std::string bytes = v2Bytes;
             // Flipping one bit guarantees a different byte and keeps the length, so only the
             // digest can tell.
             bytes[bytes.size() / 2] ^= 0x20;
             Folder::Put(PlayerCopy(), bytes, std::filesystem::perms(0755));
         }},
        {"cut short", [&] { Folder::Put(PlayerCopy(), v2Bytes.substr(0, 4096), std::filesystem::perms(0755)); }},
        {"record missing", [&] { std::filesystem::remove(record); }},
        {"record of another copy", [&] { Folder::Put(record, v1 + "\n" + v1 + "\n"); }},
        {"made over another installed version", [&] { Folder::Put(record, v2 + "\n" + v2 + "\n"); }},
        {"record with a line end missing", [&] { Folder::Put(record, v2 + "\n" + v1); }},
        {"a link to the program",
         [&] {
             // The old file has to go first, since create_symlink fails on an existing path. The
             // link leads to the real version 2 and the record fits it, so only being a link can
             // rule it out.
             std::filesystem::remove(PlayerCopy());
             std::filesystem::create_symlink(YALMO_PROBE_V2, PlayerCopy());
         }},
        {"writable by others", [&] { std::filesystem::permissions(PlayerCopy(), std::filesystem::perms(0777)); }},
        {"not a launcher",
         [&] {
             // If the script were run, it would add "started" to the journal and break the
             // comparison below. Its digest is written to the record correctly, so the digest
             // check alone would let it through.
             const std::string text = "#!/bin/sh\necho started >> " + (f.mFolder / "journal").string() + "\n";
             Folder::Put(PlayerCopy(), text, std::filesystem::perms(0755));
             Folder::Put(record, Folder::DigestOf(text) + "\n" + v1 + "\n");
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // The intact copy and record are put back before each damage, so the damages do not add
        // up.
        PlaceCopy(YALMO_PROBE_V2);
        damage.apply();
        // The bytes are read after the damage and before the run, so the later comparison shows
        // that the launcher neither repaired nor removed the copy.
        const std::string copyBefore = Folder::Bytes(PlayerCopy());
        std::filesystem::remove(f.mFolder / "journal");
        EXPECT_EQ(Folder::Run({kInstalled.string()}), 0);
        EXPECT_EQ(f.Journal(), std::vector<std::string>{"1 check run"});
        EXPECT_EQ(Folder::Bytes(PlayerCopy()), copyBefore);
        EXPECT_EQ(InstallRootFiles(), mBefore);
    }
}

} // namespace
} // namespace Yalmo
