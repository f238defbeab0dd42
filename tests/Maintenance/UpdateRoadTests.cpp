// The whole self-update road of the probe launcher against loopback servers: nginx serving the
// newer version and its digest text, and the fault server for downloads that must not be used.
#include "MaintenanceTestSupport.h"

#include "Support/HttpTestServer.h"
#include "Support/NginxFixture.h"
#include "Support/TlsNginxFixture.h"

namespace Yalmo {
namespace {

using Path = std::filesystem::path;

// The maintenance fixture's folder and helpers outside of a fixture test.
class Folder : public Testing::MaintenanceTest {
public:
    Folder() { SetUp(); }
    ~Folder() override { TearDown(); }
    void TestBody() override {}
    using MaintenanceTest::Bytes;
    using MaintenanceTest::DigestText;
    using MaintenanceTest::Journal;
    using MaintenanceTest::mFolder;
    using MaintenanceTest::PlaceProbe;
    using MaintenanceTest::Run;
    using MaintenanceTest::UserFolder;
    using MaintenanceTest::WaitForJournal;
};

class UpdateRoad : public YalmoTest::NginxFixture {
protected:
    void SetUp() override {
        YalmoTest::NginxFixture::SetUp();
        mFolder.emplace();
    }
    void TearDown() override {
        mFolder.reset();
        YalmoTest::NginxFixture::TearDown();
    }
    std::optional<Folder> mFolder;
};

TEST_F(UpdateRoad, NewerClientIsDownloadedCheckedCopiedAndTheCopyRemoved) {
    Folder& f = *mFolder;
    const Path target = f.mFolder / "game" / "yalmoprobe";
    Folder::PlaceProbe(YALMO_PROBE_V1, target);
    const std::string v2 = Folder::DigestText(YALMO_PROBE_V2);
    PutFile("client", Folder::Bytes(YALMO_PROBE_V2));
    PutFile("client.md5", v2);
    Testing::ScopedEnv client("PROBE_MC_URL", Url("/client").c_str());
    Testing::ScopedEnv digest("PROBE_MD5_URL", Url("/client.md5").c_str());

    ASSERT_EQ(Folder::Run({target.string()}), 0);
    ASSERT_TRUE(f.WaitForJournal("2 delete run"));
    ASSERT_TRUE(f.WaitForJournal("2 copy restart"));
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
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        std::string digest;
        std::string clientPath;
        int clientRequests; // at least
    };
    const Case cases[] = {
        {"corrupted download", v2, "/corrupt/100/client", 1},
        {"digest with a line end", v2 + "\n", "/file/client", 0},
        {"digest in upper case", upper, "/file/client", 1},
        {"same digest as the running program", v1, "/file/client", 0},
        {"not a digest", "../../../etc/passwd_______________", "/file/client", 0},
        {"download fails", v2, "/status/404", 0},
    };
    for (const Case& c : cases) {
        Folder folder;
        const Path target = folder.mFolder / "game" / "yalmoprobe";
        Folder::PlaceProbe(YALMO_PROBE_V1, target);
        server.SetFile("client.md5", c.digest);
        const int before = server.CountRequests(c.clientPath);
        Testing::ScopedEnv client("PROBE_MC_URL", server.Url(c.clientPath).c_str());
        Testing::ScopedEnv digest("PROBE_MD5_URL", server.Url("/file/client.md5").c_str());
        EXPECT_EQ(Folder::Run({target.string()}), 0) << c.what;
        EXPECT_EQ(folder.Journal(), std::vector<std::string>{"1 check run"}) << c.what;
        EXPECT_EQ(Folder::DigestText(target), v1) << c.what;
        EXPECT_GE(server.CountRequests(c.clientPath) - before, c.clientRequests) << c.what;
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
        if (IsSkipped() || HasFatalFailure()) return;
        PutFile("client", Folder::Bytes(YALMO_PROBE_V2));
        PutFile("client.md5", Folder::DigestText(YALMO_PROBE_V2));
    }
};

TEST_F(UpdateRoadTls, TrustedServerUpdatesAndRefusedCertificatesChangeNothing) {
    {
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
    for (const YalmoTest::CertificateKind kind : kFaults)
        ways.push_back({std::string("digest text, ") + FaultName(kind), Url("/client"), FaultUrl(kind, "/client.md5")});
    const YalmoTest::CertificateKind selfSigned = YalmoTest::CertificateKind::SelfSigned;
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
        if (std::filesystem::exists(f.UserFolder())) {
            EXPECT_TRUE(std::filesystem::is_empty(f.UserFolder()));
        }
    }
}

} // namespace
} // namespace Yalmo
