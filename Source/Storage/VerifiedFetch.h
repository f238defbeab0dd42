// VerifiedFetch: one file taken from the web (or from a resource or a cache) only once it is what
// was announced, and written so that nothing half-written is ever seen.
//
// The chain every such file goes through:
//   fetch        from the address, then from each alternative host in a ring (the request keeps
//                the address's host name, so an https server is still checked against it); a
//                host whose progress stays at exactly 0.0 or 0.5 for _WATCHDOG_MS is left for
//                the next one, and so is a host whose certificate was refused or that
//                answered with an error; a host that asked to come back later (429 or 503) is
//                asked again no sooner than its Retry-After said, spread by jitter
//                (Platform/RetryPolicy)
//   size cap     checked before anything of the announced size is allocated
//   unpack       a packed body (Compression) is unpacked; the digest checks what comes out
//   digest       the announced digest text (case ignored)
//   signature    with a publisher key, the detached Ed25519 signature of the unpacked bytes,
//                served at "<address>.sig" from the same host (Common/Signature)
//   write        through a temporary name renamed over the target, so the target is the whole
//                old or the whole new file; a target that can not be replaced (another process
//                holds it) is written under another name beside it; temporaries left behind by
//                a writer that was killed are removed before the next write
//   open         the file is checked again through one open descriptor, which the caller then
//                uses: a file swapped in after the check is never what is used
//
// A full round of hosts that all failed (a wrong file, a refused certificate, an error answer)
// fails; stalls and busy hosts only move on.
//
// Threads: the transfer runs on a worker thread; the worker checks a finished body (size, unpack,
// digest) and, when no signature is asked for, writes it, so the check is done by the time the
// owner looks. The observer may therefore be called on the worker for the check's events; every
// other call comes from the owner's thread.
#pragma once

#include "Common/Array.h"
#include "Common/ByteBuffer.h"
#include "Common/String.h"
#include "Platform/RetryPolicy.h"
#include "Platform/WebTransfer.h"

namespace Yalmo {

class WorkerThread;

// What a file must be to be taken.
struct FetchCheck {
    // The digest text it must have (case ignored); empty: nothing matches.
    String mDigest;
    // The publisher's Ed25519 key (hexadecimal or base64 text); empty: no signature is asked for.
    String mPublicKey;
    // Largest file accepted, packed or unpacked.
    _qword mSizeLimit = 256u << 20;
};

enum class FetchVerdict {
    _MATCHES,
    _TOO_LARGE,
    _NOT_UNPACKED,
    _DIGEST_MISMATCH,
    _SIGNATURE_MISMATCH,
    _UNREADABLE,
};

// The suffix of a signature's address and of its file beside the file it signs.
inline constexpr char16_t _FETCH_SIGNATURE_SUFFIX[] = u".sig";

// Unpacks a packed buffer in place when its announced size is within limit. True when the buffer
// now holds unpacked bytes (an unpacked buffer is left alone).
bool UnpackWithin(ByteBuffer& bytes, _qword limit, bool digestChecked = false);
// Size cap, unpacking and digest of bytes (unpacked in place); with a key in check, also the
// signature (which may be null: no signature then matches). digestText receives the digest of
// the unpacked bytes when one was computed.
FetchVerdict VerifyFetchedBytes(ByteBuffer& bytes, const FetchCheck& check, const ByteBuffer* signature,
                                String* digestText = nullptr);
// Writes bytes to path through a temporary name and one rename (its folder created), after
// removing the temporaries an earlier writer of path left when it was killed. durable: the bytes
// reach the disk before the rename; a file checked before every use may skip that wait.
bool WriteFetchedFile(StringPtr path, const void* data, _qword size, unsigned mode, bool durable = true);
// Opens path and checks, through that one descriptor, that it is a regular file and, when check
// is given, its size, digest and (with a key) signature. Returns the open descriptor (the caller
// closes it), or -1 with the reason in verdict. digestText receives the digest when computed;
// bytes, when given, the very bytes that were checked.
int OpenVerifiedFile(StringPtr path, const FetchCheck* check, const ByteBuffer* signature, FetchVerdict* verdict,
                     String* digestText = nullptr, ByteBuffer* bytes = nullptr);

class VerifiedFetch {
public:
    // A download whose progress stays at exactly 0.0 or 0.5 this long moves to the next host.
    static constexpr _dword _WATCHDOG_MS = 5000;
    // The waits before a busy host is asked again.
    static constexpr RetryPolicy _BUSY_RETRY{.mFirst = 1000, .mMax = 5000};

    // What happened, for the owner's log. host: the host index; text: a digest, a path or a
    // reason, depending on the event.
    enum class Event {
        _STARTED,             // the body's download started on host
        _SIGNATURE_STARTED,   // the signature's download started on host
        _TOO_LARGE,           // the body is over the size cap
        _NOT_UNPACKED,        // the body could not be unpacked
        _DIGEST_MISMATCH,     // text: the body's digest
        _SIGNATURE_MISMATCH,  // the signature does not match the body
        _SIGNATURE_MISSING,   // host served no signature before the watchdog
        _STALLED,             // host's download stalled, the next host follows
        _CERTIFICATE_REFUSED, // text: the transfer's reason
        _ERROR_ANSWER,        // text: the transfer's reason ("HTTP 500")
        _BUSY,                // host asked to come back later; text: the wait in milliseconds
        _WRITTEN_ELSEWHERE,   // text: the other name
        _SIGNATURE_NOT_KEPT,  // the signature could not be written beside the file
        _STORED_NOT_UNPACKED, // a stored packed file could not be unpacked in place
        _STORED_USED,         // text: the stored file that is used
        _STORED_UNSIGNED,     // the stored file matches its digest but has no valid signature
    };
    using Observer = void (*)(void* data, Event event, int host, StringPtr text);
    // Why a full round of hosts failed.
    enum class Failure { _NONE, _DIGEST, _SIGNATURE, _CERTIFICATE, _UNAVAILABLE };

    VerifiedFetch() = default;
    ~VerifiedFetch();
    VerifiedFetch(const VerifiedFetch&) = delete;
    VerifiedFetch& operator=(const VerifiedFetch&) = delete;

    // ---- Set-up (while nothing runs) ----
    // The http(s) address, the alternative hosts ("host" or "host:port"; an empty one means the
    // address's own host), what the file must be, and where it goes (mode: its permission bits).
    void SetSource(StringPtr address, const Array<String>& alternativeHosts, const FetchCheck& check);
    void SetTarget(StringPtr path, unsigned mode = 0644);
    void SetObserver(Observer observer, void* data) {
        mObserver = observer;
        mObserverData = data;
    }
    // Called on the transfer's worker once a finished body was checked (wake the owner's loop).
    void SetFinishedHook(void (*hook)()) { mFinishedHook = hook; }

    // ---- Use ----
    // The stored target may be used as it is: a packed one is unpacked in place first (its
    // announced size checked against the cap), then its digest and, with a key, the signature
    // stored beside it are checked.
    bool UseStoredFile();
    // Starts the download on the current host (the address's own host at first).
    void Start();
    // Advances a running download (now: the owner's clock in milliseconds). 1 when the file has
    // just been verified and written; GetPath then names it.
    int Poll(_dword now);
    // Writes the verified bytes again (after a use of the file failed). False when it fails.
    bool WriteAgain();
    // Opens the target and checks it again (size, digest, signature) through the descriptor it
    // returns; -1 when it fails (the reason in verdict).
    int OpenTarget(FetchVerdict* verdict, String* digestText = nullptr) const;
    // Stops a running transfer.
    void Stop();
    // Stop, delete a file written under another name, and return to the empty state.
    void Reset();

    // ---- State ----
    // A transfer runs, or waits for a busy host.
    bool IsRunning() const { return mTransfer != nullptr || mWaiting; }
    bool IsFetchingSignature() const { return mFetchingSignature; }
    // Download progress 0.0-1.0; just short of 1.0 while the signature is fetched.
    float GetProgress() const;
    int GetHostIndex() const { return mHostIndex; }
    // Set once a full round of hosts failed (the transfer then stops).
    Failure GetFailure() const { return mFailure; }
    // Where the verified file is: the target, or the other name it was written under.
    StringPtr GetPath() const { return mPath; }
    bool IsWrittenElsewhere() const { return mWrittenElsewhere; }
    // Why the verified file could not be written (an errno value), 0 when it was.
    int GetWriteError() const { return mWriteError; }
    const ByteBuffer& GetSignature() const { return mSignature; }

private:
    bool NeedsSignature() const { return !mCheck.mPublicKey.IsEmpty(); }
    void Report(Event event, StringPtr text = nullptr) const;
    void StartSignature();
    void NextHost();
    // A host that failed: the next host, or after a full round the failure.
    int Refuse(Failure reason);
    // The host asked to come back later: the next host, started once its own wait is over.
    void Busy(_dword now);
    // Starts the current host once the wait it asked for is over.
    void StartWhenDue(_dword now);
    // Size, unpacking and digest of the finished body (on the worker or the owner's thread).
    bool CheckBody();
    // The body into the target; another name beside it when the target can not be replaced.
    bool WriteBody();
    static void OnTransferFinished(void* fetch, bool success);

    String mAddress;
    Array<String> mHosts;
    FetchCheck mCheck;
    String mTarget;
    String mPath;
    unsigned mMode = 0644;
    Observer mObserver = nullptr;
    void* mObserverData = nullptr;
    void (*mFinishedHook)() = nullptr;

    WorkerThread* mTransfer = nullptr;
    WebConnection* mConnection = nullptr;
    WebTransferStatus mStatus;
    ByteBuffer mBody;
    ByteBuffer mSignature;
    float mProgress = 0.0f;
    float mSignatureProgress = 0.0f;
    bool mFetchingSignature = false;
    // The worker's check of the finished body (written by the worker before it ends; read only
    // after Stop joined it).
    int mVerdict = 0;
    _dword mWatchdogStart = 0;
    int mHostIndex = 0;
    int mRefusals = 0;
    // Per host: 429/503 answers in a row, and the clock value before which it is not asked.
    Array<_dword> mBusyAnswers;
    Array<_dword> mNotBefore;
    bool mWaiting = false;
    bool mDigestRefused = false;
    bool mSignatureRefused = false;
    bool mCertificateRefused = false;
    bool mVerified = false;
    bool mWrittenElsewhere = false;
    int mWriteError = 0;
    Failure mFailure = Failure::_NONE;
};

} // namespace Yalmo
