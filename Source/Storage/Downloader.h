// Downloaders: each owns a worker thread and a queue of jobs and fetches bytes from one source,
// either a chunk file holding many resources at known offsets (range jobs) or a folder in which
// every resource is a file of its own (file jobs). The resource downloader feeds them work from
// the idle callback and receives the bytes through the data callback.
//
// Locking: the lock given at construction (the resource downloader's) guards the job queue, the
// callbacks and the pause flag. Transfers run outside it; the drop callback is called while it is
// held, the data and idle callbacks without it.
// A downloader must be destroyed without that lock held: destruction stops and joins its worker.
#pragma once

#include "Common/Queue.h"
#include "Common/String.h"
#include "Platform/Lock.h"
#include "Platform/WorkerThread.h"
#include "Storage/DownloadJob.h"

namespace Yalmo {

class IDownloader;

// Called when the job queue is empty, so the owner can queue work.
using DownloaderIdleCallback = void (*)(IDownloader* downloader, void* user);
// Bytes of a job: id is the job's resource (null for range jobs); offset counts from the start of
// the source's region for range jobs and is 0 for file jobs. A file job that fetched an empty file
// delivers length 0.
using DownloaderDataCallback = void (*)(IDownloader* downloader, DownloadRes* id, const _byte* data, _dword length,
                                        _dword offset, void* user);
// A file job is discarded (done, failed or dropped at destruction): its resource reference ends.
using DownloaderDropCallback = void (*)(IDownloader* downloader, DownloadRes* id, void* user);

class IDownloader {
public:
    virtual StringPtr GetSource() const = 0;
    virtual void SetIdleCallback(DownloaderIdleCallback callback, void* user) = 0;
    virtual void SetDataCallback(DownloaderDataCallback callback, void* user) = 0;
    // Both refused (false) while the worker is stopping.
    virtual bool AddRangeJob(DownloadRes* id, _int start, _int end) = 0;
    virtual bool AddFileJob(DownloadRes* id, StringPtr name, StringPtr cookie) = 0;
    virtual ~IDownloader() = default;
    virtual void OnData(DownloadJob* job, const _byte* data, _dword length, _dword offset) = 0;
    // Fetches a job; true when its bytes were delivered.
    virtual bool Download(DownloadJob* job) = 0;

    virtual void SetDropCallback(DownloaderDropCallback callback, void* user) = 0;
    // Whether the source is a chunk file (range jobs) or serves whole files (file jobs).
    virtual bool ServesRanges() const = 0;
    // Why the downloader gave up (its failure limit reached): the cause of the last failure
    // ("HTTP 404", "the server ignores the requested range"...). Empty while it still works.
    virtual String GetFailure() const = 0;
};

class Downloader : public IDownloader {
public:
    // Pause between passes of the worker.
    static constexpr _int kWorkInterval = 10;
    // Back-off after consecutive failures: the first wait, doubled per failure up to the cap,
    // with random jitter (RetryPolicy); a server's Retry-After is waited out in full.
    static constexpr _dword _BACKOFF_FIRST = 100;
    static constexpr _dword _BACKOFF_MAX = 5000;
    // A range job that keeps coming back short is dropped after this many attempts; the owner
    // asks for the range again later.
    static constexpr _dword _MAX_ATTEMPTS = 4;
    // Default cap on a file whose size is not known beforehand.
    static constexpr _dword _DEFAULT_FILE_LIMIT = 64u << 20;

    ~Downloader() override;

    StringPtr GetSource() const override { return mSource; }
    void SetIdleCallback(DownloaderIdleCallback callback, void* user) override;
    void SetDataCallback(DownloaderDataCallback callback, void* user) override;
    void SetDropCallback(DownloaderDropCallback callback, void* user) override;
    bool AddRangeJob(DownloadRes* id, _int start, _int end) override;
    bool AddFileJob(DownloadRes* id, StringPtr name, StringPtr cookie) override;
    void OnData(DownloadJob* job, const _byte* data, _dword length, _dword offset) override;
    String GetFailure() const override;

    // Starts the worker (every pass runs Work).
    bool Start();
    // One pass of the worker: takes jobs and downloads them until the queue stays empty, the
    // downloader is paused or backing off, or the worker is stopping. False once stopping.
    bool Work();

    _dword GetNumber() const { return mNumber; }
    // The pause flag (guarded by the lock).
    void SetStop(bool stop);
    bool IsStopped() const;
    // -1 when the source has no base offset.
    _int GetBaseOffset() const { return mBaseOffset; }
    // Cap on files of unknown size (guarded by the lock).
    void SetFileLimit(_dword bytes);
    _dword GetFileLimit() const;
    // Consecutive failed jobs after which the downloader gives up and takes no more work; 0
    // (the default) keeps it trying with back-off for as long as it lives. Answers that asked
    // to come back later (429 or 503 with Retry-After) are waited out and do not count: the
    // source is busy, not broken.
    void SetFailureLimit(_dword failures);
    // Queued jobs (for the owner's bookkeeping and tests).
    int GetJobCount() const;

    // Splits "source?N" into the source and the decimal base offset N (-1 when there is no such
    // suffix, or the text after the last '?' is not a plain number).
    static String SplitSource(StringPtr source, _int& baseOffset);

protected:
    Downloader(Lock* lock, StringPtr source, _dword number);
    // Stops and joins the worker; derived destructors call it before their members go.
    void StopWorker();
    WorkerThread& GetWorker() { return mWorker; }
    // Why the job being downloaded failed, for GetFailure.
    void SetCause(StringPtr text);
    // The job being downloaded failed with an answer that asked for no new request before
    // this many milliseconds.
    void SetRetryAfter(_int milliseconds);

    Lock* mLock;
    String mSource;
    _dword mNumber;
    _int mBaseOffset = -1;

private:
    static _dword WorkTask(WorkerThread* worker, void* user, _dword value);
    // The next job, asking the owner for work when the queue is empty.
    DownloadJob* TakeJob();
    // Under the lock: discards, or queues again, a job that has been downloaded.
    void FinishJob(DownloadJob* job, bool delivered);
    void DropJob(DownloadJob* job);
    void NoteFailure();

    DownloaderIdleCallback mIdleCallback = nullptr;
    void* mIdleUser = nullptr;
    DownloaderDataCallback mDataCallback = nullptr;
    void* mDataUser = nullptr;
    DownloaderDropCallback mDropCallback = nullptr;
    void* mDropUser = nullptr;
    _dword mStop = 0;
    _dword mFileLimit = _DEFAULT_FILE_LIMIT;
    // Consecutive failed jobs, and the tick before which no job is taken.
    _dword mFailures = 0;
    _dword mCountedFailures = 0;
    _dword mRetryTick = 0;
    _int mRetryAfter = -1;
    _dword mFailureLimit = 0;
    bool mGaveUp = false;
    String mCause;
    WorkerThread mWorker;
    Queue<DownloadJob*> mJobs;
};

} // namespace Yalmo
