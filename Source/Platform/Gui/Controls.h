// Native controls inside a window: check box, drop-down list, hot-key box, and the menu bar.
// User changes reach the parent as WM_COMMAND (low word: control id, high word: BN_CLICKED,
// CBN_SELCHANGE or EN_CHANGE; second parameter: the control window); a menu item sends
// WM_COMMAND with its id to its window.
#pragma once

#include "Common/Array.h"
#include "Common/String.h"
#include "Platform/Gui/IGuiBackend.h"

namespace Yalmo {

class Controls {
public:
    static WindowId CreateCheckBox(WindowId parent, int id, const Rect& rect, StringPtr text, bool checked);
    static bool IsChecked(WindowId checkBox);
    static void SetChecked(WindowId checkBox, bool checked);

    // A drop-down list of texts; nothing is selected at first.
    static WindowId CreateComboBox(WindowId parent, int id, const Rect& rect, StringPtr fontFamily, int fontPixelSize);
    static void ResetItems(WindowId comboBox);
    // The index of the new item, or -1.
    static int AddItem(WindowId comboBox, StringPtr text);
    static int ItemCount(WindowId comboBox);
    // -1 clears the selection; false for an index out of range.
    static bool Select(WindowId comboBox, int index);
    static int Selection(WindowId comboBox);

    // A box that shows the key combination the user presses ("Ctrl + Alt + B"). The value holds
    // the key in the low byte and the HOTKEYF flags in bits 8-15.
    static WindowId CreateHotKeyBox(WindowId parent, int id, const Rect& rect, StringPtr fontFamily, int fontPixelSize,
                                    _dword value);
    static _dword GetHotKey(WindowId hotKeyBox);
    static void SetHotKey(WindowId hotKeyBox, _dword value);

    // Replaces the window's menu bar with plain items (an empty list removes it); the window gets
    // WM_SIZE when its client area changes with it.
    static bool SetMenuBar(WindowId window, const Array<MenuItem>& items);

private:
    static WindowId Create(int kind, WindowId parent, int id, const Rect& rect, StringPtr text);
    static IGuiBackend* BackendFor(WindowId control, int kind);
};

} // namespace Yalmo
