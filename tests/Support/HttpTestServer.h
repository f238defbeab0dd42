// A scripted, fault-injecting HTTP server for tests, on 127.0.0.1 with a free port. Routes
// (NAME is a body stored with SetFile, N a byte count):
//   /file/NAME          200, or 206 for a Range request
//   /norange/NAME       always 200 with the whole body (Range ignored)
//   /drop/N/NAME        first request: announces the whole body, sends N bytes and cuts the
//                       connection; later requests: as /file/NAME
//   /drop-norange/N/NAME first request as /drop/N/NAME; later requests as /norange/NAME
//   /stall/N/NAME       sends N bytes, then sends nothing until ReleaseStalls or Stop
//   /redirect/K/NAME    302 to /redirect/K-1/NAME, and /redirect/0/NAME to /file/NAME
//   /loop/X             302 to /loop/X (a redirect loop)
//   /goto?to=URL        302 to URL
//   /error-then-ok/NAME first request 404 with an error page, later requests as /file/NAME
//   /status/CODE        CODE with a small error page (?retry-after=V adds "Retry-After: V")
//   /etag/NAME          as /file/NAME with an ETag of the body; 304 to an If-None-Match of it
// Range-aware faults (a Range request is answered 206 with its Content-Range unless the fault
// says otherwise; K counts requests to the same path):
//   /fail/K/CODE/NAME   first K requests CODE with an error page (?retry-after=V adds
//                       "Retry-After: V"), later as /file/NAME
//   /corrupt/K/NAME     first K requests: the first byte of the part sent is flipped
//   /badrange/NAME      206 whose Content-Range (and bytes) start one byte after the one asked for
//   /reset/K/NAME       first K requests: announces the part, sends half of it, cuts the connection
//   /throttle/BPS/NAME  sends the part at about BPS bytes per second
//   /rstall/N/NAME      sends N bytes of the part, then nothing until ReleaseStalls or Stop
//   /short206/NAME      206 with the Content-Range of the part asked for, but half its bytes
//   /wrongend/NAME      206 whose Content-Range (and bytes) end one byte before the one asked for
//   /changing/M/N/NAME  the file changes after the first request: that one sends N bytes of NAME
//                       (ETag "v1") and cuts the connection, later ones serve NAME.v2 (ETag "v2");
//                       M "ifrange" answers a stale If-Range with the whole new file (200), M
//                       "ignore" sends the part asked for regardless
// Every request is logged with its path and headers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace YalmoTest {

// Runs the bound server's accept loop on a new thread and returns once it is running: a stop()
// that comes earlier is lost, and the loop would then wait in accept for ever.
std::thread ListenInBackground(httplib::Server& server);

class HttpTestServer {
public:
    struct LoggedRequest {
        std::string mPath;
        std::multimap<std::string, std::string> mHeaders; // names lower-case
        std::chrono::steady_clock::time_point mTime;      // when it arrived
        // The first value of a header, empty when absent.
        std::string Header(const std::string& name) const;
    };

    HttpTestServer();
    ~HttpTestServer();

    // Binds to a free loopback port and starts serving. False on failure.
    bool Start();
    void Stop();
    int GetPort() const { return mPort; }
    // "http://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path) const;

    void SetFile(const std::string& name, std::string body);
    std::vector<LoggedRequest> GetRequests() const;
    // Requests whose path starts with prefix.
    int CountRequests(const std::string& prefix) const;
    // Lets stalled responses end (their connections are cut).
    void ReleaseStalls();

private:
    bool GetFile(const std::string& name, std::string& body) const;
    // Counts requests per path; returns the number of this one (1 = first).
    int Hit(const std::string& path);
    void Log(const LoggedRequest& request);

    std::unique_ptr<httplib::Server> mServer;
    std::thread mThread;
    int mPort = 0;
    mutable std::mutex mMutex;
    std::condition_variable mReleased;
    bool mStallsReleased = false;
    std::map<std::string, std::string> mFiles;
    std::map<std::string, int> mHits;
    std::vector<LoggedRequest> mRequests;
};

} // namespace YalmoTest
