/*
 * Hides and shows the launcher's windows together, runs the boss-key and confirmation dialogs, and
 * makes one title-bar item flash. The pop-up pages are reached through hooks that stay null until
 * SetPopupPageHooks is called. The boss key travels from the dialog's controls through
 * ApplyBossDialog into the state, the registered hot key and the file. Flashing needs repeated
 * FlashStep calls, which share the item id, phase count and time in the main window record with
 * StartFlashing.
 */
#include "windows/TrayBossKey.h"

#include "Platform/Gui/Canvas.h"
#include "Platform/Gui/Desktop.h"
#include "Platform/Gui/Gui.h"
#include "core/LauncherState.h"
#include "core/LocalFiles.h"
#include "core/MainWindow.h"
#include "windows/FrameWindow.h"
#include "windows/MainWindowFrame.h"
#include "windows/MainWindowSkin.h"
#include "windows/SkinImage.h"

namespace Yalmo {

namespace {

PopupPageHooks sPopupHooks;

// Gives 0 both without a record and when the recorded window no longer exists, so callers have one
// value to test.
WindowId MainWindowOf(const LauncherState& state) {
    return state.mMainWindow != nullptr && Gui::IsWindow(state.mMainWindow->mWindow) ? state.mMainWindow->mWindow : 0;
}

// Places a window of the given size centred over the main window, or at (0, 0) without one.
Point CentredOverMain(const LauncherState& state, int width, int height) {
    const WindowId main = MainWindowOf(state);
    if (main == 0) return {0, 0};
    const Rect over = Gui::GetWindowRect(main);
    // Half of the spare room goes on each side: a main window from 100 to 1100 and a width of 300
    // give 100 + (1000 - 300) / 2 = 450. A window larger than the main one sticks out evenly.
    return {over.mLeft + (over.Width() - width) / 2, over.mTop + (over.Height() - height) / 2};
}

void ShowCentred(LauncherState& state, FrameWindow& frame) {
    const Rect rect = Gui::GetWindowRect(frame.mWindow);
    const Point at = CentredOverMain(state, rect.Width(), rect.Height());
    // Moved before it is shown, with its size kept, so that it does not first appear in its old
    // place.
    Gui::MoveWindow(frame.mWindow, Rect::FromSize(at.mX, at.mY, rect.Width(), rect.Height()), false);
    Gui::ShowWindow(frame.mWindow, SW_SHOW);
    Gui::UpdateWindow(frame.mWindow);
    Gui::SetForegroundWindow(frame.mWindow);
    Gui::SetFocus(frame.mWindow);
}

// Draws one phase of the flashing item: 1 the item itself, 0 only its blur image over it.
void DrawFlashPhase(LauncherState& state, int phase) {
    MainWindow* record = state.mMainWindow;
    if (record == nullptr || !HasCustomTitleBar(*record) || !Gui::IsWindow(record->mWindow)) return;
    const TitleBarItem* item = record->mSkin->mRightItems.Find(record->mFlashingItem);
    if (item == nullptr) return;
    TitleBarStyle style;
    style.mFont = record->mLabelFont;
    style.mSize = record->mLabelSize;
    style.mColor = record->mLabelColor;
    style.mHoverColor = record->mLabelHoverColor;
    style.mMode = Gui::IsMaximized(record->mWindow) ? _MODE_MAXIMIZED : _MODE_NORMAL;
    Gui::DrawWindow(record->mWindow, [&](Canvas& canvas) {
        if (phase == 1)
            TitleBarItems::DrawItem(canvas, *item, style);
        else
            TitleBarItems::CoverWithBlur(canvas, *item);
    });
}

} // namespace

void SetPopupPageHooks(const PopupPageHooks& hooks) {
    sPopupHooks = hooks;
}

void HidePopupPage(LauncherState& state) {
    if (sPopupHooks.mHideIm != nullptr) sPopupHooks.mHideIm(state);
}

void AddTrayIcon(LauncherState& state) {
    const WindowId main = MainWindowOf(state);
    if (main == 0) return;
    const auto icon = LoadSkinImage(u"ICON101.png");
    Desktop::TrayAdd(main, state.mTitle, icon.get());
}

void RemoveTrayIcon(LauncherState& state) {
    if (const WindowId main = MainWindowOf(state)) Desktop::TrayRemove(main);
}

void ToggleWindows(LauncherState& state, bool trayHandling) {
    if (FrameWindow* launcher = FrameWindow::At(state, _FRAME_LAUNCHER);
        launcher != nullptr && Gui::IsVisible(launcher->mWindow))
        return;
    const WindowId main = MainWindowOf(state);
    if (main == 0) return;
    if (Gui::IsVisible(main)) {
        if (trayHandling) RemoveTrayIcon(state);
        Gui::ShowWindow(main, SW_HIDE);
        if (sPopupHooks.mHideAll != nullptr) sPopupHooks.mHideAll(state);
        // Slot 0 is left out because the check at the top has already returned if the launcher
        // frame is visible. The show branch does not bring these frames back.
        for (int slot = 1; slot < _FRAME_COUNT; ++slot) {
            if (FrameWindow* frame = FrameWindow::At(state, slot)) Gui::ShowWindow(frame->mWindow, SW_HIDE);
        }
    } else {
        if (trayHandling) AddTrayIcon(state);
        Gui::ShowWindow(main, SW_SHOW);
        Gui::UpdateWindow(main);
        // SW_SHOW leaves a minimised window minimised, so one hidden in that state needs
        // SW_RESTORE as well.
        if (Gui::IsMinimized(main)) Gui::ShowWindow(main, SW_RESTORE);
        if (sPopupHooks.mShowAll != nullptr) sPopupHooks.mShowAll(state);
    }
}

void RegisterBossKey(LauncherState& state, _dword value) {
    if (const WindowId main = MainWindowOf(state)) Desktop::SetHotKey(main, value);
}

void ToggleBossDialog(LauncherState& state) {
    FrameWindow* dialog = FrameWindow::At(state, _FRAME_BOSSKEY);
    if (dialog == nullptr) return;
    if (Gui::IsVisible(dialog->mWindow)) {
        Gui::ShowWindow(dialog->mWindow, SW_HIDE);
        return;
    }
    dialog->SetCheck(0, state.mBossEnabled != 0);
    dialog->SetHotKey(0, state.mBossHotkey != 0 ? static_cast<_dword>(state.mBossHotkey) : _BOSSKEY_CTRL_ALONE);
    ShowCentred(state, *dialog);
}

void ApplyBossDialog(LauncherState& state, int index, int controlId) {
    FrameWindow* dialog = index >= 0 && index < _FRAME_COUNT ? FrameWindow::At(state, index) : nullptr;
    if (dialog == nullptr) return;
    const _dword value = dialog->GetHotKey(controlId);
    const bool enabled = dialog->GetCheck(controlId);
    // The modifiers sit in the high byte: 0x0241 gives 0x0200 and passes, 0x0041 gives 0 and is
    // refused when the check box is set. With the box clear, such a key is dropped and stored as
    // 0.
    const _dword modifiers = value & 0xFF00;
    if (modifiers == 0 && enabled) {
        if (!ShowConfirmFrame(state, u"", Tr(_BOSSKEY_TOO_SIMPLE), _CONFIRM_NONE))
            Desktop::MessageBox(dialog->mWindow, Tr(_BOSSKEY_TOO_SIMPLE), state.mTitle, MB_OKCANCEL);
        return;
    }
    state.mBossHotkey = modifiers != 0 ? static_cast<int>(value) : 0;
    state.mBossEnabled = enabled ? 1 : 0;
    // A disabled key is released but stays in mBossHotkey, so the dialog can offer it again.
    RegisterBossKey(state, enabled ? static_cast<_dword>(state.mBossHotkey) : 0);
    // A key another program holds is still saved.
    WriteBossKeyFile(state);
    Gui::ShowWindow(dialog->mWindow, SW_HIDE);
}

bool ShowConfirmFrame(LauncherState& state, StringPtr title, StringPtr text, int action) {
    FrameWindow* confirm = FrameWindow::At(state, _FRAME_CONFIRM);
    if (confirm == nullptr) return false;
    confirm->SetLabelText(0, title);
    confirm->SetLabelText(1, text);
    state.mPendingConfirm = action;
    ShowCentred(state, *confirm);
    return true;
}

void StartFlashing(LauncherState& state, int id) {
    MainWindow* record = state.mMainWindow;
    if (record == nullptr) return;
    // An item left in its hidden phase is drawn again before the flashing changes.
    if (record->mFlashCount & 1) DrawFlashPhase(state, 1);
    // The old id must stay until here, because DrawFlashPhase finds the item by it. With count 0
    // the blur phase comes first, and with time 0 the next FlashStep only notes the time.
    record->mFlashingItem = id;
    record->mFlashCount = 0;
    record->mFlashTime = 0;
}

void StopFlashing(LauncherState& state) {
    StartFlashing(state, 0);
}

void FlashStep(LauncherState& state) {
    MainWindow* record = state.mMainWindow;
    if (record == nullptr || record->mFlashingItem == 0 || !HasCustomTitleBar(*record) ||
        record->mSkin->mRightItems.Length() == 0)
        return;
    const _dword now = Gui::Now();
    // Time 0 means that no wait is running: this step only starts one, so a phase takes at least
    // two steps.
    if (record->mFlashTime == 0) {
        record->mFlashTime = now;
        return;
    }
    if (now - record->mFlashTime < _FLASH_INTERVAL) return;
    record->mFlashTime = 0;
    // The low bit of the count picks the phase: 0 covers the item, 1 draws it, 2 covers it again.
    // An odd count after the step thus marks the covered phase, which is what StartFlashing tests.
    DrawFlashPhase(state, record->mFlashCount & 1);
    ++record->mFlashCount;
}

} // namespace Yalmo
