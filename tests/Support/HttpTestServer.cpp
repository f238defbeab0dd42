/*
 * Serves files held in memory over loopback HTTP, with one route for each way a server or
 * connection can misbehave. Start sets up the routes, binds a free port and listens on a
 * background thread; requests are logged before they are routed. Handlers run on the library's
 * threads, so the files, hit counters, request log and stall flag are all guarded by mMutex. Hit
 * numbers the requests for a path, which lets a route fail at first and behave later. Stop has to
 * release stalled responses before it can join the thread.
 */
#include "Support/HttpTestServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace YalmoTest {

namespace {

constexpr const char* kType = "application/octet-stream";
// Longest time a stalled response waits before it gives up by itself.
constexpr auto kMaxStall = std::chrono::seconds(60);

// HTTP header names ignore case, so they are stored and looked up in lower case.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The part of a body a request asks for: [first, last], whole body when there is no usable range.
bool RequestedPart(const httplib::Request& request, size_t size, size_t& first, size_t& last) {
    first = 0;
    // For an empty body this wraps round to the largest size_t. SendPart tests for an empty body
    // before it uses the value.
    last = size - 1;
    if (request.ranges.size() != 1 || size == 0) return false;
    auto [from, to] = request.ranges[0];
    // A negative start comes from a range that counts from the end of the file. It is treated as
    // no usable range, and the whole body is sent.
    if (from < 0 || static_cast<size_t>(from) >= size) return false;
    first = static_cast<size_t>(from);
    // An open or too long end is cut to the last byte: of 100 bytes, both "40-" and "40-500" give
    // 40 to 99.
    last = to < 0 || static_cast<size_t>(to) >= size ? size - 1 : static_cast<size_t>(to);
    return true;
}

// Answers with bytes [first, last] of body, as 206 with a Content-Range when ranged; the
// provider decides how the bytes go out (it receives the part and an offset into it).
using PartWriter = std::function<bool(const std::string& part, size_t offset, httplib::DataSink& sink)>;
void SendPart(const httplib::Request& request, httplib::Response& response, const std::string& body, size_t first,
              size_t last, bool ranged, PartWriter writer) {
    // The part is cut out here, so the ranges have to go. Otherwise the library would apply them a
    // second time, to the part.
    const_cast<httplib::Request&>(request).ranges.clear();
    // Both ends are inclusive: 40 to 99 is 60 bytes.
    std::string part = body.empty() ? std::string() : body.substr(first, last - first + 1);
    if (ranged) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                 std::to_string(body.size()));
    }
    // The provider runs after the handler has returned, so it keeps its own copy of the part. The
    // library calls it again with a growing offset until the whole part is out or it returns
    // false.
    response.set_content_provider(part.size(), kType, [part, writer](size_t offset, size_t, httplib::DataSink& sink) {
        return writer(part, offset, sink);
    });
}

bool WriteAll(const std::string& part, size_t offset, httplib::DataSink& sink) {
    return sink.write(part.data() + offset, part.size() - offset);
}

} // namespace

// The server must already be bound and has to outlive the returned thread, which holds a reference
// to it. The caller must join the thread.
std::thread ListenInBackground(httplib::Server& server) {
    std::thread thread([&server] { server.listen_after_bind(); });
    // Bounded: a server that cannot listen ends its thread without ever running.
    for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return thread;
}

std::string HttpTestServer::LoggedRequest::Header(const std::string& name) const {
    auto found = mHeaders.find(Lower(name));
    return found != mHeaders.end() ? found->second : std::string();
}

HttpTestServer::HttpTestServer() : mServer(std::make_unique<httplib::Server>()) {}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here
// at the latest.
HttpTestServer::~HttpTestServer() {
    Stop();
}

// The port is known only after Start has succeeded.
std::string HttpTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

// Can be called while the server runs. Responses already under way keep the copy they took; the
// next request sees the new body.
void HttpTestServer::SetFile(const std::string& name, std::string body) {
    std::lock_guard<std::mutex> guard(mMutex);
    mFiles[name] = std::move(body);
}

// Leaves body untouched when the name is unknown. The routes that ignore the result therefore
// serve an empty body for a missing file, not a 404.
bool HttpTestServer::GetFile(const std::string& name, std::string& body) const {
    std::lock_guard<std::mutex> guard(mMutex);
    auto found = mFiles.find(name);
    if (found == mFiles.end()) return false;
    body = found->second;
    return true;
}

// Returns 1 for the first request. Callers pass the path without its query, so "/fail/1/503/a"
// counts as one path whatever Retry-After is asked for, while another number or name in the path
// starts a new count.
int HttpTestServer::Hit(const std::string& path) {
    std::lock_guard<std::mutex> guard(mMutex);
    return ++mHits[path];
}

void HttpTestServer::Log(const LoggedRequest& request) {
    std::lock_guard<std::mutex> guard(mMutex);
    mRequests.push_back(request);
}

std::vector<HttpTestServer::LoggedRequest> HttpTestServer::GetRequests() const {
    std::lock_guard<std::mutex> guard(mMutex);
    return mRequests;
}

// Matches by prefix, query included: "/file/lod" also counts "/file/lod.sig" and "/file/lod?x".
int HttpTestServer::CountRequests(const std::string& prefix) const {
    std::lock_guard<std::mutex> guard(mMutex);
    return static_cast<int>(std::count_if(mRequests.begin(), mRequests.end(), [&](const LoggedRequest& r) {
        return r.mPath.compare(0, prefix.size(), prefix) == 0;
    }));
}

void HttpTestServer::ReleaseStalls() {
    {
        // The flag is set under the mutex so that a handler between testing it and going to sleep
        // cannot miss the wake-up. It stays set, so later stalls end at once.
        std::lock_guard<std::mutex> guard(mMutex);
        mStallsReleased = true;
    }
    mReleased.notify_all();
}

bool HttpTestServer::Start() {
    httplib::Server& server = *mServer;
    // Runs before a route is chosen, so requests that match none are logged too. Returning
    // Unhandled lets the routing go on.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        LoggedRequest logged;
        // The target is the path as sent, with its query, unlike request.path, which the hit
        // counters use.
        logged.mPath = request.target;
        logged.mTime = std::chrono::steady_clock::now();
        for (const auto& header : request.headers) logged.mHeaders.emplace(Lower(header.first), header.second);
        Log(logged);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Handlers capture this by value, because the locals of Start are gone by the time requests
    // arrive. The ranges are left on the request, so the library itself answers a range request
    // with 206.
    auto serveFile = [this](const std::string& name, httplib::Response& response) {
        std::string body;
        if (!GetFile(name, body)) {
            response.status = 404;
            response.set_content("no such file", "text/plain");
            return;
        }
        response.set_content(body, kType);
    };
    server.Get(R"(/file/(.+))", [serveFile](const httplib::Request& request, httplib::Response& response) {
        serveFile(request.matches[1], response);
    });
    server.Get(R"(/norange/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[1], body);
        // The request object is the server's own (not const); clearing its ranges makes the
        // library send the whole body with 200, as a server without range support does.
        const_cast<httplib::Request&>(request).ranges.clear();
        response.status = 200;
        response.set_content(body, kType);
    });
    // The first request announces the full length but gets only the given number of bytes; later
    // ones are served normally, ranges included. For "/drop/100/lod" the provider first writes 100
    // bytes and returns true, then is called with offset 100 and returns false, which cuts the
    // connection. A number beyond the file's size sends it whole.
    server.Get(R"(/drop/(\d+)/(.+))", [this, serveFile](const httplib::Request& request, httplib::Response& response) {
        if (Hit(request.path) > 1) {
            serveFile(request.matches[2], response);
            return;
        }
        std::string body;
        GetFile(request.matches[2], body);
        size_t cut = std::min<size_t>(std::stoul(request.matches[1]), body.size());
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_content_provider(body.size(), kType, [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < cut) sink.write(body.data() + offset, cut - offset);
            return offset < cut; // false cuts the connection
        });
    });
    // Like /drop, but later requests get the whole body with 200 even if they ask for a range, so
    // a client that resumes has to start over.
    server.Get(R"(/drop-norange/(\d+)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[2], body);
        const_cast<httplib::Request&>(request).ranges.clear();
        if (Hit(request.path) > 1) {
            response.status = 200;
            response.set_content(body, kType);
            return;
        }
        size_t cut = std::min<size_t>(std::stoul(request.matches[1]), body.size());
        response.set_content_provider(body.size(), kType, [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < cut) sink.write(body.data() + offset, cut - offset);
            return offset < cut;
        });
    });
    // Sends the given number of bytes and then keeps the connection open without sending more.
    server.Get(R"(/stall/(\d+)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[2], body);
        size_t cut = std::min<size_t>(std::stoul(request.matches[1]), body.size());
        const_cast<httplib::Request&>(request).ranges.clear();
        response.set_content_provider(body.size(), kType,
                                      [this, body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset < cut) {
                                              sink.write(body.data() + offset, cut - offset);
                                              return true;
                                          }
                                          std::unique_lock<std::mutex> guard(mMutex);
                                          // Waiting gives up the mutex, so other requests are
                                          // still served meanwhile. The wait ends on ReleaseStalls
                                          // or after kMaxStall, and the connection is then cut.
                                          mReleased.wait_for(guard, kMaxStall, [this] { return mStallsReleased; });
                                          return false;
                                      });
    });
    server.Get(R"(/redirect/(\d+)/(.+))", [](const httplib::Request& request, httplib::Response& response) {
        int left = std::stoi(request.matches[1]);
        std::string name = request.matches[2];
        // The number counts down to 0 and then leads to the file, so "/redirect/2/a" takes three
        // redirects: to 1, to 0 and to "/file/a".
        response.set_redirect(left > 0 ? "/redirect/" + std::to_string(left - 1) + "/" + name : "/file/" + name, 302);
        // A redirect with a body of its own: a client must not take this text for part of the
        // file.
        response.set_content("redirect page", "text/plain");
    });
    server.Get(R"(/loop/(.+))", [](const httplib::Request& request, httplib::Response& response) {
        // Redirects to itself without end, so only the client's own limit stops it.
        response.set_redirect("/loop/" + std::string(request.matches[1]), 302);
    });
    server.Get("/goto", [](const httplib::Request& request, httplib::Response& response) {
        response.set_redirect(request.get_param_value("to"), 302);
    });
    server.Get(R"(/error-then-ok/(.+))",
               [this, serveFile](const httplib::Request& request, httplib::Response& response) {
                   if (Hit(request.path) == 1) {
                       response.status = 404;
                       response.set_content("<html>error page</html>", "text/html");
                       return;
                   }
                   serveFile(request.matches[1], response);
               });
    server.Get(R"(/etag/(.+))", [this, serveFile](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[1], body);
        // The tag is made from the content, so giving the file another body through SetFile
        // changes it and an old If-None-Match no longer fits.
        const std::string tag = "\"" + std::to_string(std::hash<std::string>()(body)) + "\"";
        response.set_header("ETag", tag);
        // Only an exact match with the quoted tag gives 304 without a body. The ETag header is
        // already set by then, so both answers carry it.
        if (request.get_header_value("If-None-Match") == tag) {
            response.status = 304;
            return;
        }
        serveFile(request.matches[1], response);
    });
    server.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        // Without its ranges the request gets this status and page as they are, not a part of the
        // page.
        const_cast<httplib::Request&>(request).ranges.clear();
        response.status = std::stoi(request.matches[1]);
        if (request.has_param("retry-after"))
            response.set_header("Retry-After", request.get_param_value("retry-after"));
        response.set_content("<html>error page</html>", "text/html");
    });

    server.Get(R"(/fail/(\d+)/(\d+)/(.+))",
               [this, serveFile](const httplib::Request& request, httplib::Response& response) {
                   // In "/fail/1/503/a" the first request has hit 1, which is not above 1, and
                   // gets 503; the second has hit 2 and gets the file.
                   if (Hit(request.path) <= std::stoi(request.matches[1])) {
                       // The error page goes out whole, whatever range was asked for.
                       const_cast<httplib::Request&>(request).ranges.clear();
                       response.status = std::stoi(request.matches[2]);
                       if (request.has_param("retry-after"))
                           response.set_header("Retry-After", request.get_param_value("retry-after"));
                       response.set_content("<html>error page</html>", "text/html");
                       return;
                   }
                   serveFile(request.matches[3], response);
               });
    // For the first requests, up to the given number, the first byte of the part asked for is
    // inverted. Length and headers stay right, so only a check of the content can notice. On a
    // resumed download the damage sits where the resumed part begins.
    server.Get(R"(/corrupt/(\d+)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[2], body);
        size_t first, last;
        bool ranged = RequestedPart(request, body.size(), first, last);
        if (Hit(request.path) <= std::stoi(request.matches[1]) && !body.empty())
            body[first] = static_cast<char>(~body[first]);
        SendPart(request, response, body, first, last, ranged, &WriteAll);
    });
    server.Get(R"(/badrange/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[1], body);
        size_t first, last;
        bool ranged = RequestedPart(request, body.size(), first, last);
        // The part starts one byte late, and Content-Range says so: a request for 40-99 is
        // answered with 41-99. A part of one byte stays as it is.
        if (first + 1 <= last) ++first;
        SendPart(request, response, body, first, last, ranged, &WriteAll);
    });
    server.Get(R"(/reset/(\d+)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[2], body);
        size_t first, last;
        bool ranged = RequestedPart(request, body.size(), first, last);
        // Counted once per request, here and not in the provider, which is called several times
        // for one response.
        bool cut = Hit(request.path) <= std::stoi(request.matches[1]);
        SendPart(request, response, body, first, last, ranged,
                 [cut](const std::string& part, size_t offset, httplib::DataSink& sink) {
                     if (!cut) return WriteAll(part, offset, sink);
                     // Half of the part, not of the file: for a range of 60 bytes, 30 go out
                     // before the cut. A part of one byte is cut before anything is sent.
                     size_t half = part.size() / 2;
                     if (offset < half) sink.write(part.data() + offset, half - offset);
                     return offset < half; // false cuts the connection
                 });
    });
    server.Get(R"(/throttle/(\d+)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[2], body);
        size_t first, last;
        bool ranged = RequestedPart(request, body.size(), first, last);
        // The rate is in bytes per second and at least 100, so that a tiny number cannot make a
        // test last forever. A rate of 1000 gives 100 bytes every 100 ms.
        size_t rate = std::max<size_t>(std::stoul(request.matches[1]), 100);
        SendPart(request, response, body, first, last, ranged,
                 [rate](const std::string& part, size_t offset, httplib::DataSink& sink) {
                     // Pieces of a tenth of the rate, one every 100 ms.
                     size_t piece = std::min(part.size() - offset, std::max<size_t>(rate / 10, 1));
                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                     return sink.write(part.data() + offset, piece);
                 });
    });
    server.Get(R"(/rstall/(\d+)/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[2], body);
        size_t first, last;
        bool ranged = RequestedPart(request, body.size(), first, last);
        size_t cut = std::stoul(request.matches[1]);
        SendPart(request, response, body, first, last, ranged,
                 [this, cut](const std::string& part, size_t offset, httplib::DataSink& sink) {
                     // The limit counts from the start of the part, so each resumed request gets
                     // up to that many further bytes before it stalls. A part no longer than the
                     // limit goes out whole.
                     size_t end = std::min(cut, part.size());
                     if (offset < end) return sink.write(part.data() + offset, end - offset);
                     std::unique_lock<std::mutex> guard(mMutex);
                     mReleased.wait_for(guard, kMaxStall, [this] { return mStallsReleased; });
                     return false;
                 });
    });
    // 206 whose body ends cleanly after half of the part its Content-Range announces.
    server.Get(R"(/short206/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[1], body);
        size_t first, last;
        bool ranged = RequestedPart(request, body.size(), first, last);
        const_cast<httplib::Request&>(request).ranges.clear();
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                 std::to_string(body.size()));
        // For a request of 0-99 the header announces 100 bytes, but 50 follow with a matching
        // length, so the connection ends without an error. The client has to compare the body with
        // Content-Range to notice.
        size_t half = ranged ? (last - first + 1) / 2 : body.size() / 2;
        response.set_content(body.substr(first, half), kType);
    });
    server.Get(R"(/wrongend/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        GetFile(request.matches[1], body);
        size_t first, last;
        bool ranged = RequestedPart(request, body.size(), first, last);
        // The part ends one byte early, and Content-Range says so: 40-99 is answered with 40-98.
        // Without a range, the answer is a 200 that lacks the file's last byte.
        if (last > first) --last;
        SendPart(request, response, body, first, last, ranged, &WriteAll);
    });
    // The file changes between requests: the first gets the named file with tag "v1", cut after
    // the given number of bytes, and later ones get the file named with ".v2" and tag "v2". A test
    // has to set both files.
    server.Get(R"(/changing/(ifrange|ignore)/(\d+)/(.+))",
               [this](const httplib::Request& request, httplib::Response& response) {
                   std::string name = request.matches[3];
                   bool first = Hit(request.path) == 1;
                   std::string body;
                   GetFile(first ? name : name + ".v2", body);
                   std::string tag = first ? "\"v1\"" : "\"v2\"";
                   response.set_header("ETag", tag);
                   if (first) {
                       size_t cut = std::min<size_t>(std::stoul(request.matches[2]), body.size());
                       const_cast<httplib::Request&>(request).ranges.clear();
                       response.set_content_provider(body.size(), kType,
                                                     [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                                         if (offset < cut)
                                                             sink.write(body.data() + offset, cut - offset);
                                                         return offset < cut;
                                                     });
                       return;
                   }
                   size_t from, last;
                   bool ranged = RequestedPart(request, body.size(), from, last);
                   // In "ifrange" mode an If-Range with the old tag gets the whole new file with
                   // 200. In "ignore" mode the range is cut from the new file all the same, so the
                   // client can tell only by the changed ETag that the parts do not belong
                   // together.
                   if (request.matches[1] == "ifrange" && request.has_header("If-Range") &&
                       request.get_header_value("If-Range") != tag) {
                       from = 0;
                       last = body.size() - 1;
                       ranged = false;
                   }
                   SendPart(request, response, body, from, last, ranged, &WriteAll);
               });

    // Binding before the thread starts makes the port known, so that Url works as soon as Start
    // returns.
    mPort = server.bind_to_any_port("127.0.0.1");
    if (mPort <= 0) return false;
    mThread = ListenInBackground(server);
    return true;
}

void HttpTestServer::Stop() {
    // Makes a second call, or one after a failed Start, do nothing.
    if (!mThread.joinable()) return;
    // Has to come before the join: a handler still stalled would hold it up for as long as
    // kMaxStall.
    ReleaseStalls();
    mServer->stop();
    mThread.join();
}

} // namespace YalmoTest
