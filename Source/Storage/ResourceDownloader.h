// The chunked resource downloader: fetches the game's resources on demand. Resources inside the
// game's chunk file (offset and size from the installed manifest) are tracked as 64 KB chunks and
// fetched by HTTP range, a run of adjacent missing chunks in one request, possibly several times
// over and from several downloaders at once; each chunk keeps a fragment list of the byte ranges
// still missing, so duplicate and overlapping deliveries reach the resources once. Other resources, and full URLs, are fetched as whole files. Whenever a
// downloader runs dry it is given the next chunk or file by task priority. Throughput is kept in
// ten one-second samples; live tasks are counted for a leak report.
//
// One recursive lock guards the downloader, its downloaders and tasks. Downloaders are stopped and
// joined, task callbacks are called, and finished resources are verified and stored (on the
// thread of the downloader that brought their last byte), without it held.
#pragma once

#include "Common/Array.h"
#include "Common/Hash.h"
#include "Common/String.h"
#include "Platform/Lock.h"
#include "Storage/ChunkMap.h"
#include "Storage/DownloadTask.h"

namespace Yalmo {

class Downloader;
class DownloadRes;
class IDownloader;
class IResourceManifest;
class WebConnection;

// Told about every resource a task asks for. Called with the lock held: it must not delete tasks
// or remove downloaders.
using ResourceRequestCallback = void (*)(StringPtr name, IDownloadTask* task);
// One resource of a task in a progress report.
using ResourceProgressCallback = void (*)(StringPtr name, _int length, _int finished, _dword taskUserValue,
                                          _dword taskPriority, void* user);

class IResourceDownloader {
public:
    virtual ~IResourceDownloader() = default;
    virtual void SetVerbose(bool verbose) = 0;
    virtual bool IsVerbose() = 0;
    virtual void SetRequestCallback(ResourceRequestCallback callback) = 0;
    virtual IDownloader* AddCopyDownloader(StringPtr path) = 0;
    virtual IDownloader* AddWebDownloader(StringPtr url, WebConnection* connection) = 0;
    virtual void RemoveDownloader(IDownloader*& downloader) = 0;
    virtual void RemoveAllDownloaders() = 0;
    virtual _dword GetDownloaderCount() = 0;
    virtual IDownloader* GetDownloader(_dword index) = 0;
    virtual IDownloadTask* CreateTask(_int priority, _dword userValue) = 0;
    virtual IDownloadTask* CreateLoadingTask(_int priority, _dword userValue, DownloadTaskCallback callback,
                                             void* callbackData) = 0;
    virtual void DeleteTask(IDownloadTask*& task) = 0;
    virtual void DeleteAllTasks() = 0;
    virtual bool AreDownloadersPaused() = 0;
    virtual void PauseDownloaders() = 0;
    virtual void ResumeDownloaders() = 0;
    virtual void StartChunkMode() = 0;
    virtual void StopChunkMode() = 0;
    // KB per second over the last seconds (at most 10; sample 0 is the current second).
    virtual float GetSpeed(_dword seconds) = 0;
    virtual _qword GetTotalBytes() = 0;
    virtual void ResetTotalBytes() = 0;
    virtual void ReportProgress(ResourceProgressCallback callback, void* user) = 0;
};

class ResourceDownloader final : public IResourceDownloader, public IDownloadTaskOwner {
public:
    static constexpr _dword _CHUNK_SIZE = ChunkMap::_CHUNK_SIZE;
    static constexpr int kSampleCount = 10;
    // Most bytes one range request asks for: adjacent missing chunks are fetched together up to
    // this size (fewer requests), and a range stays short enough to share out between downloaders.
    static constexpr _dword _MAX_RANGE = 8u << 20;
    // Time Schedule may spend loading the results of loading tasks per call.
    static constexpr double kLoadingBudgetMs = 30.0;

    // Becomes the engine record's resource downloader.
    ResourceDownloader();
    ~ResourceDownloader() override;
    ResourceDownloader(const ResourceDownloader&) = delete;
    ResourceDownloader& operator=(const ResourceDownloader&) = delete;

    void SetVerbose(bool verbose) override;
    bool IsVerbose() override;
    void SetRequestCallback(ResourceRequestCallback callback) override;
    IDownloader* AddCopyDownloader(StringPtr path) override;
    IDownloader* AddWebDownloader(StringPtr url, WebConnection* connection) override;
    void RemoveDownloader(IDownloader*& downloader) override;
    void RemoveAllDownloaders() override;
    _dword GetDownloaderCount() override;
    IDownloader* GetDownloader(_dword index) override;
    IDownloadTask* CreateTask(_int priority, _dword userValue) override;
    IDownloadTask* CreateLoadingTask(_int priority, _dword userValue, DownloadTaskCallback callback,
                                     void* callbackData) override;
    void DeleteTask(IDownloadTask*& task) override;
    void DeleteAllTasks() override;
    bool AreDownloadersPaused() override;
    void PauseDownloaders() override;
    void ResumeDownloaders() override;
    void StartChunkMode() override;
    void StopChunkMode() override;
    float GetSpeed(_dword seconds) override;
    _qword GetTotalBytes() override;
    void ResetTotalBytes() override;
    void ReportProgress(ResourceProgressCallback callback, void* user) override;

    // The lock every downloader and task of this downloader shares.
    Lock* GetLock() { return &mLock; }
    // Takes ownership of a downloader, wires its callbacks and starts it when start is set
    // (unstarted downloaders are driven by calling their Work, as tests do).
    IDownloader* AddDownloader(Downloader* downloader, bool start);
    // Cap on whole files of unknown size, for present and later downloaders.
    void SetFileLimit(_dword bytes);
    // Consecutive failures after which a downloader gives up (Downloader::SetFailureLimit), for
    // present and later downloaders; 0 (the default) never gives up.
    void SetFailureLimit(_dword failures);
    // Tasks alive (the chunk task included).
    _dword GetLiveTaskCount();
    // Chunk state for diagnostics and tests: -1 complete, 0 never requested, n requested n times;
    // -2 when the chunk has no entry (outside chunk mode, out of range, or done and freed).
    _int GetChunkFlag(_dword index);
    _dword GetChunkCount();
    // Resource records alive.
    _dword GetRecordCount();

    // ---- Services for tasks (called with the lock held) ----
    DownloadRes* AcquireResource(const String& key, const String& fetchName, bool url, DownloadTask* task) override;
    // AcquireResource for a key and a name as a caller gives it (normalised here).
    DownloadRes* GetResource(StringPtr key, StringPtr name, DownloadTask* task);
    void ReleaseResource(DownloadRes* res) override;
    void Reschedule(DownloadTask* task, _int newPriority, bool isNew) override;
    void CallRequest(StringPtr name, DownloadTask* task) override;
    void TaskCreated() override;
    void TaskDestroyed() override;
    static IResourceManifest* GetManifest();

private:
    struct PendingCallback {
        DownloadTask* mTask;
        DownloadTaskCallback mCallback;
        void* mData;
    };

    static void OnIdle(IDownloader* downloader, void* user);
    static void OnData(IDownloader* downloader, DownloadRes* id, const _byte* data, _dword length, _dword offset,
                       void* user);
    static void OnDrop(IDownloader* downloader, DownloadRes* id, void* user);

    // Under the lock: queues the next chunk or file on downloader; collects loading tasks whose
    // callbacks are due.
    void Schedule(Downloader* downloader, Array<PendingCallback>& due);
    bool WalkList(const Array<DownloadTask*>& list, Downloader* downloader, _int& first, _int& second);
    void RequestChunks(_dword first, _dword last, Downloader* downloader);
    // How many chunks one range request may span now.
    _dword RangeChunks() const;
    // Settles resources that received their last byte (one reference each, dropped here).
    void Settle(Array<DownloadRes*>& settle, bool verbose);
    // Runs due callbacks without the lock; deletes tasks whose deletion waited for them.
    void Dispatch(Array<PendingCallback>& due);
    bool Complete(DownloadTask* task);
    void RollSamples();
    void DestroyTask(DownloadTask* task);
    bool Serves(Downloader* downloader, const DownloadRes* res) const;

    Lock mLock;
    // Held while task callbacks run and while tasks are deleted (always taken before mLock), so a
    // task deleted by another thread never sees its callback run afterwards.
    Lock mCallbackLock;
    bool mVerbose = false;
    ResourceRequestCallback mRequestCallback = nullptr;
    Array<Downloader*> mDownloaders;
    Array<DownloadTask*> mTasks[4];
    Array<DownloadTask*> mLoadingTasks;
    DownloadTask* mChunkTask = nullptr;
    Hash<KeyValue<String, DownloadRes*>> mResources;
    ChunkMap mChunks;
    _dword mDownloaderCounter = 0;
    _dword mLiveTasks = 0;
    _dword mSampleTime;
    _qword mTotalBytes = 0;
    _qword mSamples[kSampleCount] = {};
    _dword mFileLimit;
    _dword mFailureLimit = 0;
};

} // namespace Yalmo
