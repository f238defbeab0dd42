/*
 * Exercises the worker thread, event, lock and performance clock with real threads. Most worker
 * tests follow one path: CountTask runs on the worker, counts itself in a Counter and sets the
 * Counter's event at the target, while the test thread waits on that event with a bound and then
 * checks the outcome. The Counter is declared before the worker that uses it, so the worker is
 * destroyed first and no task is left with a dangling pointer.
 */
#include "Platform/Event.h"
#include "Platform/Lock.h"
#include "Platform/PerfClock.h"
#include "Platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Yalmo;

namespace {

// mRepeat and mTarget are plain integers, so they are set before a task is queued and not while
// one may run.
struct Counter {
    // Atomic because the worker increments it while the test thread may read it.
    std::atomic<int> mRuns{0};
    int mRepeat = 0; // runs that ask to be queued again
    // Manual reset: it stays set after a wait until Reset() is called, so a second round has to
    // reset it first.
    Event mDone{true};
    int mTarget = 1;
};

// A result other than 0 queues the task again. The result is the task's own value, so a task
// queued with 0 runs once whatever mRepeat says.
_dword CountTask(WorkerThread*, void* user, _dword value) {
    Counter& counter = *static_cast<Counter*>(user);
    int runs = ++counter.mRuns;
    if (runs >= counter.mTarget) counter.mDone.Set();
    return runs <= counter.mRepeat ? value : 0;
}

} // namespace

TEST(WorkerThread, RunsQueuedTasksAndRequeues) {
    Counter counter;
    counter.mRepeat = 2;
    counter.mTarget = 3;
    WorkerThread worker;
    ASSERT_TRUE(worker.Start(1));
    EXPECT_FALSE(worker.Start(1)); // already running
    // Runs 1 and 2 return the value 1 and are queued again; run 3 reaches mTarget, sets the event
    // and returns 0.
    ASSERT_TRUE(worker.AddTask(&CountTask, &counter, 1));
    ASSERT_TRUE(counter.mDone.Wait(5000));
    worker.Stop();
    EXPECT_EQ(counter.mRuns.load(), 3); // the third run returned 0 and was dropped
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.AddTask(&CountTask, &counter, 1)); // a stop was requested

    // A stopped worker starts again.
    counter.mDone.Reset();
    // mRuns is still 3, so the single run of this round brings it to 4.
    counter.mTarget = 4;
    ASSERT_TRUE(worker.Start(1));
    ASSERT_TRUE(worker.AddTask(&CountTask, &counter, 0));
    EXPECT_TRUE(counter.mDone.Wait(5000));
}

TEST(WorkerThread, SuspendedStartWaitsForResume) {
    Counter counter;
    WorkerThread worker;
    // Tasks may be queued before the thread exists; they wait for the start.
    ASSERT_TRUE(worker.AddTask(&CountTask, &counter, 0));
    ASSERT_TRUE(worker.Start(1, true));
    EXPECT_FALSE(counter.mDone.Wait(50));
    worker.Resume();
    EXPECT_TRUE(counter.mDone.Wait(5000));
}

TEST(WorkerThread, StopWakesLongSleepAtOnce) {
    Counter counter;
    WorkerThread worker;
    ASSERT_TRUE(worker.AddTask(&CountTask, &counter, 0));
    // With the queue empty after the first pass the worker sleeps ten minutes; only a stop that
    // wakes it lets this test end.
    ASSERT_TRUE(worker.Start(60000));
    ASSERT_TRUE(counter.mDone.Wait(5000));
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
}

TEST(WorkerThread, CreateRunsTheTask) {
    Counter counter;
    WorkerThread* worker = WorkerThread::Create(&CountTask, &counter);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(counter.mDone.Wait(5000));
    delete worker;
}

TEST(WorkerThread, SleepReportsStop) {
    WorkerThread worker;
    ASSERT_TRUE(worker.Start(1));
    std::atomic<bool> woken{false};
    std::thread sleeper([&] { woken = !worker.Sleep(60000); });
    // The stop may come before or during the sleep; Sleep() has to return false in both cases.
    worker.Stop();
    sleeper.join();
    EXPECT_TRUE(woken.load());
}

TEST(Event, ManualAndAutoReset) {
    Event manual(true), automatic(false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
    automatic.Set();
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(Lock, RecursiveAndSwitchable) {
    Lock lock;
    lock.Enter();
    lock.Enter();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.Enter();
        entered = true;
        lock.Leave();
    });
    EXPECT_FALSE(entered.load());
    // Two Enter() calls need two Leave() calls before the other thread gets in.
    lock.Leave();
    lock.Leave();
    other.join();
    EXPECT_TRUE(entered.load());

    Lock off(false);
    off.Enter(); // does nothing: another thread is not held up
    std::thread free([&] { LockScope scope(off); });
    free.join();
    off.Leave();
}

TEST(PerfClock, Milliseconds) {
    // 2500000 ticks make 2.5 ms, so one tick of the counter is a nanosecond.
    EXPECT_DOUBLE_EQ(PerfMilliseconds(0, 2500000), 2.5);
    _large a = PerfCounter();
    EXPECT_GE(PerfCounter(), a);
}
