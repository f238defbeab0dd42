// The two pop-up web windows of the main window: the IM window (skinned, hidden on close) and
// the video pop-up (skinned, docked to the main window, topmost while the main window is active).
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Messages.h"

namespace Yalmo {

class LauncherState;

class Popups {
public:
    // Toggles or opens the IM window. The position is the IM parameters' x and y; when both are
    // 0 the window goes under imItem (the screen rectangle of the title-bar IM item, null when
    // there is none; kept 6 pixels inside the main window's right edge), else near the screen's
    // top-right corner. An existing window is hidden when it is visible, otherwise moved there
    // and shown; a new one (only for a non-empty address) shows itself once its page has loaded.
    static void OpenIMWindow(LauncherState& state, StringPtr address, StringPtr title, bool recreate,
                             const Rect* imItem);
    // Shows the video pop-up, creating it at (x, y) from the main window's top-left when there is
    // none. 1 when a pop-up is shown, 0 for an empty address.
    static int OpenVideoWindow(LauncherState& state, int x, int y, int width, int height, StringPtr title,
                               StringPtr address);
    // Destroys both pop-ups and clears their fields (end of a stage loop pass).
    static void DestroyPopups(LauncherState& state);
    // The main window was activated or deactivated: the video pop-up follows its z-order.
    static void MainWindowActivated(LauncherState& state, bool active);
    // The main window moved: the video pop-up keeps its offset from the main window's top-left.
    static void MainWindowMoved(LauncherState& state);
    // Every window is hidden (tray, boss key): the IM window hides and remembers whether it was
    // shown, the video pop-up goes. ShowAll shows the IM window again when it was shown.
    static void HideAll(LauncherState& state);
    static void ShowAll(LauncherState& state);
    static void HideIMWindow(LauncherState& state);
};

} // namespace Yalmo
