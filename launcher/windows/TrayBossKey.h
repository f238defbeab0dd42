// The tray icon, hiding and showing every launcher window at once (tray and boss key), the boss
// key with its dialog and file, the custom confirmation frame, and the flashing title-bar item.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"
#include "core/Translation.h"

namespace Yalmo {

class LauncherState;

// How the pop-up pages (the IM and video windows) take part when every window is hidden or
// shown; installed by the launcher's handlers, which own the pages.
struct PopupPageHooks {
    // Hides the IM window, remembering whether it was visible, and destroys the video pop-up.
    void (*mHideAll)(LauncherState& state) = nullptr;
    // Shows the pop-ups again that were visible when they were hidden.
    void (*mShowAll)(LauncherState& state) = nullptr;
    // Hides the IM window (before the main window is minimised).
    void (*mHideIm)(LauncherState& state) = nullptr;
};
void SetPopupPageHooks(const PopupPageHooks& hooks);
void HidePopupPage(LauncherState& state);

// The main window's tray icon with the tip title (cut to 127 characters); a desktop without a
// tray is not an error.
void AddTrayIcon(LauncherState& state);
void RemoveTrayIcon(LauncherState& state);

// Hides the main window with frame windows 1-6 and the pop-ups, or shows the main window and
// the pop-ups again; nothing while frame window 0 (the launcher frame) is visible. With tray
// handling (the boss key) the tray icon goes and comes with them.
void ToggleWindows(LauncherState& state, bool trayHandling);

// Global hot key 0 of the main window from a hot-key box value (0 only releases it). A key that
// another program holds is not reported.
void RegisterBossKey(LauncherState& state, _dword value);

// Command 1017: hides the boss-key dialog (frame window 2) when it is visible; otherwise centres
// it over the main window, presets check box 0 and hot-key box 0 and shows it.
void ToggleBossDialog(LauncherState& state);
// Message 1126: reads the hot-key box and the check box with the control id of frame window
// index, refuses a key without Ctrl, Alt or Shift when enabled, otherwise takes, registers and
// saves ("mcconfig.ini") the key and hides the dialog.
void ApplyBossDialog(LauncherState& state, int index, int controlId);

// The custom confirmation (frame window 3): label 0 the title, label 1 the text; the action is
// run when the script confirms (pendingConfirm). False when frame window 3 does not exist.
bool ShowConfirmFrame(LauncherState& state, StringPtr title, StringPtr text, int action);

// Flashing of a right title-bar item (the IM item): start, stop, and one step per idle turn of
// the game stage (a phase every 500 ms).
void StartFlashing(LauncherState& state, int id);
void StopFlashing(LauncherState& state);
void FlashStep(LauncherState& state);

// The boss key's refusal of a key without a modifier.
inline constexpr const char* _BOSSKEY_TOO_SIMPLE =
    TrNoop("This boss key is too simple. Please use at least one of Ctrl, Alt or Shift in it.");
// Milliseconds between two phases of a flashing item.
inline constexpr _dword _FLASH_INTERVAL = 500;
// Hot-key box value of Ctrl alone, shown when no boss key is set.
inline constexpr _dword _BOSSKEY_CTRL_ALONE = 512;

} // namespace Yalmo
