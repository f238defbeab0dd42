#include "Storage/DownloadRes.h"

#include "Common/Assert.h"
#include "Common/ByteBuffer.h"
#include "Common/Compression.h"
#include "Common/Log.h"
#include "Storage/DataStream.h"
#include "Storage/PackTransform.h"
#include "Storage/IResourceManager.h"

#include <cstring>

namespace Yalmo {

DownloadRes::DownloadRes(StringPtr key, StringPtr name, bool url, _int length, _int offset,
                         const ResourceDigest& digest)
    : mLength(length), mOffset(offset), mKey(key), mName(name), mUrl(url), mExpected(length), mDigest(digest) {}

DownloadRes::~DownloadRes() {
    ReleaseStream();
}

void DownloadRes::ReleaseStream() {
    ReleaseStream(mStream);
    mStream = nullptr;
}

void DownloadRes::ReleaseStream(IDataStream* stream) {
    if (stream == nullptr) return;
    IResourceManager* manager = GetExistingResourceManager();
    if (manager != nullptr)
        manager->Release(stream);
    else
        stream->Release();
}

void DownloadRes::Reset(bool verbose) {
    ReleaseStream();
    mFinished = 0;
    mLength = mExpected;
    if (mLength == 0) Finish(verbose);
}

void DownloadRes::OnData(const _byte* data, _dword length, _dword offset, bool verbose) {
    if (Receive(data, length, offset)) Finish(verbose);
}

bool DownloadRes::Receive(const _byte* data, _dword length, _dword offset) {
    if (!IsReceiving()) return false;
    if (mLength == -1) {
        // An open size: this delivery is the whole resource.
        offset = 0;
        mLength = static_cast<_int>(length);
    } else if (!YALMO_ASSERT_TEXT(static_cast<_qword>(mFinished) + length <= static_cast<_qword>(mLength),
                                  u"mFinished + length <= mLength") ||
               static_cast<_qword>(offset) + length > static_cast<_qword>(mLength)) {
        return false;
    }
    if (data != nullptr && length != 0) {
        if (mStream == nullptr) mStream = CreateStream();
        // The stream is this resource's own until it is stored, and the downloader's lock
        // guards it: the bytes go straight into its block, without the storage lock that a
        // store into an archive holds meanwhile.
        _byte* block = mStream != nullptr ? mStream->GetBuffer() : nullptr;
        if (block == nullptr || static_cast<_qword>(offset) + length > mStream->GetSize()) {
            GiveUp(u"[DL] Can not keep resource : %ls");
            return false;
        }
        std::memcpy(block + offset, data, length);
    }
    mFinished += static_cast<_int>(length);
    if (mFinished != mLength) return false;
    mSettling = true;
    return true;
}

IDataStream* DownloadRes::CreateStream() const {
    IResourceManager* manager = GetExistingResourceManager();
    if (!YALMO_ASSERT(manager != _null) || mLength <= 0) return nullptr;
    return manager->CreateMemStream(mKey, static_cast<_dword>(mLength), mDigest);
}

bool DownloadRes::AdoptStream(IDataStream* stream) {
    if (stream == nullptr || !NeedsStream() || stream->GetSize() != static_cast<_dword>(mLength)) return false;
    mStream = stream;
    return true;
}

void DownloadRes::GiveUp(const char16_t* format) {
    ReportError(format, mKey);
    ReleaseStream();
    mFinished = 0;
    mLength = mExpected;
    mFailed = true;
}

void DownloadRes::Finish(bool verbose) {
    mSettling = true;
    Conclude(Settle(verbose), verbose);
}

DownloadRes::Settled DownloadRes::Settle(bool verbose) {
    const _byte* bytes = mStream != nullptr ? mStream->GetBuffer() : nullptr;
    _dword size = mStream != nullptr ? mStream->GetSize() : 0;
    ResourceDigest digest = MessageDigest::Digest(bytes, size);
    if (!mDigest.IsZero() && !(digest == mDigest)) {
        if (mUrl)
            ReportError(u"[DL] Bad checksum : %ls (%ls) - %ls", mKey, mName, digest.Text());
        else
            ReportError(u"[DL] Bad checksum : %ls - %ls", mKey, digest.Text());
        return Settled::BadChecksum;
    }
    if (verbose) {
        if (mUrl)
            Trace(u"[DL] Finish resource : %ls (%ls) - %ls", mKey, mName, digest.Text());
        else
            Trace(u"[DL] Finish resource : %ls - %ls", mKey, digest.Text());
    }
    IResourceManager* manager = GetExistingResourceManager();
    if (!YALMO_ASSERT(manager != _null)) return Settled::Unstorable;
    ByteBuffer content;
    // A record's digest is always that of the bytes it stores: the expected digest vouches for
    // the bytes as they came, and stays only when they are stored as they came.
    ResourceDigest stored = digest;
    if (mStream != nullptr) {
        _byte* buffer = mStream->GetBuffer();
        String password = manager->GetPackPassword();
        content.Attach(buffer, size, false);
        if (!password.IsEmpty()) {
            ApplyPackTransform(MakePackKey(password), buffer, size, 0);
            stored = MessageDigest::Digest(buffer, size);
        }
        // Unpacking is bounded by the codec's unpack limit: the header's size comes from the network.
        // Bytes that matched their digest need no second checksum while they are unpacked; the
        // digest of what they unpack to is taken on the way.
        if (Compression::IsPacked(buffer, size) && !Compression::Unpack(content, !mDigest.IsZero(), &stored))
            return Settled::Unpackable;
    }
    bool kept = mUrl ? manager->WriteLooseResource(mKey, content.Data(), static_cast<_dword>(content.Size()), stored)
                     : manager->WriteResource(mKey, content.Data(), static_cast<_dword>(content.Size()), stored);
    content.Clear();
    ReleaseStream();
    return kept ? Settled::Stored : Settled::Unstorable;
}

void DownloadRes::Conclude(Settled settled, bool verbose) {
    if (!mSettling) return;
    mSettling = false;
    switch (settled) {
    case Settled::Stored: return;
    case Settled::BadChecksum:
        // A source that keeps serving wrong bytes is not asked forever.
        if (++mBadChecksums >= _MAX_BAD_CHECKSUMS)
            GiveUp(u"[DL] Giving up on resource : %ls");
        else
            Reset(verbose);
        return;
    case Settled::Unpackable: GiveUp(u"[DL] Can not unpack resource : %ls"); return;
    case Settled::Unstorable: GiveUp(u"[DL] Can not store resource : %ls"); return;
    }
}

} // namespace Yalmo
