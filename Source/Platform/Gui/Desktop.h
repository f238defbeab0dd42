// Desktop services of the launcher's windows: the tray icon, the global hot key and message
// boxes.
#pragma once

#include "Common/String.h"
#include "Platform/Gui/Messages.h"

namespace Yalmo {

class Image;

// The message a tray icon sends its window: first parameter 0 (the icon id), second the mouse
// message (WM_LBUTTONDOWN, WM_RBUTTONDOWN).
inline constexpr _dword _TRAY_MESSAGE = WM_USER + 66;
// Longest tip a tray icon shows.
inline constexpr int _TRAY_TIP_LENGTH = 127;

// The labels of a message box's buttons in the program's language; an empty one keeps the
// toolkit's own (which follows the C library's locale, not the program's).
struct DialogButtonTexts {
    String mOk;
    String mCancel;
    String mYes;
    String mNo;
};

class Desktop {
public:
    // The window's tray icon (id 0) with the tip cut to 127 characters. A desktop without a
    // tray is not an error: the icon then simply never shows.
    static bool TrayAdd(WindowId window, StringPtr tip, const Image* icon);
    static bool TrayRemove(WindowId window);

    // Hot key 0 of the window from a hot-key box value (key in the low byte, HOTKEYF flags in bits
    // 8-10): the previous one is released; 0 only releases and gives false. Pressing the key
    // anywhere on the desktop posts WM_HOTKEY (0, MakeLParam(modifiers, key)) to the window.
    // A key that another program holds gives false and is logged.
    static bool SetHotKey(WindowId window, _dword value);

    // A modal message box (MB_OK, MB_OKCANCEL, MB_YESNO with an MB_ICON... flag); posted
    // messages keep being served while it is open. Returns IDOK, IDCANCEL, IDYES or IDNO, or 0
    // when no box could be shown.
    static int MessageBox(WindowId owner, StringPtr text, StringPtr caption, _dword type);
    // The button labels of later message boxes, in the program's language.
    static void SetButtonTexts(const DialogButtonTexts& texts);
};

} // namespace Yalmo
