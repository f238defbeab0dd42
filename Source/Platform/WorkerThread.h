// WorkerThread: a thread that runs queued tasks in passes. A task returns non-zero to be queued
// again at the back, zero to be dropped. Between passes the thread sleeps for the interval (ten
// times the interval while the queue is empty); a stop request wakes it at once.
//
// Life cycle: created (not running) -> Start -> running -> Stop -> stopped; a stopped worker can
// be started again. Destruction stops it.
#pragma once

#include "Common/Queue.h"
#include "Platform/Event.h"
#include "Platform/Lock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Yalmo {

class WorkerThread;

using WorkerTask = _dword (*)(WorkerThread* worker, void* userData, _dword value);

class WorkerThread {
public:
    // Stop request value of the interval.
    static constexpr _int _STOP = -1;
    static constexpr _int _DEFAULT_INTERVAL = 100;

    WorkerThread() = default;
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // A new worker with task queued (value 0), interval 100 ms, running; null on failure.
    static WorkerThread* Create(WorkerTask task, void* userData);

    // Starts the thread; when suspended it runs no pass before Resume. Without suspension returns
    // once the thread has started. False when already running or the thread cannot be made.
    bool Start(_int interval, bool suspended = false);
    // Lets a thread started suspended begin its passes.
    void Resume();
    // Queues a task unless a stop was requested. False when refused.
    bool AddTask(WorkerTask task, void* userData, _dword value);
    // Requests the stop, waits until the thread has ended, empties the queue. Must not be called
    // by a task of this worker (it cannot wait for itself; the request alone is made then).
    void Stop();
    bool IsStopRequested() const { return mInterval.load() == _STOP; }
    // True when the last pass began with an empty queue.
    bool IsIdle() const { return mIdle.load() != 0; }
    bool IsRunning() const { return mThread.joinable(); }
    // System thread id of the running thread (0 before it started).
    _int GetThreadId() const { return mThreadId.load(); }
    // Sleeps for milliseconds unless a stop is requested first (then returns at once). For tasks
    // that wait between attempts. False when woken by a stop request.
    bool Sleep(_dword milliseconds);

private:
    struct Task {
        WorkerTask mFunction = nullptr;
        void* mUserData = nullptr;
        _dword mValue = 0;
    };

    void Run();

    std::thread mThread;
    std::atomic<_int> mThreadId{0};
    std::atomic<_int> mInterval{_DEFAULT_INTERVAL};
    std::atomic<_dword> mIdle{0};
    Lock mLock;
    _dword mUseLock = 1;
    Event mStarted{false};
    Event mStopped{true};
    Queue<Task> mTasks;
    // Wakes sleeps early on a stop request, and a suspended start on Resume.
    std::mutex mWakeMutex;
    std::condition_variable mWake;
    bool mSuspended = false;
};

} // namespace Yalmo
