/*
 * Turns a download job into one HTTP transfer and hands the received bytes to OnData. Download
 * picks the path by mBaseOffset: a whole file is gathered in a FileBody and delivered in one piece
 * once the transfer is complete, while a range is passed on chunk by chunk as it arrives. Both
 * paths use mConnection, and both record the cause and the server's retry wait when a transfer
 * fails.
 */
#include "Storage/WebDownloader.h"

#include "Common/Assert.h"
#include "Common/ByteBuffer.h"
#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/WebTransfer.h"

namespace Yalmo {

struct WebDownloader::FileBody {
    ByteBuffer mBytes;
    _dword mLimit = 0;
    bool mTooLarge = false;
};

WebDownloader::WebDownloader(Lock* lock, StringPtr source, _dword number, WebConnection* connection)
    : Downloader(lock, source, number), mConnection(connection), mOwnsConnection(connection == nullptr) {
    // DownloadFile puts its own slash between source and name, so the ends are stripped here.
    mSource.TrimLeft(u"\\/?");
    mSource.TrimRight(u"\\/?");
    if (mConnection == nullptr) mConnection = WebConnection::Create();
    if (mConnection != nullptr) mConnection->SetWorker(&GetWorker());
}

WebDownloader::~WebDownloader() {
    // The worker stops first, since it may still be using the connection. A connection that was
    // passed in outlives this object, so it must not keep a pointer to this worker.
    StopWorker();
    if (mConnection != nullptr) {
        mConnection->SetWorker(nullptr);
        if (mOwnsConnection) delete mConnection;
    }
}

bool WebDownloader::Download(DownloadJob* job) {
    if (mConnection == nullptr) return false;
    if (mBaseOffset == -1) return job->IsFileJob() && DownloadFile(job);
    if (job->IsFileJob()) {
        ReportError(u"[DL] Can not download unknown file : %ls", job->mName);
        return false;
    }
    return DownloadRange(job);
}

void WebDownloader::OnFileData(const void* data, _dword count, _qword, void* user1, void*) {
    FileBody& body = *static_cast<FileBody*>(user1);
    if (body.mTooLarge) return;
    // A body may fill the limit exactly: with a limit of 100 and 90 bytes held, 10 more are kept,
    // while 11 more drop everything.
    if (body.mBytes.Size() + count > body.mLimit) {
        body.mTooLarge = true;
        body.mBytes.Clear();
        return;
    }
    body.mBytes.Append(data, count);
}

bool WebDownloader::DownloadFile(DownloadJob* job) {
    String url = mSource;
    if (!url.IsEmpty()) url += u"/";
    url += job->mName;
    FileBody body;
    body.mLimit = GetFileLimit();
    float progress = 0.0f;
    WebTransferStatus status;
    StartDownloadToCallback(url, &WebDownloader::OnFileData, &body, nullptr, _WEB_NO_TIMEOUT, &progress, 0, -1,
                            mConnection, job->mCookie, &status);
    // Checked before the progress, because a transfer can run to its end although OnFileData has
    // thrown the bytes away.
    if (body.mTooLarge) {
        ReportError(u"[DL] File too large : %ls", job->mName);
        SetCause(StringFormatter::FormatString(u"%ls: larger than the size limit (%u bytes)", job->mName, body.mLimit));
        return false;
    }
    // A failed or cut transfer delivers nothing; the resource is asked for again later.
    if (ReadProgress(&progress) != 1.0f) {
        SetCause(StringFormatter::FormatString(u"%ls: %ls", url, status.GetText()));
        SetRetryAfter(status.GetRetryAfter());
        return false;
    }
    OnData(job, body.mBytes.Data(), static_cast<_dword>(body.mBytes.Size()), 0);
    return true;
}

void WebDownloader::OnRangeData(const void* data, _dword count, _qword deliveredBefore, void* user1, void* user2) {
    WebDownloader& self = *static_cast<WebDownloader*>(user1);
    DownloadJob* job = static_cast<DownloadJob*>(user2);
    if (deliveredBefore >= job->RangeLength()) return;
    self.OnData(job, static_cast<const _byte*>(data), count, static_cast<_dword>(deliveredBefore));
}

bool WebDownloader::DownloadRange(DownloadJob* job) {
    // With start 100, end 300 and a base offset of 1000, bytes 1100 up to but not including 1300
    // are asked for.
    _large begin = static_cast<_large>(job->mStart) + mBaseOffset;
    _large end = static_cast<_large>(job->mEnd) + mBaseOffset;
    if (!YALMO_ASSERT(end > begin)) return false;
    float progress = 0.0f;
    WebTransferStatus status;
    StartDownloadToCallback(mSource, &WebDownloader::OnRangeData, this, job, _WEB_NO_TIMEOUT, &progress, begin, end,
                            mConnection, job->mCookie, &status);
    // Chunks may already have gone to OnData by now; a failure is recorded here and the result
    // stays true.
    if (status.GetState() == WebTransferStatus::_FAILED) {
        SetCause(StringFormatter::FormatString(u"%ls: %ls", mSource, status.GetText()));
        SetRetryAfter(status.GetRetryAfter());
    }
    return true;
}

} // namespace Yalmo
