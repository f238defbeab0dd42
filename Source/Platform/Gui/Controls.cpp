/*
 * Builds check boxes, combo boxes and hot-key boxes as visible child windows and forwards later
 * reads and changes to the active backend. Creation goes through one helper that fills a window
 * description; the font, check state or key is then set on the new handle. The other control calls
 * first pass a guard that compares the handle's kind with the expected one, so a wrong handle
 * yields a neutral result (false, 0, -1 or nothing done) instead of reaching the backend. No state
 * is kept here.
 */
#include "Platform/Gui/Controls.h"

#include "Common/Assert.h"

namespace Yalmo {

WindowId Controls::Create(int kind, WindowId parent, int id, const Rect& rect, StringPtr text) {
    // A control needs a living parent. Without one the result is 0, which the public creators test
    // before they touch the new control.
    if (!YALMO_ASSERT(Gui::IsWindow(parent))) return 0;
    WindowDesc desc;
    desc.mParent = parent;
    desc.mStyle = WS_CHILD | WS_VISIBLE;
    desc.mRect = rect;
    desc.mText = text;
    desc.mControl = kind;
    desc.mControlId = id;
    return Gui::CreateWindow(desc);
}

// Tests that the window exists before asking for its kind. A combo box handle passed to IsChecked
// therefore gives null here and false there.
IGuiBackend* Controls::BackendFor(WindowId control, int kind) {
    return Gui::IsWindow(control) && Gui::GetControlKind(control) == kind ? Gui::Backend() : nullptr;
}

WindowId Controls::CreateCheckBox(WindowId parent, int id, const Rect& rect, StringPtr text, bool checked) {
    const WindowId box = Create(_CONTROL_CHECKBOX, parent, id, rect, text);
    if (box != 0) Gui::Backend()->SetCheck(box, checked);
    return box;
}

bool Controls::IsChecked(WindowId checkBox) {
    IGuiBackend* backend = BackendFor(checkBox, _CONTROL_CHECKBOX);
    return backend != nullptr && backend->GetCheck(checkBox);
}

void Controls::SetChecked(WindowId checkBox, bool checked) {
    if (IGuiBackend* backend = BackendFor(checkBox, _CONTROL_CHECKBOX)) backend->SetCheck(checkBox, checked);
}

WindowId Controls::CreateComboBox(WindowId parent, int id, const Rect& rect, StringPtr fontFamily, int fontPixelSize) {
    const WindowId combo = Create(_CONTROL_COMBOBOX, parent, id, rect, u"");
    if (combo != 0) Gui::Backend()->SetControlFont(combo, fontFamily, fontPixelSize);
    return combo;
}

void Controls::ResetItems(WindowId comboBox) {
    if (IGuiBackend* backend = BackendFor(comboBox, _CONTROL_COMBOBOX)) backend->ComboReset(comboBox);
}

int Controls::AddItem(WindowId comboBox, StringPtr text) {
    IGuiBackend* backend = BackendFor(comboBox, _CONTROL_COMBOBOX);
    return backend != nullptr ? backend->ComboAdd(comboBox, text) : -1;
}

int Controls::ItemCount(WindowId comboBox) {
    IGuiBackend* backend = BackendFor(comboBox, _CONTROL_COMBOBOX);
    return backend != nullptr ? backend->ComboCount(comboBox) : 0;
}

bool Controls::Select(WindowId comboBox, int index) {
    IGuiBackend* backend = BackendFor(comboBox, _CONTROL_COMBOBOX);
    // The count is read at the time of the call. With 3 items, -1 to 2 pass on to the backend,
    // while -2 and 3 are refused and leave the selection as it was.
    if (backend == nullptr || index < -1 || index >= backend->ComboCount(comboBox)) return false;
    return backend->ComboSelect(comboBox, index);
}

int Controls::Selection(WindowId comboBox) {
    IGuiBackend* backend = BackendFor(comboBox, _CONTROL_COMBOBOX);
    return backend != nullptr ? backend->ComboSelection(comboBox) : -1;
}

WindowId Controls::CreateHotKeyBox(WindowId parent, int id, const Rect& rect, StringPtr fontFamily, int fontPixelSize,
                                   _dword value) {
    const WindowId box = Create(_CONTROL_HOTKEY, parent, id, rect, u"");
    if (box != 0) {
        Gui::Backend()->SetControlFont(box, fontFamily, fontPixelSize);
        // Keeps the key byte and the flag byte; higher bits are dropped, so 0x10642 is stored as
        // 0x0642.
        Gui::Backend()->SetHotKey(box, value & 0xFFFF);
    }
    return box;
}

_dword Controls::GetHotKey(WindowId hotKeyBox) {
    IGuiBackend* backend = BackendFor(hotKeyBox, _CONTROL_HOTKEY);
    return backend != nullptr ? backend->GetHotKey(hotKeyBox) : 0;
}

void Controls::SetHotKey(WindowId hotKeyBox, _dword value) {
    if (IGuiBackend* backend = BackendFor(hotKeyBox, _CONTROL_HOTKEY)) backend->SetHotKey(hotKeyBox, value & 0xFFFF);
}

bool Controls::SetMenuBar(WindowId window, const Array<MenuItem>& items) {
    // Controls are windows too, so the kind is tested to keep a menu bar off them.
    if (!Gui::IsWindow(window) || Gui::GetControlKind(window) != _CONTROL_NONE) return false;
    if (!Gui::Backend()->SetMenuBar(window, items)) return false;
    // The menu bar takes its height from the client area.
    Gui::UpdateFrame(window);
    return true;
}

} // namespace Yalmo
