/*
 * Drives the GUI code without a desktop, on a clock that moves only when told to. RunDue picks and
 * runs scheduled actions, and AdvanceTime, DispatchEvents and Wait all go through it. Simulated
 * user acts on controls change the control's state first and then post the message its parent
 * would get, so handlers run later, from the message queue. Message boxes return at once with
 * answers queued beforehand.
 */
#include "Support/HeadlessTestBackend.h"

#include "Platform/Gui/Gui.h"

#include <cstdint>

namespace Yalmo {

void HeadlessTestBackend::At(_dword time, std::function<void()> action) {
    mScheduled.push_back({time, std::move(action)});
}

// Times are compared by signed difference, so the order survives the wrap of the 32-bit clock: an
// action at 5 is 21 ms after 0xFFFFFFF0 and not yet due. Of actions with equal times, the one
// scheduled first runs first.
bool HeadlessTestBackend::RunDue(_dword until) {
    auto earliest = mScheduled.end();
    for (auto it = mScheduled.begin(); it != mScheduled.end(); ++it) {
        if (static_cast<std::int32_t>(it->mTime - until) <= 0 &&
            (earliest == mScheduled.end() || static_cast<std::int32_t>(it->mTime - earliest->mTime) < 0)) {
            earliest = it;
        }
    }
    if (earliest == mScheduled.end()) return false;
    // The item is taken out before it runs, because the action may call At, and growing the vector
    // would invalidate the iterator.
    Scheduled item = std::move(*earliest);
    mScheduled.erase(earliest);
    // The clock never goes back: an action set for 900 that runs at 1000 sees 1000.
    if (static_cast<std::int32_t>(item.mTime - mNow) > 0) mNow = item.mTime;
    item.mAction();
    return true;
}

void HeadlessTestBackend::AdvanceTime(_dword milliseconds) {
    // The end is fixed before any action moves the clock. Actions scheduled by other actions also
    // run if they fall before it.
    const _dword until = mNow + milliseconds;
    while (RunDue(until)) {}
    mNow = until;
}

void HeadlessTestBackend::DispatchEvents() {
    // An action that keeps scheduling another for the current time would keep this loop from
    // ending.
    while (RunDue(mNow)) {}
    HeadlessBackend::DispatchEvents();
}

void HeadlessTestBackend::Wait(_dword milliseconds) {
    mSleeps.push_back(milliseconds);
    // Runs at most one action. At 1000, Wait(500) with an action at 1200 leaves the clock at 1200,
    // though the full 500 is recorded as the sleep.
    if (!RunDue(mNow + milliseconds)) HeadlessBackend::Wait(milliseconds);
}

bool HeadlessTestBackend::RegisterHotKey(WindowId window, int id, _dword modifiers, _dword virtualKey) {
    for (const auto& [mods, key] : mRefusedHotKeys) {
        if (mods == modifiers && key == virtualKey) return false;
    }
    return HeadlessBackend::RegisterHotKey(window, id, modifiers, virtualKey);
}

int HeadlessTestBackend::MessageBox(WindowId owner, StringPtr text, StringPtr caption, _dword type) {
    mMessageBoxCalls.push_back({owner, String(text), String(caption), type});
    if (mAnswers.empty()) return 0;
    // The answer leaves the queue before whileOpen runs, so a box opened from inside it gets the
    // next answer.
    Answer answer = std::move(mAnswers.front());
    mAnswers.pop_front();
    if (answer.mWhileOpen) answer.mWhileOpen();
    return answer.mAnswer;
}

void HeadlessTestBackend::PushMessageBoxAnswer(int answer, std::function<void()> whileOpen) {
    mAnswers.push_back({answer, std::move(whileOpen)});
}

void HeadlessTestBackend::InjectInput(WindowId window, _dword message, WParam wParam, LParam lParam,
                                      char32_t character) {
    Message input;
    input.mWindow = window;
    input.mMessage = message;
    input.mWParam = wParam;
    input.mLParam = lParam;
    input.mChar = character;
    input.mTime = mNow;
    Gui::PostInput(input);
}

// Packs the control id into the low word and the notification code into the high word: id 7 with
// code 1 gives 0x00010007.
void HeadlessTestBackend::NotifyParent(WindowId control, NativeWindow& native, _dword code) {
    Gui::PostMessage(native.mParent, WM_COMMAND,
                     (static_cast<WParam>(native.mControlId) & 0xFFFF) | (static_cast<WParam>(code) << 16),
                     static_cast<LParam>(control));
}

bool HeadlessTestBackend::ClickCheckBox(WindowId control) {
    NativeWindow* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_CHECKBOX) return false;
    // Toggled before the parent is told, so its handler reads the new state.
    native->mChecked = !native->mChecked;
    NotifyParent(control, *native, BN_CLICKED);
    return true;
}

Array<String> HeadlessTestBackend::ComboItems(WindowId control) const {
    const NativeWindow* native = Find(control);
    return native != nullptr && native->mControl == _CONTROL_COMBOBOX ? native->mItems : Array<String>();
}

bool HeadlessTestBackend::SelectComboItem(WindowId control, int index) {
    NativeWindow* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_COMBOBOX || !native->mItems.IsIndexValid(index)) return false;
    native->mSelection = index;
    NotifyParent(control, *native, CBN_SELCHANGE);
    return true;
}

bool HeadlessTestBackend::TypeHotKey(WindowId control, _dword value) {
    NativeWindow* native = Find(control);
    if (native == nullptr || native->mControl != _CONTROL_HOTKEY) return false;
    native->mHotKey = value & 0xFFFF;
    NotifyParent(control, *native, EN_CHANGE);
    return true;
}

bool HeadlessTestBackend::ClickMenuItem(WindowId window, int id) {
    NativeWindow* native = Find(window);
    if (native == nullptr || !native->mHasMenu) return false;
    for (const MenuItem& item : native->mMenu) {
        // A high word of 0 and a null lParam mark the command as coming from a menu rather than a
        // control.
        if (item.mId == id) return Gui::PostMessage(window, WM_COMMAND, static_cast<WParam>(id) & 0xFFFF, 0);
    }
    return false;
}

bool HeadlessTestBackend::ClickTrayIcon(WindowId window, _dword mouseMessage) {
    NativeWindow* native = Find(window);
    if (native == nullptr || !native->mTray) return false;
    return Gui::PostMessage(window, native->mTrayMessage, 0, static_cast<LParam>(mouseMessage));
}

bool HeadlessTestBackend::PressHotKey(_dword modifiers, _dword virtualKey) {
    for (const HotKey& hotKey : mHotKeys) {
        if (hotKey.mModifiers == modifiers && hotKey.mVirtualKey == virtualKey) {
            return Gui::PostMessage(hotKey.mWindow, WM_HOTKEY, static_cast<WParam>(hotKey.mId),
                                    MakeLParam(static_cast<int>(modifiers), static_cast<int>(virtualKey)));
        }
    }
    return false;
}

void HeadlessTestBackend::RefuseHotKey(_dword modifiers, _dword virtualKey) {
    mRefusedHotKeys.emplace_back(modifiers, virtualKey);
}

void HeadlessTestBackend::UserActivate(WindowId window) {
    Gui::NotifyActivated(Gui::GetRoot(window), true);
}

void HeadlessTestBackend::UserSetShowState(WindowId window, bool minimized, bool maximized) {
    Gui::NotifyShowState(window, Gui::IsVisible(window), minimized, maximized);
}

} // namespace Yalmo
