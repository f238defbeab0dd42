// Transfers against the project's scripted server and against nginx, both on loopback.
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Platform/PublicKeyPin.h"
#include "Platform/WebTransfer.h"
#include "Support/HttpTestServer.h"
#include "Support/NginxFixture.h"
#include "Support/TlsNginxFixture.h"

#include <gtest/gtest.h>

#include <ctime>

#include <mutex>
#include <string>
#include <vector>

using namespace Yalmo;
using YalmoTest::HttpTestServer;

namespace {

// Repeatable test data in which a shifted or misplaced piece shows. The i / 251 term breaks the
// period of 256: with seed 1, byte 0 is 17 but byte 256 is 18. Seeds 1 and 9 differ by 8 * 17 =
// 136 at each position, so two such bodies share no byte at the same index.
std::string Body(size_t size, int seed = 1) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 17 + i / 251) & 0xFF);
    return body;
}

// Built from the size and not from a terminator, because the bodies contain zero bytes.
std::string Text(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

String Wide(const std::string& text) {
    return StringEncoding::FromUtf8(text);
}

// Collects the trace log while alive.
class TraceCapture {
public:
    // The old sink has to be read before it is replaced, so that the destructor can put it back.
    TraceCapture() {
        GetTraceSink(mOldSink, mOldContext);
        SetTraceSink(&TraceCapture::Sink, this);
    }
    ~TraceCapture() { SetTraceSink(mOldSink, mOldContext); }
    // Returns a copy taken under the lock, as a transfer thread may be adding a line at the same
    // moment.
    std::string Text() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mText;
    }

private:
    // Static, because the log takes a plain function and a context pointer; the context carries
    // the object.
    static void Sink(const char16_t* text, void* context, bool newline) {
        TraceCapture& self = *static_cast<TraceCapture*>(context);
        std::lock_guard<std::mutex> guard(self.mMutex);
        self.mText += StringEncoding::ToUtf8(StringPtr(text)) + (newline ? "\n" : "");
    }
    LogSink mOldSink = nullptr;
    void* mOldContext = nullptr;
    std::mutex mMutex;
    std::string mText;
};

// Each test gets its own server with an empty request log, which is why tests can compare exact
// request counts.
class WebTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mServer.Start());
        mServer.SetFile("data.bin", mData);
        mServer.SetFile("small.txt", "hello");
    }
    // Fetches synchronously; returns the progress value.
    float Fetch(const std::string& path, ByteBuffer& target, _large resume = 0, _large end = -1,
                WebConnection* connection = nullptr, StringPtr cookie = nullptr) {
        // Starts at a value that is neither success nor failure, so a result of 0 or 1 must have
        // been written by the transfer.
        float progress = 0.5f;
        // A synchronous call starts no worker and therefore returns null; the outcome comes
        // through the progress value alone.
        EXPECT_EQ(StartDownload(Wide(mServer.Url(path)), &target, _WEB_NO_TIMEOUT, &progress, resume, end, connection,
                                cookie),
                  nullptr);
        return ReadProgress(&progress);
    }

    HttpTestServer mServer;
    std::string mData = Body(300000);
};

// Waits (bounded) until the progress value reads 1.0.
bool WaitForDone(const float* progress, int timeoutMs) {
    // A transfer that failed never reads 1.0, so for it this runs to the time limit and returns
    // false. The limit counts the sleeps only, so the real wait can be somewhat longer.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (ReadProgress(progress) == 1.0f) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST_F(WebTransfer, SynchronousResults) {
    // mResume is the first byte wanted and mEnd the one after the last, with -1 for the end of the
    // file. HTTP ranges name the last byte itself, so 100 and 200 become "bytes=100-199", which is
    // 100 bytes.
    struct Case {
        std::string mPath;
        _large mResume;
        _large mEnd;
        float mProgress;
        std::string mBody;
        std::string mRange; // Range header sent, empty for none
    } cases[] = {
        {"/file/data.bin", 0, -1, 1.0f, mData, ""},
        {"/file/data.bin", 100, 200, 1.0f, mData.substr(100, 100), "bytes=100-199"},
        {"/file/data.bin", 1000, -1, 1.0f, mData.substr(1000), "bytes=1000-"},
        {"/file/data.bin", 200, 200, 1.0f, "", "-"},                              // nothing to fetch: no request
        {"/norange/data.bin", 100, 200, 0.0f, "", "bytes=100-199"},               // ignored range never lands
        {"/norange/data.bin", 1000, -1, 1.0f, mData.substr(1000), "bytes=1000-"}, // the wanted tail of a 200
        {"/drop/1000/data.bin", 0, -1, 0.0f, mData.substr(0, 1000), ""}, // cut short: failed, not "partly done"
        {"/status/404", 0, -1, 0.0f, "", ""},
        {"/status/500", 0, -1, 0.0f, "", ""},
        {"/redirect/3/small.txt", 0, -1, 1.0f, "hello", ""},
        {"/loop/x", 0, -1, 0.0f, "", ""},
        {"/goto?to=ftp://127.0.0.1/x", 0, -1, 0.0f, "", ""},
        {"/goto?to=file:///etc/passwd", 0, -1, 0.0f, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mPath + " " + std::to_string(c.mResume) + "-" + std::to_string(c.mEnd));
        // The log grows over all cases, so the request at this index is the first one of the
        // current case; redirects add more behind it.
        size_t before = mServer.GetRequests().size();
        ByteBuffer target;
        // Old content shows that each transfer empties its target, also when it fails or sends no
        // request at all.
        target.Attach("old", 3);
        float progress = Fetch(c.mPath, target, c.mResume, c.mEnd);
        EXPECT_EQ(progress, c.mProgress);
        EXPECT_EQ(Text(target), c.mBody);
        std::vector<HttpTestServer::LoggedRequest> log = mServer.GetRequests();
        if (c.mRange == "-") {
            EXPECT_EQ(log.size(), before);
        } else {
            // Has to stop the test, since the next lines index into the log.
            ASSERT_GT(log.size(), before);
            EXPECT_EQ(log[before].Header("Range"), c.mRange);
            EXPECT_EQ(log[before].Header("User-Agent"), "libcurl-agent/1.0");
        }
    }
    // A redirect loop stops after the recorded targets run out.
    EXPECT_LE(mServer.CountRequests("/loop/"), 1 + WebConnection::_MAX_REDIRECTS);
}

// A refusal's Retry-After (seconds or a date) is handed on for 429 and 503 only.
TEST_F(WebTransfer, RetryAfterOfARefusal) {
    char date[64];
    // Thirty seconds ahead, to be compared with the wait the client works out from the date.
    const std::time_t later = std::time(nullptr) + 30;
    std::tm parts;
    // The date travels in a query, so its spaces are written as %20; the doubled percent signs
    // keep strftime from reading them as conversions.
    std::strftime(date, sizeof date, "%a,%%20%d%%20%b%%20%Y%%20%H:%M:%S%%20GMT", ::gmtime_r(&later, &parts));
    struct Case {
        std::string mPath;
        _int mCode;
        // A range because a date has whole seconds and time passes while the test runs: a date 30
        // s ahead, made late in the current second, may leave only a little over 29 s. The value
        // -1 means that no wait was given.
        _int mLow, mHigh; // milliseconds
    } cases[] = {
        {"/status/503?retry-after=7", 503, 7000, 7000},
        {"/status/429?retry-after=2", 429, 2000, 2000},
        {std::string("/status/503?retry-after=") + date, 503, 27000, 31000},
        {"/status/503", 503, -1, -1},
        {"/status/503?retry-after=soon", 503, -1, -1},
        {"/status/500?retry-after=3", 500, -1, -1}, // only a refusal asks to come back
        {"/status/404", 404, -1, -1},
        {"/file/small.txt", 200, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mPath);
        ByteBuffer target;
        float progress = 0.5f;
        // A new status for each case, so that a wait from the case before cannot pass for this
        // one's.
        WebTransferStatus status;
        StartDownload(Wide(mServer.Url(c.mPath)), &target, _WEB_NO_TIMEOUT, &progress, 0, -1, nullptr, nullptr,
                      &status);
        EXPECT_EQ(status.GetCode(), c.mCode);
        EXPECT_GE(status.GetRetryAfter(), c.mLow);
        EXPECT_LE(status.GetRetryAfter(), c.mHigh);
    }
}

TEST_F(WebTransfer, ReusedConnectionClearsEarlierOptionsAndRemembersRedirects) {
    std::unique_ptr<WebConnection> connection(WebConnection::Create());
    ASSERT_NE(connection, nullptr);
    // A header added to the connection goes out with every later transfer over it, unlike the
    // range and the cookie, which belong to one transfer.
    EXPECT_TRUE(connection->AddHeader(u"X-Test: 1"));
    // A line break would end the header and begin another one, so such text is refused whole and
    // nothing of it is sent.
    EXPECT_FALSE(connection->AddHeader(u"X-Bad: 1\r\nHost: evil"));
    EXPECT_FALSE(connection->AddHeader(u"X-Bad: 1\nX-Other: 2"));
    ByteBuffer target;
    EXPECT_EQ(Fetch("/file/data.bin", target, 10, 20, connection.get(), u"session=1"), 1.0f);
    EXPECT_EQ(Text(target), mData.substr(10, 10));
    // The next transfer asks for no range, sends no cookie and no time-out applies.
    EXPECT_EQ(Fetch("/file/small.txt", target, 0, -1, connection.get()), 1.0f);
    EXPECT_EQ(Text(target), "hello");
    std::vector<HttpTestServer::LoggedRequest> log = mServer.GetRequests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Header("Cookie"), "session=1");
    // Header() gives an empty text for a header that was not sent.
    EXPECT_EQ(log[1].Header("Range"), "");
    EXPECT_EQ(log[1].Header("Cookie"), "");
    EXPECT_EQ(log[1].Header("X-Test"), "1");
    EXPECT_EQ(log[1].Header("X-Bad"), "");

    // A redirect from A to B: the second transfer of A goes to B directly.
    EXPECT_EQ(Fetch("/redirect/0/small.txt", target, 0, -1, connection.get()), 1.0f);
    EXPECT_EQ(Fetch("/redirect/0/small.txt", target, 0, -1, connection.get()), 1.0f);
    EXPECT_EQ(Text(target), "hello");
    EXPECT_EQ(mServer.CountRequests("/redirect/0/"), 1);
    // One fetch before the redirects and two through them. The second of those skipped the
    // redirecting address, which was therefore asked only once.
    EXPECT_EQ(mServer.CountRequests("/file/small.txt"), 3);
}

TEST_F(WebTransfer, CookieStaysWithItsHostAndRefusesLineBreaks) {
    // The same server under another host name. For cookies the name decides, so localhost counts
    // as a different host although the same machine answers.
    std::string otherHost = "http://localhost:" + std::to_string(mServer.GetPort()) + "/file/small.txt";
    ByteBuffer target;
    EXPECT_EQ(Fetch("/goto?to=" + otherHost, target, 0, -1, nullptr, u"secret=1"), 1.0f);
    EXPECT_EQ(Text(target), "hello");
    std::vector<HttpTestServer::LoggedRequest> log = mServer.GetRequests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Header("Cookie"), "secret=1");
    EXPECT_EQ(log[1].Header("Cookie"), "");

    float progress = 0.5f;
    // The cookie is refused before anything is sent: the transfer fails and the request count
    // stays at 2.
    EXPECT_EQ(StartDownload(Wide(mServer.Url("/file/small.txt")), &target, _WEB_NO_TIMEOUT, &progress, 0, -1, nullptr,
                            u"a=1\r\nX-Injected: 1"),
              nullptr);
    EXPECT_EQ(ReadProgress(&progress), 0.0f);
    EXPECT_EQ(mServer.GetRequests().size(), 2u);
}

TEST_F(WebTransfer, CallbackTargetAndFinishLine) {
    struct Sink {
        std::string mData;
        bool mOffsetsMatch = true;
    } sink;
    // The lambda captures nothing, so it can serve as a plain function; its state comes in through
    // the two user pointers.
    auto collect = [](const void* data, _dword count, _qword before, void* user1, void* user2) {
        Sink& s = *static_cast<Sink*>(user1);
        // The offset handed to the callback has to equal the number of bytes delivered so far,
        // which shows that pieces come in order without gaps or repeats. The second pointer must
        // arrive unchanged.
        s.mOffsetsMatch = s.mOffsetsMatch && before == s.mData.size() && user2 == &s.mData;
        s.mData.append(static_cast<const char*>(data), count);
    };
    TraceCapture trace;
    float progress = 0.0f;
    EXPECT_EQ(StartDownloadToCallback(Wide(mServer.Url("/file/data.bin")), collect, &sink, &sink.mData, 1500, &progress,
                                      0, -1, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(ReadProgress(&progress), 1.0f);
    EXPECT_EQ(sink.mData, mData);
    EXPECT_TRUE(sink.mOffsetsMatch);
    std::string port = std::to_string(mServer.GetPort());
    // The local port is chosen by the system and cannot be predicted, so only the text around it
    // is compared.
    EXPECT_NE(trace.Text().find("[WS] Web download finish : 127.0.0.1:"), std::string::npos) << trace.Text();
    EXPECT_NE(trace.Text().find(" <-> 127.0.0.1:" + port + " (200)"), std::string::npos) << trace.Text();
}

TEST_F(WebTransfer, AsynchronousRetryResumesAfterDrop) {
    ByteBuffer target;
    float progress = 0.0f;
    std::unique_ptr<WorkerThread> worker(StartDownload(Wide(mServer.Url("/drop/1000/data.bin")), &target, _WEB_ASYNC,
                                                       &progress, 0, -1, nullptr, nullptr));
    // An asynchronous start returns the worker, and the caller owns it.
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitForDone(&progress, 20000));
    // Ends the thread before the target is read, since the progress value can read 1.0 while the
    // thread is still finishing.
    worker.reset();
    EXPECT_EQ(Text(target), mData);
    std::vector<HttpTestServer::LoggedRequest> log = mServer.GetRequests();
    // Exactly two requests: the one cut after 1000 bytes and the one that asks for the rest.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Header("Range"), "");
    EXPECT_EQ(log[1].Header("Range"), "bytes=1000-");
}

TEST_F(WebTransfer, AsynchronousResumeAnsweredWith200StartsOver) {
    // The first attempt is cut after 1000 bytes; the resumed one is answered with the whole body.
    ByteBuffer target;
    float progress = 0.0f;
    WebTransferStatus status;
    std::unique_ptr<WorkerThread> worker(StartDownload(Wide(mServer.Url("/drop-norange/1000/data.bin")), &target,
                                                       _WEB_ASYNC, &progress, 0, -1, nullptr, nullptr, &status));
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitForDone(&progress, 20000));
    worker.reset();
    // Had the whole body been added behind the first 1000 bytes, the target would hold 301000
    // bytes and not 300000.
    EXPECT_EQ(Text(target), mData);
    EXPECT_EQ(status.GetState(), WebTransferStatus::_DONE);
    std::vector<HttpTestServer::LoggedRequest> log = mServer.GetRequests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Header("Range"), "bytes=1000-");
}

// A chain that starts on https may not pass through plain http, or anyone on the way could
// swap the bytes (https -> http -> https must stop at the second hop).
TEST(WebTransferRedirectRule, HttpsStaysHttpsAtEveryHop) {
    // mOrigin is the address the chain began with. Schemes compare without regard to case and in
    // full, so "HTTPS" is accepted and "httpsx" is not. A chain that began on http may move to
    // http or https, but to no other scheme.
    struct Case {
        const char* mOrigin;
        const char* mTarget;
        bool mAllowed;
    } cases[] = {
        {"https://portal.example/hall", "http://cdn.example/hall", false},
        {"HTTPS://portal.example/hall", "http://cdn.example/hall", false},
        {"https://portal.example/hall", "HTTP://cdn.example/hall", false},
        {"https://portal.example/hall", "https://cdn.example/hall", true},
        {"https://portal.example/hall", "HTTPS://cdn.example/hall", true},
        {"https://portal.example/hall", "ftp://cdn.example/hall", false},
        {"https://portal.example/hall", "httpsx://cdn.example/hall", false},
        {"https://portal.example/hall", "", false},
        {"http://portal.example/hall", "http://cdn.example/hall", true},
        {"http://portal.example/hall", "https://cdn.example/hall", true},
        {"http://portal.example/hall", "file:///etc/passwd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRedirectAllowed(Wide(c.mOrigin), Wide(c.mTarget)), c.mAllowed) << c.mOrigin << " -> " << c.mTarget;
}

// These failures would come out the same on each attempt, so even an asynchronous transfer, which
// otherwise retries, has to give up and say why.
TEST_F(WebTransfer, TransfersThatCannotSucceedEndAsFailures) {
    struct Case {
        std::string mPath;
        std::string mCause;
    } cases[] = {
        {"/loop/x", "too many redirects"},
        {"/goto?to=ftp://127.0.0.1/x", "not http or https"},
        {"/norange/data.bin", "ignores the requested range"}, // with a range end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mPath);
        float progress = 0.5f;
        WebTransferStatus status;
        ByteBuffer target;
        // The worker writes to the target, progress and status from its own thread, so it is
        // declared after them and destroyed before them. The range 10 to 20 gives the server that
        // ignores ranges something to ignore; the other paths fail either way.
        std::unique_ptr<WorkerThread> worker(StartDownload(Wide(mServer.Url(c.mPath)), &target, _WEB_ASYNC, &progress,
                                                           10, 20, nullptr, nullptr, &status));
        ASSERT_NE(worker, nullptr);
        // Polls the state, because a progress of 0.0 does not tell a transfer that failed from one
        // that has just begun.
        for (int waited = 0; waited < 20000 && status.GetState() == WebTransferStatus::_RUNNING; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(status.GetState(), WebTransferStatus::_FAILED);
        EXPECT_NE(StringEncoding::ToUtf8(status.GetText()).find(c.mCause), std::string::npos)
            << StringEncoding::ToUtf8(status.GetText());
        EXPECT_EQ(ReadProgress(&progress), 0.0f);
        // Ended: no attempt follows.
        size_t requests = mServer.GetRequests().size();
        // Gives a retry the time to show up in the request log.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        EXPECT_EQ(mServer.GetRequests().size(), requests);
        EXPECT_EQ(Text(target), "");
    }
    // A synchronous failure says why as well; its log line leaves the address's query out.
    TraceCapture trace;
    WebTransferStatus status;
    ByteBuffer target;
    float progress = 0.5f;
    StartDownload(Wide(mServer.Url("/status/404?session=secret-token")), &target, _WEB_NO_TIMEOUT, &progress, 0, -1,
                  nullptr, nullptr, &status);
    EXPECT_EQ(status.GetState(), WebTransferStatus::_FAILED);
    EXPECT_EQ(StringEncoding::ToUtf8(status.GetText()), "HTTP 404");
    EXPECT_EQ(ReadProgress(&progress), 0.0f);
    // The log shows the address without its query, which may carry a session.
    EXPECT_NE(trace.Text().find("[WS] Web download failed : " + mServer.Url("/status/404") + " (HTTP 404)"),
              std::string::npos)
        << trace.Text();
    // Searches the whole trace, so no other line of the transfer may carry the query either.
    EXPECT_EQ(trace.Text().find("secret-token"), std::string::npos) << trace.Text();
}

TEST_F(WebTransfer, PartsThatDoNotCoverTheRangeFail) {
    // A partial answer has to match what was asked: for 100 to 200 that is bytes 100 to 199,
    // exactly 100 of them. The open range from 1000 has to reach the end of the 300000-byte file.
    // Each path gives an answer that breaks this in its own way.
    struct Case {
        std::string mPath;
        _large mResume;
        _large mEnd;
        std::string mCause;
    } cases[] = {
        // A Content-Length below the Content-Range's length.
        {"/short206/data.bin", 100, 200, "does not fit the requested range"},
        {"/short206/data.bin", 1000, -1, "does not fit the requested range"},
        {"/wrongend/data.bin", 100, 200, "does not fit the requested range"},
        {"/wrongend/data.bin", 1000, -1, "does not fit the requested range"},
        {"/badrange/data.bin", 100, 200, "does not fit the requested range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mPath + " " + std::to_string(c.mResume) + "-" + std::to_string(c.mEnd));
        ByteBuffer target;
        float progress = 0.5f;
        WebTransferStatus status;
        StartDownload(Wide(mServer.Url(c.mPath)), &target, _WEB_NO_TIMEOUT, &progress, c.mResume, c.mEnd, nullptr,
                      nullptr, &status);
        EXPECT_EQ(ReadProgress(&progress), 0.0f);
        EXPECT_EQ(status.GetState(), WebTransferStatus::_FAILED);
        EXPECT_NE(StringEncoding::ToUtf8(status.GetText()).find(c.mCause), std::string::npos)
            << StringEncoding::ToUtf8(status.GetText());
        EXPECT_EQ(target.Size(), 0u); // nothing of a part that does not fit is kept
    }
}

TEST_F(WebTransfer, ResumeNeverJoinsTwoVersionsOfAFile) {
    // Differs from the first version in its bytes and its length, 200000 against 300000, so a
    // mixture cannot equal either and the total size alone tells the two apart.
    std::string second = Body(200000, 9);
    mServer.SetFile("data.bin.v2", second);
    // Retried inside one transfer: a server honouring If-Range sends the new file whole; one that
    // does not is caught by the total size, and the transfer starts over.
    for (const char* mode : {"ifrange", "ignore"}) {
        SCOPED_TRACE(mode);
        std::string path = std::string("/changing/") + mode + "/1000/data.bin";
        ByteBuffer target;
        float progress = 0.0f;
        std::unique_ptr<WorkerThread> worker(
            StartDownload(Wide(mServer.Url(path)), &target, _WEB_ASYNC, &progress, 0, -1, nullptr, nullptr));
        ASSERT_NE(worker, nullptr);
        ASSERT_TRUE(WaitForDone(&progress, 20000));
        worker.reset();
        // Compared as a truth value so that a failure prints the size and not 200000 bytes of
        // data.
        EXPECT_TRUE(Text(target) == second) << target.Size();
        std::vector<HttpTestServer::LoggedRequest> log;
        // Both modes share one server log, so the requests are picked out by path, which contains
        // the mode.
        for (const HttpTestServer::LoggedRequest& request : mServer.GetRequests())
            if (request.mPath == path) log.push_back(request);
        // At least two: where the server ignores If-Range, the second answer is rejected and
        // another request has to fetch the new file from the start.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[1].Header("Range"), "bytes=1000-");
        // The quotes are part of the entity tag and have to be sent back with it.
        EXPECT_EQ(log[1].Header("If-Range"), "\"v1\"");
    }
    // Resumed by the caller (synchronous attempts): the second one learns that its first part
    // is stale and tells the caller to start over.
    WebTransferStatus status;
    // Target and status are both kept across the two calls below. The status carries the total and
    // the validator of the first answer into the second call, which is how a resumed attempt can
    // notice another version.
    ByteBuffer target;
    float progress = 0.0f;
    const std::string path = "/changing/ifrange/1000/small.txt";
    mServer.SetFile("small.txt", mData.substr(0, 5000));
    mServer.SetFile("small.txt.v2", second);
    StartDownload(Wide(mServer.Url(path)), &target, _WEB_NO_TIMEOUT, &progress, 0, -1, nullptr, nullptr, &status);
    // A synchronous attempt does not retry; it leaves the 1000 bytes it got, and the caller
    // resumes from there.
    EXPECT_EQ(Text(target), mData.substr(0, 1000));
    EXPECT_EQ(status.GetTotal(), 5000);
    EXPECT_EQ(StringEncoding::ToUtf8(status.GetValidator()), "\"v1\"");
    // Resumes at 1000, the number of bytes already held.
    StartDownload(Wide(mServer.Url(path)), &target, _WEB_NO_TIMEOUT, &progress, 1000, -1, nullptr, nullptr, &status);
    EXPECT_EQ(ReadProgress(&progress), 0.0f);
    EXPECT_EQ(StringEncoding::ToUtf8(status.GetText()), "the file changed on the server");
    // The old total is forgotten together with the stale bytes, so a following attempt from 0 is
    // not measured against the old version.
    EXPECT_EQ(status.GetTotal(), -1);
    EXPECT_EQ(Text(target), "");
}

TEST_F(WebTransfer, AsynchronousRetryAfterErrorPageKeepsNoErrorBytes) {
    ByteBuffer target;
    float progress = 0.0f;
    std::unique_ptr<WorkerThread> worker(StartDownload(Wide(mServer.Url("/error-then-ok/small.txt")), &target,
                                                       _WEB_ASYNC, &progress, 0, -1, nullptr, nullptr));
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitForDone(&progress, 20000));
    worker.reset();
    EXPECT_EQ(Text(target), "hello");
    std::vector<HttpTestServer::LoggedRequest> log = mServer.GetRequests();
    // The error answer and the successful retry.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Header("Range"), ""); // the error page was not counted as received
}

TEST_F(WebTransfer, StopDuringStallAbortsAndLogs) {
    TraceCapture trace;
    ByteBuffer target;
    float progress = 0.0f;
    // A raw pointer, because deleting the worker at a chosen moment is the step under test.
    WorkerThread* worker = StartDownload(Wide(mServer.Url("/stall/5000/data.bin")), &target, _WEB_ASYNC, &progress, 0,
                                         -1, nullptr, nullptr);
    ASSERT_NE(worker, nullptr);
    // Wait (bounded) until the first bytes arrived, then stop while the server sends nothing.
    for (int waited = 0; waited < 10000 && ReadProgress(&progress) == 0.0f; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Above 0 shows that bytes have arrived, below 1 that the transfer is still under way when it
    // is stopped.
    EXPECT_GT(ReadProgress(&progress), 0.0f);
    EXPECT_LT(ReadProgress(&progress), 1.0f);
    // Has to be read before the worker is deleted; the log line names this thread.
    _int thread = worker->GetThreadId();
    delete worker; // returns once the transfer noticed the stop; the server still stalls
    EXPECT_NE(trace.Text().find("[WS] Web download aborted at thread " + std::to_string(thread)), std::string::npos)
        << trace.Text();
    // A stop keeps what had arrived: the 5000 bytes sent before the stall.
    EXPECT_EQ(Text(target), mData.substr(0, 5000));
}

using WebTransferNginx = YalmoTest::NginxFixture;

TEST_F(WebTransferNginx, RangesResumeAndErrors) {
    // The file has 1048576 bytes, so a resume at 1000000 leaves 48576 to fetch, while one at
    // 2000000 lies past the end and is refused.
    std::string data = Body(1 << 20, 3);
    PutFile("big.bin", data);
    struct Case {
        std::string mPath;
        _large mResume;
        _large mEnd;
        float mProgress;
        std::string mBody;
    } cases[] = {
        {"/big.bin", 0, -1, 1.0f, data},
        {"/big.bin", 4096, 8192, 1.0f, data.substr(4096, 4096)},
        {"/big.bin", 1000000, -1, 1.0f, data.substr(1000000)},
        {"/big.bin", 0, 5000000, 1.0f, data}, // a range past the end gives what there is
        {"/big.bin", 2000000, -1, 0.0f, ""},  // 416
        {"/missing.bin", 0, -1, 0.0f, ""},
    };
    // One connection serves all cases, so a range or an error left over from one of them would
    // show in the next.
    std::unique_ptr<WebConnection> connection(WebConnection::Create());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mPath + " " + std::to_string(c.mResume) + "-" + std::to_string(c.mEnd));
        ByteBuffer target;
        float progress = 0.5f;
        StartDownload(Wide(Url(c.mPath)), &target, 5000, &progress, c.mResume, c.mEnd, connection.get(), nullptr);
        EXPECT_EQ(ReadProgress(&progress), c.mProgress);
        EXPECT_TRUE(Text(target) == c.mBody) << target.Size();
    }
}

// A conditional request with the validator of the copy held: 304 while the server's file is
// unchanged (nothing lands in the target), the new file once it changed.
TEST_F(WebTransferNginx, ConditionalRequestSeesNotModified) {
    PutFile("digest.txt", "first");
    ByteBuffer target;
    float progress = 0.0f;
    WebTransferStatus status;
    StartDownload(Wide(Url("/digest.txt")), &target, 5000, &progress, 0, -1, nullptr, nullptr, &status);
    ASSERT_EQ(ReadProgress(&progress), 1.0f);
    EXPECT_EQ(status.GetCode(), 200);
    const std::string validator = StringEncoding::ToUtf8(status.GetValidator());
    // Without a validator the conditional request below would be an ordinary one and prove
    // nothing.
    ASSERT_FALSE(validator.empty());
    std::unique_ptr<WebConnection> connection(WebConnection::Create());
    // The header stays on the connection, so both following transfers carry the first version's
    // validator.
    ASSERT_TRUE(connection->AddHeader(Wide("If-None-Match: " + validator)));
    WebTransferStatus again;
    StartDownload(Wide(Url("/digest.txt")), &target, 5000, &progress, 0, -1, connection.get(), nullptr, &again);
    // A 304 brings no file and so counts as a transfer without success; the status code is what
    // tells it from a real failure.
    EXPECT_EQ(ReadProgress(&progress), 0.0f);
    EXPECT_EQ(again.GetCode(), 304);
    // The target held "first" until this transfer, so a caller that wants to keep its copy has to
    // fetch into another buffer.
    EXPECT_EQ(target.Size(), 0u);
    // Given another length on purpose: nginx builds the entity tag from modification time and
    // size, so a text of equal length written within the same second would get the same tag.
    PutFile("digest.txt", "second, longer");
    WebTransferStatus changed;
    StartDownload(Wide(Url("/digest.txt")), &target, 5000, &progress, 0, -1, connection.get(), nullptr, &changed);
    EXPECT_EQ(ReadProgress(&progress), 1.0f);
    EXPECT_EQ(changed.GetCode(), 200);
    EXPECT_EQ(Text(target), "second, longer");
}

TEST_F(WebTransferNginx, CallbackPiecesOfARange) {
    std::string data = Body(200000, 5);
    PutFile("piece.bin", data);
    // Full size from the start, so the callback can overwrite bytes in place.
    std::string received(data.size(), '\0');
    auto place = [](const void* bytes, _dword count, _qword before, void* user1, void*) {
        std::string& out = *static_cast<std::string*>(user1);
        // The offset counts from the start of the transfer and not of the file: the first piece
        // has offset 0 and belongs at 50000. Replacing as many bytes as arrive keeps the length
        // unchanged.
        out.replace(50000 + before, count, static_cast<const char*>(bytes), count);
    };
    float progress = 0.0f;
    StartDownloadToCallback(Wide(Url("/piece.bin")), place, &received, nullptr, _WEB_NO_TIMEOUT, &progress, 50000,
                            150000, nullptr, nullptr);
    EXPECT_EQ(ReadProgress(&progress), 1.0f);
    EXPECT_TRUE(received.substr(50000, 100000) == data.substr(50000, 100000));
}

// Over TLS: the test authority's server is fetched like any other; every certificate fault (and
// a redirect that leads to one) ends the transfer at once with nothing kept.
class WebTransferTls : public YalmoTest::TlsNginxFixture {
protected:
    // The pin is shared by all transfers of the process. Clearing it here also covers a test that
    // ended early at a failed assertion, which would otherwise leave its pin to the next one.
    void TearDown() override {
        PublicKeyPin::Set(u"");
        TlsNginxFixture::TearDown();
    }
    // The addresses of each refused server: its own, and a redirect to it.
    std::vector<std::pair<std::string, std::string>> RefusedAddresses(const std::string& path) const {
        // Each entry pairs a label for failure messages with the address to fetch.
        std::vector<std::pair<std::string, std::string>> addresses;
        for (const YalmoTest::CertificateKind kind : kFaults) {
            addresses.push_back({FaultName(kind), FaultUrl(kind, path)});
            addresses.push_back({std::string("redirect to ") + FaultName(kind), RedirectUrl(kind, path)});
        }
        return addresses;
    }
};

TEST_F(WebTransferTls, TrustedServerAndEveryCertificateFault) {
    const std::string data = Body(100000, 7);
    PutFile("file.bin", data);
    ByteBuffer good;
    float progress = 0.5f;
    WebTransferStatus status;
    StartDownload(Wide(Url("/file.bin")), &good, 5000, &progress, 0, -1, nullptr, nullptr, &status);
    // Shows first that the server and the test authority work, so the failures below come down to
    // the certificates.
    ASSERT_EQ(ReadProgress(&progress), 1.0f) << StringEncoding::ToUtf8(status.GetText());
    EXPECT_TRUE(Text(good) == data);

    // Begins after the successful transfer, so the trace holds the refused ones only.
    TraceCapture trace;
    for (const auto& [what, address] : RefusedAddresses("/file.bin?session=s3cr3t")) {
        SCOPED_TRACE(what);
        ByteBuffer target;
        progress = 0.5f;
        StartDownload(Wide(address), &target, 5000, &progress, 0, -1, nullptr, nullptr, &status);
        EXPECT_EQ(ReadProgress(&progress), 0.0f);
        EXPECT_EQ(target.Size(), 0u);
        EXPECT_EQ(status.GetState(), WebTransferStatus::_FAILED);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. What follows in the brackets is left open because it depends on the fault.
        EXPECT_EQ(StringEncoding::ToUtf8(status.GetText()).rfind("certificate refused (", 0), 0u)
            << StringEncoding::ToUtf8(status.GetText());
    }
    EXPECT_NE(trace.Text().find("certificate refused"), std::string::npos);
    EXPECT_EQ(trace.Text().find("s3cr3t"), std::string::npos) << trace.Text();
}

TEST_F(WebTransferTls, AsynchronousTransferEndsAtARefusedCertificateInsteadOfRetrying) {
    PutFile("file.bin", "data");
    for (const auto& [what, address] : RefusedAddresses("/file.bin")) {
        SCOPED_TRACE(what);
        ByteBuffer target;
        float progress = 0.5f;
        WebTransferStatus status;
        std::unique_ptr<WorkerThread> worker(
            StartDownload(Wide(address), &target, _WEB_ASYNC, &progress, 0, -1, nullptr, nullptr, &status));
        ASSERT_NE(worker, nullptr);
        for (int waited = 0; waited < 5000 && status.GetState() == WebTransferStatus::_RUNNING; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop above also ends at its time limit; a transfer still trying by then would read
        // _RUNNING and fail here.
        EXPECT_EQ(status.GetState(), WebTransferStatus::_FAILED);
        // Ends the thread before the target is read.
        worker->Stop();
        EXPECT_EQ(target.Size(), 0u);
    }
}

TEST_F(WebTransferTls, PublisherPinAcceptsItsKeyAndRefusesOthers) {
    PutFile("file.bin", "pinned");
    std::string otherKey = Pin();
    // The prefix "sha256//" takes positions 0 to 7, so position 10 is the third character of the
    // encoded hash. Changing that one character keeps the pin well formed but makes it stand for
    // another key; the choice between A and B makes sure that it really changes.
    otherKey[10] = otherKey[10] == 'A' ? 'B' : 'A';
    // mValid is what Set() returns, mProgress how a transfer ends afterwards. With several pins
    // one match is enough. After a malformed pin the transfer fails as well: it does not go on as
    // if no pin had been asked for.
    struct Case {
        std::string mWhat;
        std::string mPin;
        bool mValid;
        float mProgress;
    } cases[] = {
        {"the server's key", Pin(), true, 1.0f},
        {"the server's key beside another", otherKey + " ; " + Pin(), true, 1.0f},
        {"another key", otherKey, true, 0.0f},
        {"a malformed pin", "sha256//short", false, 0.0f},
        {"no pin", "", true, 1.0f},
    };
    // The pin comes on top of the usual checks: an expired certificate with the pinned key fails.
    ASSERT_TRUE(PublicKeyPin::Set(Wide(FaultPin(YalmoTest::CertificateKind::Expired))));
    float expired = 0.5f;
    ByteBuffer nothing;
    StartDownload(Wide(FaultUrl(YalmoTest::CertificateKind::Expired, "/file.bin")), &nothing, 5000, &expired, 0, -1,
                  nullptr, nullptr);
    EXPECT_EQ(ReadProgress(&expired), 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mWhat);
        // Each case sets its pin over the one before.
        EXPECT_EQ(PublicKeyPin::Set(Wide(c.mPin)), c.mValid);
        ByteBuffer target;
        float progress = 0.5f;
        WebTransferStatus status;
        StartDownload(Wide(Url("/file.bin")), &target, 5000, &progress, 0, -1, nullptr, nullptr, &status);
        EXPECT_EQ(ReadProgress(&progress), c.mProgress) << StringEncoding::ToUtf8(status.GetText());
        EXPECT_EQ(Text(target), c.mProgress == 1.0f ? "pinned" : "");
    }
}

TEST(PublicKeyPinText, WellFormedPinsOnly) {
    // A SHA-256 hash has 32 bytes, which base64 writes as 43 characters and one "=". The letter Q
    // has the value 16, so its low bits are zero and the unused bits at the end are clean in each
    // of the lengths tried below.
    const std::string key = "sha256//" + std::string(43, 'Q') + "=";
    // Spaces around a pin and around the separator are allowed, but a separator with nothing after
    // it and a line break at the end are not. The prefix has to name sha256, and the decoded hash
    // has to be exactly 32 bytes.
    struct Case {
        std::string mText;
        bool mValid;
    } cases[] = {
        {key, true},
        {key + ";" + key, true},
        {"  " + key + " ; " + key + "  ", true},
        {"", false},
        {key + ";", false},
        {"sha1//" + std::string(43, 'Q') + "=", false},
        {"sha256//" + std::string(44, 'Q'), false},        // 33 bytes
        {"sha256//" + std::string(42, 'Q') + "==", false}, // 31 bytes
        {"sha256//" + std::string(43, '*') + "=", false},
        {key + "\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PublicKeyPin::IsValid(Wide(c.mText)), c.mValid) << c.mText;
    // Data that cannot be read as a certificate gives an empty hash; 17 is the length of the text
    // without its terminator.
    EXPECT_TRUE(PublicKeyPin::KeyHash("not a certificate", 17).IsEmpty());
}
