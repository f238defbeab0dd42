// The partner bridge over the stand-in library: the order of the calls and the exact bytes of
// each message.
#include "MaintenanceTestSupport.h"

#include "Support/TestFolder.h"
#include "core/BrandingSettings.h"
#include "core/LauncherState.h"
#include "maintenance/PartnerBridge.h"
#include "maintenance/MaintenanceMethods.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>

namespace Yalmo {
namespace {

using Journal = std::vector<std::string>;

class PartnerBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        mLibrary = ::dlopen(YALMO_PARTNER_STANDIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mLibrary, nullptr);
        // The journal function is called at once for its pointer, while the configure function is
        // only looked up here and called later.
        mJournal = reinterpret_cast<Journal* (*)()>(::dlsym(mLibrary, "StandInJournal"))();
        mConfigure = reinterpret_cast<void (*)(int, unsigned)>(::dlsym(mLibrary, "StandInConfigure"));
        // The library can stay loaded between tests, so lines and settings left by an earlier one
        // are reset here.
        mJournal->clear();
        mConfigure(1, 0);
    }
    void TearDown() override { ::dlclose(mLibrary); }

    void* mLibrary = nullptr;
    // Belongs to the library, so it may be used only while mLibrary is open.
    Journal* mJournal = nullptr;
    // With 0 as the first argument the partner says it is not ready; a second argument other than
    // 0 makes the send fail.
    void (*mConfigure)(int, unsigned) = nullptr;
};

// Lowest byte first: 0x01020304 in 4 bytes gives 04 03 02 01. More than 4 bytes would shift a
// 32-bit value too far.
std::string LittleEndian(unsigned value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

TEST_F(PartnerBridgeTest, LibraryOnlyByAbsolutePath) {
    // An empty path, a bare name the loader would search for, a relative path and an absolute path
    // to nothing are each refused.
    for (const char* path : {"", "libyalmo_partner_standin.so", "missing/lib.so", "/nonexistent/lib.so"}) {
        LauncherState state;
        SetPartnerLibraryPath(state, StringEncoding::FromUtf8(path));
        EXPECT_FALSE(CreatePartnerClient(state, u"cmd")) << path;
        EXPECT_FALSE(SendToPartnerClient(state, 1, 2, u"a", u"b")) << path;
    }
    EXPECT_TRUE(mJournal->empty());
}

// The publisher names the library in the launcher's branding settings; only a regular file that
// other users can not change is loaded (a link to one is fine: libraries are installed so).
TEST_F(PartnerBridgeTest, LibraryFromTheBrandingSettingsOnlyWhenOthersCanNotChangeIt) {
    YalmoTest::TestFolder folder;
    const std::string standin = YALMO_PARTNER_STANDIN;
    const std::string writable = folder.Path("writable.so");
    // The copy has the same content as the accepted library, so only its mode can be the reason
    // for refusing it.
    std::filesystem::copy_file(standin, writable);
    std::filesystem::permissions(writable, std::filesystem::perms(0666));
    std::filesystem::create_directories(folder.Path("folder.so"));
    // Opening a pipe for reading can block until a writer comes, so this case would hang if the
    // file were simply opened. Mode 0600 rules out write access for others as the reason for the
    // refusal.
    ASSERT_EQ(::mkfifo(folder.Path("pipe.so").c_str(), 0600), 0);
    std::filesystem::create_symlink(standin, folder.Path("link.so"));
    const struct {
        std::string mPath;
        bool mLoaded;
    } cases[] = {
        {standin, true},
        {folder.Path("link.so"), true},
        {writable, false},
        {folder.Path("folder.so"), false},
        {folder.Path("pipe.so"), false},
        {"libyalmo_partner_standin.so", false},
    };
    for (const auto& c : cases) {
        const std::string text = "partner = " + c.mPath + "\n";
        // Apply puts the settings in force for the whole process, and the state below gets no path
        // of its own, so the client can find the library only through them.
        const bool wellFormed = BrandingSettings::Parse(text.data(), text.size()).Apply();
        // Only the bare file name is rejected already by the settings; the other refused paths are
        // absolute and fail later, when the client is created.
        EXPECT_EQ(wellFormed, c.mPath.front() == '/') << c.mPath;
        LauncherState state;
        EXPECT_EQ(CreatePartnerClient(state, u"cmd"), c.mLoaded) << c.mPath;
    }
    // Applied settings outlast the test, so empty ones are put back for the tests that follow.
    BrandingSettings().Apply();
    EXPECT_TRUE(BrandingSettings::Applied().mPartnerLibrary.IsEmpty());
    LauncherState state;
    EXPECT_FALSE(CreatePartnerClient(state, u"cmd")) << "no library named: the bridge is off";
}

TEST_F(PartnerBridgeTest, ClientIsStartedGivenTheHandlerAndConnected) {
    LauncherState state;
    SetPartnerLibraryPath(state, StringEncoding::FromUtf8(YALMO_PARTNER_STANDIN));
    ASSERT_TRUE(CreatePartnerClient(state, u"-partner 游戏"));
    // The partner gets the command line as UTF-8, after the client was started and given the
    // handler.
    EXPECT_EQ(*mJournal, (Journal{"create", "start", "handler", "connect -partner 游戏"}));
    // A second client replaces the first, which stays alive for the partner.
    ASSERT_TRUE(CreatePartnerClient(state, std::u16string(3000, u'é').c_str()));
    std::string cut;
    for (int i = 0; i < 1023; ++i) cut += "é"; // 2046 bytes: the next character would pass 2047
    // Only the last line is compared, since the journal still holds the calls of the first client.
    EXPECT_EQ(mJournal->back(), "connect " + cut);
}

TEST_F(PartnerBridgeTest, MessageBytesForEachSize) {
    LauncherState state;
    SetPartnerLibraryPath(state, StringEncoding::FromUtf8(YALMO_PARTNER_STANDIN));
    ASSERT_TRUE(CreatePartnerClient(state, u""));
    auto repeat = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    struct Case {
        std::string text1, text2; // given
        std::string sent1, sent2; // after the cut
    };
    // Texts are cut at whole characters. The first has room for 63 bytes: 31 "é" take 62 and one
    // more would make 64. In the second, 682 "汉" take 2046 bytes and one more would make 2049.
    const Case cases[] = {
        {"", "", "", ""},
        {"abcdefg", "", "abcdefg", ""},
        {"", "12345678", "", "12345678"},
        {repeat("t", 10), repeat("p", 1014), repeat("t", 10), repeat("p", 1014)},
        {repeat("é", 40), repeat("汉", 700), repeat("é", 31), repeat("汉", 682)},
        {repeat("a", 70), "", repeat("a", 63), ""},
    };
    for (const Case& c : cases) {
        // Drops the lines of the client's creation and of the previous case, so that exactly two
        // are expected below.
        mJournal->clear();
        ASSERT_TRUE(SendToPartnerClient(state, 0x01020304, 7, StringEncoding::FromUtf8(c.text1),
                                        StringEncoding::FromUtf8(c.text2)));
        // The 4 extra bytes are the two 2-byte lengths that stand before the texts.
        const unsigned payload = static_cast<unsigned>(c.sent1.size() + c.sent2.size() + 4);
        // For "abcdefg" and "" the payload is 7 + 0 + 4 = 11 and the count 30, so the 27 bytes
        // built below get 3 zeros. For two empty texts the payload is 4 and the count 16, so the
        // 20 bytes built lose both length fields.
        const unsigned count = 2 * payload + 8;
        // The third argument of the call (7) goes before the second (0x01020304), and the lengths
        // are those after the cut.
        std::string message = LittleEndian(3, 4) + LittleEndian(payload, 4) + LittleEndian(7, 4) +
                              LittleEndian(0x01020304, 4) + LittleEndian(static_cast<unsigned>(c.sent1.size()), 2) +
                              c.sent1 + LittleEndian(static_cast<unsigned>(c.sent2.size()), 2) + c.sent2;
        message.resize(count, '\0'); // zero-filled beyond; an empty message is cut to the count
        ASSERT_EQ(mJournal->size(), 2u);
        EXPECT_EQ((*mJournal)[0], "ready");
        EXPECT_EQ((*mJournal)[1], "send " + std::to_string(count) + " " + message) << payload;
    }
}

TEST_F(PartnerBridgeTest, NotReadyFailureAndRefusedRecords) {
    LauncherState state;
    EXPECT_FALSE(SendToPartnerClient(state, 1, 1, u"", u"")); // no client yet
    SetPartnerLibraryPath(state, StringEncoding::FromUtf8(YALMO_PARTNER_STANDIN));
    ASSERT_TRUE(CreatePartnerClient(state, u""));
    mJournal->clear();
    mConfigure(0, 0);
    EXPECT_FALSE(SendToPartnerClient(state, 1, 1, u"a", u"b"));
    // The partner is asked first, and when it is not ready nothing is sent.
    EXPECT_EQ(*mJournal, Journal{"ready"});
    mConfigure(1, 42);
    EXPECT_FALSE(SendToPartnerClient(state, 1, 1, u"a", u"b"));
    mConfigure(1, 0);
    // Cleared so that the empty journal below speaks only for the two refused records.
    mJournal->clear();
    // A record whose first field is 0 is refused, even though its texts are present.
    const PartnerMessageRecord zero{0, 5, u"a", u"b"};
    // Null texts do not make a record invalid; with a first field other than 0 it is still sent.
    const PartnerMessageRecord nulls{3, 5, nullptr, nullptr};
    EXPECT_FALSE(ForwardPartnerMessage(state, nullptr));
    EXPECT_FALSE(ForwardPartnerMessage(state, &zero));
    EXPECT_TRUE(mJournal->empty());
    EXPECT_TRUE(ForwardPartnerMessage(state, &nulls));
    EXPECT_EQ(mJournal->size(), 2u);
}

} // namespace
} // namespace Yalmo
