// The self-update's small fetches as a crowd of clients needs them: tried again only when the
// server asked for it, never sooner than its Retry-After, and the digest text asked for
// conditionally with the validator of the last answer.
#include "MaintenanceTestSupport.h"

#include "Support/HttpTestServer.h"
#include "maintenance/UpdateFetch.h"

namespace Yalmo {
namespace {

using Testing::MaintenanceTest;
using YalmoTest::HttpTestServer;

String Wide(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}

std::string Text(const ByteBuffer& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

long long Milliseconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

class UpdateFetch : public MaintenanceTest {};

TEST_F(UpdateFetch, TriesAgainOnlyWhenAskedAndNeverBeforeRetryAfter) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    for (int i = 1; i <= 7; ++i) server.SetFile("d" + std::to_string(i), "the digest text");
    struct Case {
        const char* mPath;
        bool mFetched;
        int mRequests;
        long long mFirstGapAtLeast; // milliseconds between the first two requests
    } cases[] = {
        {"/fail/1/503/d1?retry-after=1", true, 2, 1000},  // waits what the server asked
        {"/fail/1/429/d2?retry-after=2", true, 2, 2000},  // the same for 429
        {"/fail/1/500/d3", true, 2, 250},                 // the first back-off, at least half of it
        {"/fail/9/503/d4", false, 3, 250},                // at most three tries
        {"/fail/9/404/d5", false, 1, 0},                  // an answer that will not change
        {"/fail/9/503/d6?retry-after=30", false, 1, 0},   // longer than a start may wait
        {"/fail/1/503/d7?retry-after=3600", false, 1, 0}, // a lying server's hour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mPath);
        const std::string path = std::string(c.mPath).substr(0, std::string(c.mPath).find('?'));
        const int before = server.CountRequests(path);
        const size_t first = server.GetRequests().size();
        ByteBuffer body;
        EXPECT_EQ(FetchSmall(Wide(server.Url(c.mPath)), body), c.mFetched);
        EXPECT_EQ(Text(body), c.mFetched ? "the digest text" : "");
        EXPECT_EQ(server.CountRequests(path) - before, c.mRequests);
        const std::vector<HttpTestServer::LoggedRequest> requests = server.GetRequests();
        if (c.mRequests >= 2) {
            ASSERT_GE(requests.size(), first + 2);
            EXPECT_GE(Milliseconds(requests[first + 1].mTime - requests[first].mTime), c.mFirstGapAtLeast);
        }
    }
}

TEST_F(UpdateFetch, DigestTextIsAskedConditionallyAndA304MeansUnchanged) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.SetFile("client.md5", "0123456789abcdef0123456789abcdef");
    const String address = Wide(server.Url("/etag/client.md5"));
    const String kept = Wide((mFolder / "mcupdate.txt").string());

    EXPECT_EQ(FetchUpdateDigest(address, kept), StringPtr(u"0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(server.GetRequests().back().Header("if-none-match").empty());
    ASSERT_TRUE(std::filesystem::exists(mFolder / "mcupdate.txt"));

    // Unchanged: the server answers 304 without a body, and the kept text stands.
    EXPECT_EQ(FetchUpdateDigest(address, kept), StringPtr(u"0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(server.GetRequests().back().Header("if-none-match").empty());

    // A new version: the new text, and it is kept in turn.
    server.SetFile("client.md5", "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(FetchUpdateDigest(address, kept), StringPtr(u"fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(FetchUpdateDigest(address, kept), StringPtr(u"fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(server.CountRequests("/etag/client.md5"), 4);

    // Another address is never answered from what was kept for this one.
    server.SetFile("other.md5", "00000000000000000000000000000000");
    EXPECT_EQ(FetchUpdateDigest(Wide(server.Url("/etag/other.md5")), kept),
              StringPtr(u"00000000000000000000000000000000"));
    EXPECT_TRUE(server.GetRequests().back().Header("if-none-match").empty());

    // A kept file that is damaged is no validator: the text is fetched whole.
    Put(mFolder / "mcupdate.txt", "garbage without lines");
    EXPECT_EQ(FetchUpdateDigest(address, kept), StringPtr(u"fedcba9876543210fedcba9876543210"));
    EXPECT_TRUE(server.GetRequests().back().Header("if-none-match").empty());
}

} // namespace
} // namespace Yalmo
