// The state of one resource being fetched: expected size, position in the chunk file, expected
// digest, bytes received and the memory stream being filled. When the last byte arrives the
// digest is verified and the bytes are stored through the resource manager. Records are shared
// by the tasks that list them and guarded by the resource downloader's lock.
//
// Settling (verify, unpack, store) is the costly part, so the resource downloader runs it outside
// its lock: Receive marks a resource settling when its last byte arrives; from then on it takes
// no bytes and no other thread touches its stream until Conclude (under the lock again) makes it
// complete, failed, or receiving from scratch after a bad checksum. OnData does all of it at once.
#pragma once

#include "Common/String.h"
#include "Storage/ResourceDigest.h"

namespace Yalmo {

class IDataStream;

class DownloadRes {
public:
    // Size counted for a resource whose size is not known yet.
    static constexpr _dword _UNKNOWN_SIZE = 262144;
    // Bad checksums after which a resource is given up instead of fetched again.
    static constexpr _dword _MAX_BAD_CHECKSUMS = 3;

    // length -1: the size is open until the whole file arrives; offset -1: not in the chunk file.
    DownloadRes(StringPtr key, StringPtr name, bool url, _int length, _int offset, const ResourceDigest& digest);
    ~DownloadRes();
    DownloadRes(const DownloadRes&) = delete;
    DownloadRes& operator=(const DownloadRes&) = delete;

    // What settling a resource that received its last byte came to.
    enum class Settled { Stored, BadChecksum, Unpackable, Unstorable };

    // Takes bytes [offset, offset + length) of the resource. For an open size the delivery is the
    // whole resource. A delivery to a resource that is not receiving is ignored.
    void OnData(const _byte* data, _dword length, _dword offset, bool verbose);
    // OnData without settling: true when this delivery brought the last byte (the resource is
    // then settling and the caller must Settle and Conclude it).
    bool Receive(const _byte* data, _dword length, _dword offset);
    // Whether the next delivery would create the memory stream (its first bytes).
    bool NeedsStream() const { return IsReceiving() && mStream == nullptr && mLength > 0; }
    // Takes a stream made ahead for the first bytes (CreateStream, outside the lock); false when
    // none is needed any more (the caller then releases it).
    bool AdoptStream(IDataStream* stream);
    // A stream for this resource's bytes, made through the resource manager (which has a lock of
    // its own, so the resource downloader makes it without holding its lock).
    IDataStream* CreateStream() const;
    // Releases a stream made by CreateStream (null does nothing).
    static void ReleaseStream(IDataStream* stream);
    // Verifies and stores a settling resource; needs no lock (only the settling thread uses it).
    Settled Settle(bool verbose);
    // Under the lock: the outcome of Settle. After a bad checksum the resource receives again
    // (IsReceiving) unless it was given up.
    void Conclude(Settled settled, bool verbose);
    // Drops what was received; a resource of size 0 is finished at once.
    void Reset(bool verbose);

    bool IsComplete() const { return mLength != -1 && mFinished == mLength && !mSettling; }
    // Stored or given up: nothing more is to be fetched.
    bool IsDone() const { return IsComplete() || mFailed; }
    // Every byte received, being verified and stored.
    bool IsSettling() const { return mSettling; }
    // Still waiting for bytes.
    bool IsReceiving() const { return !IsDone() && !mSettling; }
    bool IsFailed() const { return mFailed; }
    bool IsUrl() const { return mUrl; }
    StringPtr GetKey() const { return mKey; }
    StringPtr GetName() const { return mName; }
    const ResourceDigest& GetDigest() const { return mDigest; }

    _dword AddRef() { return ++mRefCount; }
    // The count after the decrement; the owner destroys the record at 0.
    _dword Release() { return mRefCount != 0 ? --mRefCount : 0; }

    _int mLength;
    _int mOffset;
    _int mFinished = 0;
    // Whole-file fetches: jobs in flight, consecutive failures and the tick before which the
    // resource is not asked for again (owner's bookkeeping, guarded by its lock).
    _dword mFileJobs = 0;
    _dword mFileFailures = 0;
    _dword mRetryTick = 0;

private:
    void Finish(bool verbose);
    void GiveUp(const char16_t* format);
    void ReleaseStream();

    _dword mRefCount = 1;
    String mKey;
    String mName;
    bool mUrl;
    // The size from the manifest; mLength becomes the received size of an open-size resource and
    // returns to this after a failed checksum.
    _int mExpected;
    ResourceDigest mDigest;
    IDataStream* mStream = nullptr;
    _dword mBadChecksums = 0;
    bool mFailed = false;
    bool mSettling = false;
};

} // namespace Yalmo
