/*
 * Runs queued tasks in passes on one thread. The interval doubles as the stop flag: the value
 * _STOP ends the loop, makes AddTask refuse and cuts Sleep short. One lock guards the queue, while
 * mWakeMutex pairs with the condition variable that a stop or Resume signals.
 */
#include "Platform/WorkerThread.h"

#include <unistd.h>

#include <chrono>

namespace Yalmo {

WorkerThread::~WorkerThread() {
    Stop();
}

WorkerThread* WorkerThread::Create(WorkerTask task, void* userData) {
    WorkerThread* worker = new WorkerThread;
    if (!worker->AddTask(task, userData, 0) || !worker->Start(_DEFAULT_INTERVAL)) {
        delete worker;
        return nullptr;
    }
    return worker;
}

bool WorkerThread::Start(_int interval, bool suspended) {
    if (mThread.joinable() || interval == _STOP) return false;
    mInterval.store(interval);
    mStarted.Reset();
    mStopped.Reset();
    {
        std::lock_guard<std::mutex> guard(mWakeMutex);
        mSuspended = suspended;
    }
    try {
        mThread = std::thread(&WorkerThread::Run, this);
    } catch (...) {
        return false;
    }
    if (!suspended) mStarted.Wait();
    return true;
}

void WorkerThread::Resume() {
    {
        std::lock_guard<std::mutex> guard(mWakeMutex);
        mSuspended = false;
    }
    mWake.notify_all();
}

bool WorkerThread::AddTask(WorkerTask task, void* userData, _dword value) {
    if (task == nullptr || IsStopRequested()) return false;
    if (mUseLock) mLock.Enter();
    bool queued = mTasks.Enqueue(Task{task, userData, value});
    if (mUseLock) mLock.Leave();
    return queued;
}

void WorkerThread::Stop() {
    if (!mThread.joinable()) return;
    {
        // Set under the mutex the waits use; otherwise the request could fall between a waiter's
        // check and its sleep, and the notification would be lost.
        std::lock_guard<std::mutex> guard(mWakeMutex);
        mInterval.exchange(_STOP);
    }
    mWake.notify_all();
    // The thread stays joinable here, so a later Stop from another thread still has to join it and
    // clear the queue.
    if (mThread.get_id() == std::this_thread::get_id()) return;
    mStopped.Wait();
    mThread.join();
    if (mUseLock) mLock.Enter();
    mTasks.Clear();
    if (mUseLock) mLock.Leave();
}

bool WorkerThread::Sleep(_dword milliseconds) {
    std::unique_lock<std::mutex> guard(mWakeMutex);
    return !mWake.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return IsStopRequested(); });
}

void WorkerThread::Run() {
    mThreadId.store(static_cast<_int>(::gettid()));
    mStarted.Set();
    {
        std::unique_lock<std::mutex> guard(mWakeMutex);
        mWake.wait(guard, [this] { return !mSuspended || IsStopRequested(); });
    }
    while (!IsStopRequested()) {
        if (mUseLock) mLock.Enter();
        // Limits the pass to the tasks present now: with A and B queued and A returning 1, this
        // pass runs A and B, and A waits for the next.
        int count = mTasks.Length();
        if (mUseLock) mLock.Leave();
        mIdle.exchange(count == 0 ? 1 : 0);
        for (int i = 0; i < count && !IsStopRequested(); ++i) {
            if (mUseLock) mLock.Enter();
            bool have = !mTasks.IsEmpty();
            Task task;
            if (have) {
                task = mTasks.Front();
                mTasks.Dequeue();
            }
            if (mUseLock) mLock.Leave();
            if (!have) break;
            if (task.mFunction(this, task.mUserData, task.mValue) != 0) {
                if (mUseLock) mLock.Enter();
                mTasks.Enqueue(task);
                if (mUseLock) mLock.Leave();
            }
        }
        _int interval = mInterval.load();
        if (interval == _STOP) break;
        // AddTask does not wake this sleep: at the default 100 ms, a task added to an idle worker
        // can wait about 1000 ms.
        Sleep(static_cast<_dword>(count == 0 ? interval * 10 : interval));
    }
    mStopped.Set();
}

} // namespace Yalmo
