// Server information: the request built from the page address against the fault server, and the
// reading of answers into the run state.
#include "MaintenanceTestSupport.h"

#include "Support/HttpTestServer.h"
#include "core/LauncherState.h"
#include "maintenance/MaintenanceState.h"
#include "maintenance/PortalDownloads.h"
#include "maintenance/ServerInfo.h"

#include <openssl/evp.h>

namespace Yalmo {
namespace {

String Wide(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}
std::string Utf8(StringPtr text) {
    return StringEncoding::ToUtf8(text);
}

// The plain MD5 of the bytes as 32 lower-case hexadecimal digits, computed by OpenSSL.
std::string Md5Hex(const std::string& bytes) {
    // The buffer has room for the longest digest OpenSSL can produce; size then tells how much was
    // used, 16 bytes for MD5.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // The high half of the byte comes first, so 0x3A becomes "3a".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// Polls the shared download until the server information was handled or the download ended.
bool WaitForServerInfo(LauncherState& state, bool& handled) {
    // The wait gives up after 1000 rounds of 10 ms, about ten seconds, and returns false with
    // handled untouched. Callers therefore have to check the result before they look at handled.
    for (int i = 0; i < 1000; ++i) {
        if (PollPortalDownloads(state)) {
            handled = true;
            return true;
        }
        // This is looked at after the poll, since the poll itself may end the transfer. No
        // transfer and nothing handled means that the request failed or its answer was refused.
        // During a back-off the transfer must still be set, or a retry would count as an end.
        if (GetMaintenanceState(state).mDownload.mTransfer == nullptr) {
            handled = false;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ServerInfoRequest, AddressWithKeyAndSignature) {
    YalmoTest::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("info", R"({"status":"ok"})");
    struct Case {
        const char* what;
        std::string key;
        std::string altKey;
        std::string sign; // signature template
        std::string page;
        std::string value; // expected key value
    };
    // Signed rows put an S in front of the value unless it has one: 12 becomes S12, S7 stays. The
    // value ends at the first character that is no ASCII letter, digit or underscore, so "9_b-x"
    // gives "9_b". Keys are taken literally: read as a pattern, "s.d" would match "sid=1" first
    // and give 1 instead of 77.
    const Case cases[] = {
        {"ASCII key, unsigned", "sid", "", "", "http://portal/game?sid=12&x=1", "12"},
        {"signed: S in front", "sid", "", "{sid}secret", "http://portal/game?sid=12&x=1", "S12"},
        {"signed: S kept", "sid", "", "{sid}secret", "http://portal/game?sid=S7", "S7"},
        {"non-ASCII template", "sid", "", "{sid}密钥é", "http://portal/game?sid=3", "S3"},
        {"non-ASCII key", "服务器", "", "{服务器}密", "http://portal/game?服务器=12", "S12"},
        {"alternative key", "sid", "server_id", "", "http://portal/game?server_id=9_b-x", "9_b"},
        {"key with pattern characters", "s.d", "", "", "http://portal/g?sid=1&s.d=77", "77"},
        {"key that is no valid pattern", "a+(b", "", "", "http://portal/g?a+(b=5", "5"},
        {"word characters are ASCII", "sid", "", "", "http://portal/g?sid=ab\xC3\xA9z", "ab"},
        {"no key in the address", "sid", "", "", "http://portal/g?x=1", ""},
    };
    for (const Case& c : cases) {
        LauncherState state;
        // The key's own name in braces is the placeholder for its value. For the key sid and the
        // value 12 the request path starts with "/file/info?k=12&sign=".
        state.mInfoURLTemplate = Wide(server.Url("/file/info?k={" + c.key + "}&sign={sign}"));
        state.mInfoKey = Wide(c.key);
        state.mInfoAltKey = Wide(c.altKey);
        state.mInfoStatusName = u"status";
        state.mInfoStatusValue = u"ok";
        state.mInfoSignTemplate = Wide(c.sign);
        // The value is first checked directly, so a failure here can be told from one in building
        // or sending the request.
        EXPECT_EQ(Utf8(ServerKeyValue(Wide(c.page), state.mInfoKey, state.mInfoAltKey, state.mInfoSignTemplate)),
                  c.value)
            << c.what;

        // The server and its log are shared by all rows, so the count taken here is what shows
        // that this row sent exactly one request.
        const int before = static_cast<int>(server.GetRequests().size());
        RequestServerInfo(state, Wide(c.page), u"session=abc");
        bool handled = false;
        ASSERT_TRUE(WaitForServerInfo(state, handled)) << c.what;
        EXPECT_TRUE(handled) << c.what;
        const auto requests = server.GetRequests();
        ASSERT_EQ(static_cast<int>(requests.size()), before + 1) << c.what;
        // With no signature template the placeholder is expected to stay in the address as it is,
        // braces included.
        std::string sign = "{sign}";
        if (!c.sign.empty()) {
            std::string filled = c.sign;
            // The two extra bytes are the braces. With the template "{sid}secret" and the value
            // S12 the text to hash is "S12secret", so the S counts in the signature too. The hash
            // covers the UTF-8 bytes, which the non-ASCII rows depend on.
            filled.replace(filled.find("{" + c.key + "}"), c.key.size() + 2, c.value);
            sign = Md5Hex(filled);
        }
        EXPECT_EQ(requests.back().mPath, "/file/info?k=" + c.value + "&sign=" + sign) << c.what;
        EXPECT_EQ(requests.back().Header("cookie"), "session=abc") << c.what;
    }
}

TEST(ServerInfoRequest, EmptyKeysNeverMatch) {
    // The address contains "=1", which an empty name in front of the equals sign could match by
    // mistake. Nothing may be found, and with a signature template only the added S remains.
    EXPECT_TRUE(ServerKeyValue(u"http://portal/g?x=1", u"", u"", nullptr).IsEmpty());
    EXPECT_EQ(StringEncoding::ToUtf8(ServerKeyValue(u"http://portal/g?x=1", u"", u"", u"{sign}")), "S");
}

TEST(ServerInfoRequest, AnswerOverTheCapIsNotRead) {
    YalmoTest::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    // The name alone is as long as the cap, so the rest of the JSON text is what takes the answer
    // over it. The text is otherwise valid and has the right status, which leaves the size as the
    // only reason to refuse it.
    std::string big = R"({"status":"ok","name":")" + std::string(_SERVERINFO_MAX_ANSWER, 'x') + "\"}";
    server.SetFile("big", big);
    LauncherState state;
    state.mInfoURLTemplate = Wide(server.Url("/file/big"));
    state.mInfoStatusName = u"status";
    state.mInfoStatusValue = u"ok";
    state.mDropDownItems[0] = u"name";
    RequestServerInfo(state, u"http://portal/", nullptr);
    // It starts as true so that the false expected below has to come from the wait.
    bool handled = true;
    ASSERT_TRUE(WaitForServerInfo(state, handled));
    EXPECT_FALSE(handled);
    EXPECT_TRUE(state.mServerInfo.mCurrentServer.IsEmpty());
    EXPECT_TRUE(state.mServerInfo.mStatus.IsEmpty());
}

// The server information is asked again after a refusal no sooner than the server said (or the
// transfer's back-off of at least half a second), and then read.
TEST(ServerInfoRequest, RefusedRequestIsAskedAgainWhenTheServerSaid) {
    YalmoTest::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    // The last row sends no Retry-After, so only the transfer's own back-off is left to hold the
    // second request.
    const struct {
        const char* mPath;
        long long mGapAtLeast; // milliseconds
    } cases[] = {
        {"/fail/1/503/a?retry-after=2", 2000},
        {"/fail/1/429/b?retry-after=1", 1000},
        {"/fail/1/500/c", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mPath);
        // The path without its query, such as "/fail/1/503/a", finds the row's requests in the
        // log; its last part, "a", is the name of the file served once the refusal is over.
        const std::string path = std::string(c.mPath).substr(0, std::string(c.mPath).find('?'));
        server.SetFile(path.substr(path.rfind('/') + 1), R"({"status":"ok","name":"Server 1"})");
        LauncherState state;
        state.mInfoURLTemplate = Wide(server.Url(c.mPath));
        state.mInfoStatusName = u"status";
        state.mInfoStatusValue = u"ok";
        state.mDropDownItems[0] = u"name";
        RequestServerInfo(state, u"http://portal/", nullptr);
        bool handled = false;
        ASSERT_TRUE(WaitForServerInfo(state, handled));
        EXPECT_TRUE(handled);
        EXPECT_EQ(StringEncoding::ToUtf8(state.mServerInfo.mCurrentServer), "Server 1");
        std::vector<YalmoTest::HttpTestServer::LoggedRequest> requests;
        for (const auto& request : server.GetRequests())
            if (request.mPath.rfind(path, 0) == 0) requests.push_back(request);
        // Exactly two requests, the refused one and the one that was answered; the gap is measured
        // between the times the server logged.
        ASSERT_EQ(requests.size(), 2u);
        const auto gap = requests[1].mTime - requests[0].mTime;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(), c.mGapAtLeast);
        // The download is stopped while the state it belongs to still exists; the next row starts
        // with a new one.
        StopPortalDownloads(state);
    }
}

// Reading answers, without network: the answer is put where the download leaves it.
class ServerInfoAnswer : public ::testing::Test {
protected:
    // The field names of the answer come from the menu texts. Slots 0 and 1 of the IM menu name
    // the message and the flag, those of the user menu the user label and the logoff address. The
    // three drop-down items name the current server, then the name and the address within a list
    // entry.
    void SetUp() override {
        mState.mInfoKey = u"sid";
        mState.mInfoStatusName = u"status";
        mState.mInfoStatusValue = u"1";
        mState.mIMMenuTexts[0] = u"msg";
        mState.mIMMenuTexts[1] = u"gs";
        mState.mUserMenuTexts[0] = u"user";
        mState.mUserMenuTexts[1] = u"logoff";
        mState.mDropDownItems[0] = u"current";
        mState.mDropDownItems[1] = u"n";
        mState.mDropDownItems[2] = u"u";
        mState.mLastPageURL = u"http://portal/game?sid=2";
    }
    // The bytes go into the buffer of the shared download, where ReadServerInfo looks for them, so
    // a test can read several answers one after another into the same state.
    bool Read(const std::string& answer) {
        GetMaintenanceState(mState).mDownload.mBuffer.Attach(answer.data(), answer.size());
        return ReadServerInfo(mState);
    }
    // Names and addresses are two parallel lists; joining them by index as "name=address" also
    // shows an entry that slipped out of step.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < mState.mServerInfo.mServerNames.Length(); ++i)
            names.push_back(Utf8(mState.mServerInfo.mServerNames[i]) + "=" +
                            Utf8(mState.mServerInfo.mServerAddresses[i]));
        return names;
    }
    LauncherState mState;
};

TEST_F(ServerInfoAnswer, UnsignedLayoutFillsTheRecordAndTheLists) {
    ASSERT_TRUE(
        Read(R"({"status":1,"msg":"hi","gs":"1","user":"\u5f20\u4e09","current":"S1","logoff":"http://portal/out",)"
             R"("list":[{"n":"S1","u":"http://portal/game?sid=1"},{"n":"S2","u":"http://portal/game?sid=2"},)"
             R"({"n":"","u":"http://x"},{"n":"S3","u":"http://portal/game?sid=3","nested":{"a":1}}]})"));
    // This is a reference into the state, so the checks after the second Read see what that answer
    // changed.
    const ServerInfo& info = mState.mServerInfo;
    EXPECT_EQ(Utf8(info.mStatus), "1");
    EXPECT_EQ(Utf8(info.mMessageValue), "hi");
    EXPECT_EQ(Utf8(info.mGsFlag), "1");
    EXPECT_EQ(Utf8(info.mUserLabel), "张三");
    EXPECT_EQ(Utf8(info.mLogoffURL), "http://portal/out");
    // The page's key value picks the current server.
    EXPECT_EQ(Utf8(info.mCurrentServer), "S2");
    EXPECT_EQ(Names(), (std::vector<std::string>{"S1=http://portal/game?sid=1", "S2=http://portal/game?sid=2",
                                                 "S3=http://portal/game?sid=3"}));

    // A second answer only re-selects by the page's key value.
    mState.mLastPageURL = u"http://portal/game?sid=1";
    // The new list with S9 is not taken over: the three names of the first answer stay, and sid=1
    // of the page now selects S1 among them.
    ASSERT_TRUE(Read(R"({"status":1,"list":[{"n":"S9","u":"http://portal/game?sid=9"}]})"));
    EXPECT_EQ(Utf8(info.mCurrentServer), "S1");
    EXPECT_EQ(Names().size(), 3u);
}

TEST_F(ServerInfoAnswer, CurrentServerMissingFromTheListIsAdded) {
    // The page has sid=2 and the list only sid=5, so the answer's own "current" value stands. It
    // is appended to the list with the page address as its address.
    ASSERT_TRUE(Read(R"({"status":"1","current":"Old","list":[{"n":"S5","u":"http://portal/game?sid=5"}]})"));
    EXPECT_EQ(Utf8(mState.mServerInfo.mCurrentServer), "Old");
    EXPECT_EQ(Names(), (std::vector<std::string>{"S5=http://portal/game?sid=5", "Old=http://portal/game?sid=2"}));
}

TEST_F(ServerInfoAnswer, RefusedAnswersChangeNothing) {
    // In order: an empty answer, a status other than the expected 1, a missing closing brace, text
    // that is no JSON, an array instead of an object, and a valid object with text after it. All
    // go into the same state, so a field set by one would also show in the rounds that follow.
    const char* answers[] = {"",         R"({"status":2,"msg":"x"})", R"({"status":1,"msg":"x")",
                             "not json", R"(["status",1])",           "{\"status\":1} trailing"};
    for (const char* answer : answers) {
        EXPECT_FALSE(Read(answer)) << answer;
        EXPECT_TRUE(mState.mServerInfo.mMessageValue.IsEmpty()) << answer;
        EXPECT_TRUE(mState.mServerInfo.mServerNames.IsEmpty()) << answer;
    }
}

TEST_F(ServerInfoAnswer, SignedLayoutReadsOnlyTheNestedMessage) {
    // A signature template that is not empty switches to the layout in which the message is inside
    // "data". Neither the inner nor the outer "current" is then read.
    mState.mInfoSignTemplate = u"{sid}k";
    ASSERT_TRUE(Read(R"({"status":1,"data":{"msg":"inner","current":"S1"},"msg":"outer","current":"S3"})"));
    EXPECT_EQ(Utf8(mState.mServerInfo.mMessageValue), "inner");
    EXPECT_TRUE(mState.mServerInfo.mCurrentServer.IsEmpty());
}

} // namespace
} // namespace Yalmo
