#include "Platform/WebTransfer.h"

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/PublicKeyPin.h"
#include "Platform/RetryPolicy.h"
#include "Platform/WebAddress.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace Yalmo {

// Largest body a memory target can hold.
static constexpr _qword kMaxMemoryBody = 0x7FFFFFFE;
// Bytes libcurl reads from the socket at once.
static constexpr long kReadBuffer = 256L * 1024;
// Connections a connection handle keeps open (and, with a multi handle, opens to one host).
static constexpr long kMaxConnections = 2;

struct WebRequest {
    String mAddress;
    ByteBuffer* mTarget = nullptr;
    String mCookie;
    WebDataCallback mCallback = nullptr;
    void* mUser1 = nullptr;
    void* mUser2 = nullptr;
    WorkerThread* mWorker = nullptr;
    _int mSyncTimeout = 0;
    float* mProgress = nullptr;
    _qword mReceivedBefore = 0;
    _qword mDelivered = 0;
    _large mResumeOffset = 0;
    _large mRangeEnd = -1;
    WebTransferStatus* mStatus = nullptr;
    // The file being read: total size (-1 unknown) and validator, from the caller (a resumed
    // transfer) or from the first answer. Bytes of another file never join them.
    _large mTotal = -1;
    std::string mValidator;
    bool mCallerFile = false;
    // Set when the transfer cannot succeed by trying again; mFailure says why.
    bool mGiveUp = false;
    bool mCertificateRefused = false;
    String mFailure;
    // Milliseconds the last answer asked to wait before the next attempt (-1: nothing asked),
    // and the last answer's status.
    _int mRetryAfter = -1;
    long mCode = 0;
    WebConnection* mConnection = nullptr;
    // A connection made for this request lives as long as the request: a redirect recorded on
    // it must still be there for the next attempt.
    std::unique_ptr<WebConnection> mOwnedConnection;
    // Pieces of a body of unknown length, joined when the attempt ends.
    std::vector<std::vector<_byte>> mChunks;

    // State of the current attempt.
    enum class Body { Undecided, Accepted, Discarded, Refused };
    Body mBody = Body::Undecided;
    _qword mStart = 0;      // first byte asked for
    _qword mSkip = 0;       // leading bytes of the body that are not wanted (a range ignored)
    _qword mFill = 0;       // end of the bytes written into a reserved target
    bool mReserved = false; // the target was sized from Content-Length
    bool mHaveContentRange = false;
    _qword mRangeFirst = 0;
    _qword mRangeLast = 0;
    _large mRangeTotal = -1; // -1: "*" or absent
    std::string mEtag;
    std::string mModified;
    // The body length a 206 answer announced, and the body bytes this attempt received.
    bool mCheckLength = false;
    _qword mExpected = 0;
    _qword mAttemptBytes = 0;
    // The request headers of this attempt (the connection's, plus If-Range when resuming).
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> mHeaders{nullptr, &curl_slist_free_all};
};

namespace {

void WriteProgress(float* progress, float value) {
    if (progress != nullptr) std::atomic_ref<float>(*progress).exchange(value);
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n", 0, 3) != std::string::npos;
}

std::string HostOf(const std::string& address) {
    std::string host;
    CURLU* url = curl_url();
    char* part = nullptr;
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
        host = part;
        for (char& c : host) c = FoldLower(c);
    }
    curl_free(part);
    curl_url_cleanup(url);
    return host;
}

// Content-Range: bytes FIRST-LAST/TOTAL (TOTAL may be "*": unknown, -1)
bool ParseContentRange(const char* text, size_t length, _qword& first, _qword& last, _large& total) {
    std::string value(text, length);
    size_t at = value.find(':');
    if (at == std::string::npos) return false;
    value.erase(0, at + 1);
    unsigned long long a = 0, b = 0, c = 0;
    char unit[8] = {0};
    int read = std::sscanf(value.c_str(), " %7[a-zA-Z] %llu-%llu/%llu", unit, &a, &b, &c);
    if (read < 3 || std::strcmp(unit, "bytes") != 0 || b < a) return false;
    if (read == 4 && (c <= b || c > 0x7FFFFFFFFFFFFFFFull)) return false;
    if (read == 3 && value.find("/*") == std::string::npos) return false;
    first = a;
    last = b;
    total = read == 4 ? static_cast<_large>(c) : -1;
    return true;
}

// The value of a header line "Name: value\r\n", trimmed.
std::string HeaderValue(const char* text, size_t length) {
    std::string value(text, length);
    size_t at = value.find(':');
    if (at == std::string::npos) return std::string();
    value.erase(0, at + 1);
    size_t begin = value.find_first_not_of(" \t");
    size_t end = value.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : value.substr(begin, end - begin + 1);
}

// A server whose certificate fails its checks (authority, dates, name, the publisher's pin)
// fails the same way on every attempt: the transfer ends instead of asking it again.
bool IsCertificateError(CURLcode result) {
    return result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
           result == CURLE_SSL_CACERT_BADFILE || result == CURLE_SSL_INVALIDCERTSTATUS;
}

} // namespace

// The transfer steps; a friend of WebConnection.
struct WebTransfer {
    static_assert(sizeof(WebConnection::mError) >= CURL_ERROR_SIZE);
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnWrite(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);
    static bool Decide(WebRequest& request);
    static bool Perform(WebRequest& request);
    static void FinishAttempt(WebRequest& request);
    static bool Redirect(WebRequest& request, WebConnection& connection);
    static _dword TransferTask(WorkerThread* worker, void* userData, _dword value);
    // The end of a transfer: progress back to 0 on failure, the status told.
    static void Conclude(WebRequest& request, bool success);
    // The connection's finished hook, on the worker thread of an asynchronous transfer.
    static void Finished(WebRequest& request, bool success);
    static WorkerThread* Start(WebRequest* request);
};

namespace {

// The worker of an asynchronous transfer owns its request, so the request is freed when the
// caller deletes the worker, whether or not the task ever ran.
class TransferWorker : public WorkerThread {
public:
    explicit TransferWorker(std::unique_ptr<WebRequest> request) : mRequest(std::move(request)) {}
    ~TransferWorker() override { Stop(); }
    WebRequest* GetRequest() { return mRequest.get(); }

private:
    std::unique_ptr<WebRequest> mRequest;
};

} // namespace

WebConnection* WebConnection::Create(bool multi) {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return nullptr;
    WebConnection* connection = new WebConnection;
    connection->mHandle = handle;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5000L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    // Worker threads: no signal handlers around every transfer (the resolver runs on a thread of
    // its own, so time-outs still hold), and large reads so that long bodies reach their
    // target in few callbacks.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReadBuffer);
    // A client among many keeps few connections open to any one server.
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, kMaxConnections);
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    if (headers != nullptr) headers = curl_slist_append(headers, "Connection: Keep-Alive");
    connection->mHeaders = headers;
    curl_easy_setopt(handle, CURLOPT_PRIVATE, connection);
    if (multi) connection->mMulti = curl_multi_init();
    if (connection->mMulti != nullptr) {
        curl_multi_setopt(connection->mMulti, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnections);
        curl_multi_setopt(connection->mMulti, CURLMOPT_MAXCONNECTS, kMaxConnections);
    }
    if (headers == nullptr || (multi && connection->mMulti == nullptr)) {
        delete connection;
        return nullptr;
    }
    return connection;
}

WebConnection::~WebConnection() {
    CURL* handle = static_cast<CURL*>(mHandle);
    if (mMulti != nullptr) {
        curl_multi_remove_handle(static_cast<CURLM*>(mMulti), handle);
        curl_multi_cleanup(static_cast<CURLM*>(mMulti));
    }
    mCurrent.reset();
    curl_easy_cleanup(handle);
    curl_slist_free_all(static_cast<curl_slist*>(mHeaders));
    curl_slist_free_all(static_cast<curl_slist*>(mConnectTo));
}

bool WebConnection::SetConnectTo(StringPtr rule) {
    std::string line = StringEncoding::ToUtf8(rule);
    if (HasLineBreak(line)) return false;
    curl_slist* list = line.empty() ? nullptr : curl_slist_append(nullptr, line.c_str());
    if (!line.empty() && list == nullptr) return false;
    curl_slist_free_all(static_cast<curl_slist*>(mConnectTo));
    mConnectTo = list;
    return true;
}

bool WebConnection::AddHeader(StringPtr text) {
    if (text.Length() == 0) return true;
    std::string line = StringEncoding::ToUtf8(text);
    if (HasLineBreak(line)) return false;
    curl_slist* headers = curl_slist_append(static_cast<curl_slist*>(mHeaders), line.c_str());
    if (headers == nullptr) return false;
    mHeaders = headers;
    // The list is installed again at every perform, so appending is enough.
    return true;
}

String WebConnection::GetTarget(StringPtr address) const {
    for (const Redirect& entry : mRedirects) {
        if (entry.mAddress == address && !entry.mTargets.empty()) return entry.mTargets.back();
    }
    return String(address);
}

size_t WebTransfer::OnHeader(char* data, size_t size, size_t count, void* user) {
    WebRequest& request = *static_cast<WebRequest*>(user);
    size_t length = size * count;
    // Each response (a redirect, an interim answer) starts with its status line.
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        request.mHaveContentRange = false;
        request.mRangeTotal = -1;
        request.mEtag.clear();
        request.mModified.clear();
    } else if (length >= 14 && strncasecmp(data, "content-range:", 14) == 0) {
        request.mHaveContentRange =
            ParseContentRange(data, length, request.mRangeFirst, request.mRangeLast, request.mRangeTotal);
    } else if (length >= 5 && strncasecmp(data, "etag:", 5) == 0) {
        request.mEtag = HeaderValue(data, length);
    } else if (length >= 14 && strncasecmp(data, "last-modified:", 14) == 0) {
        request.mModified = HeaderValue(data, length);
    }
    return length;
}

// Decides from the status and headers whether this attempt's body may reach the target.
bool WebTransfer::Decide(WebRequest& request) {
    CURL* handle = static_cast<CURL*>(request.mConnection->mHandle);
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
        request.mBody = WebRequest::Body::Discarded;
        return true;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Which file answered: a strong ETag tells best (a weak one may not go into If-Range), else
    // Last-Modified; and its total size.
    const std::string validator =
        !request.mEtag.empty() && request.mEtag.compare(0, 2, "W/") != 0 ? request.mEtag : request.mModified;
    const _large total = code == 206   ? (request.mHaveContentRange ? request.mRangeTotal : -1)
                         : code == 200 ? static_cast<_large>(length)
                                       : -1;
    const bool changed = (request.mTotal != -1 && total != -1 && total != request.mTotal) ||
                         (!request.mValidator.empty() && !validator.empty() && validator != request.mValidator);
    if (changed) {
        Trace(u"[WS] The file changed on the server : %ls", AddressForLog(request.mAddress));
        request.mFailure = u"the file changed on the server";
        request.mTotal = -1;
        request.mValidator.clear();
        if (request.mCallerFile) {
            // The caller holds bytes of the old version: only it can start over.
            request.mBody = WebRequest::Body::Refused;
            request.mGiveUp = true;
            return false;
        }
        if (request.mReceivedBefore != 0) {
            // Bytes of two versions must never be joined.
            request.mChunks.clear();
            if (request.mTarget != nullptr) request.mTarget->Clear();
            request.mReceivedBefore = 0;
            if (code != 200 || request.mRangeEnd != -1) {
                request.mBody = WebRequest::Body::Refused;
                return false;
            }
            // A whole new body: taken from its start below.
        }
    }
    if (total != -1) request.mTotal = total;
    if (!validator.empty()) request.mValidator = validator;
    // Known before the first byte: a caller that keeps the bytes can record where they came from.
    if (request.mStatus != nullptr)
        request.mStatus->SetFile(request.mTotal, StringEncoding::FromUtf8(request.mValidator));

    bool ranged = request.mStart != 0 || request.mRangeEnd != -1;
    if (ranged && code == 200 && request.mRangeEnd == -1) {
        // The server ignores ranges: the whole body comes again, so the wanted part starts over.
        Trace(u"[WS] Range ignored by the server, restarting the body : %ls", AddressForLog(request.mAddress));
        request.mChunks.clear();
        if (request.mTarget != nullptr) request.mTarget->Clear();
        request.mReceivedBefore = 0;
        request.mStart = 0;
        request.mSkip = static_cast<_qword>(request.mResumeOffset);
        ranged = false;
    }
    if (ranged || code == 206) {
        // The body must be exactly the part asked for, or it would land at the wrong place:
        // the wanted first byte, the wanted last one (or the file's last) and as many bytes.
        _large last = request.mRangeEnd != -1 ? request.mRangeEnd - 1 : -1;
        if (total != -1 && (last == -1 || last >= total)) last = total - 1;
        const bool fits = code == 206 && request.mHaveContentRange && request.mRangeFirst == request.mStart &&
                          (last == -1 || request.mRangeLast == static_cast<_qword>(last)) &&
                          (length < 0 || static_cast<_qword>(length) == request.mRangeLast - request.mRangeFirst + 1);
        if (!fits) {
            request.mBody = WebRequest::Body::Refused;
            if (code == 200) {
                request.mGiveUp = true;
                request.mFailure = u"the server ignores the requested range";
            }
            return false;
        }
        request.mCheckLength = true;
        request.mExpected = request.mRangeLast - request.mRangeFirst + 1;
    }
    request.mBody = WebRequest::Body::Accepted;
    if (request.mTarget != nullptr) {
        _qword before = request.mTarget->Size();
        if (length >= 0 && static_cast<_qword>(length) < request.mSkip) {
            request.mBody = WebRequest::Body::Refused;
            return false;
        }
        if (length >= 0) {
            length -= static_cast<curl_off_t>(request.mSkip);
            if (static_cast<_qword>(length) > kMaxMemoryBody - before || !request.mTarget->Resize(before + length)) {
                request.mBody = WebRequest::Body::Refused;
                return false;
            }
            request.mReserved = true;
        }
        request.mFill = before;
    }
    return true;
}

size_t WebTransfer::OnWrite(char* data, size_t size, size_t count, void* user) {
    WebRequest& request = *static_cast<WebRequest*>(user);
    size_t length = size * count;
    if (request.mBody == WebRequest::Body::Undecided && !Decide(request)) return 0;
    if (request.mBody != WebRequest::Body::Accepted) return request.mBody == WebRequest::Body::Discarded ? length : 0;
    const size_t whole = length;
    if (request.mSkip != 0) {
        const size_t skipped = static_cast<size_t>(std::min<_qword>(request.mSkip, length));
        request.mSkip -= skipped;
        data += skipped;
        length -= skipped;
        if (length == 0) return whole;
    }
    // More than a 206 announced: the part would spill past its place.
    if (request.mCheckLength && length > request.mExpected - request.mAttemptBytes) {
        request.mBody = WebRequest::Body::Refused;
        return 0;
    }
    request.mAttemptBytes += length;
    if (request.mTarget != nullptr) {
        ByteBuffer& target = *request.mTarget;
        size_t direct = 0;
        if (request.mReserved) {
            direct = std::min<_qword>(length, target.Size() - request.mFill);
            std::memcpy(target.Data() + request.mFill, data, direct);
            request.mFill += direct;
        }
        if (direct < length) {
            _qword pending = 0;
            for (const std::vector<_byte>& chunk : request.mChunks) pending += chunk.size();
            if (length - direct > kMaxMemoryBody - target.Size() - pending) return 0;
            request.mChunks.emplace_back(data + direct, data + length);
        }
    } else if (request.mCallback != nullptr) {
        request.mCallback(data, static_cast<_dword>(length), request.mReceivedBefore + request.mDelivered,
                          request.mUser1, request.mUser2);
        request.mDelivered += length;
    }
    return whole;
}

int WebTransfer::OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    WebRequest& request = *static_cast<WebRequest*>(user);
    if (total != 0 && request.mProgress != nullptr && request.mBody == WebRequest::Body::Accepted) {
        double before = static_cast<double>(request.mReceivedBefore);
        double value = (before + static_cast<double>(now)) / (static_cast<double>(total) + before);
        WriteProgress(request.mProgress, static_cast<float>(std::min(value, 0.9999)));
    }
    if (request.mWorker != nullptr && request.mWorker->IsStopRequested()) {
        Trace(u"[WS] Web download aborted at thread %d", request.mWorker->GetThreadId());
        return 42;
    }
    return 0;
}

// Moves what this attempt received into the target and counts it for the next attempt.
void WebTransfer::FinishAttempt(WebRequest& request) {
    if (request.mTarget != nullptr) {
        ByteBuffer& target = *request.mTarget;
        if (request.mReserved && request.mFill < target.Size()) target.Resize(request.mFill);
        _qword pending = 0;
        for (const std::vector<_byte>& chunk : request.mChunks) pending += chunk.size();
        if (pending != 0) {
            _qword at = target.Size();
            if (target.Resize(at + pending)) {
                for (const std::vector<_byte>& chunk : request.mChunks) {
                    std::memcpy(target.Data() + at, chunk.data(), chunk.size());
                    at += chunk.size();
                }
            }
        }
        request.mReceivedBefore = target.Size();
    } else {
        request.mReceivedBefore += request.mDelivered;
    }
    request.mChunks.clear();
    request.mDelivered = 0;
}

bool WebTransfer::Redirect(WebRequest& request, WebConnection& connection) {
    CURL* handle = static_cast<CURL*>(connection.mHandle);
    char* location = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr ||
        !IsWebAddress(StringEncoding::FromUtf8(location))) {
        request.mFailure = u"redirect to an address that is not http or https";
        return false;
    }
    if (!IsRedirectAllowed(request.mAddress, StringEncoding::FromUtf8(location))) {
        request.mFailure = u"redirect from https to plain http refused";
        return false;
    }
    WebConnection::Redirect* entry = nullptr;
    for (WebConnection::Redirect& candidate : connection.mRedirects) {
        if (candidate.mAddress == request.mAddress) {
            entry = &candidate;
            break;
        }
    }
    if (entry != nullptr && entry->mTargets.size() >= static_cast<size_t>(WebConnection::_MAX_REDIRECTS)) {
        request.mFailure = u"too many redirects";
        return false;
    }
    if (entry == nullptr) {
        connection.mRedirects.push_back({request.mAddress, {}});
        entry = &connection.mRedirects.back();
    }
    entry->mTargets.push_back(StringEncoding::FromUtf8(location));
    // What came from the old address does not belong to the new one.
    request.mChunks.clear();
    if (request.mTarget != nullptr) request.mTarget->Clear();
    request.mReceivedBefore = 0;
    request.mDelivered = 0;
    return true;
}

bool WebTransfer::Perform(WebRequest& request) {
    if (request.mConnection == nullptr) {
        request.mOwnedConnection.reset(WebConnection::Create(false));
        request.mConnection = request.mOwnedConnection.get();
        if (request.mConnection == nullptr) return false;
    }
    WebConnection& connection = *request.mConnection;
    CURL* handle = static_cast<CURL*>(connection.mHandle);
    String address = connection.GetTarget(request.mAddress);
    if (request.mWorker == nullptr) request.mWorker = connection.mWorker;

    _qword start = static_cast<_qword>(request.mResumeOffset) + request.mReceivedBefore;
    if (request.mRangeEnd != -1 && static_cast<_qword>(request.mRangeEnd) <= start) {
        // Nothing is left to fetch.
        WriteProgress(request.mProgress, 1.0f);
        return true;
    }

    // A resumed request names the file its first part came from: a server whose file changed
    // answers with the whole new one instead of a part of it.
    curl_slist* headers = static_cast<curl_slist*>(connection.mHeaders);
    request.mHeaders.reset();
    if (start != 0 && !request.mValidator.empty() && !HasLineBreak(request.mValidator)) {
        curl_slist* own = nullptr;
        bool made = true;
        for (curl_slist* item = headers; item != nullptr && made; item = item->next) {
            curl_slist* longer = curl_slist_append(own, item->data);
            made = longer != nullptr;
            if (made) own = longer;
        }
        if (made) {
            curl_slist* longer = curl_slist_append(own, ("If-Range: " + request.mValidator).c_str());
            made = longer != nullptr;
            if (made) own = longer;
        }
        request.mHeaders.reset(own);
        if (made) headers = own;
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

    std::string url = StringEncoding::ToUtf8(address);
    std::string cookie;
    if (!request.mCookie.IsEmpty() && HostOf(url) == HostOf(StringEncoding::ToUtf8(request.mAddress)))
        cookie = StringEncoding::ToUtf8(request.mCookie);
    // Every option is set on every perform: the handle may carry those of an earlier transfer.
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.empty() ? nullptr : cookie.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECT_TO, static_cast<curl_slist*>(connection.mConnectTo));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string pin = StringEncoding::ToUtf8(PublicKeyPin::Get());
    curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, pin.empty() ? nullptr : pin.c_str());
    connection.mError[0] = 0;
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, connection.mError);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &WebTransfer::OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &request);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WebTransfer::OnWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 10L);
    if (request.mProgress != nullptr || request.mWorker != nullptr) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &request);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &WebTransfer::OnProgress);
    } else {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, nullptr);
    }
    // An open range rather than libcurl's resume option, which fails outright when the server
    // ignores it: the answer is judged here.
    std::string range;
    curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    if (request.mRangeEnd != -1)
        range = std::to_string(start) + "-" + std::to_string(request.mRangeEnd - 1);
    else if (start != 0)
        range = std::to_string(start) + "-";
    curl_easy_setopt(handle, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
    long seconds = 0;
    if (request.mSyncTimeout != _WEB_ASYNC && request.mSyncTimeout != _WEB_NO_TIMEOUT)
        seconds = std::max<long>(request.mSyncTimeout / 1000, 1);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, seconds);

    request.mStart = start;
    request.mDelivered = 0;
    request.mBody = WebRequest::Body::Undecided;
    request.mReserved = false;
    request.mHaveContentRange = false;
    request.mCheckLength = false;
    request.mExpected = 0;
    request.mAttemptBytes = 0;
    request.mFailure.Clear();
    request.mChunks.clear();

    if (connection.mMulti != nullptr) {
        CURLM* multi = static_cast<CURLM*>(connection.mMulti);
        curl_multi_remove_handle(multi, handle);
        curl_multi_add_handle(multi, handle);
        return true;
    }

    CURLcode result = curl_easy_perform(handle);
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t retryAfter = 0; // seconds, from either form of the header; 0 when there is none
    request.mCode = code;
    request.mRetryAfter = -1;
    if (AsksToComeBackLater(code) && curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK &&
        retryAfter > 0)
        request.mRetryAfter = static_cast<_int>(std::min<curl_off_t>(retryAfter, 86400) * 1000);
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (result == CURLE_OK && redirect) {
        if (Redirect(request, connection)) return Perform(request);
        request.mGiveUp = true;
    }

    if (IsCertificateError(result)) {
        request.mGiveUp = true;
        request.mCertificateRefused = true;
        request.mFailure = StringFormatter::FormatString(
            u"certificate refused (%ls)", connection.mError[0] != 0 ? connection.mError : curl_easy_strerror(result));
    }

    FinishAttempt(request);
    bool success = result == CURLE_OK && code >= 200 && code <= 299;
    if (success && request.mCheckLength && request.mAttemptBytes != request.mExpected) {
        // What arrived stays (as after a cut connection); the rest is asked for again.
        success = false;
        request.mFailure = u"the answer is shorter than the requested range";
    }
    if (result == CURLE_OK) WriteProgress(request.mProgress, success ? 1.0f : 0.0f);
    if (!success && !request.mGiveUp && request.mFailure.IsEmpty()) {
        request.mFailure = result != CURLE_OK && request.mBody != WebRequest::Body::Refused
                               ? StringFormatter::FormatString(u"%ls", curl_easy_strerror(result))
                           : request.mBody == WebRequest::Body::Refused
                               ? String(u"the answer does not fit the requested range")
                               : StringFormatter::FormatString(u"HTTP %d", code);
    }
    if (request.mOwnedConnection != nullptr) {
        char* localIp = nullptr;
        char* remoteIp = nullptr;
        long localPort = 0, remotePort = 0;
        curl_easy_getinfo(handle, CURLINFO_LOCAL_IP, &localIp);
        curl_easy_getinfo(handle, CURLINFO_LOCAL_PORT, &localPort);
        curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &remoteIp);
        curl_easy_getinfo(handle, CURLINFO_PRIMARY_PORT, &remotePort);
        String local =
            StringFormatter::FormatString(u"%ls:%d", (localIp != nullptr && *localIp) ? localIp : "NA", localPort);
        String remote =
            StringFormatter::FormatString(u"%ls:%d", (remoteIp != nullptr && *remoteIp) ? remoteIp : "NA", remotePort);
        Trace(u"[WS] Web download finish : %ls <-> %ls (%d)", local, remote, code);
    }
    return success;
}

void WebTransfer::Conclude(WebRequest& request, bool success) {
    if (!success) {
        WriteProgress(request.mProgress, 0.0f);
        Trace(u"[WS] Web download failed : %ls (%ls)", AddressForLog(request.mAddress), request.mFailure);
    }
    if (request.mStatus != nullptr) {
        request.mStatus->SetFile(request.mTotal, StringEncoding::FromUtf8(request.mValidator));
        request.mStatus->SetRetryAfter(success ? -1 : request.mRetryAfter);
        request.mStatus->SetCode(static_cast<_int>(request.mCode));
        request.mStatus->Set(success ? WebTransferStatus::_DONE : WebTransferStatus::_FAILED,
                             success ? String() : request.mFailure, !success && request.mCertificateRefused);
    }
}

void WebTransfer::Finished(WebRequest& request, bool success) {
    const WebConnection* connection = request.mConnection;
    if (connection != nullptr && connection->mFinished != nullptr)
        connection->mFinished(connection->mFinishedData, success);
}

_dword WebTransfer::TransferTask(WorkerThread* worker, void* userData, _dword) {
    WebRequest& request = *static_cast<WebRequest*>(userData);
    request.mWorker = worker;
    // A transfer in the background tries until it is stopped: about once a second, spread by
    // jitter, and never sooner than the server asked.
    constexpr RetryPolicy kRetry{.mFirst = 1000, .mMax = 1000};
    for (_dword failures = 1; !worker->IsStopRequested(); ++failures) {
        if (Perform(request)) {
            Conclude(request, true);
            Finished(request, true);
            break;
        }
        if (request.mGiveUp) {
            Conclude(request, false);
            Finished(request, false);
            break;
        }
        // The owner may move on to another server instead of waiting for the next attempt.
        if (request.mStatus != nullptr) {
            request.mStatus->SetRetryAfter(request.mRetryAfter);
            request.mStatus->SetCode(static_cast<_int>(request.mCode));
        }
        worker->Sleep(kRetry.Wait(failures, request.mRetryAfter));
    }
    // Free what the transfer no longer needs; the request itself goes with the worker.
    request.mChunks.clear();
    request.mOwnedConnection.reset();
    request.mConnection = nullptr;
    return 0;
}

WorkerThread* WebTransfer::Start(WebRequest* request) {
    std::unique_ptr<WebRequest> owned(request);
    WriteProgress(request->mProgress, 0.0f);
    if (request->mStatus != nullptr) {
        request->mStatus->Set(WebTransferStatus::_RUNNING, nullptr);
        request->mTotal = request->mStatus->GetTotal();
        request->mValidator = StringEncoding::ToUtf8(request->mStatus->GetValidator());
        request->mCallerFile = request->mTotal != -1 || !request->mValidator.empty();
    }
    if (!request->mCookie.IsEmpty() && HasLineBreak(StringEncoding::ToUtf8(request->mCookie))) {
        request->mFailure = u"the cookie holds a line break";
        Conclude(*request, false);
        return nullptr;
    }
    if (request->mTarget != nullptr) request->mTarget->Clear();
    if (request->mSyncTimeout != _WEB_ASYNC) {
        Conclude(*request, Perform(*request));
        return nullptr;
    }
    if (request->mConnection != nullptr && request->mConnection->mMulti != nullptr) {
        WebConnection* connection = request->mConnection;
        Perform(*request);
        // The multi handle's owner drives it; the request lives until the next one replaces it.
        connection->mCurrent = std::move(owned);
        return nullptr;
    }
    TransferWorker* worker = new TransferWorker(std::move(owned));
    if (!worker->AddTask(&WebTransfer::TransferTask, worker->GetRequest(), 0) ||
        !worker->Start(WorkerThread::_DEFAULT_INTERVAL)) {
        delete worker;
        return nullptr;
    }
    return worker;
}

// The fields both kinds of download share.
static WebRequest* NewRequest(StringPtr address, _int syncTimeout, float* progress, _large resumeOffset,
                              _large rangeEnd, WebConnection* connection, StringPtr cookie) {
    WebRequest* request = new WebRequest;
    request->mAddress = address;
    request->mSyncTimeout = syncTimeout;
    request->mProgress = progress;
    request->mResumeOffset = resumeOffset;
    request->mRangeEnd = rangeEnd;
    request->mConnection = connection;
    request->mCookie = cookie;
    return request;
}

WorkerThread* StartDownload(StringPtr address, ByteBuffer* target, _int syncTimeout, float* progress,
                            _large resumeOffset, _large rangeEnd, WebConnection* connection, StringPtr cookie) {
    return StartDownload(address, target, syncTimeout, progress, resumeOffset, rangeEnd, connection, cookie, nullptr);
}

WorkerThread* StartDownloadToCallback(StringPtr address, WebDataCallback callback, void* user1, void* user2,
                                      _int syncTimeout, float* progress, _large resumeOffset, _large rangeEnd,
                                      WebConnection* connection, StringPtr cookie) {
    return StartDownloadToCallback(address, callback, user1, user2, syncTimeout, progress, resumeOffset, rangeEnd,
                                   connection, cookie, nullptr);
}

WorkerThread* StartDownload(StringPtr address, ByteBuffer* target, _int syncTimeout, float* progress,
                            _large resumeOffset, _large rangeEnd, WebConnection* connection, StringPtr cookie,
                            WebTransferStatus* status) {
    WebRequest* request = NewRequest(address, syncTimeout, progress, resumeOffset, rangeEnd, connection, cookie);
    request->mTarget = target;
    request->mStatus = status;
    return WebTransfer::Start(request);
}

WorkerThread* StartDownloadToCallback(StringPtr address, WebDataCallback callback, void* user1, void* user2,
                                      _int syncTimeout, float* progress, _large resumeOffset, _large rangeEnd,
                                      WebConnection* connection, StringPtr cookie, WebTransferStatus* status) {
    WebRequest* request = NewRequest(address, syncTimeout, progress, resumeOffset, rangeEnd, connection, cookie);
    request->mCallback = callback;
    request->mUser1 = user1;
    request->mUser2 = user2;
    request->mStatus = status;
    return WebTransfer::Start(request);
}

_int WebTransferStatus::GetState() const {
    LockScope scope(mLock);
    return mState;
}

String WebTransferStatus::GetText() const {
    LockScope scope(mLock);
    return mText;
}

void WebTransferStatus::SetFile(_large total, StringPtr validator) {
    LockScope scope(mLock);
    mTotal = total;
    mValidator = validator;
}

_large WebTransferStatus::GetTotal() const {
    LockScope scope(mLock);
    return mTotal;
}

String WebTransferStatus::GetValidator() const {
    LockScope scope(mLock);
    return mValidator;
}

void WebTransferStatus::SetRetryAfter(_int milliseconds) {
    LockScope scope(mLock);
    mRetryAfter = milliseconds;
}

_int WebTransferStatus::GetRetryAfter() const {
    LockScope scope(mLock);
    return mRetryAfter;
}

void WebTransferStatus::SetCode(_int code) {
    LockScope scope(mLock);
    mCode = code;
}

_int WebTransferStatus::GetCode() const {
    LockScope scope(mLock);
    return mCode;
}

bool WebTransferStatus::IsCertificateRefused() const {
    LockScope scope(mLock);
    return mCertificateRefused;
}

void WebTransferStatus::Set(_int state, StringPtr text, bool certificateRefused) {
    LockScope scope(mLock);
    mState = state;
    mText = text;
    mCertificateRefused = certificateRefused;
}

bool IsRedirectAllowed(StringPtr origin, StringPtr target) {
    if (!IsWebAddress(target)) return false;
    return !IsHttpsAddress(origin) || IsHttpsAddress(target);
}

float ReadProgress(const float* progress) {
    return progress != nullptr ? std::atomic_ref<float>(*const_cast<float*>(progress)).load() : 0.0f;
}

} // namespace Yalmo
