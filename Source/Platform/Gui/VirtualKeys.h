// Virtual key codes (the classic numbers that scripts, hot-key values and the loader module use)
// and their mapping to and from X keysyms.
#pragma once

#include "Common/String.h"
#include "Common/Types.h"

namespace Yalmo {

inline constexpr _dword VK_BACK = 0x08;
inline constexpr _dword VK_TAB = 0x09;
inline constexpr _dword VK_RETURN = 0x0D;
inline constexpr _dword VK_SHIFT = 0x10;
inline constexpr _dword VK_CONTROL = 0x11;
inline constexpr _dword VK_MENU = 0x12;
inline constexpr _dword VK_PAUSE = 0x13;
inline constexpr _dword VK_CAPITAL = 0x14;
inline constexpr _dword VK_ESCAPE = 0x1B;
inline constexpr _dword VK_SPACE = 0x20;
inline constexpr _dword VK_PRIOR = 0x21;
inline constexpr _dword VK_NEXT = 0x22;
inline constexpr _dword VK_END = 0x23;
inline constexpr _dword VK_HOME = 0x24;
inline constexpr _dword VK_LEFT = 0x25;
inline constexpr _dword VK_UP = 0x26;
inline constexpr _dword VK_RIGHT = 0x27;
inline constexpr _dword VK_DOWN = 0x28;
inline constexpr _dword VK_SNAPSHOT = 0x2C;
inline constexpr _dword VK_INSERT = 0x2D;
inline constexpr _dword VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
inline constexpr _dword VK_LWIN = 0x5B;
inline constexpr _dword VK_RWIN = 0x5C;
inline constexpr _dword VK_APPS = 0x5D;
inline constexpr _dword VK_NUMPAD0 = 0x60;
inline constexpr _dword VK_MULTIPLY = 0x6A;
inline constexpr _dword VK_ADD = 0x6B;
inline constexpr _dword VK_SUBTRACT = 0x6D;
inline constexpr _dword VK_DECIMAL = 0x6E;
inline constexpr _dword VK_DIVIDE = 0x6F;
inline constexpr _dword VK_F1 = 0x70; // F1..F24 are 0x70..0x87
inline constexpr _dword VK_NUMLOCK = 0x90;
inline constexpr _dword VK_SCROLL = 0x91;
inline constexpr _dword VK_OEM_1 = 0xBA;
inline constexpr _dword VK_OEM_PLUS = 0xBB;
inline constexpr _dword VK_OEM_COMMA = 0xBC;
inline constexpr _dword VK_OEM_MINUS = 0xBD;
inline constexpr _dword VK_OEM_PERIOD = 0xBE;
inline constexpr _dword VK_OEM_2 = 0xBF;
inline constexpr _dword VK_OEM_3 = 0xC0;
inline constexpr _dword VK_OEM_4 = 0xDB;
inline constexpr _dword VK_OEM_5 = 0xDC;
inline constexpr _dword VK_OEM_6 = 0xDD;
inline constexpr _dword VK_OEM_7 = 0xDE;

class VirtualKeys {
public:
    // The virtual key of an X keysym (letters of either case give the same key); 0 when unknown.
    static _dword FromKeysym(unsigned keysym);
    // The keysym that produces a virtual key (lower-case letters); 0 when unknown.
    static unsigned ToKeysym(_dword virtualKey);
    // The name a hot-key box shows for a key ("B", "F1", "Space"...); empty when unknown.
    static String KeyName(_dword virtualKey);
    // The text of a hot-key box value (flags in bits 8-15, key in the low byte), e.g.
    // "Ctrl + Alt + B"; "None" for 0.
    static String HotKeyText(_dword value);
    // RegisterHotKey modifiers from the hot-key box flags (HOTKEYF_EXT is dropped).
    static _dword ModifiersFromHotKeyFlags(_dword flags);
};

} // namespace Yalmo
