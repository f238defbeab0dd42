// Download tasks: what a caller asks the resource downloader for. A task lists resources (shared
// records, one per name), has a priority from 0 (lowest) to 3 (highest), reports progress and,
// for a loading task, holds the loaded results once every resource is stored. Tasks are made and
// destroyed by the resource downloader; every operation takes its lock.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Platform/Lock.h"

namespace Yalmo {

class DownloadRes;
class DownloadTask;
class IDataStream;
class IDownloadTask;

// Called (on a downloader thread, without the downloader's lock held) when a loading task has
// loaded its results. The callback may delete the task (not remove downloaders); once DeleteTask
// has returned on another thread, the task's callback is not running and will not run.
using DownloadTaskCallback = void (*)(IDownloadTask* task, void* data);

class IDownloadTask {
public:
    virtual float GetProgress() = 0;
    virtual _qword GetTotalBytes() = 0;
    virtual _qword GetFinishedBytes() = 0;
    virtual _dword GetResourceCount() = 0;
    virtual _dword GetFinishedCount() = 0;
    virtual String GetResourceName(_dword index) = 0;
    virtual _int GetResourceLength(_dword index) = 0;
    virtual _int GetResourceFinished(_dword index) = 0;
    virtual void GetAllNames(Array<String>& names) = 0;
    virtual void GetFinishedNames(Array<String>& names) = 0;
    virtual void GetPendingNames(Array<String>& names) = 0;
    virtual _dword GetUserValue() = 0;
    // Takes over the caller's reference.
    virtual void AddStream(IDataStream* stream) = 0;
    virtual IDataStream* GetStream(_dword index) = 0;
    virtual _dword GetPriority() = 0;
    // Priorities outside 0..3 are clamped.
    virtual void SetPriority(_int priority) = 0;
    virtual String GetCookie() = 0;
    virtual void SetCookie(StringPtr text) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual bool IsPaused() = 0;
    // key defaults to name.
    virtual void AddResource(StringPtr name, StringPtr key = nullptr) = 0;
    virtual void AddTaggedResources(StringPtr tag) = 0;
    virtual void AddAllResources() = 0;
    virtual void AddNeededResources() = 0;
    virtual _dword Request() = 0;
    // Resources given up after repeated bad checksums or a failed store.
    virtual _dword GetFailedCount() = 0;

protected:
    virtual ~IDownloadTask() = default;
};

// What a task asks of the downloader that owns it. Called with the shared lock held.
class IDownloadTaskOwner {
public:
    // The shared record of a resource, one more reference taken: key is the normalised name the
    // task lists it under, fetchName what is fetched (a full URL as given, else key's file name).
    virtual DownloadRes* AcquireResource(const String& key, const String& fetchName, bool url, DownloadTask* task) = 0;
    // Drops one reference; destroys the record at none.
    virtual void ReleaseResource(DownloadRes* res) = 0;
    virtual void Reschedule(DownloadTask* task, _int newPriority, bool isNew) = 0;
    virtual void CallRequest(StringPtr name, DownloadTask* task) = 0;
    virtual void TaskCreated() = 0;
    virtual void TaskDestroyed() = 0;

protected:
    ~IDownloadTaskOwner() = default;
};

class DownloadTask final : public IDownloadTask {
public:
    // Flag bits.
    static constexpr _dword _BULK = 1; // resources added in bulk: no duplicate test
    static constexpr _dword _PAUSED = 2;
    static constexpr _dword _LOADING = 4; // a loading task whose results are not loaded yet
    static constexpr _dword _FINISHED = 8;
    // Progress is computed at most this often; below 1 it is capped so only completion shows 1.
    static constexpr _dword kProgressInterval = 100;
    static constexpr float kProgressCap = 0.9999f;

    float GetProgress() override;
    _qword GetTotalBytes() override;
    _qword GetFinishedBytes() override;
    _dword GetResourceCount() override;
    _dword GetFinishedCount() override;
    String GetResourceName(_dword index) override;
    _int GetResourceLength(_dword index) override;
    _int GetResourceFinished(_dword index) override;
    void GetAllNames(Array<String>& names) override;
    void GetFinishedNames(Array<String>& names) override;
    void GetPendingNames(Array<String>& names) override;
    _dword GetUserValue() override { return mUserValue; }
    void AddStream(IDataStream* stream) override;
    IDataStream* GetStream(_dword index) override;
    _dword GetPriority() override;
    void SetPriority(_int priority) override;
    String GetCookie() override;
    void SetCookie(StringPtr text) override;
    void Pause() override;
    void Resume() override;
    bool IsPaused() override;
    void AddResource(StringPtr name, StringPtr key = nullptr) override;
    void AddTaggedResources(StringPtr tag) override;
    void AddAllResources() override;
    void AddNeededResources() override;
    _dword Request() override;
    _dword GetFailedCount() override;

    static _dword ClampPriority(_int priority) {
        return priority < 0 ? 0 : priority > 3 ? 3 : static_cast<_dword>(priority);
    }

private:
    friend class ResourceDownloader;

    DownloadTask(IDownloadTaskOwner* owner, Lock* lock, _dword priority, _dword userValue, _dword flags,
                 DownloadTaskCallback callback, void* callbackData);
    ~DownloadTask() override;

    // Under the lock: whether every resource is stored or given up.
    bool AllDone() const;
    // Under the lock: loads the results of a loading task and clears _LOADING.
    void LoadResults();
    void AddManifestResources(StringPtr tag, bool all);

    Lock* mLock;
    IDownloadTaskOwner* mOwner;
    String mCookie;
    _dword mUserValue;
    _dword mPriority;
    _dword mFlag;
    _dword mProgressTick = 0;
    bool mProgressValid = false;
    float mProgress = 0.0f;
    _qword mTotalBytes = 0;
    _qword mFinishedBytes = 0;
    _dword mFinishedCount = 0;
    DownloadTaskCallback mCallback;
    void* mCallbackData;
    Array<DownloadRes*> mReses;
    Array<IDataStream*> mStreams;
    // Set while the owner is about to call, or is calling, the callback; a delete meanwhile is
    // carried out by the owner (before the call, or after it when the callback deleted the task).
    bool mCallbackPending = false;
    bool mDeleteRequested = false;
};

} // namespace Yalmo
