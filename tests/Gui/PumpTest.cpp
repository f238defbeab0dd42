// The message model and the stage pump over the headless backend.
#include "HeadlessFixture.h"

#include "Platform/Gui/StagePump.h"

#include <thread>

namespace Yalmo::Test {
namespace {

class PumpTest : public HeadlessGuiTest {
protected:
    // A visible foreground window.
    WindowId ActiveWindow() {
        // Creating and activating the window sends messages of its own. They are cleared before
        // returning, so a test finds only what it caused itself.
        const WindowId window = MakeWindow(Rect::FromSize(10, 10, 200, 100), WS_POPUP | WS_VISIBLE);
        Gui::SetForegroundWindow(window);
        mReceived.clear();
        return window;
    }
};

TEST_F(PumpTest, QuitEndsThePumpAndIsConsumed) {
    const WindowId window = ActiveWindow();
    Gui::PostMessage(window, WM_USER + 1, 11, 0);
    Gui::PostQuit();
    Gui::PostMessage(window, WM_USER + 2, 22, 0);
    // The queue holds message, quit, message. The pump dispatches the first and stops at the quit,
    // leaving WM_USER + 2 queued for the next pump.
    StagePump(window, nullptr, false);
    EXPECT_EQ(MessagesOf(window), std::vector<_dword>{WM_USER + 1});

    // The next stage starts without a quit: it sees the message posted after it and only ends
    // at its own quit.
    Gui::PostQuit();
    StagePump(window, nullptr, false);
    EXPECT_EQ(MessagesOf(window), (std::vector<_dword>{WM_USER + 1, WM_USER + 2}));
    Message left;
    // Nothing is left: the second pump took both the old message and its own quit out of the
    // queue.
    EXPECT_FALSE(Gui::PeekMessage(left));
}

TEST_F(PumpTest, IdleReturningZeroEndsThePumpAndSeesElapsedTime) {
    const WindowId window = ActiveWindow();
    std::vector<_dword> elapsed;
    StagePump(
        window,
        [&](_dword ms) {
            elapsed.push_back(ms);
            // The handler returns 0 on its fourth turn, and no sleep follows that turn. Four turns
            // therefore make three sleeps. The time passed in counts from the previous turn,
            // giving 0, 10, 10, 10 and not 0, 10, 20, 30.
            return elapsed.size() < 4 ? 1 : 0;
        },
        true);
    EXPECT_EQ(elapsed, (std::vector<_dword>{0, 10, 10, 10}));
    EXPECT_EQ(mBackend->Sleeps(), (std::vector<_dword>{10, 10, 10}));
    // A quit posted by the idle handler's caller afterwards is still there for the next pump.
    Gui::PostQuit();
    // This handler never asks to stop, so the call can only return if the quit is still queued. A
    // lost quit would show as a hang.
    StagePump(
        window, [](_dword) { return 1; }, true);
}

TEST_F(PumpTest, SleepFollowsTheWindowState) {
    const WindowId window = ActiveWindow();
    const WindowId other = MakeWindow(Rect::FromSize(300, 10, 50, 50), WS_POPUP | WS_VISIBLE);
    struct Case {
        const char* mName;
        std::function<void()> mSetUp;
        bool mShortSleep;
        _dword mExpected;
    };
    // The rows run in order on the same windows, and "restored" needs the minimised state left by
    // the row before it. The short-sleep flag matters only for a foreground window that is not
    // minimised, where it makes the sleep 10 instead of 0. Background gives 20, and minimised
    // gives 200 even while in the foreground.
    const Case cases[] = {
        {"foreground, short sleep", [&] { Gui::SetForegroundWindow(window); }, true, 10},
        {"foreground, no short sleep", [&] { Gui::SetForegroundWindow(window); }, false, 0},
        {"background", [&] { Gui::SetForegroundWindow(other); }, false, 20},
        {"background, short sleep", [&] { Gui::SetForegroundWindow(other); }, true, 20},
        {"minimised while foreground",
         [&] {
             Gui::SetForegroundWindow(window);
             Gui::ShowWindow(window, SW_MINIMIZE);
         },
         false, 200},
        {"restored", [&] { Gui::ShowWindow(window, SW_RESTORE); }, true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        c.mSetUp();
        mBackend->ClearSleeps();
        int turns = 0;
        // Three turns with a sleep between each pair give exactly two sleeps to compare.
        StagePump(
            window, [&](_dword) { return ++turns < 3 ? 1 : 0; }, c.mShortSleep);
        EXPECT_EQ(mBackend->Sleeps(), (std::vector<_dword>{c.mExpected, c.mExpected}));
    }
}

TEST_F(PumpTest, WithoutIdleWorkThePumpWaitsForTheNextMessage) {
    const WindowId window = ActiveWindow();
    mBackend->ClearSleeps();
    const _dword start = Gui::Now();
    // Both events are scheduled on the backend's clock before the pump starts, because the pump
    // doesn't return until the quit.
    mBackend->At(start + 1500, [&] { Gui::PostMessage(window, WM_USER + 7); });
    mBackend->At(start + 1700, [] { Gui::PostQuit(); });
    StagePump(window, nullptr, true);
    // Long waits, each ended by what arrived, not a wake-up every 10 ms.
    EXPECT_EQ(mBackend->Sleeps(), (std::vector<_dword>{1000, 1000, 1000}));
    EXPECT_EQ(MessagesOf(window), std::vector<_dword>{WM_USER + 7});
    EXPECT_EQ(Gui::Now() - start, 1700u);
}

TEST_F(PumpTest, InputEndsASleepEarly) {
    const WindowId window = ActiveWindow();
    // Minimising selects the longest sleep, 200 ms, which leaves room for the click at 50 ms to
    // cut it short.
    Gui::ShowWindow(window, SW_MINIMIZE);
    mReceived.clear();
    const _dword start = Gui::Now();
    mBackend->At(start + 50, [&] { mBackend->InjectInput(window, WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 6)); });
    std::vector<_dword> elapsed;
    std::vector<size_t> seenBefore;
    StagePump(
        window,
        [&](_dword ms) {
            elapsed.push_back(ms);
            // Counted at the start of each turn, so it shows whether the click was dispatched
            // before this turn or after it.
            seenBefore.push_back(MessagesOf(window, {WM_LBUTTONDOWN}).size());
            return elapsed.size() < 2 ? 1 : 0;
        },
        true);
    // The 200 ms sleep ended after 50 ms, and the click was dispatched before the next idle turn.
    EXPECT_EQ(elapsed, (std::vector<_dword>{0, 50}));
    EXPECT_EQ(seenBefore, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(mReceived.back().mLParam, MakeLParam(5, 6));
}

TEST_F(PumpTest, TimersFireWhileTheQueueIsEmptyAndWakeTheSleep) {
    const WindowId window = ActiveWindow();
    Gui::ShowWindow(window, SW_MINIMIZE);
    mReceived.clear();
    const _dword start = Gui::Now();
    // The 30 ms period is much shorter than the 200 ms sleep of a minimised window, so the firing
    // times show whether the timer shortens the sleep.
    ASSERT_TRUE(Gui::SetTimer(window, 7, 30));
    std::vector<_dword> timerTimes;
    int idleTurns = 0;
    StagePump(
        window,
        [&](_dword) {
            // The pump has already dispatched any due WM_TIMER when this turn runs. The turns at
            // 0, 30 and 60 ms therefore see no firing, the first and the second.
            for (const Received& r : mReceived) {
                if (r.mMessage == WM_TIMER) {
                    EXPECT_EQ(r.mWParam, 7u);
                    timerTimes.push_back(Gui::Now() - start);
                }
            }
            // Without this, the firing at 30 ms would be counted again on every later turn.
            mReceived.clear();
            // The count stays at 2 on the remaining turns, so the timer is killed again after it
            // is gone. That call only returns false, as the last check of the test shows.
            if (timerTimes.size() == 2) Gui::KillTimer(window, 7);
            return ++idleTurns < 6 ? 1 : 0;
        },
        false);
    EXPECT_EQ(timerTimes, (std::vector<_dword>{30, 60}));
    // Once killed, the minimised window sleeps its full 200 ms again.
    EXPECT_EQ(mBackend->Sleeps().back(), 200u);
    EXPECT_FALSE(Gui::KillTimer(window, 7));
}

TEST_F(PumpTest, KeyDownGoesToTheHookThenTranslatesToAChar) {
    const WindowId window = ActiveWindow();
    std::vector<_dword> hooked;
    Gui::SetKeyDownHook([&](const Message& m) {
        hooked.push_back(m.mMessage);
        // The hook runs before the window sees the key.
        EXPECT_TRUE(MessagesOf(window, {WM_KEYDOWN}).empty());
    });
    // The last argument is the character the key yields. Translation later puts it in WM_CHAR, so
    // the key code is 'B' while the character is 'b'. The key-up carries none.
    mBackend->InjectInput(window, WM_KEYDOWN, 'B', 1, U'b');
    mBackend->InjectInput(window, WM_KEYUP, 'B', 1);
    int turns = 0;
    StagePump(
        window, [&](_dword) { return ++turns < 2 ? 1 : 0; }, false);
    // The hook is called for the key-down but not for the key-up or the character.
    EXPECT_EQ(hooked, std::vector<_dword>{WM_KEYDOWN});
    // The key-up was queued before the key-down was translated, so WM_CHAR comes after both.
    EXPECT_EQ(MessagesOf(window, {WM_KEYDOWN, WM_KEYUP, WM_CHAR}),
              (std::vector<_dword>{WM_KEYDOWN, WM_KEYUP, WM_CHAR}));
    EXPECT_EQ(mReceived.back().mWParam, static_cast<WParam>(U'b'));
}

TEST_F(PumpTest, MessagesForDestroyedWindowsAreDropped) {
    const WindowId window = ActiveWindow();
    const WindowId gone = MakeWindow(Rect::FromSize(0, 0, 10, 10));
    Gui::PostMessage(gone, WM_USER + 5);
    // A period of 0 makes the timer due at once, so the destroyed window has both a posted message
    // and a timer outstanding.
    ASSERT_TRUE(Gui::SetTimer(gone, 1, 0));
    Gui::DestroyWindow(gone);
    EXPECT_FALSE(Gui::PostMessage(gone, WM_USER + 6));
    // With no idle handler, the pump returns only on a quit.
    Gui::PostQuit();
    StagePump(window, nullptr, false);
    EXPECT_TRUE(MessagesOf(gone, {WM_USER + 5, WM_USER + 6, WM_TIMER}).empty());
}

TEST_F(PumpTest, OtherThreadsPostAndRunTasksInOrder) {
    const WindowId window = ActiveWindow();
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) Gui::PostMessage(window, WM_USER, static_cast<WParam>(i));
        Gui::PostTask([&] { order.push_back(-1); });
        // The quit goes last, behind the 200 messages and the task, so the pump can't end before
        // it has handled them all.
        Gui::PostQuit();
    });
    // Joining first puts everything in the queue before the pump starts, which keeps the result
    // independent of thread timing.
    worker.join();
    StagePump(window, nullptr, false);
    const auto received = MessagesOf(window, {WM_USER});
    ASSERT_EQ(received.size(), 200u);
    // Runs over all that was received, not just the WM_USER messages, so a stray message in
    // between would shift the numbers and fail.
    for (size_t i = 0; i < mReceived.size(); ++i) EXPECT_EQ(mReceived[i].mWParam, i);
    EXPECT_EQ(order, std::vector<int>{-1});
}

TEST_F(PumpTest, SendRunsAtOnceAndSurvivesTheProcedureDestroyingItsWindow) {
    WindowDesc desc;
    desc.mStyle = WS_POPUP;
    desc.mProcedure = [](WindowId window, _dword message, WParam, LParam) -> LResult {
        if (message == WM_USER) {
            // The window, and with it the record that holds this procedure, is destroyed while the
            // procedure is still running. The 42 must still reach the sender.
            Gui::DestroyWindow(window);
            return 42;
        }
        return 0;
    };
    const WindowId window = Gui::CreateWindow(desc);
    EXPECT_EQ(Gui::SendMessage(window, WM_USER), 42);
    EXPECT_FALSE(Gui::IsWindow(window));
    // Sending to an id that no longer exists runs no procedure and gives 0.
    EXPECT_EQ(Gui::SendMessage(window, WM_USER), 0);
}

} // namespace
} // namespace Yalmo::Test
