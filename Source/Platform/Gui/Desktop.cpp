/*
 * Checks window handles and adapts values before handing tray icons, the global hot key and
 * message boxes to the active backend. Hot-key box values are split into modifiers and a key here.
 */
#include "Platform/Gui/Desktop.h"

#include "Common/Log.h"
#include "Platform/Gui/IGuiBackend.h"
#include "Platform/Gui/VirtualKeys.h"

namespace Yalmo {

bool Desktop::TrayAdd(WindowId window, StringPtr tip, const Image* icon) {
    if (!Gui::IsWindow(window)) return false;
    String shortTip(tip);
    if (shortTip.Length() > _TRAY_TIP_LENGTH) shortTip = shortTip.SubString(0, _TRAY_TIP_LENGTH);
    return Gui::Backend()->TrayAdd(window, _TRAY_MESSAGE, icon, shortTip);
}

bool Desktop::TrayRemove(WindowId window) {
    return Gui::IsWindow(window) && Gui::Backend()->TrayRemove(window);
}

bool Desktop::SetHotKey(WindowId window, _dword value) {
    if (!Gui::IsWindow(window)) return false;
    IGuiBackend* backend = Gui::Backend();
    // Released before the value is looked at, so neither 0 nor a failed registration leaves the
    // old key active.
    backend->UnregisterHotKey(window, 0);
    if (value == 0) return false;
    // For 0x0342 the flags are 0x03 and the key is 0x42.
    const _dword modifiers = VirtualKeys::ModifiersFromHotKeyFlags((value >> 8) & 0xFF);
    const _dword key = value & 0xFF;
    if (backend->RegisterHotKey(window, 0, modifiers, key)) return true;
    Trace(u"[KL] Hot key %ls can not be registered", VirtualKeys::HotKeyText(value & 0xFFFF));
    return false;
}

int Desktop::MessageBox(WindowId owner, StringPtr text, StringPtr caption, _dword type) {
    if (Gui::Backend() == nullptr) return 0;
    // An owner that is no longer a window becomes 0, and the box is still shown.
    return Gui::Backend()->MessageBox(Gui::IsWindow(owner) ? owner : 0, text, caption, type);
}

void Desktop::SetButtonTexts(const DialogButtonTexts& texts) {
    if (Gui::Backend() != nullptr) Gui::Backend()->SetDialogButtonTexts(texts);
}

} // namespace Yalmo
