/*
 * Fetches resources for prioritised tasks through a set of downloaders, which drive the work by
 * three callbacks. OnIdle runs Schedule, which walks the task lists, gives the calling downloader
 * at most one file job or chunk range, and collects finished loading tasks for Dispatch. OnData
 * passes received bytes to a resource record or to the chunk table, and Settle then processes the
 * records that are complete. OnDrop ends a file job and sets the wait before a retry. mLock guards
 * the shared state and is taken again by nested calls; where mCallbackLock is needed as well, it
 * must be taken first.
 */
#include "Storage/ResourceDownloader.h"

#include "Common/Assert.h"
#include "Common/Clock.h"
#include "Common/EngineRecord.h"
#include "Common/Log.h"
#include "Platform/PerfClock.h"
#include "Storage/CopyDownloader.h"
#include "Storage/DownloadRes.h"
#include "Storage/IResourceManager.h"
#include "Storage/ResourceManifest.h"
#include "Storage/ResourceName.h"
#include "Storage/WebDownloader.h"

#include <algorithm>

namespace Yalmo {

ResourceDownloader::ResourceDownloader() : mSampleTime(TickCount()), mFileLimit(Downloader::_DEFAULT_FILE_LIMIT) {
    GetEngineRecord().mResourceDownloader = this;
}

ResourceDownloader::~ResourceDownloader() {
    // Stopping the workers first lets task callbacks in flight finish (and deletions they held
    // back happen) before tasks are counted.
    RemoveAllDownloaders();
    // The chunk task belongs to this object and is no leak: with five live tasks, one of them
    // mChunkTask, four are reported.
    _dword leaks = GetLiveTaskCount() - (mChunkTask != nullptr ? 1 : 0);
    if (leaks != 0) {
        ReportError(u"----------------------------------------------------------------------------");
        ReportError(u"[RD] Caution! DownloadTask leaks : %d", leaks);
        ReportError(u"----------------------------------------------------------------------------");
    } else {
        Trace(u"[RD] Congratulations! No resource loader leaks!");
    }
    // DeleteAllTasks spares the chunk task, so StopChunkMode has to follow to destroy it.
    DeleteAllTasks();
    StopChunkMode();
    if (GetEngineRecord().mResourceDownloader == this) GetEngineRecord().mResourceDownloader = nullptr;
    LockScope scope(mLock);
    // Records normally go with their last reference in ReleaseResource. Those left here are
    // deleted whatever their count, so the workers and tasks that use them have to go first.
    for (auto& entry : mResources) delete entry.mValue;
    mResources.Clear();
}

IResourceManifest* ResourceDownloader::GetManifest() {
    return GetInstalledManifest();
}

void ResourceDownloader::SetVerbose(bool verbose) {
    LockScope scope(mLock);
    mVerbose = verbose;
}

bool ResourceDownloader::IsVerbose() {
    LockScope scope(mLock);
    return mVerbose;
}

void ResourceDownloader::SetRequestCallback(ResourceRequestCallback callback) {
    LockScope scope(mLock);
    mRequestCallback = callback;
}

void ResourceDownloader::SetFileLimit(_dword bytes) {
    LockScope scope(mLock);
    // Kept for downloaders added later, which get it in AddDownloader, and passed on at once to
    // those present.
    mFileLimit = bytes;
    for (Downloader* downloader : mDownloaders) downloader->SetFileLimit(bytes);
}

void ResourceDownloader::SetFailureLimit(_dword failures) {
    LockScope scope(mLock);
    mFailureLimit = failures;
    for (Downloader* downloader : mDownloaders) downloader->SetFailureLimit(failures);
}

// ---- Downloaders -------------------------------------------------------------------------------

IDownloader* ResourceDownloader::AddDownloader(Downloader* downloader, bool start) {
    {
        // Callbacks and limits are in place before Start, so the worker finds them at its first
        // call.
        LockScope scope(mLock);
        downloader->SetIdleCallback(&ResourceDownloader::OnIdle, this);
        downloader->SetDataCallback(&ResourceDownloader::OnData, this);
        downloader->SetDropCallback(&ResourceDownloader::OnDrop, this);
        downloader->SetFileLimit(mFileLimit);
        downloader->SetFailureLimit(mFailureLimit);
        mDownloaders.Append(downloader);
    }
    if (start) downloader->Start();
    return downloader;
}

IDownloader* ResourceDownloader::AddCopyDownloader(StringPtr path) {
    _dword number;
    {
        LockScope scope(mLock);
        // Counted under the lock, so two threads adding downloaders at once get different numbers.
        number = mDownloaderCounter++;
    }
    return AddDownloader(new CopyDownloader(&mLock, path, number), true);
}

IDownloader* ResourceDownloader::AddWebDownloader(StringPtr url, WebConnection* connection) {
    _dword number;
    {
        LockScope scope(mLock);
        number = mDownloaderCounter++;
    }
    return AddDownloader(new WebDownloader(&mLock, url, number, connection), true);
}

// Unlists the downloader under the lock and deletes it outside. A pointer that is not in the list
// deletes nothing, but the caller's pointer becomes null in either case.
void ResourceDownloader::RemoveDownloader(IDownloader*& downloader) {
    Downloader* found = nullptr;
    {
        LockScope scope(mLock);
        for (int i = 0; i < mDownloaders.Length(); ++i) {
            if (mDownloaders[i] == downloader) {
                found = mDownloaders[i];
                mDownloaders.RemoveAt(i);
                // The drop callback stays set: a file job dropped from here on still needs OnDrop
                // to give back the reference that WalkList took for it.
                found->SetIdleCallback(nullptr, nullptr);
                found->SetDataCallback(nullptr, nullptr);
                break;
            }
        }
    }
    downloader = nullptr;
    // Joining the worker under the lock would deadlock with a worker waiting for it.
    delete found;
}

void ResourceDownloader::RemoveAllDownloaders() {
    Array<Downloader*> removed;
    {
        LockScope scope(mLock);
        for (Downloader* downloader : mDownloaders) {
            downloader->SetIdleCallback(nullptr, nullptr);
            downloader->SetDataCallback(nullptr, nullptr);
        }
        // The swap empties the shared list in one step, so no other thread can find a downloader
        // that is about to be deleted.
        removed.Swap(mDownloaders);
    }
    for (Downloader* downloader : removed) delete downloader;
}

_dword ResourceDownloader::GetDownloaderCount() {
    LockScope scope(mLock);
    return static_cast<_dword>(mDownloaders.Length());
}

IDownloader* ResourceDownloader::GetDownloader(_dword index) {
    LockScope scope(mLock);
    return index < static_cast<_dword>(mDownloaders.Length()) ? mDownloaders[static_cast<int>(index)] : nullptr;
}

// Downloaders without a source, which serve full URLs, are ignored here and left running by
// PauseDownloaders. If there are no others, the answer is true.
bool ResourceDownloader::AreDownloadersPaused() {
    LockScope scope(mLock);
    for (Downloader* downloader : mDownloaders)
        if (!downloader->GetSource().IsEmpty() && !downloader->IsStopped()) return false;
    return true;
}

void ResourceDownloader::PauseDownloaders() {
    LockScope scope(mLock);
    for (Downloader* downloader : mDownloaders)
        if (!downloader->GetSource().IsEmpty()) downloader->SetStop(true);
}

void ResourceDownloader::ResumeDownloaders() {
    LockScope scope(mLock);
    for (Downloader* downloader : mDownloaders)
        if (!downloader->GetSource().IsEmpty()) downloader->SetStop(false);
}

// ---- Tasks -------------------------------------------------------------------------------------

IDownloadTask* ResourceDownloader::CreateTask(_int priority, _dword userValue) {
    LockScope scope(mLock);
    _dword clamped = DownloadTask::ClampPriority(priority);
    DownloadTask* task = new DownloadTask(this, &mLock, clamped, userValue, 0, nullptr, nullptr);
    Reschedule(task, static_cast<_int>(clamped), true);
    return task;
}

IDownloadTask* ResourceDownloader::CreateLoadingTask(_int priority, _dword userValue, DownloadTaskCallback callback,
                                                     void* callbackData) {
    // The task starts paused, since Schedule could otherwise complete it before the caller has
    // added its resources. Schedule passes over it until the paused flag is cleared.
    LockScope scope(mLock);
    _dword clamped = DownloadTask::ClampPriority(priority);
    DownloadTask* task = new DownloadTask(this, &mLock, clamped, userValue,
                                          DownloadTask::_PAUSED | DownloadTask::_LOADING, callback, callbackData);
    Reschedule(task, static_cast<_int>(clamped), true);
    // A loading task sits in two lists: mTasks decides what is fetched, mLoadingTasks is checked
    // for completion.
    mLoadingTasks.Append(task);
    return task;
}

// Needs mLock held by the caller, and mCallbackLock before it when the task may have a callback.
void ResourceDownloader::DestroyTask(DownloadTask* task) {
    mTasks[task->mPriority].Remove(task);
    mLoadingTasks.Remove(task);
    // A task whose callback is due or running goes when the callback has returned.
    if (task->mCallbackPending)
        task->mDeleteRequested = true;
    else
        delete task;
}

void ResourceDownloader::DeleteTask(IDownloadTask*& task) {
    // Taking mCallbackLock first waits for a Dispatch running on another thread, so that thread is
    // not inside the task's callback once this returns. Dispatch takes the two locks in the same
    // order, which rules out a deadlock between them.
    LockScope callbacks(mCallbackLock);
    LockScope scope(mLock);
    DownloadTask* own = static_cast<DownloadTask*>(task);
    task = nullptr;
    // A null task is reported, and the chunk task is refused because only StopChunkMode may
    // destroy it.
    if (!YALMO_ASSERT_TEXT(own != _null, u"task != _null") || own == mChunkTask) return;
    DestroyTask(own);
}

void ResourceDownloader::DeleteAllTasks() {
    LockScope callbacks(mCallbackLock);
    LockScope scope(mLock);
    for (Array<DownloadTask*>& list : mTasks) {
        // The list is emptied before the loop because DestroyTask removes tasks from mTasks, which
        // would change the list being walked.
        Array<DownloadTask*> tasks;
        tasks.Swap(list);
        for (DownloadTask* task : tasks) {
            if (task == mChunkTask)
                list.Append(task);
            else
                DestroyTask(task);
        }
    }
    mLoadingTasks.Clear();
}

void ResourceDownloader::TaskCreated() {
    LockScope scope(mLock);
    ++mLiveTasks;
}

void ResourceDownloader::TaskDestroyed() {
    LockScope scope(mLock);
    --mLiveTasks;
}

_dword ResourceDownloader::GetLiveTaskCount() {
    LockScope scope(mLock);
    return mLiveTasks;
}

// Moves a task to the end of the list for newPriority, or out of the lists when it is -1. The old
// list is found through task->mPriority, so that field must still hold the old priority at this
// point. Priorities outside 1 to 3 go to list 0.
void ResourceDownloader::Reschedule(DownloadTask* task, _int newPriority, bool isNew) {
    LockScope scope(mLock);
    if (!isNew) mTasks[task->mPriority].Remove(task);
    if (newPriority == -1) {
        mLoadingTasks.Remove(task);
        return;
    }
    mTasks[newPriority >= 1 && newPriority <= 3 ? newPriority : 0].Append(task);
}

void ResourceDownloader::CallRequest(StringPtr name, DownloadTask* task) {
    LockScope scope(mLock);
    // The callback runs with mLock held, so it must not wait for another thread that needs this
    // lock.
    if (mRequestCallback != nullptr) mRequestCallback(name, task);
}

// ---- Resource records --------------------------------------------------------------------------

DownloadRes* ResourceDownloader::GetResource(StringPtr key, StringPtr name, DownloadTask* task) {
    // A URL keeps its exact text as the record's name. Other names are normalised, so spellings
    // that normalise alike share one record.
    const bool url = IsResourceUrl(name);
    return AcquireResource(String(key), url ? String(name) : NormalizeResourceName(name), url, task);
}

DownloadRes* ResourceDownloader::AcquireResource(const String& key, const String& fetchName, bool url,
                                                 DownloadTask* task) {
    // The request callback runs on each call, even when the record exists already. An existing
    // record gains a reference, which the caller gives back through ReleaseResource.
    LockScope scope(mLock);
    CallRequest(fetchName, task);
    if (task != mChunkTask && mVerbose) {
        _dword priority = task->mPriority;
        Trace(u"[DL] Start to download : %ls (%ls) (%ls)", key, fetchName,
              priority == 3   ? u"High"
              : priority == 2 ? u"Normal"
                              : u"Low");
    }
    if (auto it = mResources.Find(fetchName)) {
        it->mValue->AddRef();
        return it->mValue;
    }
    DownloadRes* res;
    IResourceManager* manager = GetExistingResourceManager();
    bool held = !url && manager != nullptr && manager->ResourceExists(key);
    if (held) {
        // The manager has this resource already. Its record gets length 0 but is not Reset below,
        // as that would store it as empty.
        res = new DownloadRes(key, fetchName, false, 0, 0, ResourceDigest());
    } else {
        _int size = -1, offset = -1;
        ResourceDigest digest;
        String tag;
        IResourceManifest* manifest = GetManifest();
        // A manifest entry with an offset is fetched as a range of the chunk file. Anything else
        // gets length -1, which Serves and WalkList read as a whole-file fetch.
        if (!url && manifest != nullptr && manifest->Find(key, size, offset, digest, tag) && offset != -1) {
            res = new DownloadRes(key, fetchName, false, size, offset, digest);
        } else {
            res = new DownloadRes(key, fetchName, url, -1, -1, digest);
        }
    }
    mResources.Insert({fetchName, res});
    // A resource of size 0 is stored (as empty) at once.
    if (!held) res->Reset(mVerbose);
    // Tied records get their bytes from chunk deliveries, so one made while the chunk table is
    // open has to join it now.
    if (!mChunks.IsEmpty() && !res->IsUrl() && !res->IsDone() && res->mLength != -1) mChunks.Tie(res);
    return res;
}

void ResourceDownloader::ReleaseResource(DownloadRes* res) {
    LockScope scope(mLock);
    if (res->Release() != 0) return;
    // The chunk table and mResources hold plain pointers to the record, so both must let go of it
    // before the delete.
    mChunks.Remove(res, mChunks.GetChunkCount());
    for (auto it = mResources.Find(res->GetName()); it; it = mResources.FindNext(it)) {
        if (it->mValue == res) {
            mResources.Remove(it);
            break;
        }
    }
    delete res;
}

// ---- Chunk mode --------------------------------------------------------------------------------

void ResourceDownloader::StartChunkMode() {
    LockScope scope(mLock);
    IResourceManifest* manifest = GetManifest();
    if (mChunkTask != nullptr || manifest == nullptr) return;
    // A table that is still open is kept, along with the state of its chunks.
    if (mChunks.IsEmpty()) mChunks.Open(manifest->GetExtent());
    // Records made before chunk mode must receive the chunk data too.
    for (auto& entry : mResources) {
        DownloadRes* res = entry.mValue;
        if (!res->IsUrl() && res->IsReceiving() && res->mLength != -1) mChunks.Tie(res);
    }
    // Set before the resources are added, because AcquireResource compares against mChunkTask to
    // keep this task's requests out of the verbose trace. Being paused, the task is skipped by
    // WalkList and causes no fetches itself.
    mChunkTask = static_cast<DownloadTask*>(CreateTask(0, 0));
    mChunkTask->Pause();
    mChunkTask->AddAllResources();
}

void ResourceDownloader::StopChunkMode() {
    LockScope scope(mLock);
    // With the chunk table empty, WalkList passes over resources of known length, so these wait
    // until StartChunkMode opens it again.
    mChunks.Clear();
    if (mChunkTask != nullptr) {
        DownloadTask* task = mChunkTask;
        mChunkTask = nullptr;
        DestroyTask(task);
    }
}

_dword ResourceDownloader::GetChunkCount() {
    LockScope scope(mLock);
    return mChunks.GetChunkCount();
}

_dword ResourceDownloader::GetRecordCount() {
    LockScope scope(mLock);
    return static_cast<_dword>(mResources.Count());
}

_int ResourceDownloader::GetChunkFlag(_dword index) {
    LockScope scope(mLock);
    return mChunks.GetFlag(index);
}

// ---- Scheduling --------------------------------------------------------------------------------

bool ResourceDownloader::Serves(Downloader* downloader, const DownloadRes* res) const {
    // A known length means the resource lies in the chunk file, which takes a downloader that can
    // serve ranges.
    if (res->mLength != -1) return downloader->ServesRanges();
    // Whole files: full URLs from a downloader without a source, other names from a folder source.
    if (downloader->ServesRanges()) return false;
    return res->IsUrl() == downloader->GetSource().IsEmpty();
}

// Looks for work in one priority list. True means that a file job was queued or a chunk not yet
// asked for was met; that chunk goes into first unless an earlier walk filled it. Chunks already
// asked for do not stop the walk; the earliest is noted in second. False means nothing new was
// found or the downloader took no job.
bool ResourceDownloader::WalkList(const Array<DownloadTask*>& list, Downloader* downloader, _int& first, _int& second) {
    _dword now = TickCount();
    for (DownloadTask* task : list) {
        if ((task->mFlag & DownloadTask::_PAUSED) != 0) continue;
        for (DownloadRes* res : task->mReses) {
            if (!res->IsReceiving() || !Serves(downloader, res)) continue;
            // The signed difference keeps the back-off test right when the tick counter wraps:
            // with now = 0xFFFFFFF0 and mRetryTick = 0x10 it is -32, so the resource still waits.
            if (res->mLength == -1) {
                // One whole-file fetch at a time per resource, and none before its back-off ends.
                if (res->mFileJobs != 0 || (res->mFileFailures != 0 && static_cast<_int>(now - res->mRetryTick) < 0))
                    continue;
                // This reference belongs to the job and keeps the record alive while the worker
                // uses it. OnDrop gives it back, or the lines below do when the job is refused.
                res->AddRef();
                if (!downloader->AddFileJob(res, res->IsUrl() ? res->GetName() : res->GetKey(), task->mCookie)) {
                    ReleaseResource(res);
                    return false;
                }
                // Stops other downloaders from fetching the same file until OnDrop counts the job
                // down.
                ++res->mFileJobs;
                return true;
            }
            _dword c1, c2;
            if (mChunks.IsEmpty() || !mChunks.Range(res, c1, c2)) continue;
            for (_dword c = c1; c <= c2; ++c) {
                const _int flag = mChunks.GetFlag(c);
                if (flag < 0) continue; // no entry, or complete
                if (flag == 0) {
                    if (first == -1) first = static_cast<_int>(c);
                    return true;
                }
                if (second == -1) second = static_cast<_int>(c);
            }
        }
    }
    return false;
}

_dword ResourceDownloader::RangeChunks() const {
    // The missing chunks are shared out between the downloaders of the chunk file, so none of
    // them is left alone with a long range at the end.
    _dword ranged = 0;
    for (const Downloader* downloader : mDownloaders)
        if (downloader->ServesRanges()) ++ranged;
    // Rounded up: 10 missing chunks and 3 downloaders give (10 + 2) / 3 = 4 each. The clamp below
    // allows at least one chunk and at most _MAX_RANGE bytes.
    _dword share = (mChunks.CountUnrequested() + ranged - 1) / std::max<_dword>(ranged, 1);
    return std::clamp<_dword>(share, 1, _MAX_RANGE / _CHUNK_SIZE);
}

void ResourceDownloader::RequestChunks(_dword first, _dword last, Downloader* downloader) {
    _dword begin, end;
    // Request turns the chunk numbers into the range to fetch, and no job is made when it returns
    // false. The job names no resource; OnData recognises chunk data by its null id.
    if (mChunks.Request(first, last, begin, end))
        downloader->AddRangeJob(nullptr, static_cast<_int>(begin), static_cast<_int>(end));
}

void ResourceDownloader::Schedule(Downloader* downloader, Array<PendingCallback>& due) {
    // In order of choice, a is a new chunk from lists 3 and 2, b a chunk of those lists already
    // asked for, and c one already asked for from lists 1 and 0.
    _int a = -1, b = -1, c = -1;
    bool found = WalkList(mTasks[3], downloader, a, b) || WalkList(mTasks[2], downloader, a, b);
    // Here b takes the new chunks, but only if it is still empty. A chunk of the upper lists is
    // therefore asked for again before a new one of the lower lists is fetched.
    if (!found) found = WalkList(mTasks[1], downloader, b, c) || WalkList(mTasks[0], downloader, b, c);
    _int pick = a != -1 ? a : b != -1 ? b : c;
    if (pick != -1) {
        // One request for the run of missing chunks that starts at the pick (a chunk asked for
        // again is asked for alone: it may still be on its way).
        _dword first = static_cast<_dword>(pick), last = first;
        if (mChunks.GetFlag(first) == 0) {
            // With first = 5 and a share of 4, limit is 9 and the run ends at chunk 8, or earlier
            // at a chunk that is not missing.
            const _dword limit = std::min(mChunks.GetChunkCount(), first + RangeChunks());
            while (last + 1 < limit && mChunks.GetFlag(last + 1) == 0) ++last;
        }
        RequestChunks(first, last, downloader);
    }

    // LoadResults runs under mLock, so a time budget ends the loop and later idle calls go on with
    // the rest. The clock is read after a task has been handled, so each call gets through at
    // least one if there is one.
    _large start = PerfCounter();
    for (int i = 0; i < mLoadingTasks.Length();) {
        DownloadTask* task = mLoadingTasks[i];
        if ((task->mFlag & DownloadTask::_PAUSED) == 0 && Complete(task)) {
            mLoadingTasks.RemoveAt(i);
            if (task->mCallback != nullptr) {
                // Set under the lock, so a DestroyTask before or during the callback only marks
                // the task and the pointer in due stays valid.
                task->mCallbackPending = true;
                due.Append({task, task->mCallback, task->mCallbackData});
            }
        } else {
            ++i;
        }
        if (PerfMilliseconds(start, PerfCounter()) >= kLoadingBudgetMs) break;
    }
}

bool ResourceDownloader::Complete(DownloadTask* task) {
    if (!task->AllDone()) return false;
    task->LoadResults();
    return true;
}

void ResourceDownloader::Dispatch(Array<PendingCallback>& due) {
    if (due.IsEmpty()) return;
    // Callbacks run under mCallbackLock but without mLock, so receiving and scheduling go on in
    // other threads meanwhile.
    LockScope callbacks(mCallbackLock);
    for (PendingCallback& pending : due) {
        {
            LockScope scope(mLock);
            // Deleted after Schedule collected it: the callback is skipped and the delayed delete
            // happens here.
            if (pending.mTask->mDeleteRequested) {
                delete pending.mTask;
                continue;
            }
        }
        pending.mCallback(pending.mTask, pending.mData);
        LockScope scope(mLock);
        // Cleared only now, so that a DeleteTask made inside the callback could not free the task
        // while it was in use.
        pending.mTask->mCallbackPending = false;
        // Deleted by the callback itself.
        if (pending.mTask->mDeleteRequested) delete pending.mTask;
    }
}

void ResourceDownloader::OnIdle(IDownloader* downloader, void* user) {
    ResourceDownloader& self = *static_cast<ResourceDownloader*>(user);
    Array<PendingCallback> due;
    {
        LockScope scope(self.mLock);
        self.Schedule(static_cast<Downloader*>(downloader), due);
    }
    self.Dispatch(due);
}

// ---- Receiving ---------------------------------------------------------------------------------

void ResourceDownloader::RollSamples() {
    // Shifts the per-second byte counts by the whole seconds passed and keeps the remainder for
    // next time. After 2300 ms, mSampleTime moves on by 2000, sample 0 becomes sample 2, and
    // samples 0 and 1 become zero. Going from the top down reads each value before it is
    // overwritten. Needs mLock.
    _dword elapsed = TickCount() - mSampleTime;
    if (elapsed < 1000) return;
    _dword seconds = elapsed / 1000;
    mSampleTime += seconds * 1000;
    _dword steps = std::min<_dword>(seconds, kSampleCount);
    for (int i = kSampleCount - 1; i >= 0; --i) mSamples[i] = i >= static_cast<int>(steps) ? mSamples[i - steps] : 0;
}

void ResourceDownloader::OnData(IDownloader*, DownloadRes* id, const _byte* data, _dword length, _dword offset,
                                void* user) {
    ResourceDownloader& self = *static_cast<ResourceDownloader*>(user);
    // The streams of resources that these bytes start are made first, without the lock: the
    // resource manager's lock may be held meanwhile by another thread storing a resource.
    Array<DownloadRes*> starting;
    {
        LockScope scope(self.mLock);
        if (id != nullptr) {
            if (id->NeedsStream()) {
                // Keeps the record alive while the lock is released for CreateStream. The
                // references of the starting records are given back at the end of the second
                // locked block.
                id->AddRef();
                starting.Append(id);
            }
        } else {
            self.mChunks.CollectStarting(offset, length, starting);
        }
    }
    Array<IDataStream*> streams;
    for (DownloadRes* res : starting) streams.Append(res->CreateStream());

    Array<DownloadRes*> settle;
    bool verbose;
    {
        LockScope scope(self.mLock);
        // Another thread may have started the resource while the lock was free. An adopted stream
        // belongs to the record and its entry is nulled; the others are released below.
        for (int i = 0; i < starting.Length(); ++i)
            if (starting[i]->AdoptStream(streams[i])) streams[i] = nullptr;
        verbose = self.mVerbose;
        self.RollSamples();
        self.mTotalBytes += length;
        self.mSamples[0] += length;
        if (id != nullptr) {
            // A whole file; an empty one arrives with length 0 and finishes too.
            if (id->Receive(data, length, offset)) {
                // Keeps the record alive until Settle, which works without the lock, has released
                // it.
                id->AddRef();
                settle.Append(id);
            }
        } else {
            // Hand each 64 KB-aligned piece to its chunk.
            while (length != 0) {
                // 0x200 bytes at offset 0x1FF00 have room for 0x100 in chunk 1, and the other
                // 0x100 go to chunk 2 at offset 0x20000. The mask needs a chunk size that is a
                // power of two.
                _dword room = _CHUNK_SIZE - (offset & (_CHUNK_SIZE - 1));
                _dword piece = std::min(length, room);
                self.mChunks.Deliver(data, piece, offset, verbose, &settle);
                data += piece;
                offset += piece;
                length -= piece;
            }
        }
        for (DownloadRes* res : starting) self.ReleaseResource(res);
    }
    // Made for a resource that another delivery started first.
    for (IDataStream* stream : streams) DownloadRes::ReleaseStream(stream);
    self.Settle(settle, verbose);
}

void ResourceDownloader::Settle(Array<DownloadRes*>& settle, bool verbose) {
    // Verifying, unpacking and storing run on this downloader's thread without the lock, so the
    // other downloaders keep receiving meanwhile.
    for (DownloadRes* res : settle) {
        DownloadRes::Settled settled = res->Settle(verbose);
        LockScope scope(mLock);
        res->Conclude(settled, verbose);
        // A record still receiving after Conclude has not been accepted, so its chunks are asked
        // for again. Whole files have length -1 and are not refetched here; WalkList offers them
        // again after the back-off.
        if (res->IsReceiving() && !mChunks.IsEmpty() && res->mOffset != -1 && res->mLength > 0) mChunks.Refetch(res);
        ReleaseResource(res);
    }
}

void ResourceDownloader::OnDrop(IDownloader*, DownloadRes* id, void* user) {
    ResourceDownloader& self = *static_cast<ResourceDownloader*>(user);
    LockScope scope(self.mLock);
    // The job is over whether or not it brought the file, so WalkList may hand the resource out
    // again.
    if (id->mFileJobs != 0) --id->mFileJobs;
    if (id->IsDone()) {
        id->mFileFailures = 0;
    } else {
        // Asked for again later, after a wait that doubles per failure.
        ++id->mFileFailures;
        // The first failure waits _BACKOFF_FIRST, the second twice and the third four times as
        // long, up to _BACKOFF_MAX. The cap on the shift keeps a long run of failures from
        // shifting by more bits than the type has.
        _dword shift = std::min<_dword>(id->mFileFailures - 1, 16);
        id->mRetryTick = TickCount() + std::min<_dword>(Downloader::_BACKOFF_FIRST << shift, Downloader::_BACKOFF_MAX);
    }
    self.ReleaseResource(id);
}

// ---- Throughput and reports --------------------------------------------------------------------

float ResourceDownloader::GetSpeed(_dword seconds) {
    LockScope scope(mLock);
    // Rolling first makes seconds without data count as zero. The result is in KB per second:
    // samples of 2048 and 1024 bytes over two seconds give 3072 / 1024 / 2 = 1.5. Sample 0 is the
    // second still running.
    RollSamples();
    _dword n = std::min<_dword>(seconds, kSampleCount);
    if (n == 0) return 0.0f;
    _qword sum = 0;
    for (_dword i = 0; i < n; ++i) sum += mSamples[i];
    return static_cast<float>(static_cast<double>(sum) / 1024.0 / n);
}

_qword ResourceDownloader::GetTotalBytes() {
    LockScope scope(mLock);
    return mTotalBytes;
}

void ResourceDownloader::ResetTotalBytes() {
    LockScope scope(mLock);
    mTotalBytes = 0;
}

void ResourceDownloader::ReportProgress(ResourceProgressCallback callback, void* user) {
    LockScope scope(mLock);
    if (callback == nullptr) return;
    // Tasks in list 0 and tasks with user value 0 are left out. A resource shared by several tasks
    // is reported once for each. The callback runs under mLock.
    for (int priority = 3; priority >= 1; --priority) {
        for (DownloadTask* task : mTasks[priority]) {
            if (task->mUserValue == 0) continue;
            for (const DownloadRes* res : task->mReses)
                callback(res->GetName(), res->mLength, res->mFinished, task->mUserValue, task->mPriority, user);
        }
    }
}

} // namespace Yalmo
