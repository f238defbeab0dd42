#include "Storage/Downloader.h"

#include "Common/Assert.h"
#include "Common/Clock.h"
#include "Platform/RetryPolicy.h"

#include <algorithm>

namespace Yalmo {

Downloader::Downloader(Lock* lock, StringPtr source, _dword number) : mLock(lock), mNumber(number) {
    mSource = SplitSource(source, mBaseOffset);
}

Downloader::~Downloader() {
    StopWorker();
    LockScope scope(*mLock);
    while (!mJobs.IsEmpty()) {
        DownloadJob* job = mJobs.Front();
        mJobs.Dequeue();
        DropJob(job);
    }
}

String Downloader::SplitSource(StringPtr source, _int& baseOffset) {
    String text(source);
    baseOffset = -1;
    int mark = text.LastIndexOf(u'?');
    if (mark >= 0 && mark + 1 < text.Length()) {
        _qword value = 0;
        int i = mark + 1;
        for (; i < text.Length() && text[i] >= u'0' && text[i] <= u'9' && value <= 0x7FFFFFFF; ++i)
            value = value * 10 + static_cast<_qword>(text[i] - u'0');
        // A query text is part of the address, not a base offset.
        if (i == text.Length() && value <= 0x7FFFFFFF) {
            baseOffset = static_cast<_int>(value);
            text.Remove(mark);
        }
    }
    return text;
}

bool Downloader::Start() {
    if (!mWorker.AddTask(&Downloader::WorkTask, this, 0)) return false;
    return mWorker.Start(kWorkInterval);
}

void Downloader::StopWorker() {
    mWorker.Stop();
}

_dword Downloader::WorkTask(WorkerThread*, void* user, _dword) {
    return static_cast<Downloader*>(user)->Work() ? 1 : 0;
}

void Downloader::SetIdleCallback(DownloaderIdleCallback callback, void* user) {
    LockScope scope(*mLock);
    mIdleCallback = callback;
    mIdleUser = user;
}

void Downloader::SetDataCallback(DownloaderDataCallback callback, void* user) {
    LockScope scope(*mLock);
    mDataCallback = callback;
    mDataUser = user;
}

void Downloader::SetDropCallback(DownloaderDropCallback callback, void* user) {
    LockScope scope(*mLock);
    mDropCallback = callback;
    mDropUser = user;
}

void Downloader::SetStop(bool stop) {
    LockScope scope(*mLock);
    mStop = stop ? 1 : 0;
}

bool Downloader::IsStopped() const {
    LockScope scope(*mLock);
    return mStop != 0;
}

void Downloader::SetFileLimit(_dword bytes) {
    LockScope scope(*mLock);
    mFileLimit = bytes;
}

_dword Downloader::GetFileLimit() const {
    LockScope scope(*mLock);
    return mFileLimit;
}

void Downloader::SetFailureLimit(_dword failures) {
    LockScope scope(*mLock);
    mFailureLimit = failures;
}

void Downloader::SetCause(StringPtr text) {
    LockScope scope(*mLock);
    mCause = text;
}

void Downloader::SetRetryAfter(_int milliseconds) {
    LockScope scope(*mLock);
    mRetryAfter = milliseconds;
}

String Downloader::GetFailure() const {
    LockScope scope(*mLock);
    return mGaveUp ? (mCause.IsEmpty() ? String(u"the source delivers nothing") : mCause) : String();
}

int Downloader::GetJobCount() const {
    LockScope scope(*mLock);
    return mJobs.Length();
}

bool Downloader::AddRangeJob(DownloadRes* id, _int start, _int end) {
    if (mWorker.IsStopRequested()) return false;
    DownloadJob* job = new DownloadJob;
    job->mId = id;
    job->mStart = start;
    job->mEnd = end;
    LockScope scope(*mLock);
    mJobs.Enqueue(job);
    return true;
}

bool Downloader::AddFileJob(DownloadRes* id, StringPtr name, StringPtr cookie) {
    if (mWorker.IsStopRequested()) return false;
    DownloadJob* job = new DownloadJob;
    job->mName = name;
    job->mCookie = cookie;
    job->mId = id;
    LockScope scope(*mLock);
    mJobs.Enqueue(job);
    return true;
}

void Downloader::OnData(DownloadJob* job, const _byte* data, _dword length, _dword offset) {
    DownloaderDataCallback callback;
    void* user;
    {
        LockScope scope(*mLock);
        callback = mDataCallback;
        user = mDataUser;
        if (job->IsFileJob()) {
            job->mReceived += length;
        } else {
            // Only bytes inside the job's range count; a server sending more is cut short.
            _dword range = job->RangeLength();
            if (offset >= range || length == 0) return;
            length = std::min(length, range - offset);
            job->mReceived = std::max(job->mReceived, offset + length);
            if (offset <= job->mPrefix) job->mPrefix = std::max(job->mPrefix, offset + length);
            offset += static_cast<_dword>(job->mStart);
        }
    }
    // The owner takes its lock for as long as it needs: it verifies and stores what is complete
    // without it. It outlives the callback (callbacks are cleared before a downloader is removed,
    // and the removal joins this thread).
    if (callback != nullptr) callback(this, job->mId, data, length, offset, user);
}

bool Downloader::Work() {
    while (!mWorker.IsStopRequested()) {
        DownloadJob* job = TakeJob();
        if (job == nullptr) return true;
        bool delivered = Download(job);
        LockScope scope(*mLock);
        FinishJob(job, delivered);
    }
    return false;
}

DownloadJob* Downloader::TakeJob() {
    DownloaderIdleCallback idle = nullptr;
    void* user = nullptr;
    {
        LockScope scope(*mLock);
        if (mStop != 0 || mGaveUp || (mFailures != 0 && static_cast<_int>(TickCount() - mRetryTick) < 0))
            return nullptr;
        if (mJobs.IsEmpty()) {
            idle = mIdleCallback;
            user = mIdleUser;
        }
    }
    // The owner takes the lock itself and may run callbacks that must not hold it.
    if (idle != nullptr) idle(this, user);
    LockScope scope(*mLock);
    if (mJobs.IsEmpty()) return nullptr;
    DownloadJob* job = mJobs.Front();
    mJobs.Dequeue();
    return job;
}

void Downloader::FinishJob(DownloadJob* job, bool delivered) {
    bool complete = delivered && (job->IsFileJob() || job->mReceived == job->RangeLength());
    if (complete) {
        mFailures = 0;
        mCountedFailures = 0;
        mRetryAfter = -1;
        mCause.Clear();
        DropJob(job);
        return;
    }
    // A refusal that asked to come back later is no attempt of the job's: the same range goes
    // out again once the wait is over, not cut into single chunks after a few refusals.
    const bool refused = mRetryAfter >= 0;
    NoteFailure();
    if (mFailureLimit != 0 && mCountedFailures >= mFailureLimit) mGaveUp = true;
    if (!job->IsFileJob() && delivered && (refused || ++job->mAttempts < _MAX_ATTEMPTS) && !mGaveUp &&
        !mWorker.IsStopRequested()) {
        // What arrived was delivered: the next attempt asks only for the rest (a long range cut
        // near its end is not fetched again whole).
        job->mStart += static_cast<_int>(std::min(job->mPrefix, job->RangeLength()));
        job->mReceived = 0;
        job->mPrefix = 0;
        mJobs.Enqueue(job);
        return;
    }
    DropJob(job);
}

void Downloader::DropJob(DownloadJob* job) {
    if (job->mId != nullptr && mDropCallback != nullptr) mDropCallback(this, job->mId, mDropUser);
    delete job;
}

void Downloader::NoteFailure() {
    // Exponential back-off keeps a failing source from being hammered in a tight loop; its
    // jitter keeps many clients refused together from coming back together.
    constexpr RetryPolicy kRetry{.mFirst = _BACKOFF_FIRST, .mMax = _BACKOFF_MAX};
    ++mFailures;
    if (mRetryAfter < 0) ++mCountedFailures;
    mRetryTick = TickCount() + kRetry.Wait(mFailures, mRetryAfter);
    mRetryAfter = -1;
}

} // namespace Yalmo
