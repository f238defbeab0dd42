/*
 * Translates between GDK keysyms, Win32 virtual key codes and the key names shown to the user, and
 * formats hot key values as text. Letters, digits, keypad digits and function keys are computed
 * from their contiguous ranges; the other keys come from one table that is searched in both
 * directions. Unknown keys give 0 or an empty string.
 */
#include "Platform/Gui/VirtualKeys.h"

#include "Platform/Gui/Messages.h"

#include <gdk/gdkkeysyms.h>

namespace Yalmo {

namespace {

// One keysym with its virtual key and display name. Several keysyms may share a virtual key, such
// as left and right Shift; for the reverse lookups the first row wins, so the order of the table
// matters.
struct KeyEntry {
    unsigned mKeysym;
    _dword mVirtualKey;
    const char16_t* mName;
};

// Keys other than letters, digits, keypad digits and function keys (computed below).
constexpr KeyEntry sKeys[] = {
    {GDK_KEY_BackSpace, VK_BACK, u"Backspace"},
    {GDK_KEY_Tab, VK_TAB, u"Tab"},
    {GDK_KEY_ISO_Left_Tab, VK_TAB, u"Tab"},
    {GDK_KEY_Return, VK_RETURN, u"Enter"},
    {GDK_KEY_KP_Enter, VK_RETURN, u"Enter"},
    {GDK_KEY_Shift_L, VK_SHIFT, u"Shift"},
    {GDK_KEY_Shift_R, VK_SHIFT, u"Shift"},
    {GDK_KEY_Control_L, VK_CONTROL, u"Ctrl"},
    {GDK_KEY_Control_R, VK_CONTROL, u"Ctrl"},
    {GDK_KEY_Alt_L, VK_MENU, u"Alt"},
    {GDK_KEY_Alt_R, VK_MENU, u"Alt"},
    {GDK_KEY_Pause, VK_PAUSE, u"Pause"},
    {GDK_KEY_Caps_Lock, VK_CAPITAL, u"Caps Lock"},
    {GDK_KEY_Escape, VK_ESCAPE, u"Esc"},
    {GDK_KEY_space, VK_SPACE, u"Space"},
    {GDK_KEY_Page_Up, VK_PRIOR, u"Page Up"},
    {GDK_KEY_Page_Down, VK_NEXT, u"Page Down"},
    {GDK_KEY_End, VK_END, u"End"},
    {GDK_KEY_Home, VK_HOME, u"Home"},
    {GDK_KEY_Left, VK_LEFT, u"Left"},
    {GDK_KEY_Up, VK_UP, u"Up"},
    {GDK_KEY_Right, VK_RIGHT, u"Right"},
    {GDK_KEY_Down, VK_DOWN, u"Down"},
    {GDK_KEY_Print, VK_SNAPSHOT, u"Print Screen"},
    {GDK_KEY_Insert, VK_INSERT, u"Insert"},
    {GDK_KEY_Delete, VK_DELETE, u"Delete"},
    {GDK_KEY_Super_L, VK_LWIN, u"Win"},
    {GDK_KEY_Super_R, VK_RWIN, u"Win"},
    {GDK_KEY_Menu, VK_APPS, u"Menu"},
    {GDK_KEY_KP_Multiply, VK_MULTIPLY, u"Num *"},
    {GDK_KEY_KP_Add, VK_ADD, u"Num +"},
    {GDK_KEY_KP_Subtract, VK_SUBTRACT, u"Num -"},
    {GDK_KEY_KP_Decimal, VK_DECIMAL, u"Num Del"},
    {GDK_KEY_KP_Divide, VK_DIVIDE, u"Num /"},
    {GDK_KEY_Num_Lock, VK_NUMLOCK, u"Num Lock"},
    {GDK_KEY_Scroll_Lock, VK_SCROLL, u"Scroll Lock"},
    {GDK_KEY_semicolon, VK_OEM_1, u";"},
    {GDK_KEY_colon, VK_OEM_1, u";"},
    {GDK_KEY_equal, VK_OEM_PLUS, u"="},
    {GDK_KEY_plus, VK_OEM_PLUS, u"="},
    {GDK_KEY_comma, VK_OEM_COMMA, u","},
    {GDK_KEY_less, VK_OEM_COMMA, u","},
    {GDK_KEY_minus, VK_OEM_MINUS, u"-"},
    {GDK_KEY_underscore, VK_OEM_MINUS, u"-"},
    {GDK_KEY_period, VK_OEM_PERIOD, u"."},
    {GDK_KEY_greater, VK_OEM_PERIOD, u"."},
    {GDK_KEY_slash, VK_OEM_2, u"/"},
    {GDK_KEY_question, VK_OEM_2, u"/"},
    {GDK_KEY_grave, VK_OEM_3, u"`"},
    {GDK_KEY_asciitilde, VK_OEM_3, u"`"},
    {GDK_KEY_bracketleft, VK_OEM_4, u"["},
    {GDK_KEY_braceleft, VK_OEM_4, u"["},
    {GDK_KEY_backslash, VK_OEM_5, u"\\"},
    {GDK_KEY_bar, VK_OEM_5, u"\\"},
    {GDK_KEY_bracketright, VK_OEM_6, u"]"},
    {GDK_KEY_braceright, VK_OEM_6, u"]"},
    {GDK_KEY_apostrophe, VK_OEM_7, u"'"},
    {GDK_KEY_quotedbl, VK_OEM_7, u"'"},
};

} // namespace

// Both cases of a letter map to the same key, as virtual keys do not know case: the keysyms for b
// and B both give 'A' + 1, which is 'B'.
_dword VirtualKeys::FromKeysym(unsigned keysym) {
    if (keysym >= GDK_KEY_a && keysym <= GDK_KEY_z) return 'A' + (keysym - GDK_KEY_a);
    if (keysym >= GDK_KEY_A && keysym <= GDK_KEY_Z) return 'A' + (keysym - GDK_KEY_A);
    if (keysym >= GDK_KEY_0 && keysym <= GDK_KEY_9) return '0' + (keysym - GDK_KEY_0);
    if (keysym >= GDK_KEY_KP_0 && keysym <= GDK_KEY_KP_9) return VK_NUMPAD0 + (keysym - GDK_KEY_KP_0);
    if (keysym >= GDK_KEY_F1 && keysym <= GDK_KEY_F24) return VK_F1 + (keysym - GDK_KEY_F1);
    for (const KeyEntry& entry : sKeys) {
        if (entry.mKeysym == keysym) return entry.mVirtualKey;
    }
    return 0;
}

// Not an exact inverse of FromKeysym. Letters come back in lower case, so Q returns as q.
unsigned VirtualKeys::ToKeysym(_dword virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') return GDK_KEY_a + (virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9') return GDK_KEY_0 + (virtualKey - '0');
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9) return GDK_KEY_KP_0 + (virtualKey - VK_NUMPAD0);
    if (virtualKey >= VK_F1 && virtualKey <= VK_F1 + 23) return GDK_KEY_F1 + (virtualKey - VK_F1);
    for (const KeyEntry& entry : sKeys) {
        // Takes the first match: VK_RETURN gives the main Return key rather than the keypad's, and
        // VK_OEM_1 gives the semicolon rather than the colon.
        if (entry.mVirtualKey == virtualKey) return entry.mKeysym;
    }
    return 0;
}

String VirtualKeys::KeyName(_dword virtualKey) {
    // Zero-filled, so the single character written below is already terminated.
    char16_t text[8] = {};
    if ((virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9')) {
        // The virtual key codes of letters and digits equal their character codes.
        text[0] = static_cast<char16_t>(virtualKey);
        return String(text);
    }
    if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD0 + 9) {
        String name(u"Num ");
        name += static_cast<char16_t>(u'0' + (virtualKey - VK_NUMPAD0));
        return name;
    }
    if (virtualKey >= VK_F1 && virtualKey <= VK_F1 + 23) {
        // VK_F1 + 11 gives number 12, written as the digits 1 and 2; below 10 the tens digit is
        // left out, so VK_F1 + 6 gives "F7".
        const _dword number = virtualKey - VK_F1 + 1;
        String name(u"F");
        if (number >= 10) name += static_cast<char16_t>(u'0' + number / 10);
        name += static_cast<char16_t>(u'0' + number % 10);
        return name;
    }
    for (const KeyEntry& entry : sKeys) {
        if (entry.mVirtualKey == virtualKey) return String(entry.mName);
    }
    return String();
}

// The low byte holds the key and the next byte the HOTKEYF flags; higher bits are ignored. For
// 0x0341 the flags are 3 (shift and control) and the key is 0x41, which gives "Ctrl + Shift + A".
String VirtualKeys::HotKeyText(_dword value) {
    const _dword flags = (value >> 8) & 0xFF;
    const _dword key = value & 0xFF;
    if (flags == 0 && key == 0) return String(u"None");
    String text;
    // Puts the separator in front of every part except the first.
    auto add = [&text](StringPtr part) {
        if (!text.IsEmpty()) text += u" + ";
        text += part;
    };
    if (flags & HOTKEYF_CONTROL) add(u"Ctrl");
    if (flags & HOTKEYF_SHIFT) add(u"Shift");
    if (flags & HOTKEYF_ALT) add(u"Alt");
    if (key != 0) add(KeyName(key));
    return text;
}

// The bits cannot be passed through unchanged, because Win32 orders them differently: shift is 1
// among the HOTKEYF flags but 4 among the MOD ones, and alt is the other way round. The flags are
// expected already shifted down, as HotKeyText extracts them.
_dword VirtualKeys::ModifiersFromHotKeyFlags(_dword flags) {
    _dword modifiers = 0;
    if (flags & HOTKEYF_SHIFT) modifiers |= MOD_SHIFT;
    if (flags & HOTKEYF_CONTROL) modifiers |= MOD_CONTROL;
    if (flags & HOTKEYF_ALT) modifiers |= MOD_ALT;
    return modifiers;
}

} // namespace Yalmo
