// The headless backend as tests drive it: a clock a test sets and moves, actions scheduled on it,
// input and desktop events injected as if a user made them, and message boxes answered from a
// script.
#pragma once

#include "Platform/Gui/HeadlessBackend.h"

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace Yalmo {

class HeadlessTestBackend : public HeadlessBackend {
public:
    struct MessageBoxCall {
        WindowId mOwner = 0;
        String mText;
        String mCaption;
        _dword mType = 0;
    };

    explicit HeadlessTestBackend(_dword startTime = 1000) : HeadlessBackend(startTime) {}

    // ---- Clock and scripted events ----
    void SetTime(_dword now) { mNow = now; }
    // Runs the action when the clock reaches the time (during a pump's sleep, which then ends
    // early, or in AdvanceTime).
    void At(_dword time, std::function<void()> action);
    // Moves the clock, running the actions that fall due on the way.
    void AdvanceTime(_dword milliseconds);
    // The sleeps the pump asked for, in order.
    const std::vector<_dword>& Sleeps() const { return mSleeps; }
    void ClearSleeps() { mSleeps.clear(); }

    // ---- Input injection ----
    // Queues a mouse or key message as if it came from the device.
    void InjectInput(WindowId window, _dword message, WParam wParam, LParam lParam, char32_t character = 0);
    // The user acting on desktop parts; false when there is nothing to act on.
    bool ClickCheckBox(WindowId control);
    bool SelectComboItem(WindowId control, int index);
    // The texts a combo box lists, in order (empty for any other window).
    Array<String> ComboItems(WindowId control) const;
    bool TypeHotKey(WindowId control, _dword value);
    bool ClickMenuItem(WindowId window, int id);
    bool ClickTrayIcon(WindowId window, _dword mouseMessage);
    bool PressHotKey(_dword modifiers, _dword virtualKey);
    // Registrations of this key combination fail from now on (another program holds it).
    void RefuseHotKey(_dword modifiers, _dword virtualKey);
    // The window manager acting: activation, minimising, moving.
    void UserActivate(WindowId window);
    void UserSetShowState(WindowId window, bool minimized, bool maximized);

    // ---- Message boxes ----
    // Answers for the next message boxes, in order; whileOpen runs while the box is shown.
    // A box without a scripted answer fails (0).
    void PushMessageBoxAnswer(int answer, std::function<void()> whileOpen = nullptr);
    const std::vector<MessageBoxCall>& MessageBoxCalls() const { return mMessageBoxCalls; }

    // ---- IGuiBackend ----
    // Actions already due behave like pending native events.
    void DispatchEvents() override;
    // The first scheduled action inside the sleep ends it early.
    void Wait(_dword milliseconds) override;
    bool RegisterHotKey(WindowId window, int id, _dword modifiers, _dword virtualKey) override;
    int MessageBox(WindowId owner, StringPtr text, StringPtr caption, _dword type) override;

private:
    struct Scheduled {
        _dword mTime;
        std::function<void()> mAction;
    };
    struct Answer {
        int mAnswer;
        std::function<void()> mWhileOpen;
    };

    void NotifyParent(WindowId control, NativeWindow& native, _dword code);
    // Runs the earliest action due at or before the time; false when there is none.
    bool RunDue(_dword until);

    std::vector<Scheduled> mScheduled;
    std::vector<_dword> mSleeps;
    std::vector<std::pair<_dword, _dword>> mRefusedHotKeys;
    std::deque<Answer> mAnswers;
    std::vector<MessageBoxCall> mMessageBoxCalls;
};

} // namespace Yalmo
