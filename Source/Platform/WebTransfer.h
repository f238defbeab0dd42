// The web transfer worker: fetches an address over HTTP(S) with libcurl into memory or through a
// data callback, on a worker thread of its own (retrying once per second until it succeeds or the
// worker is stopped) or synchronously on the calling thread.
//
// Progress: the caller's float is set to 0 when a transfer starts, to a fraction (never above
// 0.9999) while data arrives, to 1.0 when the transfer succeeded (a 2xx answer whose body was
// kept) and back to 0.0 when it failed: callers act on exactly 0.0 and 1.0. Read it with
// ReadProgress. Why a transfer failed shows in an optional WebTransferStatus.
//
// What reaches a target: only the body of a 2xx answer, and for a ranged request only a 206
// answer whose Content-Range covers exactly the wanted bytes (first, last or the file's last, and
// a body of that length; a body that ends short fails the attempt, keeping what came). A
// resumed attempt sends If-Range with the validator of the first answer and takes only a part of
// a file of the same size and validator; another version starts the target over. A resumed request (bytes already
// received, no range end) answered with 200 by a server that ignores ranges starts the body
// over: the target is refilled from its first byte (a data callback sees deliveredBefore 0
// again), bytes before resumeOffset are skipped. Error pages, redirect bodies and other ignored
// ranges are never kept. Only http and https are fetched, also after a redirect; a transfer that
// starts on https never follows a redirect to plain http (IsRedirectAllowed).
//
// TLS: every server's certificate is verified against the system's trust store (the bundle
// /etc/ssl/certs/ca-certificates.crt and the folder /etc/ssl/certs), its dates and the address's
// host name, and, when the publisher pinned keys (PublicKeyPin), its public key; there is no way
// to turn that off. A certificate that fails ends the transfer at once, with "certificate
// refused (...)" and libcurl's reason as its status text; nothing of that server is kept.
//
// An asynchronous transfer retries failed attempts once per second, except those that cannot
// succeed: a redirect chain longer than the limit, a redirect to another scheme or a malformed
// address or one that leaves https, a refused certificate, and a range the server ignores. These end the transfer as failed.
//
// Redirects (301, 302, 303, 307, 308) are followed by hand on the same connection, which
// remembers up to 8 targets per requested address; later transfers of that address go to the
// newest target directly. The cookie is sent only to the host of the requested address.
#pragma once

#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Platform/Lock.h"
#include "Platform/WorkerThread.h"

#include <memory>
#include <vector>

namespace Yalmo {

struct WebRequest;

// Receives each piece of a body: (data, byte count, bytes of the body before this piece, user
// value 1, user value 2). A resumed attempt continues where the last one stopped.
using WebDataCallback = void (*)(const void* data, _dword count, _qword deliveredBefore, void* user1, void* user2);

// A libcurl handle prepared once and reusable for several transfers, one at a time.
class WebConnection {
public:
    // Redirect targets kept per requested address.
    static constexpr int _MAX_REDIRECTS = 8;

    // A new connection (with a multi handle when multi is set: transfers are then only handed
    // to it, and whoever owns the multi handle drives them). Null on failure.
    static WebConnection* Create(bool multi = false);
    ~WebConnection();
    WebConnection(const WebConnection&) = delete;
    WebConnection& operator=(const WebConnection&) = delete;

    // Appends a request header ("Name: value"). An empty text does nothing; a text holding CR
    // or LF is refused (false), so no caller can inject a header or a request line.
    bool AddHeader(StringPtr text);
    // Sends the connections of later transfers elsewhere while requests keep their address's
    // host name (Host header, TLS name check): rule "HOST:PORT:CONNECT-HOST:CONNECT-PORT"
    // (libcurl's connect-to form). An empty text removes the rule; CR or LF is refused.
    bool SetConnectTo(StringPtr rule);
    // A stop request of this worker aborts transfers on this connection.
    void SetWorker(WorkerThread* worker) { mWorker = worker; }
    WorkerThread* GetWorker() const { return mWorker; }
    // Called on the transfer's own worker thread when an asynchronous transfer on this
    // connection has ended (success: the target holds the whole body), before the worker stops:
    // the owner can work on the result at once instead of at its next look, and wake whoever
    // waits for it. Set it while no transfer runs; null removes it.
    using FinishedHook = void (*)(void* data, bool success);
    void SetFinishedHook(FinishedHook hook, void* data) {
        mFinished = hook;
        mFinishedData = data;
    }
    // The multi handle (CURLM*) of a multi connection, null otherwise.
    void* GetMultiHandle() const { return mMulti; }
    // The newest redirect target recorded for address, or address itself.
    String GetTarget(StringPtr address) const;

private:
    friend struct WebTransfer;

    struct Redirect {
        String mAddress;
        std::vector<String> mTargets;
    };

    WebConnection() = default;

    void* mHandle = nullptr; // CURL*
    std::vector<Redirect> mRedirects;
    void* mHeaders = nullptr;   // curl_slist*
    void* mConnectTo = nullptr; // curl_slist*
    WorkerThread* mWorker = nullptr;
    FinishedHook mFinished = nullptr;
    void* mFinishedData = nullptr;
    void* mMulti = nullptr;               // CURLM*
    char mError[256] = {};                // libcurl's words for the last failure (CURLOPT_ERRORBUFFER)
    std::unique_ptr<WebRequest> mCurrent; // the request last handed to the multi handle
};

// Synchronous time-out values: 0 runs the transfer on a worker thread of its own; -1 runs it
// once on the calling thread without a time limit; any other value runs it once on the calling
// thread limited to that many milliseconds (at least one second).
inline constexpr _int _WEB_ASYNC = 0;
inline constexpr _int _WEB_NO_TIMEOUT = -1;

// The outcome of a transfer: written by the transfer, read by the caller from any thread.
class WebTransferStatus {
public:
    static constexpr _int _RUNNING = 0;
    static constexpr _int _DONE = 1;
    static constexpr _int _FAILED = -1;

    _int GetState() const;
    // Why the transfer failed ("HTTP 404", "too many redirects"...); empty unless failed.
    String GetText() const;
    // Failed because a server's certificate was refused (its text starts "certificate refused").
    bool IsCertificateRefused() const;
    void Set(_int state, StringPtr text, bool certificateRefused = false);

    // The file the transfer read: its total size (-1 unknown) and validator (a strong ETag, else
    // Last-Modified; empty when the server gave none). Set before a start that resumes an earlier
    // transfer of the same address: the validator goes out as If-Range, and an answer from
    // another version of the file fails with "the file changed on the server" and a total of -1,
    // so the caller starts over from byte 0. The transfer sets it once an answer's body is taken
    // (before the first byte reaches the target) and when it ends.
    void SetFile(_large total, StringPtr validator);
    _large GetTotal() const;
    String GetValidator() const;
    // What a failed transfer's server asked for (429 or 503 with Retry-After): no new attempt
    // before this many milliseconds; -1 when it asked nothing. Set when the transfer ends, and
    // (with the code) after every failed attempt of an asynchronous one.
    void SetRetryAfter(_int milliseconds);
    _int GetRetryAfter() const;
    // The HTTP status of the transfer's last answer (0: none came), set when it ends (see
    // SetRetryAfter); a
    // conditional request (If-None-Match or If-Modified-Since among the connection's headers)
    // ends as failed with 304 when the server's copy is unchanged.
    void SetCode(_int code);
    _int GetCode() const;

private:
    mutable Lock mLock;
    _int mState = _RUNNING;
    String mText;
    bool mCertificateRefused = false;
    _large mTotal = -1;
    String mValidator;
    _int mRetryAfter = -1;
    _int mCode = 0;
};

// Fetches address into target (cleared first). resumeOffset is the first byte wanted, rangeEnd
// one past the last (-1: to the end). Asynchronous: returns the worker, which the caller stops
// and deletes after completion or to abort (target, progress and connection must outlive it);
// null when it could not start. Synchronous: returns null; the result shows in progress and
// target. connection may be null (a connection of the transfer's own is used). A cookie holding
// CR or LF is refused: nothing is fetched.
WorkerThread* StartDownload(StringPtr address, ByteBuffer* target, _int syncTimeout, float* progress,
                            _large resumeOffset, _large rangeEnd, WebConnection* connection, StringPtr cookie);
// The same with a data callback instead of a memory target.
WorkerThread* StartDownloadToCallback(StringPtr address, WebDataCallback callback, void* user1, void* user2,
                                      _int syncTimeout, float* progress, _large resumeOffset, _large rangeEnd,
                                      WebConnection* connection, StringPtr cookie);
// Both with a status (which must outlive the transfer) that tells how the transfer ended.
WorkerThread* StartDownload(StringPtr address, ByteBuffer* target, _int syncTimeout, float* progress,
                            _large resumeOffset, _large rangeEnd, WebConnection* connection, StringPtr cookie,
                            WebTransferStatus* status);
WorkerThread* StartDownloadToCallback(StringPtr address, WebDataCallback callback, void* user1, void* user2,
                                      _int syncTimeout, float* progress, _large resumeOffset, _large rangeEnd,
                                      WebConnection* connection, StringPtr cookie, WebTransferStatus* status);

// Whether a transfer that was asked for origin may follow a redirect to target: http or https,
// and only https when origin is https, so no hop of a chain can be read or changed on the way.
bool IsRedirectAllowed(StringPtr origin, StringPtr target);

// Reads a progress value that a transfer thread writes.
float ReadProgress(const float* progress);

} // namespace Yalmo
